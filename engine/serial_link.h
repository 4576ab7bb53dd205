// The engine's synchronous serial link: one exclusive connection per channel, 115200 8N1 with
// RTS/CTS, whose reads return after about 10 ms with whatever has arrived.
// Called only from the engine's worker thread.
//
// Port names: "COMn" names a COM port (on POSIX resolved through the ports folder, see
// common/environment.h); on POSIX an absolute path names a device directly. Names longer than
// 15 characters are refused with the open-failure message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/channel_context.h"

namespace fennwick {

// Opens and configures the port; returns its handle, or 0 (null) after a message on standard
// error, with the channel marked closed (handle invalid, lineSpeed and commandTimeLimit -1,
// portName empty).
PortHandle com_Open(int channel, const char* portName);
// Closes the device; 1 when that worked, 0 otherwise. The handle is invalid afterwards either way.
int com_Close(int channel);
// One write of count bytes; returns the number written (a write time-out may end it early) or -1.
int com_Write(int channel, const void* bytes, int count);
// One read of at most maximum bytes; returns the count, 0 when nothing arrived in ~10 ms, or -1.
int com_Read(int channel, void* destination, int maximum);
// Fills the channel's errorText with the system's text for the last system error and returns it.
const char* SystemErrorText(int channel);
// The system's text for the last failure of com_Open, com_Write, com_Read or com_Close on the
// channel, taken right where the call failed (errno on POSIX, GetLastError on Windows), so that
// a failure trace written later names the right error. Lives in the channel's errorText: empty
// before any failure, replaced by the next failure or SystemErrorText call; "" for an invalid
// channel.
const char* LinkErrorTextOf(int channel);
// True once the channel's port has failed kPortGoneRun reads or writes in a row with an error that
// says its device has left (Windows: a pulled USB device); the run is traced once as
// "#Error: [<port>] has gone". A call that succeeds, and com_Open, end the run. False for an
// invalid channel.
inline constexpr int kPortGoneRun = 3;
bool com_PortGone(int channel);

}  // namespace fennwick
