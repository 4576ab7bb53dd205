// Which modem a verb takes among those it sees: by IMEI, by USB path or registry place, or the
// only one there is; never one of several that match equally.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/modem_locator.h"

namespace fennwick {
namespace {

using Outcome = ModemSelection::Outcome;

const std::vector<ModemSighting> kTwoUsb = {
    {"/dev/ttyACM0", "USB 1-2", "1-2", "356938035643801"},
    {"/dev/ttyACM2", "USB 1-2.3", "1-2.3", "356938035643802"},
};
const std::vector<ModemSighting> kTwoRegistry = {
    {"COM7", "Port_#0001.Hub_#0001", "", "356938035643801"},
    {"COM9", "Port_#0002.Hub_#0001", "", "356938035643802"},
};
// The same IMEI at two places: which one is the modem is not certain.
const std::vector<ModemSighting> kTwins = {
    {"/dev/ttyACM0", "USB 1-2", "1-2", "356938035643801"},
    {"/dev/ttyACM2", "USB 1-4", "1-4", "356938035643801"},
};

struct SelectCase {
    const char* name;
    std::vector<ModemSighting> sightings;
    ModemSelector selector;
    Outcome outcome;
    std::vector<size_t> matching;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class SelectModemTable : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectModemTable, TakesTheOneNamed) {
    const SelectCase& c = GetParam();
    const ModemSelection selection = SelectModem(c.sightings, c.selector);
    EXPECT_EQ(selection.outcome, c.outcome);
    EXPECT_EQ(selection.matching, c.matching);
    if (c.outcome == Outcome::kChosen) {
        ASSERT_EQ(c.matching.size(), 1u);
        EXPECT_EQ(selection.index, c.matching.front());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectModemTable,
    ::testing::Values(
        SelectCase{"NoModem", {}, {}, Outcome::kNone, {}},
        SelectCase{"OnlyModemWithoutSelector", {kTwoUsb[1]}, {}, Outcome::kChosen, {0}},
        SelectCase{"TwoWithoutSelector", kTwoUsb, {}, Outcome::kSeveral, {0, 1}},
        SelectCase{"ImeiOfTheSecond", kTwoUsb, {"356938035643802", ""}, Outcome::kChosen, {1}},
        SelectCase{"ImeiOfNone", kTwoUsb, {"356938035643809", ""}, Outcome::kNone, {}},
        SelectCase{"ImeiIsNotAPrefix", kTwoUsb, {"35693803564380", ""}, Outcome::kNone, {}},
        SelectCase{"UsbPath", kTwoUsb, {"", "1-2"}, Outcome::kChosen, {0}},
        SelectCase{"UsbPathIsNotAPrefix", kTwoUsb, {"", "1-2.3"}, Outcome::kChosen, {1}},
        SelectCase{"UsbPathWithItsWord", kTwoUsb, {"", "USB 1-2.3"}, Outcome::kChosen, {1}},
        SelectCase{"UsbPathOfNone", kTwoUsb, {"", "2-1"}, Outcome::kNone, {}},
        SelectCase{"RegistryPlace", kTwoRegistry, {"", "Port_#0002.Hub_#0001"}, Outcome::kChosen, {1}},
        SelectCase{"RegistryHasNoUsbPath", kTwoRegistry, {"", "1-2"}, Outcome::kNone, {}},
        SelectCase{"BothMatch", kTwoUsb, {"356938035643802", "1-2.3"}, Outcome::kChosen, {1}},
        SelectCase{"BothButAtAnotherPlace", kTwoUsb, {"356938035643802", "1-2"}, Outcome::kNone, {}},
        SelectCase{"ImeiAtTwoPlaces", kTwins, {"356938035643801", ""}, Outcome::kSeveral, {0, 1}},
        SelectCase{"ImeiAtTwoPlacesAndOnePath", kTwins, {"356938035643801", "1-4"}, Outcome::kChosen, {1}},
        SelectCase{"UnaskedImeiIsNoMatch", {{"/dev/ttyACM0", "USB 1-2", "1-2", ""}}, {"356938035643801", ""},
                   Outcome::kNone, {}}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick
