/*
 * Plays a byte string as a device by moving a cursor through it, one event per look for input.
 * Some events act at once, while others leave a flag that a later Write or Open obeys. Without the
 * clock set by Start, both of those fail.
 */
#include "tests/fuzz/device_script.h"

#include <algorithm>

namespace fennwick::fuzz {

void DeviceScript::Start(const uint8_t* data, size_t size, VirtualClock& clock) {
    *this = DeviceScript();
    data_ = data;
    size_ = size;
    clock_ = &clock;
}

void DeviceScript::Stop() { *this = DeviceScript(); }

void DeviceScript::Pass(uint64_t ms) {
    if (clock_) clock_->Advance(ms);
}

bool DeviceScript::NextEvent(std::string& arrived) {
    // A vanished port uses up no script bytes, so the script resumes where it stopped once Open
    // succeeds.
    if (vanished_) {
        Pass(10);
        return false;
    }
    if (next_ >= size_) {
        Pass(60'000);
        return true;
    }
    const uint8_t event = data_[next_++];
    if (event <= 0xDF) {
        // The length is cut to what is left: a 5 with two bytes behind it delivers two.
        const size_t count = std::min<size_t>(event, size_ - next_);
        arrived.append(reinterpret_cast<const char*>(data_ + next_), count);
        next_ += count;
        Pass(10);
        return true;
    }
    if (event <= 0xEF) {
        // 0xE0 passes 100 ms and 0xEF passes 1600 ms.
        Pass(uint64_t(event - 0xDF) * 100);
    } else if (event <= 0xF7) {
        Pass(uint64_t(event - 0xEF) * 10'000);
    } else if (event == 0xF8) {
        Pass(10);
        return false;
    } else if (event == 0xF9 || event == 0xFA) {
        nextWrite_ = event == 0xF9 ? 1 : 2;
        Pass(10);
    } else if (event == 0xFB || event == 0xFC) {
        vanished_ = true;
        failNextOpen_ = event == 0xFC;
        return false;
    } else {
        Pass(3'600'000);
    }
    return true;
}

int DeviceScript::Write(const void* bytes, int count) {
    if (vanished_ || !clock_ || count < 0) return -1;
    const int mode = nextWrite_;
    // A write fault hits one write only, so a retry goes through whole.
    nextWrite_ = 0;
    if (mode == 2) return -1;
    const int taken = mode == 1 ? count / 2 : count;
    if (written_.size() < (size_t(1) << 20)) written_.append(static_cast<const char*>(bytes), size_t(taken));
    return taken;
}

bool DeviceScript::Open() {
    if (!clock_) return false;
    if (failNextOpen_) {
        // Only one open fails; `vanished_` stays set until the next one succeeds.
        failNextOpen_ = false;
        return false;
    }
    vanished_ = false;
    return true;
}

DeviceScript& Script() {
    static DeviceScript script;
    return script;
}

}  // namespace fennwick::fuzz
