// Test doubles for the application core: one event log shared by a recording FormControls, a
// recording ProcessControl and scripted device services, so that a test can check what happened
// and in which order. Everything is thread-safe; waits on the log are bounded in real time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/form/detection_loop.h"
#include "app/core/device_services.h"
#include "app/core/document.h"
#include "app/form/form_view.h"
#include "common/clock.h"
#include "tests/support/scratch_folder.h"

namespace fennwick::testing {

class EventLog {
public:
    void Add(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    size_t Count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        return std::count(entries_.begin(), entries_.end(), entry);
    }
    // Waits (at most `limit` of real time) until pred holds for the entries.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(entries_); });
    }
    bool WaitForCount(const std::string& entry, size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitFor([&](const auto& e) {
            return static_cast<size_t>(std::count(e.begin(), e.end(), entry)) >= count;
        }, limit);
    }
    void Notify() { changed_.notify_all(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

inline const char* KindName(MessageKind kind) {
    switch (kind) {
        case MessageKind::kFramework: return "Fennwick";
        case MessageKind::kAttention: return "Attention";
        case MessageKind::kCongratulation: return "Congratulation";
    }
    return "?";
}

// Log entries: "text <id> <text>", "enable <id> <0|1>", "position <n>", "reset",
// "picture <channel> <state>", "box <caption> <text>", "ask <text>".
class RecordingControls : public FormControls {
public:
    explicit RecordingControls(EventLog& log) : log_(log) {}

    void SetControlText(int controlId, std::string_view text) override {
        {
            std::lock_guard lock(mutex_);
            texts_[controlId] = std::string(text);
        }
        log_.Add("text " + std::to_string(controlId) + " " + std::string(text));
    }
    void EnableControl(int controlId, bool enabled) override {
        {
            std::lock_guard lock(mutex_);
            enabled_[controlId] = enabled;
        }
        log_.Add("enable " + std::to_string(controlId) + " " + (enabled ? "1" : "0"));
    }
    void SetProgressPosition(int position) override {
        position_ = position;
        log_.Add("position " + std::to_string(position));
    }
    void ResetProgressRange() override {
        position_ = 0;
        log_.Add("reset");
    }
    bool LoadStatePicture(int channel, int state) override {
        {
            std::lock_guard lock(mutex_);
            if (failingPictures_.count(state)) return false;
            pictures_[channel] = state;
        }
        log_.Add("picture " + std::to_string(channel) + " " + std::to_string(state));
        return true;
    }
    void ShowMessage(MessageKind kind, std::string_view text) override {
        log_.Add(std::string("box ") + KindName(kind) + " " + std::string(text));
    }
    bool AskYesNo(std::string_view text) override {
        log_.Add("ask " + std::string(text));
        return answerYes_.load();
    }

    std::string Text(int controlId) const {
        std::lock_guard lock(mutex_);
        auto it = texts_.find(controlId);
        return it == texts_.end() ? std::string("<unset>") : it->second;
    }
    // -1 unset, 0 disabled, 1 enabled
    int Enabled(int controlId) const {
        std::lock_guard lock(mutex_);
        auto it = enabled_.find(controlId);
        return it == enabled_.end() ? -1 : (it->second ? 1 : 0);
    }
    int Picture(int channel) const {
        std::lock_guard lock(mutex_);
        auto it = pictures_.find(channel);
        return it == pictures_.end() ? -1 : it->second;
    }
    int Position() const { return position_.load(); }
    void FailPicture(int state) {
        std::lock_guard lock(mutex_);
        failingPictures_.insert(state);
    }
    void AnswerYes(bool yes) { answerYes_ = yes; }

private:
    EventLog& log_;
    mutable std::mutex mutex_;
    std::map<int, std::string> texts_;
    std::map<int, bool> enabled_;
    std::map<int, int> pictures_;
    std::set<int> failingPictures_;
    std::atomic<int> position_{-1};
    std::atomic<bool> answerYes_{false};
};

// Log entries: "exit <code>", "remove", "stop-cm", "prepare", "extract", "check".
class RecordingProcess : public ProcessControl {
public:
    RecordingProcess(EventLog& log, std::filesystem::path folder)
        : log_(log), folder_(std::move(folder)) {}

    void EndProcess(int exitCode) override {
        exitCode_ = exitCode;
        log_.Add("exit " + std::to_string(exitCode));
    }
    bool RemovePayloadFolder() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        log_.Add("remove");
        return !ec;
    }
    bool StopConnectionManager() override {
        log_.Add("stop-cm");
        return true;
    }
    bool PreparePayloadFolder() override {
        log_.Add("prepare");
        if (!prepareSucceeds) return false;
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        return !ec;
    }
    void ExtractPayload() override {
        log_.Add("extract");
        if (modemArchiveBytes >= 0) {
            std::ofstream out(folder_ / "modem.wrapped", std::ios::binary);
            out << std::string(static_cast<size_t>(modemArchiveBytes), 'x');
        }
    }
    bool CheckPayload() override {
        log_.Add("check");
        return payloadIntact;
    }
    std::string PayloadFolder() override { return folder_.string(); }

    int ExitCode() const { return exitCode_.load(); }

    bool prepareSucceeds = true;
    bool payloadIntact = true;  // what CheckPayload answers
    int modemArchiveBytes = 16;  // -1: write no modem.wrapped

private:
    EventLog& log_;
    std::filesystem::path folder_;
    std::atomic<int> exitCode_{-1};
};

// Scripted device services. Log entries: "find <n>" (n counts calls from 1), "find-blocked",
// "fallback", "open <port>", "identity <n>", "query <n> paused=<0|1>", "close-probe",
// "engine <portName> <fileList> paused=<0|1>".
class FakeDevice {
public:
    FakeDevice(EventLog& log, CFennwickDoc& document) : log_(log), document_(document) {}
    ~FakeDevice() { Release(); }

    // Port found by the n-th search (n from 1).
    std::function<int(int n)> findPort = [](int) { return 0; };
    // Searches with these numbers block until ReleaseFind(n) or Release().
    std::set<int> blockAtFind;
    // While set, a probe query blocks (until ReleaseQuery() or Release()).
    bool holdQuery = false;
    std::function<void(int& field)> fallback = [](int& field) { field = 1; };
    std::function<int(int port)> open = [](int port) { return port != 0 ? 1 : 0; };
    // The n-th identity read: whether the modem answered, and the software version it leaves
    // in the document (unchanged when nullopt-like empty function).
    std::function<int(int n)> identity = [](int) { return 0; };
    std::vector<std::string> identityVersions;  // version stored by each answered read; last repeats
    std::vector<std::string> queryVersions;     // version left by each query; last repeats
    int engineResult = 1;
    uint32_t engineAdvanceMs = 0;
    VirtualClock* clock = nullptr;
    // Tells whether the detection loop is paused at the moment of a probe query or engine run.
    std::function<bool()> loopPaused = [] { return false; };

    // Lets every blocked or later call through.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }
    void ReleaseFind(int n) {
        {
            std::lock_guard lock(mutex_);
            releasedFind_ = std::max(releasedFind_, n);
        }
        released_cv_.notify_all();
    }
    // From now on a probe query blocks (until ReleaseQuery() or Release()).
    void HoldQuery() {
        std::lock_guard lock(mutex_);
        holdQuery = true;
    }
    void ReleaseQuery() {
        {
            std::lock_guard lock(mutex_);
            holdQuery = false;
        }
        released_cv_.notify_all();
    }
    int Finds() const { return finds_.load(); }

    DeviceServices Services() {
        DeviceServices services;
        services.findModemPort = [this] {
            const int n = ++finds_;
            log_.Add("find " + std::to_string(n));
            if (blockAtFind.count(n)) {
                log_.Add("find-blocked");
                std::unique_lock lock(mutex_);
                released_cv_.wait(lock, [this, n] { return released_ || releasedFind_ >= n; });
            }
            return findPort(n);
        };
        services.findModemPortFallback = [this](int& field) {
            log_.Add("fallback");
            fallback(field);
            return field >= 3;
        };
        services.openProbePort = [this](int, int port, int) {
            log_.Add("open " + std::to_string(port));
            return open(port);
        };
        services.readDeviceIdentity = [this](int) {
            const int n = ++identities_;
            log_.Add("identity " + std::to_string(n));
            const int answered = identity(n);
            if (answered && !identityVersions.empty()) {
                const size_t i = std::min<size_t>(answeredCount_++, identityVersions.size() - 1);
                document_.SetSoftwareVersion(identityVersions[i]);
            }
            return answered;
        };
        services.queryInternalVersion = [this](int) {
            const int n = ++queries_;
            {
                std::unique_lock lock(mutex_);
                released_cv_.wait(lock, [this] { return released_ || !holdQuery; });
            }
            log_.Add("query " + std::to_string(n) + " paused=" + (loopPaused() ? "1" : "0"));
            const std::string version =
                queryVersions.empty() ? std::string()
                                      : queryVersions[std::min<size_t>(n - 1, queryVersions.size() - 1)];
            document_.SetSoftwareVersion(version);
            return 1;
        };
        services.closeProbePort = [this](int) { log_.Add("close-probe"); };
        services.updateFirmware = [this](int, const char* portName, const char* fileList) {
            log_.Add(std::string("engine ") + portName + " " + fileList +
                     " paused=" + (loopPaused() ? "1" : "0"));
            if (clock) clock->Advance(engineAdvanceMs);
            return engineResult;
        };
        return services;
    }

private:
    EventLog& log_;
    CFennwickDoc& document_;
    std::atomic<int> finds_{0};
    std::atomic<int> identities_{0};
    std::atomic<int> queries_{0};
    size_t answeredCount_ = 0;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    int releasedFind_ = 0;
};

// Everything a view needs, in the order of destruction that keeps the workers safe: the view goes
// first (after the fake device has let any blocked call return).
class AppFixture : public ::testing::Test {
protected:
    AppFixture() : process(log, payload.Folder() / "Icera"), device(log, document) {}
    ~AppFixture() override { DestroyView(); }

    void CreateView() {
        view = std::make_unique<FormView>(document, controls, process, device.Services());
        device.loopPaused = [this] {
            DetectionLoop* loop = view ? view->Detection(0) : nullptr;
            return loop != nullptr && loop->IsPaused();
        };
    }
    void DestroyView() {
        device.Release();
        view.reset();
    }
    // Entries of the log that begin with prefix.
    std::vector<std::string> Matching(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& entry : log.Entries())
            if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
        return out;
    }

    VirtualClock clock{1'000'000};
    ScopedClock scopedClock{clock};
    ScratchFolder payload;
    EventLog log;
    CFennwickDoc document;
    RecordingControls controls{log};
    RecordingProcess process;
    FakeDevice device;
    std::unique_ptr<FormView> view;
};

}  // namespace fennwick::testing
