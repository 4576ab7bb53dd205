/*
 * Passes work from other threads to the UI thread through a queue guarded by one mutex. Run adds a
 * request and sleeps until its own finished flag is set, either by RunPending after the work or by
 * Close without it.
 */
#include "app/win32/ui_dispatcher.h"

namespace fennwick {

UiDispatcher::UiDispatcher() : uiThread_(GetCurrentThreadId()) {}

UiDispatcher::~UiDispatcher() { Close(); }

void UiDispatcher::SetTarget(HWND window) {
    std::lock_guard lock(mutex_);
    target_ = window;
}

bool UiDispatcher::Run(const std::function<void()>& work) {
    if (OnUiThread()) {
        // Queueing here would make the UI thread wait for itself.
        if (IsClosed()) return false;
        work();
        return true;
    }
    auto request = std::make_shared<Request>();
    request->work = work;
    std::unique_lock lock(mutex_);
    if (closed_ || target_ == nullptr) return false;
    queue_.push_back(request);
    // The lock is held from push to wait, so on failure the last element is still this request.
    if (!PostMessageW(target_, kRunMessage, 0, 0)) {
        // The window is gone: nobody will run the queue.
        queue_.pop_back();
        return false;
    }
    finished_.wait(lock, [&] { return request->finished; });
    return request->ran;
}

void UiDispatcher::RunPending() {
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::lock_guard lock(mutex_);
            // An earlier wake-up may already have run this message's request, so an empty queue is
            // normal.
            if (queue_.empty() || closed_) return;
            request = queue_.front();
            queue_.pop_front();
        }
        // Run without the lock: the work may open a modal loop that dispatches further requests.
        request->work();
        {
            std::lock_guard lock(mutex_);
            request->ran = true;
            request->finished = true;
        }
        finished_.notify_all();
    }
}

void UiDispatcher::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& request : queue_) request->finished = true;
        queue_.clear();
    }
    finished_.notify_all();
}

bool UiDispatcher::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace fennwick
