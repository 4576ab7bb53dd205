// The registry watcher on Linux: its wait wakes for a change of the registry file (made before
// the wait or during it) and not for other files beside it; and against simulated modems plugged in
// and unplugged, it notices each arrival and departure by waiting, not by looking again and again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/modem_arrivals.h"
#include "tests/support/modem_sim_fixture.h"
#include "tests/support/modem_sim_fixture_arrivals.h"

namespace fennwick {
namespace {

constexpr int kLongWait = 30000;  // a wait that only ends this way when no change was noticed

class ScratchRegistry {
public:
    ScratchRegistry() {
        char pattern[] = "/tmp/fennwick-watch-XXXXXX";
        folder_ = mkdtemp(pattern) ? pattern : "";
        if (const char* old = getenv("FENNWICK_REGISTRY")) previous_ = old;
        setenv("FENNWICK_REGISTRY", File().c_str(), 1);
    }
    ~ScratchRegistry() {
        if (previous_)
            setenv("FENNWICK_REGISTRY", previous_->c_str(), 1);
        else
            unsetenv("FENNWICK_REGISTRY");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string Folder() const { return folder_; }
    std::string File() const { return folder_ + "/registry.reg"; }
    // Writes a file beside it and renames it over the registry file, as the simulator does.
    void Replace(const std::string& text) const {
        std::ofstream(File() + ".tmp", std::ios::binary) << text;
        std::filesystem::rename(File() + ".tmp", File());
    }

private:
    std::string folder_;
    std::optional<std::string> previous_;
};

const char kEmpty[] = "Windows Registry Editor Version 5.00\r\n\r\n";

TEST(ModemArrivalsPosix, TheWaitWakesForTheRegistryFileOnly) {
    ScratchRegistry registry;
    registry.Replace(kEmpty);
    RegistryWatcher watcher;
    watcher.Poll();
    // A change made before the wait counts.
    registry.Replace(kEmpty);
    EXPECT_TRUE(watcher.WaitForChange(kLongWait));
    // Files beside it (the lock, another file's temporary copy) are no change; nor is nothing.
    std::ofstream(registry.File() + ".lock") << "x";
    std::ofstream(registry.Folder() + "/other.reg") << kEmpty;
    EXPECT_FALSE(watcher.WaitForChange(50));
    // A change during the wait ends it.
    std::thread writer([&] { registry.Replace(kEmpty); });
    EXPECT_TRUE(watcher.WaitForChange(kLongWait));
    writer.join();
    // Written in place, and removed.
    std::ofstream(registry.File(), std::ios::app) << "\r\n";
    EXPECT_TRUE(watcher.WaitForChange(kLongWait));
    std::filesystem::remove(registry.File());
    EXPECT_TRUE(watcher.WaitForChange(kLongWait));
    EXPECT_FALSE(watcher.WaitForChange(0));
}

bool ProgramThere() {
    if (SimulatedModem::ProgramExists()) return true;
    if (SimulatedModem::ProgramsRequired()) ADD_FAILURE() << "no simulated modem at " << SimulatedModem::ProgramPath();
    return false;
}

// Waits for changes and collects them until `done` holds for what was collected; each wait is
// ended by a change, so a watcher that misses one stops the test at that wait's limit.
template <typename Done>
std::vector<ModemChange> WatchUntil(RegistryWatcher& watcher, Done done) {
    std::vector<ModemChange> seen;
    for (int waits = 0; waits < 20 && !done(seen); ++waits) {
        if (!watcher.WaitForChange(kLongWait)) break;
        for (ModemChange& change : watcher.Poll()) seen.push_back(std::move(change));
    }
    return seen;
}

bool Has(const std::vector<ModemChange>& changes, ModemChange::Kind kind, const std::string& place) {
    for (const ModemChange& change : changes)
        if (change.kind == kind && change.modem.location == place) return true;
    return false;
}

TEST(ModemArrivalsPosix, TheWatcherNoticesModemsPluggedInAndUnplugged) {
    if (!ProgramThere()) GTEST_SKIP() << "no simulated modem";
    SimulatedArrivals arrivals;
    SimulatedArrivalsOptions options;
    options.arguments = {"--reenum-delay-ms", "50", "--reenum-gap-ms", "150"};
    ASSERT_TRUE(arrivals.Start(options)) << arrivals.LastError();
    arrivals.ExportEnvironment();
    RegistryWatcher watcher;
    EXPECT_TRUE(watcher.Poll().empty());

    // Sent, not waited for: the watcher alone notices the arrival.
    ASSERT_TRUE(arrivals.Send("now arrive a --reenum-com 9"));
    auto seen = WatchUntil(watcher, [](const auto& changes) { return !changes.empty(); });
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(arrivals.WaitForEvent("arrive", "a", 5000));
    const SimTranscriptEntry a = arrivals.Events("arrive", "a").at(0);
    EXPECT_EQ(seen[0].kind, ModemChange::Kind::Arrived);
    EXPECT_EQ(seen[0].modem.instance, Member(a, "instance"));
    EXPECT_EQ(seen[0].modem.location, Member(a, "location"));
    EXPECT_EQ(seen[0].modem.port, a.com);

    ASSERT_TRUE(arrivals.Send("now arrive b"));
    seen = WatchUntil(watcher, [](const auto& changes) { return !changes.empty(); });
    ASSERT_TRUE(arrivals.WaitForEvent("arrive", "b", 5000));
    const std::string placeB = Member(arrivals.Events("arrive", "b").at(0), "location");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(Has(seen, ModemChange::Kind::Arrived, placeB));

    // a's own mode switch: whatever the watcher sees of it is at a's place and of a's instance,
    // and a is listed there again at the end.
    {
        SimPortClient client;
        ASSERT_TRUE(client.Open(arrivals.PortsDir() + "/com" + std::to_string(a.com)));
        ASSERT_TRUE(client.Write("AT%MODE=1\r"));
        std::string received;
        ASSERT_TRUE(client.ReadUntil("OK\r\n", 5000, received)) << received;
    }
    seen = WatchUntil(watcher, [&](const auto&) {
        for (const ModemInstance& modem : watcher.Present())
            if (modem.location == Member(a, "location") && modem.port == 9) return true;
        return false;
    });
    ASSERT_FALSE(seen.empty());
    for (const ModemChange& change : seen) {
        EXPECT_EQ(change.modem.location, Member(a, "location"));
        EXPECT_EQ(change.modem.instance, Member(a, "instance"));
    }
    EXPECT_TRUE(arrivals.Events("leave", "a").empty());

    // Unplugged, not waited for: the watcher notices the departure.
    ASSERT_TRUE(arrivals.Send("now leave b"));
    seen = WatchUntil(watcher, [](const auto& changes) { return !changes.empty(); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(Has(seen, ModemChange::Kind::Left, placeB));
    ASSERT_EQ(watcher.Present().size(), 1u);
    EXPECT_EQ(watcher.Present()[0].location, Member(a, "location"));
}

}  // namespace
}  // namespace fennwick
