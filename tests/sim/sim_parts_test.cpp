// The simulated modem's pure parts: options, escapes, frame checks, registry text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/environment.h"

#include "sim/block_frames.h"
#include "sim/registry_text.h"
#include "sim/sim_options.h"
#include "tests/support/archive_builder.h"

namespace fennwick::sim {
namespace {

// Puts a program name in front of the words, as main would receive them. The pointers in argv
// refer into words, which is a by-value copy that lives until the return. No null pointer closes
// the array, so the count passed along is what bounds it.
bool Parse(std::vector<std::string> words, SimOptions& options, std::string& error) {
    std::vector<const char*> argv = {"fennwick-modemsim"};
    for (auto& w : words) argv.push_back(w.c_str());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// One command line mixes several kinds of fault option. The five that become command rules keep
// their command-line order in o.rules, even with --reject-block standing between the fourth and
// the fifth; block rejections and acknowledgement delays go to fields of their own.
TEST(SimOptions, ReadsTheFaultRules) {
    SimOptions o;
    std::string error;
    // The doubled backslashes reach the parser as a backslash and a letter, as a shell user would
    // type them, so decoding \r, \n, \x and \w is the parser's work and not the C++ compiler's.
    ASSERT_TRUE(Parse({"--com", "9", "--reenum-com", "7,5", "--error", "AT%LOAD:3", "--late", "AT+BIVN:4000",
                       "--answer-on", "AT+GSN:2", "--reply", "AT%MODE?:\\r\\n%MODE: 1\\w50;\\r\\nOK\\r\\n",
                       "--reject-block", "2:3:AA55:\\x01\\x02", "--refuse-load:2", "--ack-delay-ms", "40:3",
                       "--echo", "0", "--no-registry"},
                      o, error))
        << error;
    EXPECT_EQ(o.com, 9);
    EXPECT_EQ(o.reenumComs, (std::vector<int>{7, 5}));
    EXPECT_FALSE(o.echo);
    EXPECT_TRUE(o.registryFile.empty());
    ASSERT_EQ(o.rules.size(), 5u);
    EXPECT_EQ(o.rules[0].kind, CommandRule::Kind::Error);
    // "AT%LOAD:3" splits at the colon into a pattern and a count. For --late the number after the
    // colon is 4000, and for --answer-on it is 2; both of those land in number instead of count.
    EXPECT_EQ(o.rules[0].count, 3);
    EXPECT_EQ(o.rules[1].number, 4000u);
    EXPECT_EQ(o.rules[2].number, 2u);
    // The reply is cut at \w50; into two pieces, and the pause belongs to the piece after it. The
    // pattern ends at the first colon, so the later one in "%MODE: 1" stays part of the text.
    ASSERT_EQ(o.rules[3].pieces.size(), 2u);
    EXPECT_EQ(o.rules[3].pieces[0].bytes, "\r\n%MODE: 1");
    EXPECT_EQ(o.rules[3].pieces[1].pauseMs, 50u);
    EXPECT_EQ(o.rules[3].pieces[1].bytes, "\r\nOK\r\n");
    // This option carries its count in its own word, "--refuse-load:2", and names no command: the
    // parser fills in the pattern.
    EXPECT_EQ(o.rules[4].pattern, "AT%LOAD");
    EXPECT_EQ(o.rules[4].count, 2);
    ASSERT_EQ(o.rejections.size(), 1u);
    // "2:3:AA55:\x01\x02" reads as block 2, three times, status bytes AA 55, then the trailing
    // bytes 01 02.
    EXPECT_EQ(o.rejections[0].block, 2u);
    EXPECT_EQ(o.rejections[0].times, 3);
    EXPECT_EQ(o.rejections[0].status[1], 0x55);
    EXPECT_EQ(o.rejections[0].trailing, std::string("\x01\x02"));
    EXPECT_EQ(o.ackDelayMs, 40u);
    EXPECT_EQ(o.ackDelayFrom, 3u);
}

TEST(SimOptions, ReadsHeaderAcknowledgementDelaysForOneArchiveOrAll) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--ack-delay-header", "20000:3", "--ack-delay-header", "500"}, o, error)) << error;
    // A repeated option adds an entry instead of replacing the one before it, so different
    // archives can have different delays.
    ASSERT_EQ(o.headerAckDelays.size(), 2u);
    EXPECT_EQ(o.headerAckDelays[0].ms, 20000u);
    EXPECT_EQ(o.headerAckDelays[0].archiveId, 3u);
    EXPECT_EQ(o.headerAckDelays[1].ms, 500u);
    // With no ":id" the archive stays unset, which is how "all archives" is told apart from any
    // particular number.
    EXPECT_FALSE(o.headerAckDelays[1].archiveId.has_value());
}

TEST(SimOptions, ReadsHangAndVanishRulesWithTheSendingTheyApplyTo) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--hang-on", "AT%LOAD", "--vanish-on", "AT%MODE=0:2"}, o, error)) << error;
    ASSERT_EQ(o.rules.size(), 2u);
    EXPECT_EQ(o.rules[0].kind, CommandRule::Kind::HangOn);
    EXPECT_EQ(o.rules[0].pattern, "AT%LOAD");
    // Left out, the sending defaults to the first. In "AT%MODE=0:2" just the part after the colon
    // is the number, so the pattern keeps its "=0".
    EXPECT_EQ(o.rules[0].number, 1u);
    EXPECT_EQ(o.rules[1].kind, CommandRule::Kind::VanishOn);
    EXPECT_EQ(o.rules[1].pattern, "AT%MODE=0");
    EXPECT_EQ(o.rules[1].number, 2u);
    // Sendings count from 1, so 0 is refused, as are an empty pattern and a suffix that is not a
    // number.
    for (const char* bad : {"AT:0", ":2", "AT:x"}) {
        SimOptions refused;
        EXPECT_FALSE(Parse({"--vanish-on", bad}, refused, error)) << bad;
        EXPECT_FALSE(Parse({"--hang-on", bad}, refused, error)) << bad;
    }
}

TEST(SimOptions, RefusesBadInputWithAMessage) {
    // Each row fails to parse, for example on an empty list member ("7,,5"), an odd count of hex
    // digits ("AA0"), a pause without its closing semicolon ("\w10"), a colon with nothing after
    // it ("10:") or a five-digit product id. Gadget and controller names with a slash, and the
    // gadget name "..", are refused too.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},           {"--com"},                 {"--com", "0"},           {"--com", "x5"},
        {"--echo", "2"},       {"--late", "AT"},          {"--answer-on", "AT:0"},  {"--reenum-com", "7,,5"},
        {"--reply", "AT"},     {"--reply", "AT:\\q"},     {"--reply", "AT:\\x4"},   {"--reject-block", "1"},
        {"--reject-block", "1:1:AA0"}, {"--max-lifetime", "0"}, {"--stop-at-block", "0"},
        {"--reply", "AT:\\w10"}, {"--ack-delay-header", "x"}, {"--ack-delay-header", "10:"},
        {"--ack-delay-header", "700000"}, {"--ack-delay-header"},
        {"--gadget", "a/b"},   {"--gadget", ""},          {"--gadget", ".."},       {"--udc", "../x"},
        {"--usb-product", "zz"}, {"--download-product", "12345"}, {"--usb-vendor", "0x"},
        {"--gadget", "m0", "--wine-registry"},
    };
    // Options and error are new for each row, so a message left by an earlier row cannot satisfy
    // the check for a non-empty one. The first word labels a failure, so a row must not be empty.
    for (const auto& words : cases) {
        SimOptions o;
        std::string error;
        EXPECT_FALSE(Parse(words, o, error)) << words[0];
        EXPECT_FALSE(error.empty()) << words[0];
    }
}

// --version is the program's; the modem's software version is --software-version, and the old
// spelling "--version TEXT" is refused with a message that names the new one.
// Run by hand it runs until stopped; a limit is only what --max-lifetime gives.
TEST(SimOptions, NoLifetimeLimitUnlessOneIsGiven) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(Parse({}, o, error)) << error;
    // Zero stands for no limit. It comes from leaving the option out: "--max-lifetime 0" is among
    // the refused inputs above.
    EXPECT_EQ(o.maxLifetimeS, 0u);
    SimOptions limited;
    ASSERT_TRUE(Parse({"--max-lifetime", "120"}, limited, error)) << error;
    EXPECT_EQ(limited.maxLifetimeS, 120u);
    EXPECT_NE(std::string(UsageText()).find("--max-lifetime S (none: runs until stopped)"), std::string::npos);
}

TEST(SimOptions, VersionIsTheProgramsAndSoftwareVersionTheModems) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--software-version", "PLV_AT_BX470CAT14_V9.9.9"}, o, error)) << error;
    EXPECT_EQ(o.version, "PLV_AT_BX470CAT14_V9.9.9");
    EXPECT_FALSE(o.showVersion);
    SimOptions program;
    // Given alone, --version sets a flag and leaves the modem's version text at its default, which
    // the check two lines on pins.
    ASSERT_TRUE(Parse({"--version"}, program, error)) << error;
    EXPECT_TRUE(program.showVersion);
    EXPECT_EQ(program.version, "PLV_AT_BX470CAT14_V1.0.7");
    SimOptions old;
    EXPECT_FALSE(Parse({"--version", "PLV_AT_BX470CAT14_V9.9.9"}, old, error));
    EXPECT_NE(error.find("--software-version"), std::string::npos) << error;
    const std::string usage = UsageText();
    for (const char* text : {"--version", "--software-version TEXT", "Ctrl-C", "SIGTERM"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
}

TEST(SimOptions, ReadsTheGadgetAndItsIds) {
    SimOptions plain;
    std::string error;
    ASSERT_TRUE(Parse({}, plain, error)) << error;
    EXPECT_TRUE(plain.gadget.empty());
    SimOptions o;
    // The ids are hexadecimal with or without 0x and in either letter case: "1d6b" and "0x0104"
    // are both read in base 16.
    ASSERT_TRUE(Parse({"--gadget", "m1", "--udc", "dummy_udc.1", "--usb-vendor", "1d6b", "--usb-product", "0x0104",
                       "--download-product", "7A3F", "--usb-serial", "SIM1"},
                      o, error))
        << error;
    EXPECT_EQ(o.gadget, "m1");
    EXPECT_EQ(o.udc, "dummy_udc.1");
    EXPECT_EQ(o.gadgetVendor, 0x1d6b);
    EXPECT_EQ(o.gadgetProduct, 0x0104);
    EXPECT_EQ(o.gadgetDownloadProduct, 0x7a3f);
    EXPECT_EQ(o.gadgetSerial, "SIM1");
    // Naming a gadget is enough: the controller and the three ids then take these defaults, which
    // have to change here whenever they change in the options.
    SimOptions defaults;
    ASSERT_TRUE(Parse({"--gadget", "m0"}, defaults, error)) << error;
    EXPECT_EQ(defaults.udc, "dummy_udc.0");
    EXPECT_EQ(defaults.gadgetVendor, 0x4b5e);
    EXPECT_EQ(defaults.gadgetProduct, 0x7a31);
    EXPECT_EQ(defaults.gadgetDownloadProduct, 0x7a32);
}

TEST(SimOptions, WineRegistryNeedsAPrefix) {
    const char* saved = std::getenv("WINEPREFIX");
    // The value is copied before the variable is removed, because the pointer from getenv may no
    // longer be valid once the environment changes.
    std::string keep = saved ? saved : "";
    unsetenv("WINEPREFIX");
    SimOptions o;
    std::string error;
    // EXPECT rather than ASSERT lets the test run on to the line that puts the variable back.
    EXPECT_FALSE(Parse({"--wine-registry"}, o, error));
    EXPECT_NE(error.find("WINEPREFIX"), std::string::npos);
    if (saved) setenv("WINEPREFIX", keep.c_str(), 1);
}

TEST(SimOptions, WithNoVariableTheDefaultPlacesAreUsedAndMustBePrivate) {
    struct Case {
        std::vector<std::string> words;
        const char* registry;   // below the default folder, or an absolute path
        // Whether options.privateFolder should name the default folder or be empty. It is named as
        // soon as the registry file or the ports links fall at the default place, and empty when
        // both are given elsewhere or a gadget is used.
        bool privateFolder;
    } cases[] = {
        {{}, "/registry.reg", true},
        {{"--no-registry"}, "", true},  // the ports links are still at the default place
        {{"--registry", "/tmp/elsewhere.reg", "--ports-dir", "/tmp/elsewhere"}, "/tmp/elsewhere.reg", false},
        // A modem on a USB gadget is found as a USB device: no registry at the default place, where
        // a tool run with no settings would look first, and no ports link.
        {{"--gadget", "m0"}, "", false},
        {{"--gadget", "m0", "--registry", "/tmp/elsewhere.reg"}, "/tmp/elsewhere.reg", false},
    };
    const char* names[] = {"FENNWICK_REGISTRY", "FENNWICK_PORTS_DIR"};
    // An optional keeps "was not set" apart from "was set to an empty text", so that a variable
    // absent before the test is not created after it.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    const std::string defaults = DefaultStateDir();
    for (const Case& c : cases) {
        SimOptions o;
        std::string error;
        ASSERT_TRUE(Parse(c.words, o, error)) << error;
        const std::string registry = c.registry;
        // rfind with position 0 is a starts-with test. "/registry.reg" gets the default folder in
        // front, while "/tmp/elsewhere.reg" and the empty text are compared as they stand.
        const std::string expected = registry.rfind("/registry.reg", 0) == 0 ? defaults + registry : registry;
        EXPECT_EQ(o.registryFile, expected);
        EXPECT_EQ(o.privateFolder, c.privateFolder ? defaults : "");
    }
    for (size_t i = 0; i < saved.size(); ++i)
        if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
}

// A closing * turns the pattern into a prefix. Without it the whole command must be equal, so
// "AT%MODE=1" does not catch "AT%MODE=10"; with it the "=" still counts, so "AT%MODE?" is no
// match.
TEST(CommandRule, MatchesExactlyOrByPrefix) {
    CommandRule exact;
    exact.pattern = "AT%MODE=1";
    CommandRule prefix;
    prefix.pattern = "AT%MODE=*";
    EXPECT_TRUE(exact.Matches("AT%MODE=1"));
    EXPECT_FALSE(exact.Matches("AT%MODE=10"));
    EXPECT_TRUE(prefix.Matches("AT%MODE=0"));
    EXPECT_FALSE(prefix.Matches("AT%MODE?"));
}

TEST(BlockFrames, ChecksumOfTheWorkedExample) {
    const uint8_t block[] = {0xAA, 0x00, 0x01, 0x02};
    // Bytes are taken in pairs, low byte first: AA 00 is 0x00AA and 01 02 is 0x0201, which combine
    // to 0x02AB.
    EXPECT_EQ(FrameChecksum(block, 4), 0x02AB);
    const uint8_t odd[] = {0xAA, 0x00, 0x01, 0x02, 0x77};
    EXPECT_EQ(FrameChecksum(odd, 5), 0x02AB);  // an odd last byte is left out
    // Four leading bytes plus the data, rounded up to an even length: 4 + 5 = 9 becomes 10, while
    // 4 + 16384 needs no padding.
    EXPECT_EQ(DataFrameLength(5), 10u);
    EXPECT_EQ(DataFrameLength(16384), 16388u);
    EXPECT_EQ(DataFrameLength(0), 4u);
}

// Builds a whole header block: two marker bytes, the block size low byte first (16384 goes out as
// 00 40), the header, then the checksum, also low byte first. The checksum covers everything
// before it, so it has to be added last.
std::vector<uint8_t> HeaderFrame(std::vector<uint8_t> header, uint16_t blockSize = 16384) {
    std::vector<uint8_t> f(4 + header.size());
    f[0] = 0xAA;
    f[1] = 0x73;
    f[2] = static_cast<uint8_t>(blockSize);
    f[3] = static_cast<uint8_t>(blockSize >> 8);
    std::copy(header.begin(), header.end(), f.begin() + 4);
    uint16_t sum = FrameChecksum(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(static_cast<uint8_t>(sum >> 8));
    return f;
}

TEST(BlockFrames, HeaderBlockLengthIsDecidedByTheXorAndTheFrame) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        // True when the sender has paused, so no more bytes are expected and the frame must be
        // judged as it is.
        bool settled;
        HeaderVerdict::Kind kind;
        uint32_t headerLength;
        uint8_t status;
    };
    auto plain = HeaderFrame(testing::ArchiveHeader(100, 3, false));
    auto longer = HeaderFrame(testing::ArchiveHeader(100, 3, true));
    auto badSum = plain;
    badSum.back() ^= 1;
    // The long frame is 4 + 40 + 2 = 46 bytes. Cut to 38, it is exactly as long as a complete
    // plain frame (4 + 32 + 2), so length cannot tell them apart and the checksum must.
    auto partLong = std::vector<uint8_t>(longer.begin(), longer.begin() + 38);
    auto badLength = plain;
    // Frame byte 8 is header byte 4, after the four leading bytes. The checksum is not rebuilt,
    // yet the expected status is the one for a bad header, so the length has to be judged before
    // the checksum.
    badLength[8] = 4;
    // The two bad-checksum rows hold the same bytes and differ in settled alone: while more may
    // come the answer is to wait, and after a pause it is a rejection. A wrong marker or an
    // impossible header length is rejected without waiting.
    const std::vector<Case> cases = {
        {"plain", plain, false, HeaderVerdict::Kind::Accepted, 32, 0},
        {"with 8 more bytes", longer, false, HeaderVerdict::Kind::Accepted, 40, 0},
        {"8 more bytes still coming", partLong, false, HeaderVerdict::Kind::NeedMore, 0, 0},
        {"bad checksum, more may come", badSum, false, HeaderVerdict::Kind::NeedMore, 0, 0},
        {"bad checksum, sender paused", badSum, true, HeaderVerdict::Kind::Rejected, 0, kStatusBadChecksum},
        {"header length below 8", badLength, false, HeaderVerdict::Kind::Rejected, 0, kStatusBadHeader},
        {"wrong marker", {0xAA, 0x00, 1, 2}, false, HeaderVerdict::Kind::Rejected, 0, kStatusBadFrame},
        {"too short, paused", {0xAA, 0x73, 0, 0x40}, true, HeaderVerdict::Kind::Rejected, 0, kStatusBadFrame},
    };
    for (const auto& c : cases) {
        HeaderVerdict v = ExamineHeaderBlock(c.frame.data(), c.frame.size(), c.settled);
        EXPECT_EQ(v.kind, c.kind) << c.name;
        // Lengths are compared for accepted frames and the status for rejected ones; the zeros in
        // the other rows are fillers that are not checked.
        if (c.kind == HeaderVerdict::Kind::Accepted) {
            EXPECT_EQ(v.headerLength, c.headerLength) << c.name;
            EXPECT_EQ(v.frameLength, 4 + c.headerLength + 2) << c.name;
        }
        if (c.kind == HeaderVerdict::Kind::Rejected) {
            EXPECT_EQ(v.status, c.status) << c.name;
        }
    }
}

TEST(RegistryText, KeepsForeignSectionsAndReplacesItsOwn) {
    RegistryState present{"Bryxusbmdm6k", "USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b3c&0&0000", true, 7, ""};
    // Two services share the export. The second is the modem's own, with a stale count of 0 that
    // the merge must replace; the first must come through untouched.
    const std::string foreign =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\bryx_cdc_acm\\Enum]\r\n"
        "\"Count\"=dword:00000001\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum]\r\n"
        "\"Count\"=dword:00000000\r\n\r\n";
    const std::string merged = MergeRegistryText(foreign, present);
    EXPECT_EQ(merged.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u);
    EXPECT_NE(merged.find("Services\\bryx_cdc_acm\\Enum]\r\n\"Count\"=dword:00000001"), std::string::npos) << merged;
    EXPECT_EQ(merged.find("\"Count\"=dword:00000000"), std::string::npos) << merged;
    // Registry text doubles each backslash inside a quoted value, and the C++ literal doubles them
    // again, so four here are two in the text.
    EXPECT_NE(merged.find("\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&1a2b3c&0&0000\""), std::string::npos);
    EXPECT_NE(merged.find("\\Device Parameters]\r\n\"PortName\"=\"COM7\""), std::string::npos);
    // Merging again changes nothing.
    EXPECT_EQ(MergeRegistryText(merged, present), merged);

    RegistryState gone = present;
    gone.present = false;
    const std::string away = MergeRegistryText(merged, gone);
    EXPECT_NE(away.find("\"Count\"=dword:00000000"), std::string::npos);
    EXPECT_EQ(away.find("\"0\"="), std::string::npos);
    // Importing registry text leaves values it does not mention in place, so the import has to
    // delete "0" explicitly with "=-". In the merged export above, leaving the value out is
    // enough.
    EXPECT_NE(WineImportText(gone).find("\"0\"=-\r\n"), std::string::npos);
}

TEST(RegistryText, ModemsSharingTheExportKeepEachOthersInstancesAndPlaces) {
    RegistryState first{"Bryxusbmdm6k", "USB\\VID_4B5E&PID_7A31&MI_00\\6&aa&0&0000", true, 5, "Port_#0001.Hub_#0001"};
    RegistryState second{"Bryxusbmdm6k", "USB\\VID_4B5E&PID_7A31&MI_00\\6&bb&0&0000", true, 7, "Port_#0002.Hub_#0001"};
    // Starts from an empty text, as when no export exists yet. Instances are numbered in the order
    // they were merged, so the first modem is "0" and the second "1".
    std::string text = MergeRegistryText(MergeRegistryText("", first), second);
    EXPECT_NE(text.find("Enum]\r\n\"Count\"=dword:00000002\r\n\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&aa&0&0000\"\r\n"
                        "\"1\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&bb&0&0000\"\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("6&aa&0&0000]\r\n\"LocationInformation\"=\"Port_#0001.Hub_#0001\""), std::string::npos) << text;
    EXPECT_NE(text.find("6&bb&0&0000]\r\n\"LocationInformation\"=\"Port_#0002.Hub_#0001\""), std::string::npos) << text;
    EXPECT_NE(text.find("6&aa&0&0000\\Device Parameters]\r\n\"PortName\"=\"COM5\""), std::string::npos) << text;
    // The first leaves the bus and comes back at COM9: the second stays listed throughout.
    first.present = false;
    // The entries are renumbered without a gap: with the first modem gone, the second moves from
    // "1" to "0" and the count drops to 1.
    text = MergeRegistryText(text, first);
    EXPECT_NE(text.find("\"Count\"=dword:00000001\r\n\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&bb&0&0000\""),
              std::string::npos)
        << text;
    first.present = true;
    first.com = 9;
    // The returning modem goes to the end of the list as "1" and does not take its old "0" back,
    // and its port name is rewritten from COM5 to COM9.
    text = MergeRegistryText(text, first);
    EXPECT_NE(text.find("\"Count\"=dword:00000002\r\n\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&bb&0&0000\"\r\n\"1\"="),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("6&aa&0&0000\\Device Parameters]\r\n\"PortName\"=\"COM9\""), std::string::npos) << text;
    EXPECT_EQ(MergeRegistryText(text, first), text);
}

TEST(Escapes, JsonTextEscapesControlsAndHighBytes) {
    EXPECT_EQ(JsonEscape(std::string("A\"\\\r\n\x01\xAA", 7)), "A\\\"\\\\\\r\\n\\u0001\\u00aa");
}

}  // namespace
}  // namespace fennwick::sim
