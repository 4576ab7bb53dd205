// The form's power hold on the real update controller (scripted device, recording process and
// controls; the system's power calls recorded): a request is taken on the UI thread when "UPDATE"
// starts an update and given back on the UI thread at every end of it, before the process ends:
// passed, failed, refused version, closed with Yes, and while the Congratulation box still waits
// (no channel downloads any more). A press that starts nothing takes none. And the real calls
// under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/form/form_view.h"
#include "app/form/update_controller.h"
#include "app/win32/ui_dispatcher.h"
#include "app/win32/update_power_hold.h"
#include "tests/app/form/app_fakes.h"

namespace fennwick {
namespace {

using testing::AppFixture;
using testing::RecordingControls;

const std::string kFamilyVersion = "PLV_AT_BX470CAT14_V1.0.7";

// The system's power calls, recorded with whether they came from the UI thread.
class RecordingPowerCalls {
public:
    explicit RecordingPowerCalls(DWORD uiThread) : uiThread_(uiThread) {}

    PowerCalls Table() {
        return PowerCalls{
            [this](uint32_t flags) -> uint32_t {
                Add("state " + std::to_string(flags == (kExecutionContinuous | kExecutionSystemRequired) ? 1 : 0));
                return kExecutionContinuous;
            },
            [this](void* window, const std::string& reason) {
                Add(std::string("block ") + (window == expectedWindow ? "main" : "other") + " " + reason);
                return true;
            },
            [this](void* window) {
                Add(std::string("unblock ") + (window == expectedWindow ? "main" : "other"));
                return true;
            },
        };
    }
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool AllOnUiThread() const { return offThread_.load() == 0; }

    void* expectedWindow = nullptr;

private:
    void Add(std::string call) {
        if (GetCurrentThreadId() != uiThread_) ++offThread_;
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    DWORD uiThread_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::atomic<int> offThread_{0};
};

// Controls whose Congratulation box waits until the test lets it go.
class WaitingBoxControls final : public RecordingControls {
public:
    using RecordingControls::RecordingControls;
    void ShowMessage(MessageKind kind, std::string_view text) override {
        RecordingControls::ShowMessage(kind, text);
        if (kind != MessageKind::kCongratulation) return;
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !holdBox_; });
    }
    void HoldBox() { holdBox_ = true; }
    void ReleaseBox() {
        {
            std::lock_guard lock(mutex_);
            holdBox_ = false;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool holdBox_ = false;
};

const std::vector<std::string> kTakenAndGivenBack = {
    "state 1", std::string("block main ") + kUpdatePowerReason, "unblock main", "state 0"};
const std::vector<std::string> kTaken = {"state 1", std::string("block main ") + kUpdatePowerReason};

class PowerHoldTest : public AppFixture {
protected:
    PowerHoldTest() {
        clock.SetRealFraction(0.001);
        device.findPort = [](int) { return 12; };
        device.identity = [](int) { return 1; };
        device.identityVersions = {kFamilyVersion};
        device.queryVersions = {kFamilyVersion};
    }
    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"FennwickPowerHoldTest";
        RegisterClassW(&windowClass);  // a second registration fails harmlessly
        window_ = CreateWindowExW(0, L"FennwickPowerHoldTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        dispatcher_.SetTarget(window_);
        power_.expectedWindow = window_;
        table_ = power_.Table();
        hold_ = std::make_unique<UpdatePowerHold>(window_, window_, [this] {
            return std::any_of(document.downloading.begin(), document.downloading.end(),
                               [](const std::atomic<int>& flag) { return flag.load() == 1; });
        }, table_);
        // As the form's view does it: the process end gives the request back on the UI thread.
        ending_ = std::make_unique<EndNotifyingProcessControl>(process, [this] {
            dispatcher_.Run([this] { hold_->Release(); });
        });
        view = std::make_unique<FormView>(document, waitingControls_, *ending_, device.Services());
        device.loopPaused = [this] {
            DetectionLoop* loop = view ? view->Detection(0) : nullptr;
            return loop != nullptr && loop->IsPaused();
        };
        ASSERT_TRUE(view->InitialUpdate());
        ASSERT_TRUE(log.WaitForCount("enable 1191 1", 1));
    }
    void TearDown() override {
        waitingControls_.ReleaseBox();
        // The view goes while this thread still answers the dispatcher, so no worker is left waiting.
        device.Release();
        dispatcher_.Close();
        view.reset();
        hold_.reset();
        if (window_) DestroyWindow(window_);
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* test = reinterpret_cast<PowerHoldTest*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (test != nullptr && message == UiDispatcher::kRunMessage) {
            test->dispatcher_.RunPending();
            return 0;
        }
        if (test != nullptr && message == WM_TIMER && test->hold_ && test->hold_->OnTimer(wParam)) return 0;
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // The press of "UPDATE" as the form's view handles it, on this (the UI) thread. The update's
    // first version query waits until PumpUntil (or the test's end) lets it go on, so that an
    // update of the fast clock cannot end before the test has looked at the request it took.
    void PressUpdate() {
        device.HoldQuery();
        view->OnUpdateCommand();
        hold_->Check();
    }
    // Lets the update go on, then handles this thread's messages until done() holds; false after
    // 20 s of real time.
    bool PumpUntil(const std::function<bool()>& done) {
        device.ReleaseQuery();
        const DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > 20000) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        }
        return true;
    }
    bool Exited() const { return process.ExitCode() >= 0; }

    HWND window_ = nullptr;
    UiDispatcher dispatcher_;
    WaitingBoxControls waitingControls_{log};
    RecordingPowerCalls power_{GetCurrentThreadId()};
    PowerCalls table_;
    std::unique_ptr<UpdatePowerHold> hold_;
    std::unique_ptr<EndNotifyingProcessControl> ending_;
};

TEST_F(PowerHoldTest, APassedUpdateGivesTheRequestBackBeforeTheProcessEnds) {
    PressUpdate();
    EXPECT_TRUE(hold_->Held());
    EXPECT_EQ(power_.Calls(), kTaken);
    ASSERT_TRUE(PumpUntil([this] { return Exited(); }));
    EXPECT_FALSE(hold_->Held());
    EXPECT_EQ(power_.Calls(), kTakenAndGivenBack);
    EXPECT_TRUE(power_.AllOnUiThread());
    view->Updater().Join(0);
}

TEST_F(PowerHoldTest, AFailedUpdateGivesTheRequestBack) {
    device.engineResult = 5;
    PressUpdate();
    EXPECT_EQ(power_.Calls(), kTaken);
    ASSERT_TRUE(PumpUntil([this] { return Exited(); }));
    EXPECT_FALSE(hold_->Held());
    EXPECT_EQ(power_.Calls(), kTakenAndGivenBack);
    EXPECT_TRUE(power_.AllOnUiThread());
    EXPECT_EQ(log.Count(std::string("text 1193 ") + kDownloadFailedText), 1u);
    view->Updater().Join(0);
}

TEST_F(PowerHoldTest, ARefusedVersionGivesTheRequestBack) {
    device.queryVersions = {"PLV_AT_BX470CAT12_V1.0.7"};
    PressUpdate();
    EXPECT_EQ(power_.Calls(), kTaken);
    ASSERT_TRUE(PumpUntil([this] { return Exited(); }));
    EXPECT_FALSE(hold_->Held());
    EXPECT_EQ(power_.Calls(), kTakenAndGivenBack);
    EXPECT_TRUE(power_.AllOnUiThread());
    EXPECT_EQ(log.Count(std::string("box Attention ") + kVersionRefusedText), 1u);
    view->Updater().Join(0);
}

TEST_F(PowerHoldTest, ClosingWithYesDuringAnUpdateGivesTheRequestBack) {
    device.holdQuery = true;  // the update thread waits in its version query
    PressUpdate();
    EXPECT_EQ(power_.Calls(), kTaken);
    waitingControls_.AnswerYes(true);
    EXPECT_FALSE(view->CanCloseWindow());  // Yes: the process ends
    EXPECT_TRUE(Exited());
    EXPECT_FALSE(hold_->Held());
    EXPECT_EQ(power_.Calls(), kTakenAndGivenBack);
    EXPECT_TRUE(power_.AllOnUiThread());
    device.ReleaseQuery();
}

TEST_F(PowerHoldTest, APassedUpdateGivesTheRequestBackWhileTheCongratulationBoxWaits) {
    waitingControls_.HoldBox();
    PressUpdate();
    EXPECT_EQ(power_.Calls(), kTaken);
    ASSERT_TRUE(PumpUntil([this] { return !hold_->Held(); }));
    // Given back on the hold's own look (no channel downloads), not by the process end.
    EXPECT_FALSE(Exited());
    EXPECT_EQ(document.downloading[0].load(), 0);
    EXPECT_EQ(power_.Calls(), kTakenAndGivenBack);
    waitingControls_.ReleaseBox();
    ASSERT_TRUE(PumpUntil([this] { return Exited(); }));
    EXPECT_EQ(power_.Calls(), kTakenAndGivenBack) << "taken or given back twice";
    EXPECT_TRUE(power_.AllOnUiThread());
    view->Updater().Join(0);
}

TEST_F(PowerHoldTest, APressThatStartsNoUpdateTakesNoRequest) {
    std::filesystem::remove(std::filesystem::path(process.PayloadFolder()) / "modem.wrapped");
    PressUpdate();
    EXPECT_FALSE(hold_->Held());
    EXPECT_TRUE(power_.Calls().empty());
    EXPECT_EQ(log.Count(std::string("box Fennwick ") + kSelectFileText), 1u);
}

TEST_F(PowerHoldTest, TheHoldsEndGivesTheRequestBack) {
    device.holdQuery = true;
    PressUpdate();
    EXPECT_EQ(power_.Calls(), kTaken);
    hold_.reset();  // the form's window is destroyed
    EXPECT_EQ(power_.Calls(), kTakenAndGivenBack);
    device.ReleaseQuery();
}

}  // namespace
}  // namespace fennwick

namespace fennwick {
namespace {

// The real calls, as far as Wine has them, for a window of this thread: the execution state is
// taken (and given back). Wine 8 answers ShutdownBlockReasonCreate with ERROR_CALL_NOT_IMPLEMENTED;
// Windows takes it.
TEST(SystemPowerCallsTest, ARequestForAWindowOfThisThread) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    {
        SetLastError(0);
        PowerRequest request(window, kUpdatePowerReason);
        const DWORD error = GetLastError();
        EXPECT_TRUE(request.KeepsAwake());
        if (!request.BlocksSessionEnd()) EXPECT_EQ(error, static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    }
    DestroyWindow(window);
}

}  // namespace
}  // namespace fennwick
