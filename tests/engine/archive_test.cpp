/*
 * Checks how the header of a wrapped archive is read and judged, through the file reader
 * ReadArchiveHeader, the pure parser ParseArchiveHeader and the table of archive types. For the
 * reader, the fixture writes a byte vector to a scratch file, reads it back on channel 0 and
 * compares the returned length, the record, the file position and the captured log. Test archives
 * come from MakeArchive or the generated set, and the bad ones are mostly good archives damaged
 * afterwards by PutWord or a changed byte. Channel state outlives a single test, so the fixture
 * resets it before each one. The parser and table tests need neither file nor channel.
 */
#include "engine/archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "engine/channel_context.h"
#include "tests/engine/generated_set.h"
#include "tests/engine/transfer_test_support.h"
#include "tests/support/engine_channels.h"

namespace fennwick {
namespace {

using testing::ArchiveLayout;
using testing::CapturingLogSink;
using testing::MakeArchive;
using testing::PutWord;
using testing::ScratchFolder;
using testing::WriteBytes;

class ArchiveHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        // The error messages need level 2; at level 1 they are left out, as a test below shows.
        Channel(0).logLevel = 2;
    }

    // Writes the bytes to a file and reads its header; fills position with the file position after.
    int Read(const std::vector<uint8_t>& bytes, WrappedArchiveHeader& header, long* position = nullptr) {
        path_ = folder_.File("archive.wrapped");
        WriteBytes(path_, bytes);
        std::FILE* file = std::fopen(path_.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        // -2 differs from the reader's -1, so a file that did not open cannot pass for a refused
        // header. ASSERT_NE cannot be used here because it returns no value.
        if (!file) return -2;
        int result = ReadArchiveHeader(0, file, path_.c_str(), header);
        // The position has to be taken before the file is closed; it shows how much the reader
        // consumed.
        if (position) *position = std::ftell(file);
        std::fclose(file);
        return result;
    }

    ScratchFolder folder_;
    std::string path_;
    CapturingLogSink log_;
};

struct MalformedCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const char* message;  // %s stands for the path; the numbers are given literally
};

// The message itself is the format, so it may hold one %s and no other conversion. Text beyond 511
// characters would be cut.
std::string Expand(const char* message, const std::string& path) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, message, path.c_str());
    return buffer;
}

TEST_F(ArchiveHeaderTest, MalformedFilesAreRejectedWithTheirMessage) {
    const MalformedCase cases[] = {
        {"empty", [] { return std::vector<uint8_t>{}; }, "\n#Error: incorrect archive format [%s]\n\n"},
        {"seven bytes", [] { return std::vector<uint8_t>{0x0A, 0x04, 0xE8, 0x1C, 0x20, 0, 0}; },
         "\n#Error: incorrect archive format [%s]\n\n"},
        {"header length 8",
         [] {
             auto bytes = MakeArchive({});
             // The word at offset 4 is the header length. 8 covers just the tag and the length
             // itself, which is too short for a header.
             PutWord(bytes, 4, 8);
             return bytes;
         },
         "\n#Error: incorrect archive format [%s]\n\n"},
        {"header length beyond the file",
         [] {
             auto bytes = MakeArchive({.headerLength = 32, .payloadLength = 10});
             // The file has 32 + 10 = 42 bytes, so 43 is the smallest length that reaches past its
             // end.
             PutWord(bytes, 4, 43);
             return bytes;
         },
         "\n#Error: incorrect archive format [%s]\n\n"},
        {"header length above 160",
         [] { return MakeArchive({.headerLength = 164, .payloadLength = 400}); },
         "\n#Error: incorrect archive format [%s]\n\n"},
        {"wrong tag",
         [] {
             auto bytes = MakeArchive({});
             // Changing the tag afterwards also spoils the XOR of the words. The tag message must
             // still be the one written, so the tag is checked before the XOR.
             PutWord(bytes, 0, 0x1CE8050A);
             return bytes;
         },
         "\n#Error: incorrect archive tag [%s] (not a wrapped file?)\n\n"},
        {"one byte too many",
         [] {
             auto bytes = MakeArchive({.headerLength = 32, .payloadLength = 100});
             // The file grows to 133 bytes; less the header's 32 that leaves 101, against the 100
             // stated in the header.
             bytes.push_back(0);
             return bytes;
         },
         "\n#Error: Header has incorrect file size 100 instead of 101 [%s]\n\n"},
        {"one byte too few",
         [] {
             auto bytes = MakeArchive({.headerLength = 64, .payloadLength = 100});
             bytes.pop_back();
             return bytes;
         },
         "\n#Error: Header has incorrect file size 100 instead of 99 [%s]\n\n"},
        {"words do not xor to zero",
         [] {
             auto bytes = MakeArchive({.headerLength = 32, .payloadLength = 100});
             // Offset 0x1C is the last word of a 32-byte header. Flipping one bit there leaves the
             // tag and both lengths intact, so only the XOR check can refuse the file.
             bytes[0x1C] ^= 0x40;
             return bytes;
         },
         "\n#Error: incorrect archive file [%s]\n\n"},
        {"xor fails at the largest header",
         [] {
             auto bytes = MakeArchive({.headerLength = 160, .payloadLength = 100});
             // 0x9C is the last word of a 160-byte header, the longest accepted, so the XOR must
             // run to the very end of it.
             bytes[0x9C] ^= 0x01;
             return bytes;
         },
         "\n#Error: incorrect archive file [%s]\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        WrappedArchiveHeader header;
        // The record starts out filled with junk, so the outcome cannot depend on the caller
        // having cleared it.
        std::memset(header.bytes, 0x5A, sizeof header.bytes);
        EXPECT_EQ(Read(c.make(), header), -1);
        std::string err = log_.Err();
        std::string expected = Expand(c.message, path_);
        ASSERT_GE(err.size(), expected.size());
        // Exactly one message, the last thing written to the error stream.
        EXPECT_EQ(err, expected);
    }
}

TEST_F(ArchiveHeaderTest, OversizedHeaderIsRefusedBeforeItIsRead) {
    WrappedArchiveHeader header;
    long position = 0;
    // The file has 4200 bytes, so a header of 200 lies well within it and only the record's size
    // speaks against it. Reading it anyway would write past the end of the record.
    ASSERT_EQ(Read(MakeArchive({.headerLength = 200, .payloadLength = 4000}), header, &position), -1);
    EXPECT_EQ(position, 8);  // only the tag and the length were read
    // The bytes behind the tag and length must be zero even though the header was refused.
    for (int i = 8; i < kArchiveHeaderRecordSize; ++i) ASSERT_EQ(header.bytes[i], 0) << i;
}

TEST_F(ArchiveHeaderTest, GoodHeaderIsReturnedWithTheFileAfterIt) {
    struct Case {
        ArchiveLayout layout;
        const char* info;
    };
    // Sizes are whole KB rounded down: 459085 / 1024 gives 448, 1421 gives 1 and 5 gives 0. Id 17
    // has no row in the type table and is announced by number. For 0x01000006 the high byte is
    // masked off, which leaves 6, ZEROCD. An unlisted signature type such as 7 reads "unknown" and
    // is no reason to refuse the file.
    const Case cases[] = {
        {{.headerLength = 32, .payloadLength = 459085, .archiveId = 3}, "\n\nLoading LDR archive [448 KB, SHA1/RSA]...\n"},
        {{.headerLength = 32, .payloadLength = 1421, .archiveId = 17}, "\nTry to load archive with ID 17 [1 KB, SHA1/RSA]...\n"},
        {{.tag = 0x1CE8060A, .headerLength = 64, .payloadLength = 2048, .archiveId = 0x01000006, .signatureType = 0},
         "\n\nLoading ZEROCD archive [2 KB, SHA1]...\n"},
        {{.headerLength = 96, .payloadLength = 0, .archiveId = 9, .signatureType = 7},
         "\n\nLoading COMPAT archive [0 KB, unknown]...\n"},
        {{.headerLength = 160, .payloadLength = 5, .archiveId = 1}, "\n\nLoading BT2 archive [0 KB, SHA1/RSA]...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        log_.Clear();
        auto bytes = MakeArchive(c.layout);
        WrappedArchiveHeader header;
        long position = 0;
        ASSERT_EQ(Read(bytes, header, &position), static_cast<int>(c.layout.headerLength));
        EXPECT_EQ(position, static_cast<long>(c.layout.headerLength));
        EXPECT_EQ(std::memcmp(header.bytes, bytes.data(), c.layout.headerLength), 0);
        // The rest of the record must be zero, so a shorter header leaves nothing undefined behind
        // it.
        for (int i = static_cast<int>(c.layout.headerLength); i < kArchiveHeaderRecordSize; ++i) {
            ASSERT_EQ(header.bytes[i], 0) << i;
        }
        EXPECT_EQ(log_.Out(), c.info);
        EXPECT_EQ(log_.Err(), "");
        EXPECT_EQ(HeaderWord(header, 8), c.layout.payloadLength);
    }
}

TEST_F(ArchiveHeaderTest, EightFurtherBytesCanCompleteTheHeader) {
    // The header's own words XOR to a value v; the record then takes the 8 bytes after the header
    // at offsets 24..31 (replacing the words there), and the first 40 bytes must XOR to zero.
    auto bytes = MakeArchive({.headerLength = 32, .payloadLength = 64, .archiveId = 2});
    // These two words make the 32 header bytes fail the XOR on their own, which sends the reader
    // on to the next 8 bytes. Both are overwritten in the record.
    PutWord(bytes, 0x18, 0x11111111);
    PutWord(bytes, 0x1C, 0x22222222);
    uint32_t rest = 0;
    for (int offset = 0; offset < 0x18; offset += 4) rest ^= testing::GetWord(bytes, offset);
    // File offset 32 lands at record offset 24. There the word cancels the XOR of the six words
    // before it, and the zero word after it changes nothing.
    PutWord(bytes, 32, rest);  // first payload word
    PutWord(bytes, 36, 0);     // second payload word
    WrappedArchiveHeader header;
    long position = 0;
    // 40 is the 32 of the stated header length plus the 8 further bytes, and the file stands
    // behind them.
    ASSERT_EQ(Read(bytes, header, &position), 40);
    EXPECT_EQ(position, 40);
    EXPECT_EQ(HeaderWord(header, 24), rest);
    EXPECT_EQ(HeaderWord(header, 28), 0u);
    EXPECT_EQ(HeaderWord(header, 32), 0u);
    EXPECT_EQ(log_.Out(), "\n\nLoading IFT archive [0 KB, SHA1/RSA]...\n");
    EXPECT_EQ(log_.Err(), "");
}

TEST_F(ArchiveHeaderTest, NothingIsWrittenBelowTheLogLevel) {
    // Level 1 silences the error text but not the announcement of a good archive, and the return
    // values stay the same. The log is not cleared between the two reads, so the checks below
    // cover both.
    Channel(0).logLevel = 1;
    WrappedArchiveHeader header;
    EXPECT_EQ(Read({}, header), -1);
    EXPECT_EQ(Read(MakeArchive({.archiveId = 3}), header), 32);
    EXPECT_EQ(log_.Err(), "");
    EXPECT_NE(log_.Out().find("Loading LDR archive"), std::string::npos);
}

TEST_F(ArchiveHeaderTest, EveryFileOfTheGeneratedSetIsAccepted) {
    // How each file is announced: by the short name of its archive type, or by its number.
    const std::map<std::string, std::string> kAnnouncement = {
        {"nocd.iso.wrapped", "\n\nLoading ZEROCD archive ["},
        {"loader.wrapped", "\n\nLoading LDR archive ["},
        {"secondary_boot.wrapped", "\n\nLoading BT2 archive ["},
        {"factory_tests.wrapped", "\n\nLoading IFT archive ["},
        {"modem.wrapped", "\n\nLoading MDM archive ["},
        {"mass_storage.wrapped", "\n\nLoading MASS archive ["},
        {"productConfig.bin", "\nTry to load archive with ID 17 ["},
    };
    auto set = testing::GeneratedSet(true);
    // The count matches the rows of kAnnouncement. A new file in the set needs a row there too,
    // since at() throws for an unknown name.
    ASSERT_EQ(set.size(), 7u);
    for (const auto& archive : set) {
        SCOPED_TRACE(archive.fileName);
        ASSERT_EQ(archive.checkResult, "");
        log_.Clear();
        WrappedArchiveHeader header;
        long position = 0;
        ASSERT_EQ(Read(archive.bytes, header, &position), static_cast<int>(archive.headerLength));
        EXPECT_EQ(position, static_cast<long>(archive.headerLength));
        EXPECT_EQ(HeaderWord(header, 8), archive.bytes.size() - archive.headerLength);
        // rfind with position 0 tests for a prefix. The texts stop at the bracket, so size and
        // signature are not compared here.
        EXPECT_EQ(log_.Out().rfind(kAnnouncement.at(archive.fileName), 0), 0u) << log_.Out();
        EXPECT_EQ(log_.Err(), "");
    }
}

TEST_F(ArchiveHeaderTest, EditionSizedLoaderAndProductConfigAreAnnounced) {
    struct Case {
        const char* file;
        const char* info;
    };
    // Unlike the test above, this one compares the whole announcement, including the size in KB.
    const Case cases[] = {
        {"loader.wrapped", "\n\nLoading LDR archive [448 KB, SHA1/RSA]...\n"},
        {"productConfig.bin", "\nTry to load archive with ID 17 [1 KB, SHA1/RSA]...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto archive = testing::GeneratedFile(c.file, false);
        ASSERT_FALSE(archive.bytes.empty());
        log_.Clear();
        WrappedArchiveHeader header;
        EXPECT_EQ(Read(archive.bytes, header), static_cast<int>(archive.headerLength));
        EXPECT_EQ(log_.Out(), c.info);
    }
}

TEST(ArchiveTypeTable, FindsTheFirstRowOfAnId) {
    // The result is a row index, so 0 is a valid find and only -1 means that there is no row.
    EXPECT_EQ(FindArchiveType(0), 0);
    EXPECT_EQ(FindArchiveType(3), 3);
    EXPECT_EQ(FindArchiveType(9), 9);
    EXPECT_EQ(FindArchiveType(17), -1);
    EXPECT_EQ(FindArchiveType(0x01000000), -1);  // the caller masks the high byte
    EXPECT_STREQ(ArchiveTypeTable[6].shortName, "ZEROCD");
    EXPECT_STREQ(ArchiveTypeTable[6].devicePath, "/zero-cd/mass0.bin");
    EXPECT_EQ(ArchiveTypeTable[6].values[1], 256);
    EXPECT_STREQ(SignatureTypeNames[1], "SHA1/RSA");
}

// The pure parser on whole files: each fault in the order the checks are made, and how the words
// XOR wherever the header fits the record (also for a header that is refused for another reason).
TEST(ParseArchiveHeader, NamesTheFirstFaultAndTheXorState) {
    // blockLength is the number of bytes the accepted header takes up and stays 0 with every fault
    // listed here. kNotChecked appears where there are too few bytes or the header exceeds the
    // record.
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        ArchiveHeaderFault fault;
        ArchiveHeaderXor xorState;
        int blockLength;
    };
    using F = ArchiveHeaderFault;
    using X = ArchiveHeaderXor;
    // A wrong tag handed to MakeArchive is included in its XOR, hence kZero beside kNotWrapped.
    // Damage done after MakeArchive gives kNotZero.
    const Case cases[] = {
        {"good", [] { return MakeArchive({.headerLength = 64, .payloadLength = 10}); }, F::kNone, X::kZero, 64},
        // An empty vector has no data at all (a null pointer): the sanitizers' build sees any use of it.
        {"nothing", [] { return std::vector<uint8_t>(); }, F::kTooShort, X::kNotChecked, 0},
        {"seven bytes", [] { return std::vector<uint8_t>(7, 0); }, F::kTooShort, X::kNotChecked, 0},
        {"header length 8",
         [] {
             auto bytes = MakeArchive({});
             // The header fits the record, so its XOR is still worked out although the length is
             // refused.
             PutWord(bytes, 4, 8);
             return bytes;
         },
         F::kHeaderLengthOutOfRange, X::kNotZero, 0},
        {"longer than the record, wrong tag too",
         [] { return MakeArchive({.tag = 0x1CE8050A, .headerLength = 164, .payloadLength = 40}); },
         F::kHeaderLongerThanRecord, X::kNotChecked, 0},
        {"wrong tag", [] { return MakeArchive({.tag = 0x1CE8050A}); }, F::kNotWrapped, X::kZero, 0},
        {"payload length and xor both wrong",
         [] {
             auto bytes = MakeArchive({.payloadLength = 100});
             // Two faults at once: the extra byte breaks the payload length and the next line the
             // XOR. The length is checked first and gives the fault, while xorState still reports
             // the other.
             bytes.push_back(0);
             bytes[0x1C] ^= 1;
             return bytes;
         },
         F::kPayloadLengthMismatch, X::kNotZero, 0},
        {"xor", [] {
             auto bytes = MakeArchive({});
             bytes[0x1C] ^= 1;
             return bytes;
         }, F::kXorNotZero, X::kNotZero, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector is kept in a variable because the parser works on a view of its bytes. The
        // second argument is the size of the whole file, here the same as the bytes at hand.
        const std::vector<uint8_t> bytes = c.make();
        const ArchiveHeaderInfo info = ParseArchiveHeader(bytes, bytes.size());
        EXPECT_EQ(info.fault, c.fault);
        EXPECT_EQ(info.xorState, c.xorState);
        EXPECT_EQ(info.blockLength, c.blockLength);
    }
}

TEST(ParseArchiveHeader, AskForTheRestOfAHeaderThatIsNotAtHand) {
    const std::vector<uint8_t> bytes = MakeArchive({.headerLength = 96, .payloadLength = 10, .archiveId = 0x01000006});
    // Eight bytes hold the tag and the header length, enough to tell the caller that 96 are
    // needed. The full file size is passed even with a prefix, because the lengths are checked
    // against it.
    const ArchiveHeaderInfo prefix = ParseArchiveHeader(std::span(bytes).first(8), bytes.size());
    EXPECT_EQ(prefix.fault, ArchiveHeaderFault::kHeaderIncomplete);
    EXPECT_EQ(prefix.headerLength, 96u);
    // 104 is the header's 96 plus the 8 further bytes that may complete its XOR; the file itself
    // has 106.
    const ArchiveHeaderInfo whole = ParseArchiveHeader(std::span(bytes).first(104), bytes.size());
    EXPECT_TRUE(whole.Ok());
    // Of 0x01000006 the low part gives the id 6, and the high byte is what Compressed() reports.
    EXPECT_EQ(whole.ArchiveId(), 6u);
    EXPECT_TRUE(whole.Compressed());
    EXPECT_EQ(whole.payloadLength, 10u);
}

}  // namespace
}  // namespace fennwick
