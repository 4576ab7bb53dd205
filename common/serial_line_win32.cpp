// The serial line on Windows: the device's DCB.
#include <windows.h>

#include "common/serial_line.h"

namespace fennwick {

std::string SerialDevicePath(int number) { return "\\\\.\\COM" + std::to_string(number); }

bool SerialDevicePathOf(const char* portName, std::string& path) {
    // The prefix reaches the device namespace, which ports above COM9 need: "COM12" becomes
    // "\\.\COM12".
    path = std::string("\\\\.\\") + portName;
    return true;
}

bool SerialPortPresent(int number) {
    if (number <= 0) return false;
    const std::string name = "COM" + std::to_string(number);
    char target[512];
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

bool SetSerialLine(intptr_t device, SerialLineEnd end, const char* settingsText) {
    HANDLE handle = reinterpret_cast<HANDLE>(device);
    const bool host = end == SerialLineEnd::kHost;
    DCB control{};
    control.DCBlength = sizeof control;
    // Starting from the device's current state keeps the fields that are not set below, such as
    // the buffer thresholds.
    if (!GetCommState(handle, &control)) return false;
    if (settingsText) BuildCommDCBA(settingsText, &control);  // what it sets is replaced below
    control.BaudRate = static_cast<DWORD>(kSerialLineBaudRate);
    control.ByteSize = 8;
    control.Parity = NOPARITY;
    control.StopBits = ONESTOPBIT;
    control.fParity = FALSE;
    // At the host end, output waits for CTS and the driver moves RTS as its input buffer fills and
    // drains; the modem end ignores CTS and simply holds RTS on.
    control.fOutxCtsFlow = host ? TRUE : FALSE;
    control.fOutxDsrFlow = FALSE;
    control.fDtrControl = host ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    control.fDsrSensitivity = FALSE;
    control.fRtsControl = host ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    control.fOutX = FALSE;
    control.fInX = FALSE;
    return SetCommState(handle, &control) != 0;
}

}  // namespace fennwick
