#include "probe/overlapped_port.h"

#include "common/text.h"

namespace fennwick {

OverlappedPort::OverlappedPort() : handle_(0), readIo_(nullptr), writeIo_(nullptr), opened_(0) {}

OverlappedPort::~OverlappedPort() { Close(); }

void OverlappedPort::SettingsText(char (&text)[64], int portNumber, int baudRate, int dataBits, int stopBits) {
    FormatBounded(text, sizeof text, "COM%d: %d, n, %d, %d", portNumber, baudRate, dataBits, stopBits);
}

int OverlappedPort::Open(int portNumber, int baudRate, int dataBits, int stopBits) {
    // Opening again without a Close would leak the device and both events.
    Close();
    char settings[64];
    SettingsText(settings, portNumber, baudRate, dataBits, stopBits);
    openFailure_.clear();
    openFailureHeld_ = false;
    if (OpenDevice(portNumber, settings) != 1) {
        handle_ = 0;
        opened_ = 0;
        return 0;
    }
    opened_ = 1;
    return 1;
}

int OverlappedPort::Close() {
    // Makes a repeated Close harmless, which Open and the destructor rely on.
    if (opened_ == 0 || handle_ == 0) return 1;
    CloseDevice();
    opened_ = 0;
    handle_ = 0;
    return 1;
}

int OverlappedPort::IsOpen() const { return opened_; }

int OverlappedPort::Write(const uint8_t* data, int length) {
    if (opened_ == 0 || handle_ == 0 || data == nullptr || length <= 0) return 0;
    return WriteDevice(data, length);
}

int OverlappedPort::BytesWaiting() {
    if (opened_ == 0 || handle_ == 0) return 0;
    return QueueCount();
}

int OverlappedPort::Read(uint8_t* buffer, int maxLength) {
    if (opened_ == 0 || handle_ == 0 || buffer == nullptr || maxLength <= 0) return 0;
    int waiting = QueueCount();
    if (waiting <= 0) return 0;
    // Asking for no more than is queued keeps the read from waiting for new input: with 300 bytes
    // queued and room for 256, it asks for 256 and leaves 44.
    return ReadDevice(buffer, waiting < maxLength ? waiting : maxLength);
}

}  // namespace fennwick
