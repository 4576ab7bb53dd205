// The probe's serial port: exclusive open with fixed line settings (115200 8N1, RTS/CTS, DTR on),
// purge-then-write with a 1000 ms bound, non-blocking count of waiting input, read of what is
// waiting (a pending read is waited for at most 2000 ms), close. One thread at a time.
//
// Port numbers: n names the port COMn ("\\.\COMn" on Windows; on POSIX the tty that the link
// comN in the ports folder points to, see common/environment.h).
#pragma once

#include <cstdint>
#include <string>

namespace fennwick {

class OverlappedPort {
public:
    OverlappedPort();
    ~OverlappedPort();  // closes the port
    OverlappedPort(const OverlappedPort&) = delete;
    OverlappedPort& operator=(const OverlappedPort&) = delete;

    // Opens COMn exclusively and configures it for 115200 baud, 8 data bits, no parity, one stop
    // bit, RTS/CTS flow control and DTR on, whatever baud rate, data bits and stop bits are passed
    // (they only reach the settings text, see SettingsText). Returns 1 when the port is open and
    // configured, else 0 with the port closed. An open port is closed before it is opened again.
    int Open(int portNumber, int baudRate, int dataBits, int stopBits);
    // Closes the port if it is open; always 1. Closing a closed port does nothing.
    int Close();
    // 1 after a successful Open until Close, else 0.
    int IsOpen() const;
    // Why the last Open failed, in the system's words (errno's text on POSIX, the last error's on
    // Windows) or, for a device that opened but is no serial port, in the port's own; empty before
    // any Open and after a successful one. Nothing is shown or logged here: the caller reports it.
    const std::string& OpenFailure() const { return openFailure_; }
    // True when that failure says that another opener holds the device (POSIX: EBUSY, EACCES, the
    // advisory lock taken; Windows: access denied, sharing violation).
    bool OpenFailureHeld() const { return openFailureHeld_; }
    // Discards all unread input and unsent output, then sends length bytes. Returns the number of
    // bytes the device took (length when all went out); 0 when the write failed or did not finish
    // within 1000 ms, and on a closed port, which sends nothing.
    int Write(const uint8_t* data, int length);
    // The number of received bytes waiting to be read; 0 on a closed port. Never blocks.
    int BytesWaiting();
    // Reads min(BytesWaiting(), maxLength) bytes into buffer (owned by the caller) and returns
    // that count; 0 on a closed port, when nothing is waiting or when the read failed. Never
    // waits for bytes that have not arrived; a read the driver leaves pending is waited for at
    // most 2000 ms.
    int Read(uint8_t* buffer, int maxLength);

    // The line-settings text handed to the platform's settings parser: "COM%d: %d, n, %d, %d".
    static void SettingsText(char (&text)[64], int portNumber, int baudRate, int dataBits, int stopBits);

private:
    struct IoRecord;  // platform bookkeeping and one event

    // Platform parts (overlapped_port_win32.cpp / overlapped_port_posix.cpp). They run only on
    // the states the portable part lets through: OpenDevice on a closed port, the others on an
    // open one.
    int OpenDevice(int portNumber, const char* settingsText);  // sets handle_, readIo_, writeIo_
    void CloseDevice();                                         // releases all three
    int WriteDevice(const uint8_t* data, int length);
    int QueueCount();
    int ReadDevice(uint8_t* buffer, int length);

    // Keeps the system's text of the error that just failed the open (platform part).
    void NoteOpenFailure();

    intptr_t handle_;
    IoRecord* readIo_;
    IoRecord* writeIo_;
    int opened_;
    std::string openFailure_;
    bool openFailureHeld_ = false;
};

}  // namespace fennwick
