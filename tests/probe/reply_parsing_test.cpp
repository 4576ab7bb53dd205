// Reply bodies and the values cut out of them, from tables of raw replies as a modem sends them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/text.h"
#include "probe/modem_probe.h"

namespace fennwick {
namespace {

// Raw modem replies go through ExtractReplyBody, and the body is then cut by the parser for one
// command: version slots, firmware text or IMEI. The tables pair each raw reply with the expected
// text, and target buffers are mostly filled with a marker first, so leftovers or a missing
// terminator show up. Slots are read back through this helper, which is given the size of the
// field. The last test needs no reply: it measures on a virtual clock how long the liveness checks
// wait on a closed port.
std::string Slot(const char* field, size_t size) { return std::string(FieldText(field, size)); }

struct BodyCase {
    const char* name;
    std::string raw;
    std::string body;
};

class ReplyBody : public ::testing::TestWithParam<BodyCase> {};

// Only a CR directly followed by LF counts. With echo on, "AT+GSN\r\r\n..." has a lone CR after
// the command, which is skipped, and the body starts after the pair. Without a pair the result is
// the text "error", which a caller cannot tell from a body that really reads "error"; a pair at
// the very end gives an empty body instead.
TEST_P(ReplyBody, IsEverythingAfterTheFirstCrLf) {
    EXPECT_EQ(ExtractReplyBody(GetParam().raw), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Raw, ReplyBody,
    ::testing::Values(
        BodyCase{"EchoOn", "AT+GSN\r\r\n356938035643809\r\n\r\nOK\r\n", "356938035643809\r\n\r\nOK\r\n"},
        BodyCase{"EchoOff", "\r\n356938035643809\r\n\r\nOK\r\n", "356938035643809\r\n\r\nOK\r\n"},
        BodyCase{"CrWithoutLf", "OK\r", "error"},
        BodyCase{"LoneCrsBeforePair", "a\rb\rc\r\nrest", "rest"},
        BodyCase{"LfBeforeCr", "\n\rX", "error"},
        BodyCase{"Empty", "", "error"},
        BodyCase{"PairAtEnd", "OK\r\n", ""},
        BodyCase{"BodyIsLiterallyError", "\r\nerror", "error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The Raw prefix keeps the name of the parameterised suite apart from this plain one, so both can
// use ReplyBody.
TEST(ReplyBody, EchoOnAndOffGiveTheSameBody) {
    const std::string answer = "\r\nA,B,C\r\n\r\nOK\r\n";
    EXPECT_EQ(ExtractReplyBody("AT+BIVN\r" + answer), ExtractReplyBody(answer));
}

// ---- AT+BIVN --------------------------------------------------------------------------------

struct VersionCase {
    const char* name;
    std::string raw;
    std::vector<std::string> slots;  // eleven expected slot texts
};

// The order fixes the indexes used by the tests: 0 and 1 are slot1 and slot2, 2 to 9 the eight
// entries of slots3to10, and 10 the software version.
std::vector<std::string> SlotsOf(const InternalVersionRecord& record) {
    std::vector<std::string> slots;
    slots.push_back(Slot(record.slot1, sizeof record.slot1));
    slots.push_back(Slot(record.slot2, sizeof record.slot2));
    // The reference keeps the array type, so sizeof gives the full width of the slot. A plain auto
    // copy would decay to a pointer and give the pointer's size.
    for (const auto& slot : record.slots3to10) slots.push_back(Slot(slot, sizeof slot));
    slots.push_back(Slot(record.softwareVersion, sizeof record.softwareVersion));
    return slots;
}

class InternalVersion : public ::testing::TestWithParam<VersionCase> {};

// A body too short to parse must still give eleven empty slots, so the parser has to clear the
// record even when it cuts nothing out of it.
TEST_P(InternalVersion, FillsTheElevenSlots) {
    InternalVersionRecord record;
    std::memset(&record, 0x5A, sizeof record);  // stale content must go
    ParseInternalVersion(ExtractReplyBody(GetParam().raw), record);
    EXPECT_EQ(SlotsOf(record), GetParam().slots);
}

// It starts with the CR LF that ends the answer line, so the character just before it in a raw
// reply is the one the version loses.
const std::string kOk = "\r\n\r\nOK\r\n";

// The version is what follows the tenth comma, or the last one if there are fewer, up to CR LF and
// less one character: "KLMN" gives "KLM". Without CR LF nothing is dropped and "KLMN" stays whole.
// In "A,B,C,tailX" the first three slots are filled, seven stay empty and the last gets "tail". A
// single character before CR LF leaves an empty version. Bodies of five characters or fewer are
// not cut at all, while the six of "A,B,CD" are.
INSTANTIATE_TEST_SUITE_P(
    Raw, InternalVersion,
    ::testing::Values(
        VersionCase{"ElevenFields", "\r\nA,B,C,D,E,F,G,H,I,J,KLMN" + kOk,
                    {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "KLM"}},
        VersionCase{"ElevenFieldsEchoOn", "AT+BIVN\r\r\nA,B,C,D,E,F,G,H,I,J,V1.0.7 " + kOk,
                    {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "V1.0.7"}},
        VersionCase{"CommasBeyondTheTenthStayInTheVersion", "\r\n1,2,3,4,5,6,7,8,9,10,x,y,zQ" + kOk,
                    {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "x,y,z"}},
        VersionCase{"NoCrLfAfterTheLastComma", "\r\nA,B,C,D,E,F,G,H,I,J,KLMN",
                    {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "KLMN"}},
        VersionCase{"FewerThanTenCommas", "\r\nA,B,C,tailX" + kOk,
                    {"A", "B", "C", "", "", "", "", "", "", "", "tail"}},
        VersionCase{"NoCommaAtAll", "\r\nVERSIONX" + kOk, {"", "", "", "", "", "", "", "", "", "", "VERSION"}},
        VersionCase{"OneCharacterBeforeCrLf", "\r\nA,B,C,D,E,F,G,H,I,J,K" + kOk,
                    {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", ""}},
        VersionCase{"EmptyLastField", "\r\nA,B,C,D,E,F,G,H,I,J," + kOk,
                    {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", ""}},
        VersionCase{"BodyOfFiveCharacters", "\r\nA,B,C", {"", "", "", "", "", "", "", "", "", "", ""}},
        VersionCase{"BodyOfSixCharacters", "\r\nA,B,CD", {"A", "B", "", "", "", "", "", "", "", "", "CD"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InternalVersion, LongFieldsAreCutToTheirSlotAndLeaveNeighboursAlone) {
    const std::string longSecond(25, 'S');   // slot 2 holds 10 bytes
    const std::string longThird(100, 'T');   // slots hold 64 bytes
    const std::string longVersion(300, 'V');
    // The "!" takes the place of the one character dropped before CR LF, so the 300 V's reach the
    // slot's limit unshortened by that rule.
    const std::string body = "first," + longSecond + "," + longThird + ",4,5,6,7,8,9,ten," + longVersion + "!\r\n";

    // The record sits between two guard areas; nothing may be written outside it.
    struct Guarded {
        unsigned char before[32];
        InternalVersionRecord record;
        unsigned char after[32];
    } guarded;
    // The whole struct gets the pattern, so a write past either end of the record changes a guard
    // byte.
    std::memset(&guarded, 0xC3, sizeof guarded);
    ParseInternalVersion(body, guarded.record);

    for (unsigned char byte : guarded.before) ASSERT_EQ(byte, 0xC3);
    for (unsigned char byte : guarded.after) ASSERT_EQ(byte, 0xC3);
    const auto slots = SlotsOf(guarded.record);
    EXPECT_EQ(slots[0], "first");
    // A slot of 10 bytes keeps 9 characters and one of 64 keeps 63, as the last byte is the
    // terminator. The "4" after the cut field shows that the rest of a long field is skipped and
    // does not spill into the next slot.
    EXPECT_EQ(slots[1], std::string(9, 'S'));
    EXPECT_EQ(slots[2], std::string(63, 'T'));
    EXPECT_EQ(slots[3], "4");
    EXPECT_EQ(slots[9], "ten");
    EXPECT_EQ(slots[10], std::string(63, 'V'));
    // Every slot keeps its terminator.
    EXPECT_EQ(guarded.record.slot2[9], '\0');
    EXPECT_EQ(guarded.record.slots3to10[0][63], '\0');
    EXPECT_EQ(guarded.record.softwareVersion[63], '\0');
}

// ---- AT+GMR ---------------------------------------------------------------------------------

struct FirmwareCase {
    const char* name;
    std::string raw;
    std::string text;
};

class FirmwareText : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareText, IsTheSecondLine) {
    char text[kFirmwareTextSize];
    // No zero is left in the buffer, so the final check proves that the parser itself sets the
    // last byte, even when the text is short or empty.
    std::memset(text, 'z', sizeof text);
    ParseFirmwareText(ExtractReplyBody(GetParam().raw), text);
    EXPECT_EQ(Slot(text, sizeof text), GetParam().text);
    EXPECT_EQ(text[sizeof text - 1], '\0');
}

// The second line counts only if CR LF ends it: "first\r\nsecond" gives an empty text. For a
// single line, "V1.2.3\r\n\r\nOK\r\n", the second line is the blank one before OK, so the result
// is empty and not "OK".
INSTANTIATE_TEST_SUITE_P(
    Raw, FirmwareText,
    ::testing::Values(
        FirmwareCase{"TwoLines", "AT+GMR\r\r\nBX470-CAT14\r\nBD_PLVBX470A1V1.0.0B01\r\n\r\nOK\r\n",
                     "BD_PLVBX470A1V1.0.0B01"},
        FirmwareCase{"TwoLinesEchoOff", "\r\nL1\r\nL2 with blanks\r\n\r\nOK\r\n", "L2 with blanks"},
        FirmwareCase{"OneLine", "\r\nV1.2.3\r\n\r\nOK\r\n", ""},
        FirmwareCase{"NoCrInBody", "\r\nabcdefgh", ""},
        FirmwareCase{"SecondLineWithoutEnd", "\r\nfirst\r\nsecond", ""},
        FirmwareCase{"ShortBody", "\r\nOK\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareText, ALineLongerThanTheTextIsCut) {
    const std::string line(2000, 'F');
    char text[kFirmwareTextSize];
    // The body is passed directly, without the leading CR LF that ExtractReplyBody would have
    // removed. The 2000 characters must stay at or above kFirmwareTextSize - 1 for this test to
    // hold.
    ParseFirmwareText("first\r\n" + line + "\r\n\r\nOK\r\n", text);
    EXPECT_EQ(Slot(text, sizeof text), std::string(kFirmwareTextSize - 1, 'F'));
}

// ---- AT+GSN ---------------------------------------------------------------------------------

struct ImeiCase {
    const char* name;
    std::string raw;
    bool found;
    std::string imei;
};

class Imei : public ::testing::TestWithParam<ImeiCase> {};

// On success the buffer holds the IMEI; on failure it must be exactly as it was, which the marker
// makes visible.
TEST_P(Imei, IsAFirstLineOfFifteenCharacters) {
    char buffer[16] = {};
    // Only 15 bytes are marked. The sixteenth keeps its zero, so the buffer can be read as a
    // string even if the parser never touches it.
    std::memset(buffer, '#', 15);
    const std::string before(buffer);
    bool found = ParseImei(ExtractReplyBody(GetParam().raw), buffer);
    EXPECT_EQ(found, GetParam().found);
    EXPECT_EQ(std::string(buffer), found ? GetParam().imei : before);
    EXPECT_EQ(buffer[15], '\0');
}

// Length decides, not content: "35693803564ABCD" is accepted for its 15 characters. A line of 16
// is refused and not cut to 15, and a line ended by CR alone or by nothing is refused too.
INSTANTIATE_TEST_SUITE_P(
    Raw, Imei,
    ::testing::Values(ImeiCase{"Fifteen", "\r\n356938035643809\r\n\r\nOK\r\n", true, "356938035643809"},
                      ImeiCase{"FifteenEchoOn", "AT+GSN\r\r\n356938035643809\r\n\r\nOK\r\n", true,
                               "356938035643809"},
                      ImeiCase{"FifteenWithLetters", "\r\n35693803564ABCD\r\n\r\nOK\r\n", true, "35693803564ABCD"},
                      ImeiCase{"Fourteen", "\r\n35693803564380\r\n\r\nOK\r\n", false, ""},
                      ImeiCase{"Sixteen", "\r\n3569380356438091\r\n\r\nOK\r\n", false, ""},
                      ImeiCase{"CrWithoutLf", "\r\n356938035643809\rOK", false, ""},
                      ImeiCase{"NoLineEnd", "\r\n356938035643809", false, ""},
                      ImeiCase{"ShortBody", "\r\nOK\r\n", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an open port nothing is sent: AT fails at once, ATI after its bounded wait.
TEST(Liveness, AClosedPortIsNotAliveAndOnlyAtiWaits) {
    VirtualClock clock(1'000'000);
    // The virtual clock has to be installed before the probe is used, so that its sleeps are
    // counted here instead of being waited out.
    ScopedClock scoped(clock);
    ModemProbe probe;
    EXPECT_FALSE(probe.CheckAt());
    EXPECT_EQ(clock.SleptMs(), 0u);
    EXPECT_FALSE(probe.IsAlive());
    // The count is a running total. It was still 0 after CheckAt, so the whole 500 ms belongs to
    // IsAlive.
    EXPECT_EQ(clock.SleptMs(), 500u);
}

}  // namespace
}  // namespace fennwick
