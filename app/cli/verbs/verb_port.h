// The modem's port for a verb that talks to one modem without the form (probe, recover): the one
// --port gives (a device path is reached through a private COM number for the run, see
// PinDevicePath), else the one port discovery finds, asked once a second up to the time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/cli/cli_options.h"
#include "app/cli/platform/console.h"
#include "app/cli/platform/modem_finder.h"
#include "app/core/update_session.h"
#include "common/clock.h"
#include "host/port_discovery.h"

namespace fennwick::cli {

class VerbPort {
public:
    static constexpr int kPinnedPortNumber = 1;
    static constexpr uint32_t kSearchPauseMs = 1000;

    enum class Search { kFound, kTimedOut, kStopped };

    VerbPort() = default;
    VerbPort(const VerbPort&) = delete;
    VerbPort& operator=(const VerbPort&) = delete;

    // Checks the port --port gives (CheckGivenPorts) and takes it (nothing without one), then starts
    // the finder. False with the reason in error when the port is not a serial device, the device
    // cannot be pinned or the finder cannot start.
    bool Start(const CliOptions& options, std::string& error) {
        if (!CheckGivenPorts(options, error)) return false;
        if (options.port) {
            number_ = options.port->number;
            label_ = ModemPortName(number_);
            if (!options.port->devicePath.empty()) {
                if (!PinDevicePath(options.port->devicePath, kPinnedPortNumber, pinned_.folder, error)) return false;
                number_ = kPinnedPortNumber;
                label_ = options.port->devicePath;
            }
        }
        return finder_.Start(options, kPinnedPortNumber, error);
    }

    // Without a port given: asks port discovery (with fallback, its fallback search as well) once a
    // second until it answers (kFound, Number() and Label() set), the time limit passes on the
    // tool's or the real clock (kTimedOut) or stop() says so after an attempt (kStopped).
    Search Find(double timeoutS, bool fallback, const std::function<bool()>& stop) {
        if (number_ != 0) return Search::kFound;
        Clock& clock = CurrentClock();
        const uint32_t start = clock.TickMs();
        const auto realStart = std::chrono::steady_clock::now();
        const auto limitMs = static_cast<uint64_t>(timeoutS * 1000.0);
        for (;;) {
            number_ = FindModemPort();
            int field = 0;
            if (number_ == 0 && fallback && FindModemPortFallback(field)) number_ = field;
            if (number_ != 0) break;
            const auto real =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart);
            if (stop()) return Search::kStopped;
            if (static_cast<uint32_t>(clock.TickMs() - start) >= limitMs || static_cast<uint64_t>(real.count()) >= limitMs)
                return Search::kTimedOut;
            clock.SleepMs(kSearchPauseMs);
        }
        label_ = finder_.PortLabel(number_);
        return Search::kFound;
    }

    int Number() const { return number_; }
    // What the user knows the port by: "COMn", the device path given, or the device node found.
    const std::string& Label() const { return label_; }
    ModemFinder& Finder() { return finder_; }

private:
    struct Pinned {
        std::string folder;
        ~Pinned() { RemovePinnedFolder(folder); }
    } pinned_;  // removed after the finder
    ModemFinder finder_;
    int number_ = 0;
    std::string label_;
};

}  // namespace fennwick::cli
