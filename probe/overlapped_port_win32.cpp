// The probe port on Windows: a COM device opened for overlapped I/O. Reads go through a buffer
// owned by the I/O record, so a read that the driver leaves pending can never write into the
// caller's memory later; a record whose operation could not be ended is kept, never freed.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm_calls_win32.h"
#include "common/serial_line.h"
#include "common/system_message.h"
#include "probe/overlapped_port.h"

namespace fennwick {

struct OverlappedPort::IoRecord {
    OVERLAPPED overlapped{};
    bool pending = false;
    std::vector<uint8_t> bytes;  // reads land here first
};

namespace {

constexpr DWORD kWriteWaitMs = 1000;
constexpr DWORD kReadWaitMs = 2000;
constexpr DWORD kCancelWaitMs = 1000;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

HANDLE Device(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Starts a fresh operation on the record: clears the bookkeeping words, keeps the event.
OVERLAPPED* Fresh(OVERLAPPED& overlapped) {
    HANDLE event = overlapped.hEvent;
    std::memset(&overlapped, 0, sizeof overlapped);
    overlapped.hEvent = event;
    return &overlapped;
}

// Ends an operation left pending on the record (after a purge or cancel it completes quickly).
// False when it is still running; the record must then not be reused or freed.
bool Settle(HANDLE device, OVERLAPPED& overlapped, bool& pending) {
    if (!pending) return true;
    CancelIoEx(device, &overlapped);
    if (WaitForSingleObject(overlapped.hEvent, kCancelWaitMs) != WAIT_OBJECT_0) return false;
    DWORD ignored = 0;
    Comm().getOverlappedResult(device, &overlapped, &ignored, FALSE);
    pending = false;
    return true;
}

}  // namespace

void OverlappedPort::NoteOpenFailure() {
    const DWORD code = GetLastError();
    openFailure_ = SystemMessageText(code);
    openFailureHeld_ = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    SetLastError(code);
}

int OverlappedPort::OpenDevice(int portNumber, const char* settingsText) {
    const std::string path = SerialDevicePath(portNumber);
    HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        NoteOpenFailure();
        return 0;
    }

    auto* readIo = new IoRecord;
    auto* writeIo = new IoRecord;

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 5000;
    SetCommTimeouts(device, &timeouts);

    readIo->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeIo->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    // The settings text goes to the system's parser first; the line's fixed settings replace it.
    if (SetSerialLine(reinterpret_cast<intptr_t>(device), SerialLineEnd::kHost, settingsText) &&
        SetupComm(device, 1000, 1000) && readIo->overlapped.hEvent && writeIo->overlapped.hEvent) {
        handle_ = reinterpret_cast<intptr_t>(device);
        readIo_ = readIo;
        writeIo_ = writeIo;
        PurgeComm(device, kPurgeAll);
        return 1;
    }
    NoteOpenFailure();
    if (readIo->overlapped.hEvent) CloseHandle(readIo->overlapped.hEvent);
    if (writeIo->overlapped.hEvent) CloseHandle(writeIo->overlapped.hEvent);
    delete readIo;
    delete writeIo;
    CloseHandle(device);
    return 0;
}

void OverlappedPort::CloseDevice() {
    HANDLE device = Device(handle_);
    bool readSettled = Settle(device, readIo_->overlapped, readIo_->pending);
    bool writeSettled = Settle(device, writeIo_->overlapped, writeIo_->pending);
    CloseHandle(device);
    // A record whose operation never ended may still be written by the driver: keep it.
    if (readSettled) {
        CloseHandle(readIo_->overlapped.hEvent);
        delete readIo_;
    }
    if (writeSettled) {
        CloseHandle(writeIo_->overlapped.hEvent);
        delete writeIo_;
    }
    readIo_ = nullptr;
    writeIo_ = nullptr;
}

int OverlappedPort::WriteDevice(const uint8_t* data, int length) {
    HANDLE device = Device(handle_);
    PurgeComm(device, kPurgeAll);
    // The purge aborted a write still pending from before; its record is reused only once ended.
    if (!Settle(device, writeIo_->overlapped, writeIo_->pending)) return 0;

    for (bool cleared = false;;) {
        OVERLAPPED* overlapped = Fresh(writeIo_->overlapped);
        DWORD written = 0;
        if (Comm().writeFile(device, data, static_cast<DWORD>(length), &written, overlapped)) {
            Comm().getOverlappedResult(device, overlapped, &written, FALSE);
            return static_cast<int>(written);
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (WaitForSingleObject(overlapped->hEvent, kWriteWaitMs) != WAIT_OBJECT_0) {
                writeIo_->pending = true;  // aborted by the next purge
                return 0;
            }
            written = 0;
            if (Comm().getOverlappedResult(device, overlapped, &written, FALSE)) return static_cast<int>(written);
            error = GetLastError();
            if (written != 0) return static_cast<int>(written);
        }
        // A line error with abort-on-error set fails every write until it is cleared: once.
        if (error == ERROR_OPERATION_ABORTED && !cleared && ClearAbortedLine(device)) {
            cleared = true;
            continue;
        }
        return 0;
    }
}

int OverlappedPort::QueueCount() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!Comm().clearCommError(Device(handle_), &errors, &status)) return 0;
    return static_cast<int>(status.cbInQue);
}

int OverlappedPort::ReadDevice(uint8_t* buffer, int length) {
    HANDLE device = Device(handle_);
    if (!Settle(device, readIo_->overlapped, readIo_->pending)) return 0;

    readIo_->bytes.resize(static_cast<size_t>(length));
    for (bool cleared = false;;) {
        OVERLAPPED* overlapped = Fresh(readIo_->overlapped);
        DWORD got = 0;
        bool ended = true;
        if (!Comm().readFile(device, readIo_->bytes.data(), static_cast<DWORD>(length), &got, overlapped)) {
            const DWORD error = GetLastError();
            // A line error with abort-on-error set fails every read until it is cleared: once.
            if (error == ERROR_OPERATION_ABORTED && !cleared && ClearAbortedLine(device)) {
                cleared = true;
                continue;
            }
            if (error != ERROR_IO_PENDING) return 0;
            if (WaitForSingleObject(overlapped->hEvent, kReadWaitMs) != WAIT_OBJECT_0) {
                // Not ended in time: cancel it; whatever it had already taken is still returned.
                readIo_->pending = true;
                if (!Settle(device, *overlapped, readIo_->pending)) return 0;
                ended = false;
            }
        }
        got = 0;
        if (!Comm().getOverlappedResult(device, overlapped, &got, FALSE) && ended && got == 0 &&
            GetLastError() == ERROR_OPERATION_ABORTED && !cleared && ClearAbortedLine(device)) {
            cleared = true;
            continue;
        }
        if (got > static_cast<DWORD>(length)) got = 0;
        std::memcpy(buffer, readIo_->bytes.data(), got);
        return static_cast<int>(got);
    }
}

}  // namespace fennwick
