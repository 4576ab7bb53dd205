#include <windows.h>

#include <string>

#include "host/power_request.h"

namespace fennwick {

namespace {

std::wstring WideReason(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (count <= 0) return {};
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), count);
    return wide;
}

}  // namespace

const PowerCalls& SystemPowerCalls() {
    static const PowerCalls system{
        [](uint32_t flags) -> uint32_t { return SetThreadExecutionState(flags); },
        [](void* window, const std::string& reason) {
            return ShutdownBlockReasonCreate(static_cast<HWND>(window), WideReason(reason).c_str()) != FALSE;
        },
        [](void* window) { return ShutdownBlockReasonDestroy(static_cast<HWND>(window)) != FALSE; },
    };
    return system;
}

}  // namespace fennwick
