// The probe port's platform part for the fuzz targets: instead of a terminal, the device of the
// fuzz input (device_script.h). The portable OverlappedPort and the probe above it run unchanged.
#include <cstring>
#include <string>

#include "probe/overlapped_port.h"
#include "tests/fuzz/device_script.h"

namespace fennwick {

struct OverlappedPort::IoRecord {};

namespace {

std::string queue;  // arrived and not yet read (one probe port is open at a time here)

}  // namespace

int OverlappedPort::OpenDevice(int portNumber, const char*) {
    queue.clear();
    if (portNumber <= 0 || !fuzz::Script().Open()) return 0;
    handle_ = 7;
    readIo_ = nullptr;
    writeIo_ = nullptr;
    return 1;
}

void OverlappedPort::CloseDevice() { queue.clear(); }

int OverlappedPort::WriteDevice(const uint8_t* data, int length) {
    queue.clear();  // the purge before the write
    const int taken = fuzz::Script().Write(data, length);
    return taken < length ? 0 : taken;  // a write that does not finish counts as failed
}

int OverlappedPort::QueueCount() {
    if (!fuzz::Script().NextEvent(queue)) return 0;
    return int(queue.size());
}

int OverlappedPort::ReadDevice(uint8_t* buffer, int length) {
    const size_t count = queue.size() < size_t(length) ? queue.size() : size_t(length);
    std::memcpy(buffer, queue.data(), count);
    queue.erase(0, count);
    return int(count);
}

}  // namespace fennwick
