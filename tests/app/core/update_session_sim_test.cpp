// The update session's identify step against the simulated modem: what it tells its observer for a
// modem that may be updated, for one whose version is refused and for one that gives no IMEI, and
// how many times it asks before it gives up.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/update_session.h"
#include "tests/support/modem_sim_fixture.h"

namespace fennwick {
namespace {


// The events of a session, in order.
class RecordingObserver : public SessionObserver {
public:
    void OnSearching(const SearchingEvent&) override { events.push_back("searching"); }
    void OnReady(const ReadyEvent& event) override {
        events.push_back("ready");
        ready = event;
    }
    void OnRefused(const RefusedEvent& event) override {
        events.push_back("refused");
        refused = event;
    }
    std::vector<std::string> events;
    std::optional<ReadyEvent> ready;
    std::optional<RefusedEvent> refused;
};

size_t CountOf(const std::vector<std::string>& commands, const std::string& command) {
    return static_cast<size_t>(std::count(commands.begin(), commands.end(), command));
}

struct IdentifyCase {
    const char* name;
    std::vector<std::string> faults;
    std::optional<RefusalReason> refusal;  // nullopt: ready
    size_t identityQueries;                // AT+GSN sent: one per try
};

void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.name; }

class SessionIdentify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(SessionIdentify, TellsTheObserverWhetherTheUpdateMayGoOn) {
    const IdentifyCase& c = GetParam();
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(c.faults, 6)) << modem.LastError();
    modem.ExportEnvironment();
    UpdateSession session(std::make_shared<FunctionModemPorts>([] { return 6; }));
    RecordingObserver observer;
    const bool ready = session.Identify(6, observer);
    EXPECT_EQ(ready, !c.refusal.has_value());
    ASSERT_EQ(observer.events.size(), 2u);
    EXPECT_EQ(observer.events[0], "searching");
    if (c.refusal) {
        EXPECT_EQ(observer.events[1], "refused");
        ASSERT_TRUE(observer.refused);
        EXPECT_EQ(observer.refused->reason, *c.refusal);
    } else {
        EXPECT_EQ(observer.events[1], "ready");
        ASSERT_TRUE(observer.ready);
        EXPECT_EQ(observer.ready->portNumber, 6);
        EXPECT_EQ(observer.ready->identity.imei.size(), 15u);
        EXPECT_FALSE(observer.ready->identity.softwareVersion.empty());
    }
    EXPECT_EQ(CountOf(modem.Commands(), "AT+GSN"), c.identityQueries);
    modem.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Modems, SessionIdentify,
    ::testing::Values(IdentifyCase{"MayBeUpdated", {}, std::nullopt, 1},
                      IdentifyCase{"VersionRefused", {"--software-version", "OTHER_FAMILY_V1"},
                                   RefusalReason::kVersionRefused, 1},
                      // An IMEI that is not 15 digits is no IMEI: asked again, then no answer.
                      IdentifyCase{"NoImei", {"--imei", "12345"}, RefusalReason::kNoAnswer, kIdentityAttempts}),
    [](const ::testing::TestParamInfo<IdentifyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick
