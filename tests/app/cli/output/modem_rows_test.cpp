// The rows of update --all at a terminal's width: each fits, the fields line up across the rows,
// and what a narrow terminal costs is given up in a fixed order, words only whole.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/output/modem_rows.h"

namespace fennwick::cli {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once. That stands for terminal columns as long as no character is wider than one.
size_t CodePoints(const std::string& utf8) {
    size_t count = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Splits at whitespace, so the padding between the fields yields no empty words.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Only the port depends on devicePaths, so a changed layout comes from the port's length alone.
// The words range from "passed" to 58 characters, and the times are four or five characters long.
std::vector<ModemRowParts> FourModems(bool devicePaths) {
    return {
        {devicePaths ? "/dev/ttyACM0" : "COM5", "356938035643801", "sending mass_storage.wrapped 6/7", 57, "1:23"},
        {devicePaths ? "/dev/ttyACM1" : "COM7", "356938035643802",
         "FAILED at switching the modem before productConfig.bin 7/7", 98, "12:05"},
        {devicePaths ? "/dev/ttyACM2" : "COM8", "356938035643803", "passed", 100, "2:05"},
        {devicePaths ? "/dev/ttyACM3" : "COM9", "356938035643804", "FEHLGESCHLAGEN bei programmiere modem.wrapped 5/7", 40,
         "2:05"},
    };
}

// Compares each table entry's rows exactly, then checks rules that hold at every width: the length
// limit, the counter's column and whole words. The exact rows pin what is given up, while the
// rules still say what broke when a row is changed.
TEST(ModemRowsTest, EachRowFitsTheWidthInAFixedOrderOfWhatItGivesUp) {
    struct Case {
        const char* name;
        int columns;
        bool devicePaths;
        std::vector<std::string> expected;
    };
    // The words get what the other fields leave. At 80 with COM ports, 79 usable columns less
    // port, IMEI, bar, counter, time and spaces leave 31, so "sending mass_storage.wrapped 6/7",
    // at 32, loses its ending. At 140 their column stops at 48, so "the modem" goes even there.
    // The bar rounds down: 57 fills 11 of 20 cells or 5 of 10, and 98 leaves the last cell open.
    const Case cases[] = {
        {"140: everything whole", 140, false,
         {"COM5 356938035643801 sending mass_storage.wrapped 6/7                 [###########.........]  57/100 1:23",
          "COM7 356938035643802 FAILED at switching before productConfig.bin 7/7 [###################.]  98/100 12:05",
          "COM8 356938035643803 passed                                           [####################] 100/100 2:05",
          "COM9 356938035643804 FEHLGESCHLAGEN bei programmiere modem 5/7        [########............]  40/100 2:05"}},
        {"140: device paths whole", 140, true,
         {"/dev/ttyACM0 356938035643801 sending mass_storage.wrapped 6/7                 [###########.........]  57/100 1:23",
          "/dev/ttyACM1 356938035643802 FAILED at switching before productConfig.bin 7/7 [###################.]  98/100 12:05",
          "/dev/ttyACM2 356938035643803 passed                                           [####################] 100/100 2:05",
          "/dev/ttyACM3 356938035643804 FEHLGESCHLAGEN bei programmiere modem 5/7        [########............]  40/100 2:05"}},
        // The bar at its least, the words in fewer words.
        {"80", 80, false,
         {"COM5 356938035643801 sending mass_storage 6/7        [#####.....]  57/100 1:23",
          "COM7 356938035643802 FAILED at switching before      [#########.]  98/100 12:05",
          "COM8 356938035643803 passed                          [##########] 100/100 2:05",
          "COM9 356938035643804 FEHLGESCHLAGEN bei programmiere [####......]  40/100 2:05"}},
        {"80: the ports without their folder", 80, true,
         {"ttyACM0 356938035643801 sending mass_storage 6/7     [#####.....]  57/100 1:23",
          "ttyACM1 356938035643802 FAILED at switching before   [#########.]  98/100 12:05",
          "ttyACM2 356938035643803 passed                       [##########] 100/100 2:05",
          "ttyACM3 356938035643804 FEHLGESCHLAGEN               [####......]  40/100 2:05"}},
        // The IMEI's last digits; an end that lost its place does not end on "at".
        {"60", 60, false,
         {"COM5 643801 sending mass_storage [#####.....]  57/100 1:23",
          "COM7 643802 FAILED at switching  [#########.]  98/100 12:05",
          "COM8 643803 passed               [##########] 100/100 2:05",
          "COM9 643804 FEHLGESCHLAGEN       [####......]  40/100 2:05"}},
        {"60: device paths", 60, true,
         {"ttyACM0 643801 sending           [#####.....]  57/100 1:23",
          "ttyACM1 643802 FAILED            [#########.]  98/100 12:05",
          "ttyACM2 643803 passed            [##########] 100/100 2:05",
          "ttyACM3 643804 FEHLGESCHLAGEN    [####......]  40/100 2:05"}},
        // Then the bar and the IMEI go; the counter and the time stay.
        {"40", 40, false,
         {"COM5 sending           57/100 1:23",
          "COM7 FAILED            98/100 12:05",
          "COM8 passed           100/100 2:05",
          "COM9 FEHLGESCHLAGEN    40/100 2:05"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ModemRowParts> modems = FourModems(c.devicePaths);
        // All modems go in together because the column widths are shared: one long port or time
        // moves the fields of every row.
        const std::vector<std::string> rows = ModemRows(modems, c.columns);
        EXPECT_EQ(rows, c.expected);
        // Stops here on a wrong count, since the loop below indexes rows and modems with the same
        // k.
        ASSERT_EQ(rows.size(), modems.size());
        // The same layout whatever a row says and however far it got.
        std::vector<ModemRowParts> others = modems;
        // Port, IMEI and time stay as they were; only what changes during a run is replaced.
        for (ModemRowParts& other : others) {
            other.words = "setting up";
            other.progress = 0;
        }
        const std::vector<std::string> otherRows = ModemRows(others, c.columns);
        for (size_t k = 0; k < rows.size(); ++k) {
            SCOPED_TRACE(rows[k]);
            // One column less than the terminal has: a row may not reach the last one.
            EXPECT_LE(CodePoints(rows[k]), static_cast<size_t>(c.columns - 1));
            // The trailing space ties the match to the progress counter; an archive count such as
            // 6/7 cannot match.
            EXPECT_EQ(rows[k].find("/100 "), rows[0].find("/100 "));
            // Progress 0 is the shortest counter, so this holds only if the number is padded to
            // the width of 100.
            EXPECT_EQ(otherRows[k].find("/100 "), rows[0].find("/100 "));
            // Every word shown is one of the row's words (a file name may lose its ending).
            std::set<std::string> known;
            for (std::string word : Words(modems[k].words)) {
                // Both forms count as known: "modem.wrapped" also admits "modem", but a cut such
                // as "mod" would fail.
                known.insert(word);
                for (const char* ending : {".wrapped", ".bin"})
                    if (const size_t at = word.find(ending); at != std::string::npos) known.insert(word.substr(0, at));
            }
            for (const std::string& word : Words(rows[k])) {
                // Tells the other fields from the words by their shape: a bracket or slash marks
                // the bar, a counter or a device path, digits and colons the IMEI or time, and COM
                // or tty a port.
                const bool field = word.find_first_of("[/") != std::string::npos ||
                                   word.find_first_not_of("0123456789:") == std::string::npos ||
                                   word.rfind("COM", 0) == 0 || word.rfind("tty", 0) == 0;
                if (!field) {
                    EXPECT_TRUE(known.count(word)) << "a word that is not the row's: " << word;
                }
            }
        }
    }
}

// A port too long for the terminal's whole width still leaves a row that fits (cut at its end).
TEST(ModemRowsTest, APortLongerThanTheWidthStillFits) {
    // 77 characters with its folder and 59 without, so the bare name alone takes up all that a row
    // may use at 60 columns.
    const std::string port = "/dev/serial/by-id/usb-Fennwick_Data_Card_0123456789ABCDEF-if00-port0-and-more";
    const std::vector<std::string> rows = ModemRows({{port, "356938035643801", "passed", 100, "2:05"}}, 60);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(CodePoints(rows[0]), 59u) << rows[0];
    // The row has to begin with the device's name, so the folder is dropped before anything is
    // cut.
    EXPECT_EQ(rows[0].rfind("usb-Fennwick_Data_Card_", 0), 0u) << rows[0];
}

}  // namespace
}  // namespace fennwick::cli
