// The probe's serial port: exclusive open with fixed line settings (115200 8N1, RTS/CTS, DTR on),
// purge-then-write with a 1000 ms bound, non-blocking count of waiting input, read of what is
// waiting (a pending read is waited for at most 2000 ms), close. One thread at a time.
#pragma once

#include <cstdint>

namespace fennwick {

class OverlappedPort {
public:
    OverlappedPort();
    ~OverlappedPort();
    OverlappedPort(const OverlappedPort&) = delete;
    OverlappedPort& operator=(const OverlappedPort&) = delete;

    int Open(int portNumber, int baudRate, int dataBits, int stopBits);
    int Close();
    int IsOpen() const;
    int Write(const uint8_t* data, int length);
    int BytesWaiting();
    int Read(uint8_t* buffer, int maxLength);

private:
    struct IoRecord;  // platform bookkeeping and one event
    intptr_t handle_;
    IoRecord* readIo_;
    IoRecord* writeIo_;
    int opened_;
};

}  // namespace fennwick
