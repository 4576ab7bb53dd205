// How long the modem has given no sign of life during an update, measured on the tool's clock:
// a sign of life is any change of an activity count (the modem's progress as the engine counts it —
// complete reply lines and block acknowledgements, engine/modem_progress.h — plus the engine's
// notifications). Stray bytes are no sign of life: a modem that trickles them is silent. fennwick-cli shows this silence once a second and ends the run when
// it reaches its limit (--silence-limit), so that a modem that stops answering never leaves the
// program waiting out the engine's own command limits (5000 s) without a word.
#pragma once

#include <cstdint>

namespace fennwick::cli {

// The default limit: longer than every silence a working modem shows. A mode switch keeps the
// line quiet for up to about 110 s (8 s pause, 60 s port search, ten opens 4 s apart), a block
// acknowledgement may come after a flash erase of a minute or more, and programming a large
// archive (AT%PROG) answers only when the flash is written.
inline constexpr uint32_t kDefaultSilenceLimitS = 300;

class SilenceWatch {
public:
    explicit SilenceWatch(uint32_t limitMs) : limitMs_(limitMs) {}

    // Starts the watch at nowMs with the current activity count.
    void Start(uint32_t nowMs, uint64_t activity) {
        lastChangeMs_ = nowMs;
        activity_ = activity;
        started_ = true;
    }
    // A reading of the clock and of the count; returns the silence so far in milliseconds
    // (0 before Start). The tick may wrap around 2^32.
    uint32_t Observe(uint32_t nowMs, uint64_t activity) {
        if (!started_) return 0;
        if (activity != activity_) {
            activity_ = activity;
            lastChangeMs_ = nowMs;
        }
        silentMs_ = static_cast<uint32_t>(nowMs - lastChangeMs_);
        return silentMs_;
    }
    uint32_t SilentMs() const { return silentMs_; }
    uint32_t LimitMs() const { return limitMs_; }
    bool LimitReached() const { return started_ && silentMs_ >= limitMs_; }

private:
    const uint32_t limitMs_;
    bool started_ = false;
    uint64_t activity_ = 0;
    uint32_t lastChangeMs_ = 0;
    uint32_t silentMs_ = 0;
};

}  // namespace fennwick::cli
