// Port discovery against a table of registry contents. The same table runs natively (a .reg file)
// and under Windows (real keys written by the fixture).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "host/port_discovery.h"
#include "host/registry.h"
#include "tests/host/registry_fixture.h"

namespace fennwick {
namespace {

using test::Number;
using test::RegEntry;
using test::RegistryFixture;
using test::Text;

// Both prefixes end in a backslash, so a service name or an instance path is appended directly.
const std::string kServices = "SYSTEM\\CurrentControlSet\\Services\\";
const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";

// A driver's Enum key with its Count and instance values "0", "1", ... (an empty text leaves that
// index out).
std::vector<RegEntry> Service(const std::string& service, uint32_t count, const std::vector<std::string>& values) {
    // Count goes in first, and ServiceWithoutCount relies on that. It is independent of the
    // values, so a case can claim 3 instances and supply none.
    std::vector<RegEntry> out{Number(kServices + service + "\\Enum", "Count", count)};
    // The value name is the position in the list: {a, modem2, b} becomes "0", "1" and "2".
    for (size_t i = 0; i < values.size(); ++i)
        if (!values[i].empty()) out.push_back(Text(kServices + service + "\\Enum", std::to_string(i), values[i]));
    return out;
}

// An Enum key with instance values but no Count.
std::vector<RegEntry> ServiceWithoutCount(const std::string& service, const std::vector<std::string>& values) {
    std::vector<RegEntry> out = Service(service, 0, values);
    // Drops the Count entry, which Service puts first.
    out.erase(out.begin());
    return out;
}

// The port name lies below the instance's Enum key, not below the service, so a case can give a
// service an instance that has no port.
std::vector<RegEntry> Port(const std::string& instance, const std::string& portName) {
    return {Text(kEnum + instance + "\\Device Parameters", "PortName", portName)};
}

std::vector<RegEntry> Join(std::initializer_list<std::vector<RegEntry>> parts) {
    std::vector<RegEntry> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Instance paths, unique to these tests so that real keys of a Windows test machine are not touched.
std::string Instance(const std::string& interface, const std::string& serial) {
    return "USB\\VID_4B5E&PID_7A31&" + interface + "\\FWTEST&" + serial;
}

// An instance path of exactly `length` characters holding "MI_00", cut into key names short
// enough for the Windows registry (which also limits a whole key path to 255 characters).
std::string LongInstance(size_t length) {
    // The fixed start has 35 characters, so length must be at least 35. Backslashes land at index
    // 59, 119 and so on: length 100 gives the start, 24 L's, a backslash and 40 L's. The test size
    // + 1 < length keeps the path from ending in a backslash.
    std::string path = "USB\\VID_4B5E&PID_7A31&MI_00\\FWTEST&";
    while (path.size() < length) path += (path.size() % 60 == 59 && path.size() + 1 < length) ? '\\' : 'L';
    return path;
}

// 100 instance values of which only the last ("99") is the modem's first interface.
std::vector<std::string> HundredWithMatchAtTop() {
    // With Count 100 the highest index is 99, so COM9 is found only if the value "99" is read. The
    // other values are on MI_02 and have no port entries.
    std::vector<std::string> values;
    for (int i = 0; i < 99; ++i) values.push_back(Instance("MI_02", std::to_string(i) + "H"));
    values.push_back(Instance("MI_00", "TOP"));
    return values;
}

// One registry state and what both searches must report for it. The name becomes part of the test
// name, so it must be unique and hold only letters, digits and underscores.
struct DiscoveryCase {
    const char* name;
    std::vector<RegEntry> registry;
    int mainPort;        // FindModemPort
    // A found port is 3 or higher. Rows without one expect 1, or 0 where the fourth step ends on a
    // Count of zero.
    int fallbackField;   // port field after FindModemPortFallback
};

// The fallback's fourth step carries results from one service to the next: COM10 from bryx_cdc_acm
// survives a later service with Count 3 and no instance, but a later Count of 0 turns a found COM4
// into 0. Its third step ignores case and takes the highest matching index, COM8 over COM6, where
// the main search takes COM6.
std::vector<DiscoveryCase> Cases() {
    // These hold MI_00, which the main search looks for; modem2 is another interface of the same
    // device, which the main search passes over but the fallback can accept.
    const std::string a = Instance("MI_00", "A"), b = Instance("MI_00", "B"), c = Instance("MI_00", "C");
    const std::string modem2 = Instance("MI_02", "A");
    // In the main search a match without a port leads to the next service, not to the next value:
    // a without Device Parameters, then modem2 and b with COM8, gives COM11 from the service after
    // it. An instance that is too long costs only its own value: 100 characters at index 0 and b
    // at index 1 give COM6. A PortName without a number ends the search with 0, although a later
    // service has COM6.
    return {
        {"NothingInstalled", {}, 0, 1},
        {"CountZeroPassedOver", Join({Service("Bryxusbmdm6k", 0, {a}), Port(a, "COM5")}), 0, 1},
        {"CountHundredReadsDownFromNinetyNine",
         Join({Service("Bryxusbmdm6k", 100, HundredWithMatchAtTop()), Port(Instance("MI_00", "TOP"), "COM9")}), 9, 1},
        {"CountHundredOnePassedOver",
         Join({Service("Bryxusbmdm6k", 101, {a}), Port(a, "COM5"), Service("KELVAusbmdm6k", 1, {b}),
               Port(b, "COM6")}),
         6, 1},
        {"CountMissingPassedOver", Join({ServiceWithoutCount("Bryxusbmdm6k", {a}), Port(a, "COM5")}), 0, 1},
        {"FirstInterfaceInHigherValue", Join({Service("Bryxusbmdm6k", 2, {modem2, a}), Port(modem2, "COM4"),
                                              Port(a, "COM7")}),
         7, 1},
        {"LowerCaseMi00DoesNotMatch",
         Join({Service("Bryxusbmdm6k", 1, {"USB\\VID_4B5E&PID_7A31&mi_00\\FWTEST&A"}),
               Port("USB\\VID_4B5E&PID_7A31&mi_00\\FWTEST&A", "COM7")}),
         0, 1},
        {"TwoMatchesLowestWins", Join({Service("Bryxusbmdm6k", 3, {a, modem2, b}), Port(a, "COM5"), Port(b, "COM8")}),
         5, 1},
        {"LowestMatchWithoutDeviceParametersGoesToNextService",
         Join({Service("Bryxusbmdm6k", 3, {a, modem2, b}), Port(b, "COM8"), Service("dornusbmdm6k", 1, {c}),
               Port(c, "COM11")}),
         11, 1},
        {"DeviceParametersWithoutPortNameGoesOn",
         Join({Service("Bryxusbmdm6k", 1, {a}), {Text(kEnum + a + "\\Device Parameters", "Other", "x")},
               Service("KELVAusbmdm6k", 1, {b}), Port(b, "COM6")}),
         6, 1},
        // bryx_cdc_acm is also one of the fallback's fourth-step services.
        {"TableOrderDecides", Join({Service("bryx_cdc_acm", 1, {b}), Port(b, "COM10"), Service("Bryxusbmdm6k", 1, {a}),
                                    Port(a, "COM4")}),
         4, 10},
        {"PortNameCOM3", Join({Service("Bryxusbmdm6k", 1, {a}), Port(a, "COM3")}), 3, 1},
        {"PortNameCOM12", Join({Service("Bryxusbmdm6k", 1, {a}), Port(a, "COM12")}), 12, 1},
        {"PortNameWithoutNumberEndsTheSearch",
         Join({Service("Bryxusbmdm6k", 1, {a}), Port(a, "COM"), Service("KELVAusbmdm6k", 1, {b}), Port(b, "COM6")}), 0,
         1},
        {"InstanceOf99CharactersIsRead", Join({Service("Bryxusbmdm6k", 1, {LongInstance(99)}),
                                               Port(LongInstance(99), "COM5")}),
         5, 1},
        {"InstanceOf100CharactersIsPassedOver",
         Join({Service("Bryxusbmdm6k", 2, {LongInstance(100), b}), Port(LongInstance(100), "COM5"), Port(b, "COM6")}),
         6, 1},
        // The fallback.
        {"FallbackFirstStep", Join({Service("kelva_r410up_cdc_acm", 1, {modem2}), Port(modem2, "COM5")}), 0, 5},
        {"FallbackFirstStepCountZero", Join({Service("kelva_r410up_cdc_acm", 0, {modem2}), Port(modem2, "COM5")}), 0, 1},
        {"FallbackCom2DoesNotCountAndSecondStepRuns",
         Join({Service("kelva_r410up_cdc_acm", 1, {modem2}), Port(modem2, "COM2"),
               Service("voxcom_Q7715-b_cdc_acm", 1, {Instance("MI_02", "V")}), Port(Instance("MI_02", "V"), "COM9")}),
         0, 9},
        {"FallbackCom2Alone", Join({Service("kelva_r410up_cdc_acm", 1, {modem2}), Port(modem2, "COM2")}), 0, 1},
        {"FallbackThirdStepHighestMatchWinsAnyCase",
         Join({Service("telnova_bx220_cdc_acm", 2,
                       {"USB\\VID_4B5E&PID_7A31&MI_00\\FWTEST&T0", "usb\\vid_4b5e&pid_7a31&mi_00\\FWTEST&T1"}),
               Port("USB\\VID_4B5E&PID_7A31&MI_00\\FWTEST&T0", "COM6"),
               Port("usb\\vid_4b5e&pid_7a31&mi_00\\FWTEST&T1", "COM8")}),
         // The main search sees only the upper-case one (telnova is service 6).
         6, 8},
        {"FallbackThirdStepOtherDeviceIgnored",
         Join({Service("telnova_bx220_cdc_acm", 1, {"USB\\VID_1234&PID_7A31&MI_00\\FWTEST&X"}),
               Port("USB\\VID_1234&PID_7A31&MI_00\\FWTEST&X", "COM6")}),
         6, 1},
        {"FallbackFourthStep", Join({Service("kelva_r52xup_cdc_acm", 1, {modem2}), Port(modem2, "COM4")}), 0, 4},
        {"FallbackFourthStepLongInstanceFitsItsBuffer",
         Join({Service("bryx_cdc_acm", 1, {LongInstance(150)}), Port(LongInstance(150), "COM7")}), 0, 7},
        {"FallbackFourthStepLaterCountZeroEndsAtZero",
         Join({Service("kelva_r52xup_cdc_acm", 1, {modem2}), Port(modem2, "COM4"),
               Service("KELVA_R630UP_cdc_acm", 0, {})}),
         0, 1},
        {"FallbackFourthStepCountFromLaterInstanceFromEarlier",
         Join({Service("bryx_cdc_acm", 1, {modem2}), Port(modem2, "COM10"),
               ServiceWithoutCount("kelva_r52xup_ppo", {Instance("MI_02", "P")}),  // neither replaces
               Service("KELVA_R630UP_cdc_acm", 3, {})}),
         0, 10},
    };
}

class PortDiscoveryTable : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(PortDiscoveryTable, MainSearchAndFallback) {
    const DiscoveryCase& c = GetParam();
    // Must outlive both searches, because its keys are removed when it is destroyed.
    RegistryFixture registry(c.registry);
    EXPECT_EQ(FindModemPort(), c.mainPort);
    // No row expects -7, so a fallback that leaves the field unset is caught.
    int field = -7;
    const bool found = FindModemPortFallback(field);
    EXPECT_EQ(field, c.fallbackField);
    // A port below 3 does not count as found: the row with COM2 alone ends at field 1 and false.
    EXPECT_EQ(found, c.fallbackField >= 3);
}

INSTANTIATE_TEST_SUITE_P(Registry, PortDiscoveryTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DiscoveryCase>& info) { return info.param.name; });

// The order matters because the main search lets the earlier service win: Bryxusbmdm6k at index 0
// beats bryx_cdc_acm at index 10 when both have a port.
TEST(PortDiscovery, DriverServiceTableOrder) {
    ASSERT_EQ(kDriverServiceCount, 13);
    EXPECT_STREQ(DriverServiceTable[0], "Bryxusbmdm6k");
    EXPECT_STREQ(DriverServiceTable[5], "telnova_bx220_cdc_acm");
    EXPECT_STREQ(DriverServiceTable[10], "bryx_cdc_acm");
    EXPECT_STREQ(DriverServiceTable[12], "plv_bryx_cdc_acm");
}

TEST(PortDiscovery, PortNumberFromName) {
    struct Row {
        const char* text;
        int number;
    };
    // The first three characters are skipped whatever they are, so "XYZ42" gives 42. In the rest a
    // leading blank or sign is accepted, reading stops at the first character that is no digit
    // ("COM12x3" gives 12), and a number too large for int gives INT_MAX. With nothing to read the
    // result is 0.
    const Row rows[] = {{"COM7", 7},     {"COM12", 12},    {"COM", 0},           {"CO", 0},
                        {"", 0},         {"XYZ42", 42},    {"COM 5", 5},         {"COM-5", -5},
                        {"COM+8", 8},    {"COM12x3", 12},  {"COMx", 0},          {"COM99999999999", INT_MAX},
                        {"COM007", 7}};
    for (const Row& row : rows) EXPECT_EQ(PortNumberFromName(row.text), row.number) << '"' << row.text << '"';
    EXPECT_EQ(PortNumberFromName(nullptr), 0);
}

// The registry functions' bounded text reads and value kinds, on the real registry of the platform.
TEST(Registry, BoundedReadsAndKinds) {
    const std::string key = kServices + "FWTEST_registry_reads\\Enum";
    // The texts of 99 and 100 characters lie on either side of what a 100-byte buffer holds with
    // the closing zero.
    RegistryFixture registry({Number(key, "Count", 42), Text(key, "short", "COM5"),
                              Text(key, "ninetynine", std::string(99, 'n')), Text(key, "hundred", std::string(100, 'h'))});
    RegistryKey holder;
    ASSERT_TRUE(holder.Open(RegistryRoot::LocalMachine, key.c_str(), RegistryAccess::Read));
    uint32_t number = 0;
    EXPECT_TRUE(holder.ReadNumber("count", number));  // value names ignore case
    EXPECT_EQ(number, 42u);
    EXPECT_FALSE(holder.ReadNumber("short", number));  // a text is not a number
    EXPECT_FALSE(holder.ReadNumber("missing", number));

    char buffer[100];
    // size goes in as the buffer's capacity and comes back as the length with the closing zero, 5
    // for "COM5", so it is set again before each read.
    uint32_t size = sizeof buffer;
    ASSERT_TRUE(holder.ReadText("short", buffer, size));
    EXPECT_STREQ(buffer, "COM5");
    EXPECT_EQ(size, 5u);
    size = sizeof buffer;
    ASSERT_TRUE(holder.ReadText("ninetynine", buffer, size));
    EXPECT_EQ(std::string(buffer), std::string(99, 'n'));
    EXPECT_EQ(size, 100u);
    size = sizeof buffer;
    // 100 characters and the zero need 101 bytes; the read fails instead of cutting the text
    // short.
    EXPECT_FALSE(holder.ReadText("hundred", buffer, size));
    size = sizeof buffer;
    EXPECT_FALSE(holder.ReadText("Count", buffer, size));  // a number is not a text

    // Opening another key closes the first; a failed open leaves the holder closed.
    EXPECT_FALSE(holder.Open(RegistryRoot::LocalMachine, (key + "\\Missing").c_str(), RegistryAccess::Read));
    EXPECT_FALSE(holder.IsOpen());
    EXPECT_FALSE(holder.ReadNumber("Count", number));
    // Key names ignore case.
    std::string upper = key;
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(holder.Open(RegistryRoot::LocalMachine, upper.c_str(), RegistryAccess::AllAccess));
    holder.Close();
    EXPECT_FALSE(holder.IsOpen());
}

// Several modems, each with its place: each is listed with its port and place; a place that two
// instances claim with different ports names none of them.
TEST(PortDiscovery, ModemInstancesWithTheirPlaces) {
    const std::string a = Instance("MI_00", "PA"), b = Instance("MI_00", "PB"), c = Instance("MI_00", "PC");
    // Count 4 covers a, an MI_02 instance, b and c. The MI_02 one is not listed, so modems[1] is
    // b, from the value "2". b and c claim the same place with COM7 and COM9.
    RegistryFixture registry(Join({Service("Bryxusbmdm6k", 4, {a, Instance("MI_02", "PA"), b, c}),
                                   Port(a, "COM5"), Port(b, "COM7"), Port(c, "COM9"),
                                   {Text(kEnum + a, "LocationInformation", "Port_#0001.Hub_#0001"),
                                    Text(kEnum + b, "LocationInformation", "Port_#0002.Hub_#0001"),
                                    Text(kEnum + c, "LocationInformation", "Port_#0002.Hub_#0001")}}));
    const std::vector<ModemInstance> modems = ListModemInstances();
    ASSERT_EQ(modems.size(), 3u);
    EXPECT_EQ(modems[0].instance, a);
    EXPECT_EQ(modems[0].port, 5);
    EXPECT_EQ(modems[0].location, "Port_#0001.Hub_#0001");
    EXPECT_EQ(modems[1].port, 7);
    EXPECT_EQ(PortAtLocation(modems, "Port_#0001.Hub_#0001"), 5);
    EXPECT_EQ(PortAtLocation(modems, "Port_#0002.Hub_#0001"), 0);  // two claim it: not certain
    EXPECT_EQ(PortAtLocation(modems, "Port_#0003.Hub_#0001"), 0);
    EXPECT_EQ(PortAtLocation(modems, ""), 0);
}

TEST(Registry, FixtureLeavesNothingBehind) {
    const std::string key = kServices + "FWTEST_cleanup\\Enum";
    {
        RegistryFixture registry({Number(key, "Count", 1)});
        RegistryHandle handle = RegistryOpenKey(RegistryRoot::LocalMachine, key.c_str(), RegistryAccess::Read);
        EXPECT_NE(handle, nullptr);
        // Closed inside the block, so that no handle is open on the key when the fixture removes
        // it.
        RegistryCloseKey(handle);
    }
    EXPECT_EQ(RegistryOpenKey(RegistryRoot::LocalMachine, key.c_str(), RegistryAccess::Read), nullptr);
    // The service key above Enum must be gone as well, not only the key that held the value.
    EXPECT_EQ(RegistryOpenKey(RegistryRoot::LocalMachine, (kServices + "FWTEST_cleanup").c_str(), RegistryAccess::Read),
              nullptr);
}

}  // namespace
}  // namespace fennwick
