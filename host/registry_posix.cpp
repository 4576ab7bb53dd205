// The registry on POSIX: the .reg file named by RegistryFile(), loaded afresh on every open (the
// simulated modem replaces it while the modem re-enumerates), read only.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/environment.h"
#include "host/registry.h"
#include "host/registry_file.h"

namespace fennwick {

struct RegistryKeyData {
    RegistryFileKey key;
};

namespace {

// A problem with the file is written to standard error once per load, but the same message is not
// repeated load after load: the port search opens many keys every second.
void ReportLoadProblem(const std::string& message) {
    static std::mutex mutex;
    static std::string last;
    std::lock_guard<std::mutex> lock(mutex);
    if (message == last) return;
    last = message;
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
}

const RegistryFileValue* FindValue(RegistryHandle key, const char* name) {
    if (!key || !name) return nullptr;
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    auto it = key->key.values.find(lower);
    return it == key->key.values.end() ? nullptr : &it->second;
}

}  // namespace

RegistryHandle RegistryOpenKey(RegistryRoot, const char* path, RegistryAccess) {
    if (!path) return nullptr;
    std::string message;
    RegistryFileStore store = LoadRegistryFile(RegistryFile(), message);
    ReportLoadProblem(message);
    const RegistryFileKey* key = store.FindKey(path);
    if (!key) return nullptr;
    return new RegistryKeyData{*key};
}

bool RegistryReadNumber(RegistryHandle key, const char* name, uint32_t& value) {
    const RegistryFileValue* found = FindValue(key, name);
    if (!found || found->kind != RegistryFileValue::Kind::Number) return false;
    value = found->number;
    return true;
}

bool RegistryReadText(RegistryHandle key, const char* name, char* buffer, uint32_t& size) {
    const RegistryFileValue* found = FindValue(key, name);
    if (!found || found->kind != RegistryFileValue::Kind::Text || !buffer) return false;
    const size_t needed = found->text.size() + 1;
    if (needed > size) return false;
    std::memcpy(buffer, found->text.c_str(), needed);
    size = uint32_t(needed);
    return true;
}

void RegistryCloseKey(RegistryHandle key) { delete key; }

}  // namespace fennwick
