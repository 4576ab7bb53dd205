// The parent's location paths through the configuration manager.
#include <windows.h>
#include <initguid.h>  // defines the property keys below here
#include <devpkey.h>

#include <string>
#include <vector>

#include "host/device_location.h"
#include "host/device_location_calls_win32.h"

namespace fennwick {

namespace {

std::string Utf8(const wchar_t* text, int length) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace

std::string ParentLocationPath(const std::string& instance) {
    if (instance.empty()) return {};
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, instance.c_str(), -1, nullptr, 0);
    if (wideLength <= 0) return {};
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, instance.c_str(), -1, wide.data(), wideLength);

    DEVINST device = 0, parent = 0;
    if (DeviceTree().locate(&device, wide.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return {};
    if (DeviceTree().parent(&parent, device, 0) != CR_SUCCESS) return {};
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    // The first call asks for the size only.
    CONFIGRET answer = DeviceTree().property(parent, &DEVPKEY_Device_LocationPaths, &type, nullptr, &size, 0);
    if (answer != CR_BUFFER_SMALL || size < sizeof(wchar_t) || size > 64 * 1024) return {};
    std::vector<wchar_t> paths(size / sizeof(wchar_t) + 2, L'\0');  // two NULs end a list in any case
    if (DeviceTree().property(parent, &DEVPKEY_Device_LocationPaths, &type, reinterpret_cast<PBYTE>(paths.data()),
                              &size, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING_LIST)
        return {};
    const std::wstring first(paths.data());  // up to the first NUL
    return Utf8(first.c_str(), static_cast<int>(first.size()));
}

}  // namespace fennwick
