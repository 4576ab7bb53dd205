// The registry watcher's comparison of two listings (a table), and its look at the registry
// (natively a .reg file, under Wine the real registry written by the fixture).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/modem_arrivals.h"
#include "tests/host/registry_fixture.h"

namespace fennwick {
namespace {

using Kind = ModemChange::Kind;

ModemInstance Modem(const std::string& instance, int port, const std::string& place,
                    const std::string& service = "Bryxusbmdm6k") {
    return ModemInstance{service, "USB\\VID_4B5E&PID_7A31&MI_00\\" + instance, port, place};
}

std::string Describe(const std::vector<ModemChange>& changes) {
    std::string text;
    for (const ModemChange& change : changes) {
        const char* kind = change.kind == Kind::Arrived ? "arrived" : change.kind == Kind::Left ? "left" : "changed";
        text += std::string(kind) + " " + change.modem.instance.substr(28) + " COM" + std::to_string(change.modem.port) +
                " " + change.modem.location;
        if (change.kind == Kind::Changed)
            text += " (was COM" + std::to_string(change.previous.port) + " " + change.previous.location + ")";
        text += "; ";
    }
    return text;
}

TEST(ModemArrivals, ComparesTwoListings) {
    const ModemInstance a = Modem("7&a", 5, "Port_#0001"), b = Modem("7&b", 6, "Port_#0002"),
                        c = Modem("7&c", 7, "Port_#0003");
    const struct {
        const char* what;
        std::vector<ModemInstance> before, now;
        std::string changes;
    } cases[] = {
        {"nothing at all", {}, {}, ""},
        {"nothing changed", {a, b}, {a, b}, ""},
        {"listed in another order", {a, b}, {b, a}, ""},
        {"the first look", {}, {a, b}, "arrived 7&a COM5 Port_#0001; arrived 7&b COM6 Port_#0002; "},
        {"one arrives", {a}, {a, c}, "arrived 7&c COM7 Port_#0003; "},
        {"one leaves", {a, b, c}, {a, c}, "left 7&b COM6 Port_#0002; "},
        {"one leaves, one arrives", {a, b}, {b, c}, "left 7&a COM5 Port_#0001; arrived 7&c COM7 Port_#0003; "},
        {"back under another port between two looks", {a, b}, {Modem("7&a", 9, "Port_#0001"), b},
         "changed 7&a COM9 Port_#0001 (was COM5 Port_#0001); "},
        {"back at another place", {a}, {Modem("7&a", 5, "Port_#0004")},
         "changed 7&a COM5 Port_#0004 (was COM5 Port_#0001); "},
        {"the instance path in another case", {a}, {Modem("7&A", 5, "Port_#0001")}, ""},
        {"the same path under another service", {a}, {Modem("7&a", 5, "Port_#0001", "bryx_cdc_acm")},
         "left 7&a COM5 Port_#0001; arrived 7&a COM5 Port_#0001; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Describe(CompareModemListings(c.before, c.now)), c.changes);
    }
}

const std::string kEnumKey = "SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum";

std::vector<test::RegEntry> Listing(const std::vector<ModemInstance>& modems) {
    std::vector<test::RegEntry> entries{test::Number(kEnumKey, "Count", uint32_t(modems.size()))};
    for (size_t k = 0; k < modems.size(); ++k) {
        const ModemInstance& modem = modems[k];
        const std::string key = "SYSTEM\\CurrentControlSet\\Enum\\" + modem.instance;
        entries.push_back(test::Text(kEnumKey, std::to_string(k), modem.instance));
        entries.push_back(test::Text(key, "LocationInformation", modem.location));
        entries.push_back(test::Text(key + "\\Device Parameters", "PortName", "COM" + std::to_string(modem.port)));
    }
    return entries;
}

TEST(ModemArrivals, TheWatcherSaysWhatChangedSinceItsLastLook) {
    const ModemInstance a = Modem("FWTEST&a", 5, "Port_#0001.Hub_#0002"),
                        b = Modem("FWTEST&b", 6, "Port_#0002.Hub_#0002");
    RegistryWatcher watcher;
    {
        test::RegistryFixture registry(Listing({a, b}));
        EXPECT_EQ(Describe(watcher.Poll()),
                  "arrived FWTEST&a COM5 Port_#0001.Hub_#0002; arrived FWTEST&b COM6 Port_#0002.Hub_#0002; ");
        EXPECT_EQ(watcher.Present().size(), 2u);
        EXPECT_EQ(Describe(watcher.Poll()), "");
    }
    {
        test::RegistryFixture registry(Listing({b}));
        EXPECT_EQ(Describe(watcher.Poll()), "left FWTEST&a COM5 Port_#0001.Hub_#0002; ");
        ASSERT_EQ(watcher.Present().size(), 1u);
        EXPECT_EQ(watcher.Present()[0].location, b.location);
    }
}

}  // namespace
}  // namespace fennwick
