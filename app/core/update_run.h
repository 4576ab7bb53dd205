// A run of one or several update sessions: the engine channels they share and the stop that ends
// every session of the run at once. The front end owns the run; each session runs on a thread of
// its own and takes a channel for the time of its engine's run.
//
// The machine-wide update lock and the modems' locks are taken by the front end before the run
// starts and held until it ends; so is the request that keeps the computer awake while modems
// are updated (fennwick-cli's RunUpdate holds it for the whole run).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace fennwick {

// The engine channels a run may use: by default 1..8 (channel 0 is the form's); a run that the
// form is never beside (the station) may take every channel of the engine. More sessions than
// channels wait for a free one.
class EngineChannels {
public:
    static constexpr int kFirst = 1;
    static constexpr int kCount = 8;

    EngineChannels() : EngineChannels(kFirst, kCount) {}
    // Channels first..first+count-1 (within the engine's channels).
    EngineChannels(int first, int count);
    int First() const { return first_; }
    int Count() const { return count_; }
    // A free channel, waiting for one when none is free (the lowest free one first).
    int Take();
    // Gives a channel back.
    void Give(int channel);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> free_;
    int first_ = kFirst, count_ = kCount;
};

class UpdateRun {
public:
    UpdateRun() = default;
    // A run on channels first..first+count-1.
    UpdateRun(int first, int count) : channels_(first, count) {}
    EngineChannels& Channels() { return channels_; }
    // Asks every session of the run to stop: each engine ends on its failure path (returning the
    // modem to normal mode where it can), each come-back wait ends. Any thread; once is enough.
    void StopAll();
    bool Stopped() const { return stopped_.load(); }
    // Clears the channels' stop requests after the run (every session has returned).
    void Finish();

private:
    EngineChannels channels_;
    std::atomic<bool> stopped_{false};
};

}  // namespace fennwick
