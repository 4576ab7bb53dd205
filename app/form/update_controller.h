// The update controller: turns a press of "UPDATE" into one whole update of the modem and then ends
// the program, passed or failed.
//
// StartUpdate runs on the UI thread: it checks the payload's "modem.wrapped" (and that the payload
// passed its check after extraction), marks the channel as
// downloading, asks the detection loop to pause (without waiting) and starts the update thread.
// The update thread waits 2000 ms and for the pause, checks the modem's software version against
// the one family this tool may update, closes the probe's port, runs the engine, shows the result
// and ends the process through ProcessControl (exit code 0). The check and the engine's run are an
// update session on the channel (app/update_session.h) with the form's own ways: the version is
// read by the channel's probe (once more after a second when it came empty), the engine's port is
// named by RunUpdateJob, and the modem's return is not waited for. The session's events are shown
// by the display routines: the engine's steps in the status line and the progress bar, a refusal
// as the "Attention" box, the end as the result display.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/core/document.h"
#include "app/core/update_rules.h"

namespace fennwick {

class FormView;

inline constexpr uint32_t kButtonPressWaitMs = 100;
inline constexpr uint32_t kUpdateStartWaitMs = 2000;
inline constexpr uint32_t kVersionRetryWaitMs = 1000;
inline constexpr uint32_t kAfterPassWaitMs = 2000;

// The seven payload paths of the record joined by ";" in the engine's order: nocd, loader,
// secondary_boot, factory_tests, modem, mass_storage, productConfig.
std::string BuildFileList(const ChannelSettings& settings);

class UpdateController {
public:
    explicit UpdateController(FormView& view);
    ~UpdateController();  // Stop()
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    // The "UPDATE" command (UI thread). Does nothing while the channel is already downloading, so a
    // second press (or the hidden twin) cannot start a second update on the same port.
    void StartUpdate(int channel);
    // True when the channel's "modem.wrapped" in its payload folder opens and holds at least 2 bytes.
    bool CheckModemArchive(int channel);
    // UpdateFirmware(channel, "COM<portNumber>", fileList); true only for the result 1.
    bool RunUpdateJob(int channel, const std::string& fileList);
    // Result text into the status line, downloading 0, empty progress bar with "0/100", resume the
    // detection loop.
    void FinishRun(int channel, std::string_view resultText);

    // The channel's update thread exists and has not finished.
    bool Running(int channel) const;
    // Joins the update thread of the channel (tests; the thread ends by itself after EndProcess).
    void Join(int channel);
    // Stops the update threads: each ends at its next step boundary and is joined. A thread inside
    // the engine run or a message box is waited for.
    void Stop();

private:
    void RunThread(int channel);
    // false when the view is shutting down.
    bool Proceed() const;

    FormView& view_;
    std::array<std::thread, kDocumentChannelCount> updateThreads_;
    std::array<std::atomic<bool>, kDocumentChannelCount> running_{};
    std::atomic<bool> stopRequested_{false};
};

}  // namespace fennwick
