// Simulated modems plugged in and unplugged by a script (fennwick-modemsim --arrivals): the
// script's lines and checks, and the running program as port discovery sees it: each arrival adds
// a port and a registry entry at its own place with its own IMEI, each departure takes them away,
// and a modem's own mode switch is no departure.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/port_discovery.h"
#include "sim/arrival_script.h"
#include "tests/support/modem_sim_fixture.h"
#include "tests/support/modem_sim_fixture_arrivals.h"

namespace fennwick {
namespace {

using sim::ArrivalStep;

// This bounds only the waits for the program's own events and its exit; the AT exchanges in these
// tests pass a shorter bound of 5000 ms of their own.
constexpr int kWait = 15000;  // bound for any one thing the program does

// ---- The script's lines

struct LineCase {
    const char* line;
    bool ok;
    // False for a comment or a blank line, which is accepted but yields no step; the fields after
    // it are then fillers and are not compared.
    bool isStep;
    ArrivalStep::Kind kind;
    // No value stands for "now", a step without a time of its own; 0 is a real time, so the two
    // must stay distinct.
    std::optional<uint64_t> atMs;
    std::string name;
    std::vector<std::string> arguments;
    // Looked for anywhere in the message, since a single line parsed by itself is checked for the
    // kind of complaint and not for its full wording.
    const char* error;  // a part of the message when refused
};

TEST(ArrivalScript, ReadsEachFormOfLine) {
    using K = ArrivalStep::Kind;
    // Times come out in milliseconds: "250ms" gives 250, "1.5s" gives 1500 and a bare "0" gives 0.
    // A fraction needs the unit s, so "1.5" is refused, as are four decimals and 86401 s, one
    // second more than a day. Quotes keep a space inside one argument and are dropped themselves,
    // while the backslash sequences of a reply pass through undecoded.
    const LineCase cases[] = {
        {"0 arrive a", true, true, K::Arrive, 0, "a", {}, ""},
        {"  250ms   arrive m-1_x --imei 123 --mode 1", true, true, K::Arrive, 250, "m-1_x", {"--imei", "123", "--mode", "1"}, ""},
        {"1.5s leave b", true, true, K::Leave, 1500, "b", {}, ""},
        {"2s end", true, true, K::End, 2000, "", {}, ""},
        {"now arrive c --reply \"AT:\\r\\nOK two\\r\\n\"", true, true, K::Arrive, std::nullopt, "c",
         {"--reply", "AT:\\r\\nOK two\\r\\n"}, ""},
        {"# a comment", true, false, K::Arrive, std::nullopt, "", {}, ""},
        {"   ", true, false, K::Arrive, std::nullopt, "", {}, ""},
        {"soon arrive a", false, false, K::Arrive, std::nullopt, "", {}, "bad time"},
        {"1.5 arrive a", false, false, K::Arrive, std::nullopt, "", {}, "bad time"},
        {"0.1234s arrive a", false, false, K::Arrive, std::nullopt, "", {}, "bad time"},
        {"86401s arrive a", false, false, K::Arrive, std::nullopt, "", {}, "bad time"},
        {"0", false, false, K::Arrive, std::nullopt, "", {}, "without a step"},
        {"0 plug a", false, false, K::Arrive, std::nullopt, "", {}, "unknown step"},
        {"0 arrive", false, false, K::Arrive, std::nullopt, "", {}, "needs a modem name"},
        {"0 arrive a/b", false, false, K::Arrive, std::nullopt, "", {}, "needs a modem name"},
        {"0 leave a --mode 1", false, false, K::Arrive, std::nullopt, "", {}, "nothing after the name"},
        {"0 end now", false, false, K::Arrive, std::nullopt, "", {}, "takes nothing"},
        {"0 arrive a --reply \"AT", false, false, K::Arrive, std::nullopt, "", {}, "double quote"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        ArrivalStep step;
        // Starts as true so that a comment or blank line passes only if the parser itself sets it
        // to false.
        bool isStep = true;
        std::string error;
        ASSERT_EQ(sim::ParseArrivalLine(c.line, step, isStep, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // After a refusal only the message counts; what the parser left in the step is not
            // checked.
            continue;
        }
        EXPECT_EQ(isStep, c.isStep);
        if (!c.isStep) continue;
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.atMs, c.atMs);
        EXPECT_EQ(step.name, c.name);
        EXPECT_EQ(step.arguments, c.arguments);
    }
}

// These rules span lines: who is plugged in at each point, times that never go back, and nothing
// after "end". The accepted script also shows that equal times are allowed and that a name may
// arrive again once it has left.
TEST(ArrivalScript, RefusesAScriptThatCannotBePlayed) {
    const struct {
        const char* text;
        const char* error;  // empty: accepted
    } cases[] = {
        {"0 arrive a\n0 arrive b\n# b goes\n300 leave b\n300 arrive b\n1s end\n", ""},
        {"0 arrive a\n0 arrive a\n", "line 2: a is plugged in already"},
        {"0 arrive a\n\n100 leave b\n", "line 3: b is not plugged in"},
        {"500 arrive a\n200 arrive b\n", "line 2: timed at 200 ms, before the step above it (500 ms)"},
        {"0 end\n1 arrive a\n", "line 2: a step after \"end\""},
        {"0 arrive a\nlater leave a\n", "line 2: bad time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ArrivalStep> steps;
        std::string error;
        const bool ok = sim::ParseArrivalScript(c.text, steps, error);
        if (*c.error == '\0') {
            EXPECT_TRUE(ok) << error;
            ASSERT_EQ(steps.size(), 5u);
            EXPECT_EQ(steps[3].line, 5);
            EXPECT_EQ(steps[3].atMs, 300u);
        } else {
            EXPECT_FALSE(ok);
            // Searching backwards from position 0 can match only at the start, so the message must
            // open with the number of the offending line.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            // A refused script yields no steps at all, not even the good ones above the bad line,
            // so a caller cannot play half of it.
            EXPECT_TRUE(steps.empty());
        }
    }
}

TEST(ArrivalScript, EachModemHasAnIdentityOfItsOwn) {
    std::set<std::string> imeis, places;
    for (int k = 1; k <= 40; ++k) {
        const std::string imei = sim::ArrivalImei(k);
        ASSERT_EQ(imei.size(), 15u);
        // The check digit: doubled every second digit, digit sums, a multiple of ten in all.
        int sum = 0;
        // The check digit at index 14 is not doubled; the odd indexes are. A doubled 7 gives 14
        // and counts as 1 + 4 = 5. For 490154203237518 the doubled digits add up to 30 and the
        // others to 30, in all 60, which passes.
        for (int i = 0; i < 15; ++i) {
            int d = imei[i] - '0';
            if (i % 2 == 1) d = (2 * d) / 10 + (2 * d) % 10;
            sum += d;
        }
        EXPECT_EQ(sum % 10, 0) << imei;
        imeis.insert(imei);
        places.insert(sim::ArrivalLocation(k));
    }
    // A set drops duplicates, so 40 entries from 40 numbers means that no two modems share an
    // IMEI, and likewise for places.
    EXPECT_EQ(imeis.size(), 40u);
    EXPECT_EQ(places.size(), 40u);
    EXPECT_EQ(sim::ArrivalLocation(3), "Port_#0003.Hub_#0002");
    EXPECT_EQ(sim::ArrivalInstance("a"), "USB\\VID_4B5E&PID_7A31&MI_00\\7&a&0&0000");
}

// ---- The running program

bool ProgramThere() {
    if (SimulatedModem::ProgramExists()) return true;
    // A missing program is normally a reason to skip, but where the programs are required the
    // failure recorded here stands, even though the caller then skips the rest of the test.
    if (SimulatedModem::ProgramsRequired()) ADD_FAILURE() << "no simulated modem at " << SimulatedModem::ProgramPath();
    return false;
}

// The modem of that name as its last arrival event describes it.
SimTranscriptEntry Arrival(const SimulatedArrivals& arrivals, const std::string& name) {
    // A name that was unplugged and plugged in again has several arrivals, and the last describes
    // it now. A name that never arrived gives a default entry and no failure, so wait for the
    // arrival first.
    const auto events = arrivals.Events("arrive", name);
    return events.empty() ? SimTranscriptEntry{} : events.back();
}

// What the registry lists now, by place (FENNWICK_REGISTRY points at the program's export).
std::map<std::string, ModemInstance> ListedByPlace() {
    std::map<std::string, ModemInstance> byPlace;
    // Two entries at the same place collapse into one, so a place given out twice shows up as a
    // list that is too short.
    for (const ModemInstance& modem : ListModemInstances()) byPlace[modem.location] = modem;
    return byPlace;
}

// Asks the modem behind the port link for its IMEI.
std::string ImeiThroughPort(const std::string& link) {
    SimPortClient client;
    // Trouble is returned as text in parentheses instead of failing here, so the caller's
    // comparison with the IMEI fails and prints the cause.
    if (!client.Open(link) || !client.Write("AT+GSN\r")) return "(no port " + link + ")";
    std::string received;
    if (!client.ReadUntil("OK\r\n", 5000, received)) return "(no answer: " + received + ")";
    // The IMEI stands between the first two CR LF pairs, with or without echo. With echo,
    // "AT+GSN\r" fills indexes 0 to 6, the first pair is at 7, the IMEI runs from 9 to 23 and the
    // next pair is at 24, so 24 - 7 - 2 = 15 characters are taken. Without both pairs the whole
    // reply is returned.
    const size_t start = received.find("\r\n");
    const size_t end = start == std::string::npos ? start : received.find("\r\n", start + 2);
    return end == std::string::npos ? received : received.substr(start + 2, end - start - 2);
}

// Each plugged modem is listed at its place with its instance and port, and its port answers with
// its IMEI; nothing else is listed.
void ExpectPlugged(const SimulatedArrivals& arrivals, const std::vector<std::string>& names) {
    const auto listed = ListedByPlace();
    // Together with the lookup of each name below, the equal count is what rules out leftover
    // entries.
    EXPECT_EQ(listed.size(), names.size());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const SimTranscriptEntry arrival = Arrival(arrivals, name);
        auto it = listed.find(Member(arrival, "location"));
        // A fatal failure leaves only this helper: the names after it go unchecked, and the
        // calling test carries on.
        ASSERT_NE(it, listed.end()) << "not listed at " << Member(arrival, "location");
        EXPECT_EQ(it->second.instance, Member(arrival, "instance"));
        EXPECT_EQ(it->second.port, arrival.com);
        EXPECT_EQ(ImeiThroughPort(arrivals.PortsDir() + "/com" + std::to_string(arrival.com)), Member(arrival, "imei"));
    }
}

TEST(SimArrivals, ModemsArriveSeveralAtOnceAndOneByOneAndLeave) {
    if (!ProgramThere()) GTEST_SKIP() << "no simulated modem";
    SimulatedArrivals arrivals;
    ASSERT_TRUE(arrivals.Start()) << arrivals.LastError();
    arrivals.ExportEnvironment();
    // Three at once: one write of three lines.
    ASSERT_TRUE(arrivals.Send("now arrive a\nnow arrive b\nnow arrive c"));
    // The empty name matches an arrival of any modem, so this waits for all three in whatever
    // order they come.
    ASSERT_TRUE(arrivals.WaitForEvent("arrive", "", kWait, 3)) << arrivals.Output();
    ExpectPlugged(arrivals, {"a", "b", "c"});
    std::set<std::string> places, imeis;
    std::set<int64_t> coms;
    for (const auto& event : arrivals.Events("arrive")) {
        places.insert(Member(event, "location"));
        imeis.insert(Member(event, "imei"));
        coms.insert(event.com);
    }
    EXPECT_EQ(places.size(), 3u);
    EXPECT_EQ(imeis.size(), 3u);
    EXPECT_EQ(coms.size(), 3u);

    // An IMEI given with the arrival takes the place of the one the program would hand out.
    ASSERT_TRUE(arrivals.Arrive("d", {"--imei", "490154203237518"})) << arrivals.LastError();
    EXPECT_EQ(Member(Arrival(arrivals, "d"), "imei"), "490154203237518");
    ExpectPlugged(arrivals, {"a", "b", "c", "d"});

    // Copied before b leaves, because after the second arrival the helper returns the new event
    // and there would be nothing to compare it with.
    const SimTranscriptEntry b = Arrival(arrivals, "b");
    ASSERT_TRUE(arrivals.Leave("b")) << arrivals.LastError();
    // This looks at the link itself and does not follow it, so a link left dangling after the
    // modem has gone is caught too.
    EXPECT_FALSE(std::filesystem::is_symlink(arrivals.PortsDir() + "/com" + std::to_string(b.com)));
    ExpectPlugged(arrivals, {"a", "c", "d"});
    EXPECT_EQ(Member(arrivals.Events("leave", "b").at(0), "reason"), "unplugged");

    // Plugged in again: the same modem at the same place, under the same COM number.
    ASSERT_TRUE(arrivals.Arrive("b")) << arrivals.LastError();
    EXPECT_EQ(Member(Arrival(arrivals, "b"), "location"), Member(b, "location"));
    EXPECT_EQ(Member(Arrival(arrivals, "b"), "imei"), Member(b, "imei"));
    EXPECT_EQ(Arrival(arrivals, "b").com, b.com);
    ExpectPlugged(arrivals, {"a", "b", "c", "d"});

    EXPECT_TRUE(arrivals.Stop());
    arrivals.ExportEnvironment();  // Stop put the variables back
    // The empty list means something only with the variables set again; otherwise the lookup would
    // not read this program's registry.
    EXPECT_TRUE(ListedByPlace().empty());
    EXPECT_TRUE(std::filesystem::is_empty(arrivals.PortsDir()));
}

TEST(SimArrivals, AScriptFilePlaysItsStepsInOrderAndEnds) {
    if (!ProgramThere()) GTEST_SKIP() << "no simulated modem";
    SimulatedArrivals arrivals;
    SimulatedArrivalsOptions options;
    // The script ends at 400 ms with b and c still plugged in, so the end itself has to take them
    // away.
    options.script = "0 arrive a\n0 arrive b\n200 leave a\n300ms arrive c\n0.4s end\n";
    ASSERT_TRUE(arrivals.Start(options)) << arrivals.LastError();
    ASSERT_EQ(arrivals.WaitForExit(kWait), 0) << arrivals.Output();
    std::vector<std::string> seen;
    for (const auto& event : arrivals.Events()) {
        seen.push_back(event.event + (Member(event, "name").empty() ? "" : " " + Member(event, "name")));
        // No step is taken before its time.
        if (seen.back() == "leave a") {
            // Only a lower bound can hold: a busy machine may take a step late, but never early.
            EXPECT_GE(event.t, 200);
        }
        if (seen.back() == "arrive c") {
            EXPECT_GE(event.t, 300);
        }
    }
    // Start, two arrivals, a's departure, c's arrival, two departures at the end and the exit make
    // eight. The check is fatal because the indexes below rely on it.
    ASSERT_EQ(seen.size(), 8u) << arrivals.Output();
    EXPECT_EQ(seen[0], "start");
    // Both arrivals are due at 0 ms and may come in either order, so entries 1 and 2 are compared
    // as a set; the same goes for the two departures at the end.
    EXPECT_EQ(std::set<std::string>(seen.begin() + 1, seen.begin() + 3), (std::set<std::string>{"arrive a", "arrive b"}));
    EXPECT_EQ(seen[3], "leave a");
    EXPECT_EQ(seen[4], "arrive c");
    EXPECT_EQ(std::set<std::string>(seen.begin() + 5, seen.begin() + 7), (std::set<std::string>{"leave b", "leave c"}));
    EXPECT_EQ(seen[7], "exit");
    arrivals.ExportEnvironment();
    EXPECT_TRUE(ListedByPlace().empty());
    EXPECT_TRUE(std::filesystem::is_empty(arrivals.PortsDir()));
}

TEST(SimArrivals, AModeSwitchIsNoDepartureAndKeepsPlaceAndImei) {
    if (!ProgramThere()) GTEST_SKIP() << "no simulated modem";
    SimulatedArrivals arrivals;
    SimulatedArrivalsOptions options;
    // The delays are given to the program and so apply to every modem, while the COM number after
    // the switch is given to a alone when it arrives.
    options.arguments = {"--reenum-delay-ms", "50", "--reenum-gap-ms", "150"};
    ASSERT_TRUE(arrivals.Start(options)) << arrivals.LastError();
    arrivals.ExportEnvironment();
    ASSERT_TRUE(arrivals.Arrive("a", {"--reenum-com", "9"})) << arrivals.LastError();
    ASSERT_TRUE(arrivals.Arrive("b")) << arrivals.LastError();
    const SimTranscriptEntry before = Arrival(arrivals, "a");
    {
        SimPortClient client;
        ASSERT_TRUE(client.Open(arrivals.PortsDir() + "/com" + std::to_string(before.com)));
        ASSERT_TRUE(client.Write("AT%MODE=1\r"));
        std::string received;
        // The OK has to be read here, as a modem stays on the bus for a while when its answer to
        // the mode switch is still unread.
        ASSERT_TRUE(client.ReadUntil("OK\r\n", 5000, received)) << received;
    }
    ASSERT_TRUE(arrivals.WaitForModemEvent("a", "reenumerate", kWait));
    const auto listed = ListedByPlace();
    // Fatal, because the lookup on the next line throws when the place is missing.
    ASSERT_EQ(listed.count(Member(before, "location")), 1u);
    const ModemInstance& after = listed.at(Member(before, "location"));
    EXPECT_EQ(after.instance, Member(before, "instance"));
    EXPECT_EQ(after.port, 9);
    EXPECT_EQ(ImeiThroughPort(arrivals.PortsDir() + "/com9"), Member(before, "imei"));
    // The port changed to COM9, yet the program's events still show one arrival and no departure;
    // a switch reported as unplugging would break both checks.
    EXPECT_EQ(arrivals.Events("arrive", "a").size(), 1u);
    EXPECT_TRUE(arrivals.Events("leave", "a").empty());
    EXPECT_EQ(listed.size(), 2u);
}

TEST(SimArrivals, RefusesWhatCannotBePlayedAndLosesNothing) {
    if (!ProgramThere()) GTEST_SKIP() << "no simulated modem";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* script;
        const char* message;
    } starts[] = {
        {"a script that cannot be played", {}, "0 arrive a\n5 arrive a\n", "line 2: a is plugged in already"},
        {"a bad option of one modem", {}, "0 arrive a\n0 arrive b --mode x\n", "line 2: b: bad value for --mode"},
        {"an option that is per modem", {"--imei", "1"}, "0 arrive a\n", "--imei is given per modem"},
        {"a shared option after a name", {}, "0 arrive a --ports-dir /tmp\n", "--ports-dir is shared by every modem"},
    };
    for (const auto& c : starts) {
        SCOPED_TRACE(c.what);
        SimulatedArrivals arrivals;
        SimulatedArrivalsOptions options;
        options.arguments = c.arguments;
        options.script = c.script;
        EXPECT_FALSE(arrivals.Start(options));
        EXPECT_NE(arrivals.LastError().find("exit 2"), std::string::npos) << arrivals.LastError();
        EXPECT_NE(arrivals.LastError().find(c.message), std::string::npos) << arrivals.LastError();
        // No registry file means that the refusal came before any modem was listed.
        EXPECT_FALSE(std::filesystem::exists(arrivals.RegistryFile()));
    }

    // Read as it comes, a line that cannot be played is refused and the modems stay as they are.
    SimulatedArrivals arrivals;
    ASSERT_TRUE(arrivals.Start()) << arrivals.LastError();
    arrivals.ExportEnvironment();
    ASSERT_TRUE(arrivals.Arrive("a")) << arrivals.LastError();
    const std::string place = Member(Arrival(arrivals, "a"), "location");
    EXPECT_FALSE(arrivals.Arrive("b", {"--location", place}));
    EXPECT_FALSE(arrivals.Arrive("a"));
    ASSERT_TRUE(arrivals.Send("now leave nobody"));
    ASSERT_TRUE(arrivals.Send("whenever arrive c"));
    // Four refusals are due: b at a place already taken, a second a, the departure of an unknown
    // name, and a line with a bad time.
    ASSERT_TRUE(arrivals.WaitForEvent("refused", "", kWait, 4));
    std::vector<std::string> messages;
    for (const auto& event : arrivals.Events("refused")) messages.push_back(Member(event, "message"));
    for (const char* expected : {"b: the place " , "a is plugged in already", "nobody is not plugged in",
                                 "bad time \"whenever\""}) {
        // Each message must open with the expected text and occur exactly once, so a refusal
        // reported twice fails as well.
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [&](const std::string& m) { return m.rfind(expected, 0) == 0; }),
                  1)
            << expected;
    }
    ExpectPlugged(arrivals, {"a"});
}

TEST(SimArrivals, AModemThatDiesIsTakenAwayAllTheSame) {
    if (!ProgramThere()) GTEST_SKIP() << "no simulated modem";
    SimulatedArrivals arrivals;
    ASSERT_TRUE(arrivals.Start()) << arrivals.LastError();
    arrivals.ExportEnvironment();
    ASSERT_TRUE(arrivals.Arrive("a")) << arrivals.LastError();
    ASSERT_TRUE(arrivals.Arrive("b")) << arrivals.LastError();
    const SimTranscriptEntry a = Arrival(arrivals, "a");
    // SIGKILL cannot be caught, so the modem has no chance to tidy up; removing its port link and
    // its registry entry falls to the program that started it.
    ASSERT_EQ(kill(static_cast<pid_t>(std::stol(Member(a, "pid"))), SIGKILL), 0);
    ASSERT_TRUE(arrivals.WaitForEvent("leave", "a", kWait));
    // "ended" sets a modem that died apart from one taken out by a step, whose reason is
    // "unplugged".
    EXPECT_EQ(Member(arrivals.Events("leave", "a").at(0), "reason"), "ended");
    EXPECT_EQ(Member(arrivals.Events("leave", "a").at(0), "signal"), std::to_string(SIGKILL));
    EXPECT_FALSE(std::filesystem::is_symlink(arrivals.PortsDir() + "/com" + std::to_string(a.com)));
    ExpectPlugged(arrivals, {"b"});
}

}  // namespace
}  // namespace fennwick
