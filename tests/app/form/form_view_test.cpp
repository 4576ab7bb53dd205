// The form view's display routines, engine messages, close decision and initial update.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/form/form_texts.h"
#include "app/form/form_view.h"
#include "app/form/update_controller.h"
#include "tests/app/form/app_fakes.h"
#include "engine/notifications.h"

namespace fennwick {
namespace {

using testing::AppFixture;

class FormViewTest : public AppFixture {
protected:
    FormViewTest() { CreateView(); }
};

TEST_F(FormViewTest, SetProgressClampsAndResetsTheRangeAtZero) {
    struct Case {
        int given;
        int position;  // -1: the range was reset instead
        const char* counter;
    };
    const Case cases[] = {{57, 57, "57/100"}, {150, 100, "100/100"}, {100, 100, "100/100"},
                          {-5, -1, "0/100"},  {0, -1, "0/100"},      {1, 1, "1/100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const size_t resets = log.Count("reset");
        view->SetProgress(0, c.given);
        if (c.position < 0) {
            EXPECT_EQ(log.Count("reset"), resets + 1);
            EXPECT_EQ(controls.Position(), 0);
        } else {
            EXPECT_EQ(log.Count("reset"), resets);
            EXPECT_EQ(controls.Position(), c.position);
        }
        EXPECT_EQ(controls.Text(kIdProgressCounter), c.counter);
    }
    // Other channels have no controls.
    const size_t before = log.Entries().size();
    view->SetProgress(1, 40);
    EXPECT_EQ(log.Entries().size(), before);
}

TEST_F(FormViewTest, StatePictureOutsideRangeOrUnloadableShowsItsMessageOnly) {
    view->SetStatePicture(0, kStateReady);
    ASSERT_EQ(controls.Picture(0), kStateReady);
    for (int bad : {5, -1, 100}) {
        view->SetStatePicture(0, bad);
        EXPECT_EQ(log.Entries().back(), "box Fennwick unknow state!");
        EXPECT_EQ(controls.Picture(0), kStateReady);
    }
    const char* expected[] = {"Load Ready icon fail!", "Load Running icon fail!",
                              "Load Pass icon fail!", "Load Fail icon fail!", "Load Fail icon fail!"};
    for (int state = 0; state < kStatePictureCount; ++state) controls.FailPicture(state);
    for (int state = 0; state < kStatePictureCount; ++state) {
        view->SetStatePicture(0, state);
        EXPECT_EQ(log.Entries().back(), std::string("box Fennwick ") + expected[state]);
        EXPECT_EQ(controls.Picture(0), kStateReady);
    }
}

TEST_F(FormViewTest, DeviceStatusChoosesReadyOrSearchingFromTheVersionText) {
    struct Case {
        const char* version;
        bool ready;
    };
    const Case cases[] = {{"NULL", false},
                          {"", false},
                          {"Kein Ger\xc3\xa4t", false},
                          {"PLV_AT_BX470CAT14_V1.0.7", true},
                          {"null", true},  // exact comparisons only
                          {"OTHER_FAMILY_V2", true}};  // refused later, but ready here
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        document.SetSoftwareVersion(c.version);
        view->ShowDeviceStatus(0);
        EXPECT_EQ(controls.Text(kIdVersionStatic), c.version);
        EXPECT_EQ(controls.Text(kIdVersionField), c.version);
        EXPECT_EQ(view->VersionMember(), c.version);
        EXPECT_EQ(controls.Text(kIdStatusLine), c.ready ? kReadyText : "Suche...");
        EXPECT_EQ(controls.Picture(0), c.ready ? kStateReady : kStateSearching);
        EXPECT_EQ(controls.Enabled(kIdUpdateButton), -1);  // never touched by this routine
    }
}

TEST_F(FormViewTest, DeviceStatusLeavesTheDisplayAloneAfterAPassedRun) {
    controls.SetControlText(kIdStatusLine, "Update erfolgreich !Es dauerte 2 Minuten und 5 Sekunden");
    view->SetStatePicture(0, kStatePass);
    view->resultShown = 1;
    document.SetSoftwareVersion("NULL");
    view->ShowDeviceStatus(0);
    EXPECT_EQ(controls.Text(kIdVersionField), "NULL");
    EXPECT_EQ(controls.Text(kIdStatusLine), "Update erfolgreich !Es dauerte 2 Minuten und 5 Sekunden");
    EXPECT_EQ(controls.Picture(0), kStatePass);
}

TEST_F(FormViewTest, ShowPortAndShowStatus) {
    document.SetPortNumber(0, 12);
    view->ShowPort(0);
    EXPECT_EQ(controls.Text(kIdPortField), "COM12");
    document.SetPortNumber(0, 0);
    view->ShowPort(0);
    EXPECT_EQ(controls.Text(kIdPortField), "NULL");
    view->ShowStatus(0, "abc");
    EXPECT_EQ(controls.Text(kIdStatusLine), "abc");
    view->ShowStatus(3, "xyz");
    EXPECT_EQ(controls.Text(kIdStatusLine), "abc");
}

TEST_F(FormViewTest, EngineMessagesReachOnlyChannelZeroControls) {
    view->SetProgress(0, 10);
    EXPECT_EQ(view->OnEngineMessage(MSG_ENGINE_PROGRESS, 0, 57), 0);
    EXPECT_EQ(controls.Position(), 57);
    EXPECT_EQ(controls.Text(kIdProgressCounter), "10/100");  // only a text message changes it
    const char status[] = "Downloading loader......";
    view->OnEngineMessage(MSG_ENGINE_STATUS, 0, reinterpret_cast<intptr_t>(status));
    EXPECT_EQ(controls.Text(kIdStatusLine), status);
    const char counter[] = "57/100";
    view->OnEngineMessage(MSG_ENGINE_PROGRESS_TEXT, 0, reinterpret_cast<intptr_t>(counter));
    EXPECT_EQ(controls.Text(kIdProgressCounter), "57/100");

    const size_t before = log.Entries().size();
    const char other[] = "other channel";
    view->OnEngineMessage(MSG_ENGINE_PROGRESS, 1, 80);
    view->OnEngineMessage(MSG_ENGINE_STATUS, 2, reinterpret_cast<intptr_t>(other));
    view->OnEngineMessage(MSG_ENGINE_PROGRESS_TEXT, 1, reinterpret_cast<intptr_t>(other));
    view->OnEngineMessage(MSG_ENGINE_STATUS, 0, 0);  // no text: nothing to show
    view->OnEngineMessage(0x0400, 0, 1);
    EXPECT_EQ(log.Entries().size(), before);
}

// Once the update session shows the engine's steps, the engine's own messages (still queued for
// the window, or passed on by a front end's receiver) show nothing a second time; the session's
// progress shows the bar (within 0..100) and the counter of the value.
TEST_F(FormViewTest, AfterTheSessionBeganItsStepsAloneShowTheEngine) {
    view->ShowStepsFromSession();
    const size_t before = log.Entries().size();
    const char status[] = "Downloading loader......";
    const char counter[] = "57/100";
    view->OnEngineMessage(MSG_ENGINE_PROGRESS, 0, 57);
    view->OnEngineMessage(MSG_ENGINE_STATUS, 0, reinterpret_cast<intptr_t>(status));
    view->OnEngineMessage(MSG_ENGINE_PROGRESS_TEXT, 0, reinterpret_cast<intptr_t>(counter));
    EXPECT_EQ(log.Entries().size(), before);

    view->ShowEngineProgress(0, 57);
    view->ShowEngineProgress(0, 130);
    view->ShowEngineProgress(2, 40);
    const auto entries = log.Entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end()),
              (std::vector<std::string>{"position 57", "text 1101 57/100", "position 100", "text 1101 130/100"}));
}

TEST_F(FormViewTest, CloseWhileIdleClosesNormally) {
    EXPECT_TRUE(view->CanCloseWindow());
    EXPECT_EQ(log.Count("ask Downloading, are you sure exit ?"), 0u);
    view->OnDestroyWindow();
    EXPECT_EQ(log.Count("remove"), 1u);
}

TEST_F(FormViewTest, CloseWhileDownloadingAsksAndEndsOnlyOnYes) {
    std::filesystem::create_directories(process.PayloadFolder());
    document.downloading[0] = 1;
    controls.AnswerYes(false);
    EXPECT_FALSE(view->CanCloseWindow());
    EXPECT_EQ(log.Count("ask Downloading, are you sure exit ?"), 1u);
    EXPECT_EQ(process.ExitCode(), -1);
    EXPECT_EQ(document.downloading[0].load(), 1);

    controls.AnswerYes(true);
    EXPECT_FALSE(view->CanCloseWindow());
    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_EQ(log.Count("remove"), 0u);
    EXPECT_TRUE(std::filesystem::exists(process.PayloadFolder()));
}

TEST_F(FormViewTest, InitialUpdateFillsChannelZeroAndStartsDetection) {
    document.SetSoftwareVersion(kNoDeviceText);
    device.blockAtFind = {1};  // keep the loop inside its first search
    ASSERT_TRUE(view->InitialUpdate());
    ASSERT_TRUE(log.WaitForCount("find-blocked", 1));

    const std::string folder = process.PayloadFolder();
    const ChannelSettings& settings = document.Channel(0);
    EXPECT_EQ(std::string(settings.payloadFolder), folder);
    const std::string in = folder + static_cast<char>(std::filesystem::path::preferred_separator);
    EXPECT_EQ(std::string(settings.modemPath), in + "modem.wrapped");
    EXPECT_EQ(std::string(settings.nocdPath), in + "nocd.iso.wrapped");
    EXPECT_EQ(std::string(settings.productConfigPath), in + "productConfig.bin");
    EXPECT_EQ(BuildFileList(settings), in + "nocd.iso.wrapped;" + in + "loader.wrapped;" + in +
                                           "secondary_boot.wrapped;" + in + "factory_tests.wrapped;" + in +
                                           "modem.wrapped;" + in + "mass_storage.wrapped;" + in +
                                           "productConfig.bin");
    EXPECT_EQ(document.PortNumber(0), 0);
    EXPECT_EQ(document.VersionSlot5(), "NULL");
    EXPECT_EQ(document.FirmwareText(0), "NULL");
    EXPECT_EQ(controls.Text(kIdPayloadFolderField), folder);
    EXPECT_EQ(controls.Text(kIdPortField), "COM1");
    EXPECT_EQ(controls.Text(kIdStatusLine), "Suche...");
    EXPECT_EQ(controls.Text(kIdProgressCounter), "0/100");
    EXPECT_EQ(controls.Enabled(kIdUpdateButton), 0);
    EXPECT_EQ(controls.Enabled(kIdVersionButton), 1);

    // The order of the host steps and of the port field's texts.
    std::vector<std::string> steps;
    for (const auto& entry : log.Entries()) {
        if (entry == "stop-cm" || entry == "prepare" || entry == "extract" || entry == "check" ||
            entry.rfind("text 1189", 0) == 0)
            steps.push_back(entry);
    }
    const std::vector<std::string> expected = {"stop-cm", "prepare", "extract", "check", "text 1189 NULL",
                                               "text 1189 ", "text 1189 COM1"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(log.Count("open 0"), 1u);  // the loop's first open, on the port number 0 just set
}

TEST_F(FormViewTest, PayloadFolderFailureEndsTheProgram) {
    process.prepareSucceeds = false;
    EXPECT_FALSE(view->InitialUpdate());
    EXPECT_EQ(log.Count("box Fennwick source file path error!"), 1u);
    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_EQ(log.Count("extract"), 0u);
    EXPECT_EQ(view->Detection(0), nullptr);
}

TEST(PortTextTest, NumbersAndNone) {
    EXPECT_EQ(PortText(0), "NULL");
    EXPECT_EQ(PortText(1), "COM1");
    EXPECT_EQ(PortText(12), "COM12");
    EXPECT_EQ(PortText(256), "COM256");
}

}  // namespace
}  // namespace fennwick
