#include "host/process_guard.h"

#include <string_view>

#include "host/process_guard_internal.h"

namespace fennwick {

// Both separators count: "C:\Apps/tool.exe" gives "tool.exe", and a name ending in one gives an
// empty view.
std::string_view ProcessBaseName(std::string_view name) {
    size_t slash = name.find_last_of("\\/");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool SameProcessName(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
        char a = left[i];
        char b = right[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool StopProcessByName(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    std::string_view wanted = ProcessBaseName(name);
    if (wanted.empty()) return false;
    return StopProcessesNamed(wanted);
}

}  // namespace fennwick
