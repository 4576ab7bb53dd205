// The application core with the real probe, port discovery, payload and download engine against
// the simulated modem: detection finds the modem, "UPDATE" runs the whole update, the modem holds
// every archive of the carried firmware set, and the program ends the way a passed run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/form/detection_loop.h"
#include "app/form/form_texts.h"
#include "app/form/form_view.h"
#include "app/form/update_controller.h"
#include "tests/app/form/app_fakes.h"
#include "common/clock.h"
#include "engine/block_transfer.h"
#include "engine/channel_context.h"
#include "engine/notifications.h"
#include "host/payload.h"
#include "tests/app/form/payload_root.h"
#include "tests/support/modem_sim_fixture.h"
#include "tests/support/quick_pause_clock.h"

namespace fennwick {
namespace {

using testing::EventLog;
using testing::RecordingControls;
using testing::ScratchFolder;

// The real host steps below a temporary payload root; the process end is only recorded.
class SandboxProcess : public SystemProcessControl {
public:
    explicit SandboxProcess(EventLog& log) : log_(log) {}
    void EndProcess(int exitCode) override {
        exitCode_ = exitCode;
        log_.Add("exit " + std::to_string(exitCode));
    }
    bool StopConnectionManager() override { return true; }
    bool RemovePayloadFolder() override {
        log_.Add("remove");
        return SystemProcessControl::RemovePayloadFolder();
    }
    int ExitCode() const { return exitCode_.load(); }

private:
    EventLog& log_;
    std::atomic<int> exitCode_{-1};
};

// Hands the engine's messages to the view at once (the texts are valid until the next post).
class DirectReceiver : public NotificationReceiver {
public:
    explicit DirectReceiver(FormView& view) : view_(view) {}
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        view_.OnEngineMessage(message, wParam, lParam);
    }

private:
    FormView& view_;
};

// The last entries of the log, for a failure message.
std::string LastEntries(const EventLog& log, size_t count = 30) {
    const auto entries = log.Entries();
    std::string text = "last entries of the run:";
    for (size_t i = entries.size() > count ? entries.size() - count : 0; i < entries.size(); ++i)
        text += "\n  " + entries[i];
    return text;
}

bool Ended(const std::vector<std::string>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const std::string& e) { return e.rfind("exit ", 0) == 0; });
}

std::vector<uint8_t> Concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> all(a);
    all.insert(all.end(), b.begin(), b.end());
    return all;
}


// The form runs one update per process: each test's update is the first on channel 0, which sends
// the modes' set-up commands.
void AsTheProcessFirstUpdate() {
    Channel(0).modeSetupDone[0] = 0;
    Channel(0).modeSetupDone[1] = 0;
}

// What the form showed from entry `from` up to the program's end, one line per entry, except that
// a run of the engine's progress posts (a bar position followed by its "N/100" counter) is one line
// "progress <first>..<last> x<posts>".
std::vector<std::string> Shown(const std::vector<std::string>& entries, size_t from) {
    const std::string position = "position ";
    const std::string counter = "text " + std::to_string(kIdProgressCounter) + " ";
    const auto paired = [&](size_t i) {
        return i + 1 < entries.size() && entries[i].rfind(position, 0) == 0 &&
               entries[i + 1] == counter + entries[i].substr(position.size()) + "/100";
    };
    std::vector<std::string> shown;
    for (size_t i = from; i < entries.size(); ++i) {
        if (!paired(i)) {
            shown.push_back(entries[i]);
            if (entries[i].rfind("exit ", 0) == 0) break;
            continue;
        }
        std::vector<std::string> values;
        for (; paired(i); i += 2) values.push_back(entries[i].substr(position.size()));
        --i;
        shown.push_back("progress " + values.front() + ".." + values.back() + " x" + std::to_string(values.size()));
    }
    return shown;
}

// The AT command lines the modem received from command `from` on.
std::vector<std::string> CommandsFrom(const SimulatedModem& modem, size_t from) {
    const std::vector<std::string> all = modem.Commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

std::string Listed(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

TEST(AppWithSimulatedModem, DetectsTheModemAndRunsAWholeUpdate) {
    ScratchFolder payloadRoot;
    testing::ScopedPayloadRoot scopedRoot(payloadRoot.Path());

    SimulatedModem modem;
    ASSERT_TRUE(modem.Start({"--reenum-delay-ms", "50", "--reenum-gap-ms", "150"}, 7)) << modem.LastError();
    modem.ExportEnvironment();

    // The sim is a real process: the tool's fixed pauses are short, its time limits real.
    testing::QuickPauseClock clock;
    ScopedClock scoped(clock);
    SetBlockIntervalLimit(0, testing::kBlockIntervalLimitUnderLoadMs);
    struct LimitBack {
        ~LimitBack() { SetBlockIntervalLimit(0, 0); }
    } limitBack;

    EventLog log;
    RecordingControls controls(log);
    SandboxProcess process(log);
    CFennwickDoc document;
    {
        FormView view(document, controls, process);
        DirectReceiver receiver(view);
        ASSERT_TRUE(view.InitialUpdate());
        SetViewWindow(&receiver);
        const std::string folder = process.PayloadFolder();
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "modem.wrapped"));

        // Ready: port shown, modem answered, version of the family.
        ASSERT_TRUE(log.WaitFor([](const auto& e) {
            return std::find(e.begin(), e.end(), "text 1189 COM7") != e.end() &&
                   std::find(e.begin(), e.end(), std::string("text 1193 ") + kReadyText) != e.end();
        }, std::chrono::seconds(60)));
        EXPECT_EQ(controls.Enabled(kIdUpdateButton), 1);
        EXPECT_EQ(document.SoftwareVersion(), "PLV_AT_BX470CAT14_V1.0.7");
        EXPECT_EQ(document.ImeiText(), "356938035643809");
        EXPECT_EQ(document.FirmwareText(0), "BD_PLVBX470A1V1.0.0B01");
        EXPECT_EQ(document.deviceStatus[0].load(), kDeviceAnswered);

        // From the press on, everything the form shows and the modem hears is the update's.
        view.Detection(0)->Stop();
        AsTheProcessFirstUpdate();
        const size_t press = log.Entries().size();
        const size_t heard = modem.Commands().size();
        view.OnUpdateCommand();
        // The program ends after the update, passed or not; a failed one shows its texts here.
        ASSERT_TRUE(log.WaitFor(Ended, std::chrono::seconds(240))) << LastEntries(log);
        std::vector<std::string> shown = Shown(log.Entries(), press);
        const std::vector<std::string> commands = CommandsFrom(modem, heard);
        ASSERT_EQ(log.Count("exit 0"), 1u) << LastEntries(log);
        SetViewWindow(nullptr);
        const auto entries = log.Entries();
        const auto at = [&](const std::string& entry) {
            auto it = std::find(entries.begin() + press, entries.end(), entry);
            return it == entries.end() ? std::string::npos : static_cast<size_t>(it - entries.begin());
        };
        size_t box = std::string::npos;
        std::string result;
        for (size_t i = press; i < entries.size(); ++i) {
            if (entries[i].rfind("box Congratulation Update erfolgreich !Es dauerte ", 0) == 0) {
                box = i;
                result = entries[i].substr(std::string("box Congratulation ").size());
            }
        }
        ASSERT_NE(box, std::string::npos) << "no success box; status: " << controls.Text(kIdStatusLine);
        // The elapsed time is the run's own; everything else is as pinned here.
        for (std::string& line : shown) {
            if (const size_t at = line.find(result); at != std::string::npos) line.replace(at, result.size(), "<result>");
        }
        const std::vector<std::string> expectedShown = {
            "picture 0 1", "enable 1194 0", "enable 1191 0", "picture 0 1", "reset", "text 1101 0/100",
            "reset", "text 1101 0/100", "text 1193 Download Version...", "progress 1..3 x3",
            "text 1193 Close autorun......", "progress 4..4 x1", "text 1193 Switch to Download Mode......",
            "progress 5..5 x1", "text 1193 start to download......", "text 1193 Downloading nocd.iso......",
            "progress 5..50 x3", "text 1193 Downloading loader......", "progress 60..60 x1",
            "text 1193 Downloading secondary_boot......", "progress 70..70 x1",
            "text 1193 Downloading factory_tests......", "progress 72..72 x1", "text 1193 Downloading modem......",
            "progress 73..73 x1", "text 1193 Downloading mass_storage......", "progress 90..90 x1",
            "text 1193 Downloading productConfig......", "progress 94..94 x1", "text 1193 Recover Setting......",
            "text 1193 Recover Setting success!", "progress 98..98 x1", "text 1193 Open autorun...",
            "progress 100..100 x1", "picture 0 2", "progress 100..100 x1", "text 1193 <result>", "position 0",
            "reset", "text 1101 0/100", "enable 1191 1", "enable 1194 1", "box Congratulation <result>", "remove",
            "exit 0"};
        EXPECT_EQ(shown, expectedShown) << Listed(shown);
        const std::vector<std::string> expectedCommands = {
            "AT+BIVN", "AT%DEBUG=99", "AT%NVCLEAN", "AT%MODE?", "AT+GMR", "AT%IFWR", "AT%ICOMPAT", "AT%MODE?",
            "AT%USBMODEM=0", "AT%USBMODEM?", "ATE0", "AT%MODE?", "AT%MODE=1", "AT%MODE?", "AT+GMR", "AT%IFWR",
            "AT%IFLIST", "AT%CHIPID", "ATE0", "AT%LOAD", "AT%PROG=2", "AT%LOAD", "AT%PROG=2", "AT%LOAD",
            "AT%PROG=2", "AT%LOAD", "AT%PROG=2", "AT%LOAD", "AT%PROG=2", "AT%LOAD", "AT%PROG=2", "AT%MODE=0",
            "AT%USBMODEM=1", "AT%USBMODEM?", "AT%MODE=1", "AT%LOAD", "AT%PROG=2", "AT%MODE?", "ATE1", "AT%MODE=0"};
        EXPECT_EQ(commands, expectedCommands) << Listed(commands);
        EXPECT_NE(at("text 1193 Download Version..."), std::string::npos);
        EXPECT_NE(at("text 1193 Downloading modem......"), std::string::npos);
        EXPECT_NE(at("text 1193 " + result), std::string::npos);
        EXPECT_NE(at("position 98"), std::string::npos);
        EXPECT_LT(box, at("remove"));
        EXPECT_LT(at("remove"), at("exit 0"));
        EXPECT_EQ(process.ExitCode(), 0);
        EXPECT_FALSE(std::filesystem::exists(folder));
        view.Updater().Join(0);
    }

    // Every carried archive arrived whole: header block and payload as in the file.
    const std::vector<uint32_t> ids = modem.StoredArchiveIds();
    EXPECT_EQ(ids.size(), static_cast<size_t>(kPayloadFileCount));
    for (uint32_t id : ids) {
        const auto header = modem.StoredHeader(id);
        const auto payload = modem.StoredPayload(id);
        ASSERT_TRUE(header && payload) << id;
        bool matched = false;
        for (const PayloadFile& row : PayloadFileTable) {
            const auto carried = PayloadResource(row.resourceId);
            if (std::vector<uint8_t>(carried.begin(), carried.end()) == Concat(*header, *payload)) matched = true;
        }
        EXPECT_TRUE(matched) << "archive " << id << " differs from every carried file";
    }
    modem.Stop();
}


// A refused and a failed update: what the form shows after the press, in order, up to the program's
// end, and the commands the modem hears meanwhile. The refusal asks the version once and sends
// nothing else; the failed run keeps the payload folder only when it was refused.
TEST(AppWithSimulatedModem, RefusedAndFailedUpdatesShowTheirTextsInOrderAndEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> modem;
        std::vector<std::string> shown;
        std::vector<std::string> heard;
        bool payloadKept;
    };
    const Case cases[] = {
        {"version refused",
         {"--software-version", "PLV_AT_BX470CAT15_V1.0.7"},
         {"picture 0 1", "enable 1194 0", "enable 1191 0", "picture 0 1", "reset", "text 1101 0/100",
          std::string("box Attention ") + kVersionRefusedText, "exit 0"},
         {"AT+BIVN"},
         true},
        {"load refused",
         {"--refuse-load", "--reenum-delay-ms", "50", "--reenum-gap-ms", "150"},
         {"picture 0 1", "enable 1194 0", "enable 1191 0", "picture 0 1", "reset", "text 1101 0/100",
          "reset", "text 1101 0/100", "text 1193 Download Version...", "progress 1..3 x3",
          "text 1193 Close autorun......", "progress 4..4 x1", "text 1193 Switch to Download Mode......",
          "progress 5..5 x1", "text 1193 start to download......", "text 1193 Downloading nocd.iso......",
          "text 1193 Recover Setting......", "text 1193 Recover Setting success!", "progress 98..98 x1",
          "text 1193 Open autorun...", std::string("text 1193 ") + kDownloadFailedText, "position 0", "reset",
          "text 1101 0/100", "picture 0 3", "enable 1194 1", "remove", "exit 0"},
         {"AT+BIVN", "AT%DEBUG=99", "AT%NVCLEAN", "AT%MODE?", "AT+GMR", "AT%IFWR", "AT%ICOMPAT", "AT%MODE?",
          "AT%USBMODEM=0", "AT%USBMODEM?", "ATE0", "AT%MODE?", "AT%MODE=1", "AT%MODE?", "AT+GMR", "AT%IFWR",
          "AT%IFLIST", "AT%CHIPID", "ATE0", "AT%LOAD", "AT%LOAD", "AT%LOAD", "AT%LOAD", "AT%LOAD", "AT%LOAD",
          "AT%MODE?", "ATE1", "AT%MODE=0"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder payloadRoot;
        testing::ScopedPayloadRoot scopedRoot(payloadRoot.Path());
        SimulatedModem modem;
        ASSERT_TRUE(modem.Start(c.modem, 7)) << modem.LastError();
        modem.ExportEnvironment();
        testing::QuickPauseClock clock;
        ScopedClock scoped(clock);
        SetBlockIntervalLimit(0, testing::kBlockIntervalLimitUnderLoadMs);
        struct LimitBack {
            ~LimitBack() { SetBlockIntervalLimit(0, 0); }
        } limitBack;

        EventLog log;
        RecordingControls controls(log);
        SandboxProcess process(log);
        CFennwickDoc document;
        std::vector<std::string> shown, heard;
        std::string folder;
        {
            FormView view(document, controls, process);
            DirectReceiver receiver(view);
            ASSERT_TRUE(view.InitialUpdate());
            SetViewWindow(&receiver);
            folder = process.PayloadFolder();
            ASSERT_TRUE(log.WaitFor([](const auto& e) {
                return std::find(e.begin(), e.end(), std::string("text 1193 ") + kReadyText) != e.end();
            }, std::chrono::seconds(60)));
            view.Detection(0)->Stop();
            AsTheProcessFirstUpdate();
            const size_t press = log.Entries().size();
            const size_t before = modem.Commands().size();
            view.OnUpdateCommand();
            const bool ended = log.WaitFor(Ended, std::chrono::seconds(240));
            SetViewWindow(nullptr);
            ASSERT_TRUE(ended) << LastEntries(log);
            view.Updater().Join(0);
            shown = Shown(log.Entries(), press);
            heard = CommandsFrom(modem, before);
        }
        EXPECT_EQ(shown, c.shown) << Listed(shown);
        EXPECT_EQ(heard, c.heard) << Listed(heard);
        EXPECT_EQ(std::filesystem::exists(folder), c.payloadKept);
        EXPECT_EQ(process.ExitCode(), 0);
        EXPECT_TRUE(modem.StoredArchiveIds().empty());
        modem.Stop();
    }
}

// The real check after extraction: a payload file that differs from the carried manifest (here
// changed on the disk between writing and checking) makes "UPDATE" answer as for a missing file,
// and the modem is sent nothing.
TEST(AppWithSimulatedModem, ExtractedFileThatFailsTheManifestCountsAsMissing) {
    ScratchFolder payloadRoot;
    testing::ScopedPayloadRoot scopedRoot(payloadRoot.Path());
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start({}, 7)) << modem.LastError();
    modem.ExportEnvironment();
    testing::QuickPauseClock clock;
    ScopedClock scoped(clock);

    // Flips one bit in the middle of loader.wrapped straight after it was written.
    class DamagingProcess : public SandboxProcess {
    public:
        using SandboxProcess::SandboxProcess;
        void ExtractPayload() override {
            SandboxProcess::ExtractPayload();
            const std::filesystem::path path = std::filesystem::path(PayloadFolder()) / "loader.wrapped";
            std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
            file.seekg(0, std::ios::end);
            const std::streamoff middle = file.tellg() / 2;
            file.seekg(middle);
            char byte = 0;
            file.get(byte);
            file.seekp(middle);
            file.put(static_cast<char>(byte ^ 0x08));
        }
    };

    EventLog log;
    RecordingControls controls(log);
    DamagingProcess process(log);
    CFennwickDoc document;
    {
        FormView view(document, controls, process);
        ASSERT_TRUE(view.InitialUpdate());
        EXPECT_FALSE(view.PayloadIntact());
        ASSERT_TRUE(log.WaitFor([](const auto& e) {
            return std::find(e.begin(), e.end(), std::string("text 1193 ") + kReadyText) != e.end();
        }, std::chrono::seconds(60)));
        view.OnUpdateCommand();
        EXPECT_EQ(log.Count("box Fennwick Please select the correct file!"), 1u);
        EXPECT_FALSE(view.Updater().Running(0));
        EXPECT_EQ(process.ExitCode(), -1);
    }
    const auto commands = modem.Commands();
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "AT%LOAD"), commands.end());
    EXPECT_TRUE(modem.StoredArchiveIds().empty());
    modem.Stop();
}

// The document's probe operations on the real probe port: a modem that answers nothing, and one
// that answers the liveness check but none of the identity queries.
TEST(DocumentWithSimulatedModem, IdentityOfSilentAndHalfSilentModems) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        int result;
        int status;
    };
    const Case cases[] = {
        {"silent", {"--silent", "AT", "--silent", "ATI"}, 0, kDeviceNoAnswer},
        {"no identity", {"--silent", "AT+BIVN", "--silent", "AT+GMR", "--silent", "AT+GSN"}, 1,
         kDeviceAnswered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedModem modem;
        ASSERT_TRUE(modem.Start(c.faults, 6)) << modem.LastError();
        modem.ExportEnvironment();
        VirtualClock clock(1'000'000, 0.1);
        ScopedClock scoped(clock);
        CFennwickDoc document;
        document.SetImeiText("earlier");
        ASSERT_EQ(document.OpenProbePort(0, 6, 115200), 1);
        EXPECT_EQ(document.ReadDeviceIdentity(0), c.result);
        EXPECT_EQ(document.deviceStatus[0].load(), c.status);
        EXPECT_EQ(document.ImeiText(), "earlier");
        if (c.result == 1) {
            EXPECT_EQ(document.SoftwareVersion(), "");  // cleared by the failed query
            EXPECT_EQ(document.FirmwareText(0), "");
        } else {
            EXPECT_EQ(document.SoftwareVersion(), "Kein Ger\xc3\xa4t");  // no query was sent
        }
        document.CloseProbePort(0);
        EXPECT_FALSE(document.Probe(0).port.IsOpen());
        modem.Stop();
    }
}

}  // namespace
}  // namespace fennwick
