// Runs work on the UI thread for worker threads and waits until it is done, so that a worker's
// calls on the form take effect in the order made and before they return.
//
// A worker's request is queued and the UI thread is woken with a posted message to the target
// window; the UI thread runs the queue when it handles that message (also inside modal loops such
// as message boxes, which dispatch posted messages too). Once Close() has been called nothing more
// is run: waiting workers are released at once and later requests return without running. So a
// worker never blocks for ever on a UI thread that has stopped pumping messages (for example while
// it waits for the workers at shutdown).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace fennwick {

class UiDispatcher {
public:
    // The private message posted to the target window to make the UI thread run the queue.
    static constexpr UINT kRunMessage = WM_APP + 0x21;

    // Must be constructed on the UI thread.
    UiDispatcher();
    ~UiDispatcher();
    UiDispatcher(const UiDispatcher&) = delete;
    UiDispatcher& operator=(const UiDispatcher&) = delete;

    // The window whose procedure calls RunPending() on kRunMessage. UI thread.
    void SetTarget(HWND window);

    // On the UI thread: runs work at once. On another thread: queues it, wakes the UI thread and
    // waits until it has run. Returns true when work ran, false when the dispatcher was closed (or
    // the UI thread could not be woken) and work was dropped.
    bool Run(const std::function<void()>& work);

    // UI thread, on kRunMessage: runs every queued request in order.
    void RunPending();

    // Stops running work: requests still queued are dropped and their callers released. Any thread.
    void Close();
    bool IsClosed() const;
    bool OnUiThread() const { return GetCurrentThreadId() == uiThread_; }

private:
    struct Request {
        std::function<void()> work;
        bool finished = false;
        bool ran = false;
    };

    DWORD uiThread_;
    HWND target_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<Request>> queue_;
    bool closed_ = false;
};

}  // namespace fennwick
