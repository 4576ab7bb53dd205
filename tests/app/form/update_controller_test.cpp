// The update controller with scripted device services and a running detection loop: the archive
// check, the version gate, passed and failed runs, the pause of the loop during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/form/detection_loop.h"
#include "app/form/form_view.h"
#include "app/form/update_controller.h"
#include "tests/app/form/app_fakes.h"
#include "common/text.h"

namespace fennwick {
namespace {

using testing::AppFixture;

const std::string kFamilyVersion = "PLV_AT_BX470CAT14_V1.0.7";
const std::string kRefusedBox = std::string("box Attention ") + kVersionRefusedText;

TEST(VersionGateTest, FamilyTextAnywhereCaseSensitive) {
    struct Case {
        const char* version;
        bool allowed;
    };
    const Case cases[] = {{"PLV_AT_BX470CAT14", true},          {"PLV_AT_BX470CAT14_V1.0.7", true},
                          {"BD_PLV_AT_BX470CAT14_X", true},     {"V1_PLV_AT_BX470CAT14", true},
                          {"plv_at_bx470cat14", false},         {"", false},
                          {"PLV_AT_BX470CAT1", false},          {"PLV_AT_BX470 CAT14", false},
                          {"Kein Ger\xc3\xa4t", false},         {"NULL", false},
                          {"BD_PLV_AT_BX470CAT14_B01", true},   {"PLV_AT_BX470CAT1_V1", false},
                          {"plv_at_bx470cat14_v1.0.7", false}};
    for (const Case& c : cases) EXPECT_EQ(VersionAllowsUpdate(c.version), c.allowed) << c.version;
}

TEST(UpdatePassedTextTest, WholeSecondsSplitIntoMinutesAndSeconds) {
    struct Case {
        uint32_t ms;
        const char* text;
    };
    const Case cases[] = {
        {125'900, "Update erfolgreich !Es dauerte 2 Minuten und 5 Sekunden"},
        {59'999, "Update erfolgreich !Es dauerte 0 Minuten und 59 Sekunden"},
        {60'000, "Update erfolgreich !Es dauerte 1 Minuten und 0 Sekunden"},
        {0, "Update erfolgreich !Es dauerte 0 Minuten und 0 Sekunden"},
        {3'600'000, "Update erfolgreich !Es dauerte 60 Minuten und 0 Sekunden"}};
    for (const Case& c : cases) EXPECT_EQ(UpdatePassedText(c.ms), c.text) << c.ms;
}

TEST(FileListTest, SevenPathsInTheEngineOrder) {
    ChannelSettings settings{};
    CopyBounded(settings.modemPath, 256, "M");
    CopyBounded(settings.loaderPath, 256, "L");
    CopyBounded(settings.massStoragePath, 256, "S");
    CopyBounded(settings.secondaryBootPath, 256, "B");
    CopyBounded(settings.factoryTestsPath, 256, "F");
    CopyBounded(settings.nocdPath, 256, "N");
    CopyBounded(settings.productConfigPath, 260, "P");
    EXPECT_EQ(BuildFileList(settings), "N;L;B;F;M;S;P");
}

class UpdateControllerTest : public AppFixture {
protected:
    UpdateControllerTest() {
        clock.SetRealFraction(0.001);  // the detection loop runs at 1 ms of real time per second
        device.findPort = [](int) { return 12; };
        device.identity = [](int) { return 1; };
        device.identityVersions = {kFamilyVersion};
        device.queryVersions = {kFamilyVersion};
        CreateView();
    }
    // Start-up as the form does it, then wait for the ready display with "UPDATE" enabled.
    void StartUp() {
        ASSERT_TRUE(view->InitialUpdate());
        ASSERT_TRUE(log.WaitForCount("enable 1191 1", 1));
        ASSERT_TRUE(log.WaitFor([](const auto& e) {
            return std::find(e.begin(), e.end(), "text 1189 COM12") != e.end();
        }));
    }
    // Presses "UPDATE" with the probe query held, so that nothing but the update thread moves the
    // clock from the query on; then lets the update thread go and waits for its end.
    void PressUpdateAndRun() {
        device.holdQuery = true;
        view->OnUpdateCommand();
        device.ReleaseQuery();
        ASSERT_TRUE(log.WaitFor([](const auto& e) {
            return std::any_of(e.begin(), e.end(), [](const std::string& x) { return x.rfind("exit ", 0) == 0; });
        }));
        view->Updater().Join(0);
    }
    size_t IndexOf(const std::string& entry, size_t from = 0) const {
        const auto e = log.Entries();
        auto it = std::find(e.begin() + std::min(from, e.size()), e.end(), entry);
        return it == e.end() ? std::string::npos : static_cast<size_t>(it - e.begin());
    }
    size_t IndexWithPrefix(const std::string& prefix, size_t from = 0) const {
        const auto e = log.Entries();
        for (size_t i = from; i < e.size(); ++i)
            if (e[i].rfind(prefix, 0) == 0) return i;
        return std::string::npos;
    }
    // Entries of the detection loop's own calls between two indices.
    size_t LoopCallsBetween(size_t from, size_t to) const {
        const auto e = log.Entries();
        size_t n = 0;
        for (size_t i = from; i < std::min(to, e.size()); ++i)
            if (e[i].rfind("find", 0) == 0 || e[i].rfind("open", 0) == 0 ||
                e[i].rfind("identity", 0) == 0)
                ++n;
        return n;
    }
};

TEST_F(UpdateControllerTest, PassedRunShowsElapsedTimeCongratulatesRemovesAndExits) {
    device.clock = &clock;
    device.engineAdvanceMs = 123'900;  // plus the 2000 ms after the engine: 125.9 s
    StartUp();
    // Let the tick wrap during the run: the elapsed time is taken in unsigned 32-bit arithmetic.
    const uint64_t wrap = uint64_t{1} << 32;
    uint64_t delta = (clock.NowMs() / wrap + 1) * wrap - 30'000 - clock.NowMs();
    if (delta > wrap) delta -= wrap;
    clock.Advance(delta);
    const size_t press = log.Entries().size();
    PressUpdateAndRun();

    const std::string result = "Update erfolgreich !Es dauerte 2 Minuten und 5 Sekunden";
    const std::string folder = process.PayloadFolder();
    const std::string in = folder + static_cast<char>(std::filesystem::path::preferred_separator);
    const std::string expectedEngine = "engine COM12 " + in + "nocd.iso.wrapped;" + in + "loader.wrapped;" + in +
                                       "secondary_boot.wrapped;" + in + "factory_tests.wrapped;" + in +
                                       "modem.wrapped;" + in + "mass_storage.wrapped;" + in +
                                       "productConfig.bin paused=1";
    const size_t query = IndexWithPrefix("query 1", press);
    const size_t engine = IndexOf(expectedEngine, press);
    const size_t finish = IndexOf("text 1193 " + result, press);
    const size_t box = IndexOf("box Congratulation " + result, press);
    const size_t removed = IndexOf("remove", press);
    const size_t exited = IndexOf("exit 0", press);
    ASSERT_NE(query, std::string::npos);
    EXPECT_EQ(log.Entries()[query], "query 1 paused=1");
    ASSERT_NE(engine, std::string::npos) << "engine call not as expected";
    ASSERT_NE(finish, std::string::npos);
    ASSERT_NE(box, std::string::npos);
    EXPECT_LT(query, engine);
    EXPECT_LT(IndexOf("close-probe", query), engine);
    EXPECT_LT(IndexOf("text 1193 Download Version...", query), engine);
    EXPECT_LT(engine, finish);
    EXPECT_LT(finish, box);
    EXPECT_LT(box, removed);
    EXPECT_LT(removed, exited);
    EXPECT_EQ(LoopCallsBetween(query, finish), 0u);  // the loop stayed paused during the run
    EXPECT_EQ(log.Count(expectedEngine), 1u);
    EXPECT_LT(IndexOf("picture 0 2", engine), finish);  // Pass

    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(document.downloading[0].load(), 0);
    EXPECT_EQ(view->resultShown.load(), 1);
    EXPECT_EQ(controls.Text(kIdStatusLine), result);
    EXPECT_EQ(controls.Text(kIdProgressCounter), "0/100");
    EXPECT_EQ(controls.Position(), 0);
    EXPECT_EQ(controls.Enabled(kIdVersionButton), 1);
    EXPECT_EQ(controls.Picture(0), kStatePass);
    // The loop was resumed by the end of the run.
    EXPECT_TRUE(log.WaitFor([&](const auto& e) {
        for (size_t i = finish; i < e.size(); ++i)
            if (e[i].rfind("find", 0) == 0) return true;
        return false;
    }));
}

TEST_F(UpdateControllerTest, FailedRunShowsTheFailTextRemovesAndExitsWithoutABox) {
    device.engineResult = 5;
    // The modem stops answering once the run has begun, so that the resumed loop leaves the
    // button alone and only the controller's own enables are seen.
    std::atomic<bool> answering{true};
    device.identity = [&answering](int) { return answering.load() ? 1 : 0; };
    StartUp();
    answering = false;
    const size_t press = log.Entries().size();
    PressUpdateAndRun();

    const size_t finish = IndexOf(std::string("text 1193 ") + kDownloadFailedText, press);
    ASSERT_NE(finish, std::string::npos);
    EXPECT_LT(finish, IndexOf("picture 0 3", finish));
    EXPECT_LT(IndexOf("picture 0 3", finish), IndexOf("enable 1194 1", finish));
    EXPECT_LT(IndexOf("enable 1194 1", finish), IndexOf("remove", finish));
    EXPECT_LT(IndexOf("remove", finish), IndexOf("exit 0", finish));
    EXPECT_EQ(IndexWithPrefix("box ", press), std::string::npos);
    EXPECT_EQ(IndexOf("enable 1191 1", finish), std::string::npos);  // "UPDATE" stays disabled
    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(process.PayloadFolder()));
    EXPECT_EQ(view->resultShown.load(), 0);
    EXPECT_EQ(document.downloading[0].load(), 0);
}

struct GateCase {
    const char* name;
    std::vector<std::string> answers;  // software version left by each query
    bool goesAhead;
    int queries;
};

class UpdateGateTest : public UpdateControllerTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UpdateGateTest, VersionGate) {
    const GateCase& c = GetParam();
    device.queryVersions = c.answers;
    StartUp();
    const size_t press = log.Entries().size();
    const uint64_t sleptBefore = clock.SleptMs();
    PressUpdateAndRun();

    EXPECT_NE(IndexWithPrefix("query " + std::to_string(c.queries), press), std::string::npos);
    EXPECT_EQ(IndexWithPrefix("query " + std::to_string(c.queries + 1), press), std::string::npos);
    EXPECT_EQ(process.ExitCode(), 0);
    if (c.goesAhead) {
        EXPECT_NE(IndexWithPrefix("engine COM12 ", press), std::string::npos);
        EXPECT_EQ(log.Count(kRefusedBox), 0u);
    } else {
        EXPECT_EQ(IndexWithPrefix("engine ", press), std::string::npos);
        EXPECT_EQ(IndexOf("close-probe", press), std::string::npos);
        const size_t refused = IndexOf(kRefusedBox, press);
        ASSERT_NE(refused, std::string::npos);
        EXPECT_EQ(IndexOf("exit 0", press), refused + 1);
        EXPECT_EQ(IndexOf("remove", press), std::string::npos);  // the payload stays
        EXPECT_TRUE(std::filesystem::exists(process.PayloadFolder()));
        EXPECT_EQ(document.downloading[0].load(), 1);
    }
    if (c.queries == 2) {
        EXPECT_GE(clock.SleptMs() - sleptBefore, 100u + 2000 + 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UpdateGateTest,
    // Whole runs for the two outcomes and the second query; which texts pass the gate is the
    // table of VersionGateTest above (the family text at the start, middle, end, other case,
    // other family).
    ::testing::Values(GateCase{"allowed", {"PLV_AT_BX470CAT14_V1.0.7"}, true, 1},
                      GateCase{"refused", {"plv_at_bx470cat14_v1.0.7"}, false, 1},
                      GateCase{"empty_twice", {"", ""}, false, 2},
                      GateCase{"empty_then_valid", {"", "PLV_AT_BX470CAT14_V1.0.7"}, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateControllerTest, MissingOrShortModemArchiveRefusesAndTheToolStaysUsable) {
    StartUp();
    const std::filesystem::path archive = std::filesystem::path(process.PayloadFolder()) / "modem.wrapped";
    struct Case {
        const char* name;
        int bytes;  // -1: missing, -2: a folder in its place
    };
    const Case cases[] = {{"missing", -1}, {"empty", 0}, {"one byte", 1}, {"folder", -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(archive);
        if (c.bytes == -2) {
            std::filesystem::create_directory(archive);
        } else if (c.bytes >= 0) {
            std::ofstream(archive, std::ios::binary) << std::string(static_cast<size_t>(c.bytes), 'x');
        }
        const size_t press = log.Entries().size();
        view->OnUpdateCommand();
        EXPECT_FALSE(view->Updater().CheckModemArchive(0));
        EXPECT_NE(IndexOf("box Fennwick Please select the correct file!", press), std::string::npos);
        EXPECT_EQ(IndexOf("enable 1191 0", press), std::string::npos);
        EXPECT_EQ(document.downloading[0].load(), 0);
        EXPECT_FALSE(view->Updater().Running(0));
        EXPECT_NE(IndexOf("picture 0 1", press), std::string::npos);  // Running, then left as is
    }
    EXPECT_FALSE(view->Detection(0)->IsPaused());

    // With the archive back the same button starts the update.
    std::filesystem::remove_all(archive);
    std::ofstream(archive, std::ios::binary) << "xy";
    EXPECT_TRUE(view->Updater().CheckModemArchive(0));
    PressUpdateAndRun();
    EXPECT_NE(IndexWithPrefix("engine COM12 "), std::string::npos);
    EXPECT_EQ(process.ExitCode(), 0);
}

// A payload that failed its check against the carried manifest counts as missing, with every
// file in place: each press answers "Please select the correct file!" and nothing is started.
TEST_F(UpdateControllerTest, PayloadThatFailedItsCheckCountsAsMissing) {
    process.payloadIntact = false;
    StartUp();
    EXPECT_FALSE(view->PayloadIntact());
    EXPECT_TRUE(view->Updater().CheckModemArchive(0));  // modem.wrapped itself is there
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        const size_t from = log.Entries().size();
        view->OnUpdateCommand();
        EXPECT_NE(IndexOf("box Fennwick Please select the correct file!", from), std::string::npos);
        EXPECT_EQ(IndexOf("enable 1191 0", from), std::string::npos);
        EXPECT_EQ(document.downloading[0].load(), 0);
        EXPECT_FALSE(view->Updater().Running(0));
    }
    EXPECT_EQ(IndexWithPrefix("engine "), std::string::npos);
    EXPECT_EQ(IndexWithPrefix("exit "), std::string::npos);
    EXPECT_FALSE(view->Detection(0)->IsPaused());
}

TEST_F(UpdateControllerTest, SecondPressDuringARunStartsNothing) {
    StartUp();
    const size_t press = log.Entries().size();
    device.holdQuery = true;
    view->OnUpdateCommand();
    view->OnUpdateCommand();  // "UPDATE" again, or its hidden twin
    device.ReleaseQuery();
    ASSERT_TRUE(log.WaitForCount("exit 0", 1));
    view->Updater().Join(0);
    EXPECT_EQ(log.Count("enable 1194 0"), 1u);
    size_t engines = 0;
    for (const auto& e : log.Entries())
        if (e.rfind("engine ", 0) == 0) ++engines;
    EXPECT_EQ(engines, 1u);
    EXPECT_NE(IndexWithPrefix("query 1", press), std::string::npos);
    EXPECT_EQ(IndexWithPrefix("query 2", press), std::string::npos);
}

TEST_F(UpdateControllerTest, PortTextIsTheOneStoredLast) {
    device.findPort = [](int n) { return n < 3 ? 5 : 12; };
    StartUp();  // waits until the port field shows COM12
    PressUpdateAndRun();
    EXPECT_NE(IndexWithPrefix("engine COM12 "), std::string::npos);
    EXPECT_EQ(IndexWithPrefix("engine COM5 "), std::string::npos);
}

}  // namespace
}  // namespace fennwick
