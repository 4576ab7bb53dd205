// The Win32 layer of fennwick.exe on the real form (dialog 101 from the program's resource script):
// texts reach the controls in UTF-16, calls from worker threads take effect in order before they
// return, the state pictures load, and a closed dispatcher never leaves a worker waiting.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/form/form_view.h"
#include "app/win32/frame_size.h"
#include "app/win32/ui_dispatcher.h"
#include "app/win32/wide_text.h"
#include "app/win32/win32_form_controls.h"
#include "resources/resource_ids.h"

namespace fennwick {
namespace {

// Handles the calling thread's messages until done() holds or boundMs have passed.
bool PumpUntil(const std::function<bool()>& done, DWORD boundMs = 10000) {
    // The unsigned difference of tick counts stays correct when GetTickCount wraps round to zero,
    // so comparing elapsed time works where comparing against an end time would not.
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > boundMs) return false;
        // With no handles this sleeps until a message arrives or 10 ms pass. The short timeout
        // matters because done() may turn true through another thread without any message being
        // queued here.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        // PeekMessageW also delivers messages sent by other threads before it looks at the queue.
        // That is how a worker's GetDlgItemTextW or SendDlgItemMessageW gets its answer while this
        // thread waits.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// Gives an empty string when the control is missing or has no text, and cuts longer text at 511
// characters. From a worker thread it sends a message to the form's thread and blocks until that
// thread handles messages.
std::wstring ControlText(HWND form, int id) {
    wchar_t buffer[512] = {};
    GetDlgItemTextW(form, id, buffer, 512);
    return buffer;
}

// Runs each test against a real dialog. The test thread creates the windows and is therefore their
// UI thread: a worker's call can only complete while this thread handles messages, which
// RunOnWorker takes care of.
class Win32FormTest : public testing::Test {
protected:
    void SetUp() override {
        // The progress bar's window class has to be registered before the dialog is created,
        // because a template naming an unknown class makes the creation fail.
        INITCOMMONCONTROLSEX init{sizeof(init), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&init);
        owner_ = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(owner_, nullptr);
        // The dispatcher's address travels as the creation parameter and reaches DialogProc with
        // WM_INITDIALOG, so the window can find its dispatcher without a global variable.
        form_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FENNWICK_FORM), owner_,
                                   DialogProc, reinterpret_cast<LPARAM>(&dispatcher_));
        ASSERT_NE(form_, nullptr) << "dialog 101 not created, error " << GetLastError();
        // Both objects are bound only after the two windows exist. If an assertion above fails,
        // this is skipped, but TearDown still runs, hence its checks for null handles.
        dispatcher_.SetTarget(form_);
        controls_.Attach(form_, owner_);
    }
    void TearDown() override {
        // Closing comes first, so that no worker is left waiting for a window that is about to
        // disappear. The form goes before its owner, since destroying an owner also destroys the
        // windows it owns and would leave form_ stale.
        dispatcher_.Close();
        if (form_) DestroyWindow(form_);
        if (owner_) DestroyWindow(owner_);
    }

    // Messages that come before WM_INITDIALOG get FALSE, the default handling, and never touch
    // DWLP_USER, which is still empty then. The stored pointer stays valid because the dispatcher
    // is a fixture member and the form is destroyed in TearDown.
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrW(window, DWLP_USER, lParam);
            return TRUE;
        }
        if (message == UiDispatcher::kRunMessage) {
            reinterpret_cast<UiDispatcher*>(GetWindowLongPtrW(window, DWLP_USER))->RunPending();
            return TRUE;
        }
        return FALSE;
    }

    // Runs work on a new thread while this (the UI) thread handles messages; false when it did not
    // finish within the bound.
    bool RunOnWorker(const std::function<void()>& work) {
        // The launch policy has to be explicit: a deferred task would start only on get(), and
        // wait_for would never report ready.
        auto done = std::async(std::launch::async, work);
        bool finished = PumpUntil([&] {
            return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        });
        // get() passes an exception thrown by the work on to the test instead of losing it.
        if (finished) done.get();
        return finished;
    }

    // Has to be declared before controls_, whose initialiser takes a reference to it; members are
    // constructed in declaration order.
    UiDispatcher dispatcher_;
    Win32FormControls controls_{GetModuleHandleW(nullptr), dispatcher_};
    HWND owner_ = nullptr;
    HWND form_ = nullptr;
};

TEST(WideTextTest, ConvertsBothWaysAndReplacesBadBytes) {
    // The literal is split after \xbc because a hex escape takes every hex digit that follows, and
    // the c of "cken" is one.
    const std::string german = "Bereit...Dr\xc3\xbc" "cken \xe2\x80\x93 Ger\xc3\xa4t";
    EXPECT_EQ(WideFromUtf8(german), L"Bereit...Dr\u00fccken \u2013 Ger\u00e4t");
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(german)), german);
    // The byte 0xFF cannot occur in UTF-8. It becomes one U+FFFD, and the letters on both sides
    // survive.
    EXPECT_EQ(WideFromUtf8("a\xff" "b"), L"a\ufffd" L"b");
    EXPECT_EQ(WideFromUtf8(""), L"");
    EXPECT_EQ(Utf8FromWide(L""), "");
}

// The program's manifest (linked into this test as into the program) declares DPI awareness, so
// that Windows lays the form out at the system DPI instead of stretching a 96-DPI bitmap of it.
// (Wine answers IsProcessDPIAware with TRUE with or without it, so the compiled resource is read.)
TEST(ManifestTest, DeclaresDpiAwareness) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(bytes, nullptr);
    const std::string manifest(bytes, SizeofResource(module, found));
    EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">"), std::string::npos);
}

TEST(FrameSizeTest, TheFormsFrameAtLeastTheLowerLimitScaledWithTheDpi) {
    struct Case {
        SIZE formFrame;
        int dpi;
        SIZE frame;
    };
    const Case cases[] = {
        {{775, 445}, 96, {780, 490}},    // the form at 96 DPI: the lower limit, as always
        {{992, 613}, 120, {992, 613}},   // larger than the old upper limit: taken whole
        {{900, 500}, 120, {975, 613}},   // the lower limit at 120 DPI is 975 x 613 (612.5 rounded)
        {{1211, 728}, 144, {1211, 735}},  // 735: the lower limit's height at 144 DPI
        {{1400, 900}, 144, {1400, 900}},  // beyond the scaled upper limit (1320 x 885): still whole
    };
    for (const Case& c : cases) {
        const SIZE frame = FrameSizeForForm(c.formFrame, c.dpi, c.dpi);
        EXPECT_EQ(frame.cx, c.frame.cx) << c.dpi << " " << c.formFrame.cx;
        EXPECT_EQ(frame.cy, c.frame.cy) << c.dpi << " " << c.formFrame.cy;
    }
    const FrameLimits at96 = FrameLimitsAt(96, 96);
    EXPECT_EQ(at96.min.cx, 780);
    EXPECT_EQ(at96.min.cy, 490);
    EXPECT_EQ(at96.max.cx, 880);
    EXPECT_EQ(at96.max.cy, 590);
    const FrameLimits at144 = FrameLimitsAt(144, 144);
    EXPECT_EQ(at144.min.cx, 1170);
    EXPECT_EQ(at144.max.cy, 885);
}

TEST_F(Win32FormTest, FormHasEveryControlWithItsTextAndVisibility) {
    struct Row {
        int id;
        const wchar_t* text;  // nullptr: not compared
        bool visible;
    };
    // Progress bar 1024 and picture 1196 have nullptr as text, so only their presence and
    // visibility are checked. An empty string, by contrast, demands that the control has no text.
    const Row rows[] = {
        {1199, L"Das BX470 Upgrade Tool ist mit Windows XP (SP2/SP3) und mit Windows Vista (SP1/SP2) und mit "
               L"WIN 7 SP1 kompatibel.", true},
        {1200, L"In Windows 7 f\u00fchren Sie das Programm nur als Administrator aus (Rechtsklick \u2013 Als "
               L"Administrator ausf\u00fchren)", true},
        {1201, L"Verwenden Sie keinen USB Hub, stecken Sie den USB Stick direkt an den PC an.", true},
        {1202, L"Das Update kann bis zu 10 Minuten dauern", true},
        {1203, L"So funktioniert das Update:", true},
        {1189, L"", true},
        {1193, L"", true},
        {1101, L"0/100", true},
        {1024, nullptr, true},
        {1191, L"UPDATE", true},
        {1008, L"Inizia", false},
        {1196, nullptr, false},
        {1190, L"", false},
        {5000, L"", false},
        {1000, L"ricerca", false},
        {103, L"In attesa", false},
        {1195, L"", false},
        {1194, L"Software version", false},
        {1198, L"Button1", false},
        {1192, L"", false},
    };
    for (const Row& row : rows) {
        HWND control = GetDlgItem(form_, row.id);
        ASSERT_NE(control, nullptr) << "control " << row.id;
        if (row.text) {
            EXPECT_EQ(ControlText(form_, row.id), row.text) << "control " << row.id;
        }
        // The control's own visibility (the test's parent window stays hidden).
        EXPECT_EQ((GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0, row.visible) << "control " << row.id;
    }
    // The third step, which has no id, with its inner quotation marks and umlaut.
    bool thirdStep = false;
    // Without an id GetDlgItem cannot single this label out, so all direct children are walked and
    // one exact match is enough.
    for (HWND child = GetWindow(form_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t text[256] = {};
        GetWindowTextW(child, text, 256);
        thirdStep |= std::wstring(text) ==
                     L"3.Wenn der \"Update\" button verf\u00fcgbar ist, klicken Sie darauf um zu starten.";
    }
    EXPECT_TRUE(thirdStep);
    // Port field and status line are read-only fields without a border; only the status line stops tabs.
    for (int id : {1189, 1193}) {
        LONG style = GetWindowLongW(GetDlgItem(form_, id), GWL_STYLE);
        EXPECT_TRUE(style & ES_READONLY) << id;
        EXPECT_FALSE(style & WS_BORDER) << id;
        EXPECT_EQ((style & WS_TABSTOP) != 0, id == 1193) << id;
    }
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(form_, 1024), GWL_STYLE) & PBS_SMOOTH);
}

TEST_F(Win32FormTest, WorkerCallsTakeEffectInOrderBeforeTheyReturn) {
    // Written by the worker and read here only after RunOnWorker has returned true; the finished
    // future orders the two accesses, so no lock is needed.
    std::vector<std::string> mismatches;
    ASSERT_TRUE(RunOnWorker([&] {
        for (int i = 0; i < 40; ++i) {
            std::string text = "Schritt " + std::to_string(i) + " \xc3\xbc";
            controls_.SetControlText(kIdStatusLine, text);
            // Read back from this thread at once (the window call is carried out by the UI thread).
            if (ControlText(form_, kIdStatusLine) != WideFromUtf8(text)) mismatches.push_back(text);
            controls_.SetProgressPosition(i);
            if (SendDlgItemMessageW(form_, kIdProgressBar, PBM_GETPOS, 0, 0) != i) {
                mismatches.push_back("position " + std::to_string(i));
            }
            controls_.EnableControl(kIdUpdateButton, i % 2 == 0);
            if ((IsWindowEnabled(GetDlgItem(form_, kIdUpdateButton)) != FALSE) != (i % 2 == 0)) {
                mismatches.push_back("enable " + std::to_string(i));
            }
        }
    }));
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " calls not in effect on return, first: "
                                    << mismatches.front();
    EXPECT_EQ(ControlText(form_, kIdStatusLine), L"Schritt 39 \u00fc");
}

TEST_F(Win32FormTest, ResetProgressRangeEmptiesTheBar) {
    // A non-zero position is set first, so the later zero proves the reset. These calls come from
    // the UI thread itself and take effect without any message handling.
    controls_.SetProgressPosition(57);
    EXPECT_EQ(SendDlgItemMessageW(form_, kIdProgressBar, PBM_GETPOS, 0, 0), 57);
    controls_.ResetProgressRange();
    PBRANGE range{};
    SendDlgItemMessageW(form_, kIdProgressBar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(SendDlgItemMessageW(form_, kIdProgressBar, PBM_GETPOS, 0, 0), 0);
}

TEST_F(Win32FormTest, StatePicturesLoadIntoThePictureControl) {
    HWND picture = GetDlgItem(form_, kIdStatePicture);
    for (int state = 0; state < kStatePictureCount; ++state) {
        ASSERT_TRUE(controls_.LoadStatePicture(0, state)) << state;
        // The picture control keeps the resource number of its current bitmap in its user data,
        // which shows which picture was loaded; the image handle alone would not.
        EXPECT_EQ(GetWindowLongPtrW(picture, GWLP_USERDATA), kStatePictureBitmap[state]) << state;
        auto bitmap = reinterpret_cast<HBITMAP>(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0));
        ASSERT_NE(bitmap, nullptr) << state;
        BITMAP info{};
        ASSERT_NE(GetObjectW(bitmap, sizeof(info), &info), 0);
        EXPECT_EQ(info.bmWidth, 92);
        EXPECT_EQ(info.bmHeight, 24);
    }
    // Out of range: refused, nothing changes. Another channel: loaded, control 1196 untouched.
    EXPECT_FALSE(controls_.LoadStatePicture(0, 5));
    EXPECT_FALSE(controls_.LoadStatePicture(0, -1));
    EXPECT_TRUE(controls_.LoadStatePicture(3, kStateReady));
    // The expected picture is the last one the loop loaded.
    EXPECT_EQ(GetWindowLongPtrW(picture, GWLP_USERDATA), kStatePictureBitmap[kStateSearching]);
    // From a worker as well.
    bool loaded = false;
    ASSERT_TRUE(RunOnWorker([&] { loaded = controls_.LoadStatePicture(0, kStatePass); }));
    EXPECT_TRUE(loaded);
    // Compared with a literal number, so that a changed table entry shows up here; the loop above
    // compares with the table itself.
    EXPECT_EQ(GetWindowLongPtrW(picture, GWLP_USERDATA), 214);
}

TEST_F(Win32FormTest, ClosingReleasesAWaitingWorkerWithoutRunningItsCall) {
    controls_.SetControlText(kIdStatusLine, "vorher");
    // The UI thread does not handle messages here, as while it waits for the workers at shutdown.
    auto call = std::async(std::launch::async, [&] { controls_.SetControlText(kIdStatusLine, "danach"); });
    MSG message;
    DWORD start = GetTickCount();
    // PM_NOREMOVE leaves the request in the queue. It is needed below, where the wake-up is
    // handled after Close and must not run the call.
    while (!PeekMessageW(&message, form_, UiDispatcher::kRunMessage, UiDispatcher::kRunMessage, PM_NOREMOVE)) {
        ASSERT_LT(GetTickCount() - start, 10000u) << "the worker's request never arrived";
        Sleep(1);
    }
    // A dispatcher that posted the request and returned at once would already be ready here.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the worker returned before its call was carried out";
    dispatcher_.Close();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the worker is still waiting after Close";
    // The condition never holds, so this handles messages for the full 50 ms and its false result
    // is expected.
    PumpUntil([] { return false; }, 50);  // the queued wake-up is handled and runs nothing
    EXPECT_EQ(ControlText(form_, kIdStatusLine), L"vorher");
    // Later calls from workers return at once without effect.
    ASSERT_TRUE(RunOnWorker([&] { controls_.SetControlText(kIdStatusLine, "sp\xc3\xa4ter"); }));
    EXPECT_EQ(ControlText(form_, kIdStatusLine), L"vorher");
}

TEST_F(Win32FormTest, DispatcherRefusesWorkWhenItsWindowIsGone) {
    DestroyWindow(form_);
    // Cleared so that TearDown does not destroy the window a second time. Neither SetTarget nor
    // Close tells the dispatcher that its window has gone.
    form_ = nullptr;
    bool ran = false;
    auto call = std::async(std::launch::async, [&] { return dispatcher_.Run([&] { ran = true; }); });
    // This thread handles no messages while it waits, so Run has to return by itself. Its false
    // result says that the work was not carried out.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(call.get());
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace fennwick
