// The serial link's platform file for the fuzz targets: instead of a terminal, the device of the
// fuzz input (device_script.h). Everything above these calls is the engine's own code.
#include <cerrno>
#include <cstring>
#include <string>

#include "common/text.h"
#include "engine/serial_link_platform.h"
#include "tests/fuzz/device_script.h"

namespace fennwick {

namespace {

constexpr PortHandle kScriptedHandle = 7;
std::string pending;  // arrived and not yet read

bool Usable(PortHandle handle) {
    if (handle != kScriptedHandle) {
        errno = EBADF;
        return false;
    }
    return true;
}

}  // namespace

PortHandle LinkOpenDevice(const char* portName) {
    pending.clear();
    if (!portName || !fuzz::Script().Open()) {
        errno = ENOENT;
        return kInvalidPortHandle;
    }
    return kScriptedHandle;
}

bool LinkSetTimeouts(PortHandle handle) { return Usable(handle); }

bool LinkSetLineSettings(PortHandle handle) { return Usable(handle); }

void LinkPurge(PortHandle) { pending.clear(); }

bool LinkCloseDevice(PortHandle handle) {
    pending.clear();
    return Usable(handle);
}

int LinkWrite(PortHandle handle, const void* bytes, int count) {
    if (!Usable(handle)) return -1;
    const int taken = fuzz::Script().Write(bytes, count);
    if (taken < 0) errno = EIO;
    return taken;
}

int LinkRead(PortHandle handle, void* destination, int maximum) {
    if (!Usable(handle)) return -1;
    if (maximum <= 0) return 0;
    if (pending.empty() && !fuzz::Script().NextEvent(pending)) {
        errno = EIO;
        return -1;
    }
    const size_t count = pending.size() < size_t(maximum) ? pending.size() : size_t(maximum);
    std::memcpy(destination, pending.data(), count);
    pending.erase(0, count);
    return int(count);
}

bool LinkErrorIsHeld() { return false; }  // the script's port is never held

bool LinkErrorIsGone() { return false; }  // the script decides when its port stops answering

void LinkErrorText(char* text, size_t size) { CopyBounded(text, size, std::strerror(errno)); }

LinkErrorKeeper::LinkErrorKeeper() : saved_(static_cast<unsigned long>(errno)) {}

LinkErrorKeeper::~LinkErrorKeeper() { errno = static_cast<int>(saved_); }

}  // namespace fennwick
