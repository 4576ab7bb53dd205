// A device whose behaviour is read from a fuzz input: what arrives on the line, pauses, read and
// write failures, a port that vanishes. The scripted platform files of the serial link and of the
// probe's port take their events from here, so the product's own code above them runs unchanged.
//
// Each time the program looks for input and nothing is pending, one script byte says what happens:
//   0x00..0xDF  n: the next n script bytes arrive (reads hand them out as they fit)
//   0xE0..0xEF  nothing arrives; (b - 0xDF) x 100 ms pass
//   0xF0..0xF7  nothing arrives; (b - 0xEF) x 10 s pass
//   0xF8        the read fails (I/O error)
//   0xF9        nothing arrives; the next write takes only half of its bytes
//   0xFA        nothing arrives; the next write fails
//   0xFB        the port vanishes: reads and writes fail until it is opened again
//   0xFC        as 0xFB, and that next open fails too
//   0xFD..0xFF  nothing arrives; an hour passes
// Once the script is used up the device is silent, and every look for input lets a minute pass
// on the virtual clock, so that every time limit of the program runs out in a few hundred steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/clock.h"

namespace fennwick::fuzz {

class DeviceScript {
public:
    // Starts a script over data (which must outlive the run) with time taken from clock.
    void Start(const uint8_t* data, size_t size, VirtualClock& clock);
    // Ends the script: the device is silent and every call fails as on a closed port.
    void Stop();

    // A look for input that found nothing pending: applies the next event. Arrived bytes are
    // appended to `arrived`. False when the read fails (an error event or a vanished port).
    bool NextEvent(std::string& arrived);
    // The length a write of `count` bytes takes (count, half of it, or -1); what was taken is kept
    // (the first 1 MB of a run) for Written().
    int Write(const void* bytes, int count);
    const std::string& Written() const { return written_; }
    // An open of the port: false when the script made it fail.
    bool Open();
    bool Vanished() const { return vanished_; }
    // Lets `ms` of time pass on the virtual clock.
    void Pass(uint64_t ms);

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t next_ = 0;
    VirtualClock* clock_ = nullptr;
    bool vanished_ = false;
    bool failNextOpen_ = false;
    int nextWrite_ = 0;  // 0 whole, 1 half, 2 fail
    std::string written_;
};

// The one script of the process (fuzz targets run one input at a time).
DeviceScript& Script();

}  // namespace fennwick::fuzz
