#include "app/core/station.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/clock.h"

namespace fennwick {

bool PlaceBusy(PlaceState state) {
    switch (state) {
    case PlaceState::kIdentifying:
    case PlaceState::kWaiting:
    case PlaceState::kUpdating:
    case PlaceState::kComingBack: return true;
    default: return false;
    }
}

PlaceAction DecidePlaceChange(PlaceState state, bool counted, bool presentNow) {
    // A session's own modem leaves and comes back with each mode switch: whatever is seen at its
    // place meanwhile is that modem.
    if (PlaceBusy(state)) return PlaceAction::kSameModem;
    if (counted) return presentNow ? PlaceAction::kNone : PlaceAction::kGone;
    return presentNow ? PlaceAction::kStart : PlaceAction::kNone;
}

IdentityAction DecideIdentity(bool identified, bool currentInHistory, bool again) {
    if (!identified) return IdentityAction::kRefuse;
    if (currentInHistory && !again) return IdentityAction::kAlreadyCurrent;
    return IdentityAction::kUpdate;
}

PlaceState StateAfterReport(const SessionReport& report) {
    if (report.result == ResultClass::kPassed) return PlaceState::kPassed;
    if (report.result == ResultClass::kStopped && report.engineResult == -1) return PlaceState::kNotStarted;
    return PlaceState::kFailed;
}

double ModemsPerHour(int finished, uint64_t elapsedMs) {
    if (elapsedMs < 1000 || finished <= 0) return 0.0;
    return double(finished) * 3600000.0 / double(elapsedMs);
}

struct Station::Place {
    PlaceView view;
    bool counted = false;  // a modem was taken here and has not been seen gone since
};

// A session's events as changes of its place.
class Station::Worker : public SessionObserver {
public:
    Worker(Station& station, std::string name) : station_(station), name_(std::move(name)) {}
    void OnReady(const ReadyEvent& event) override {
        station_.Update(name_, [&](PlaceView& v) { v.identity = event.identity; });
    }
    void OnRefused(const RefusedEvent& event) override {
        station_.Update(name_, [&](PlaceView& v) {
            v.identity = event.identity;
            v.refusal = event;
        });
    }
    void OnStep(const SessionStep& step) override { station_.Stepped(name_, step, false); }
    void OnEngineStep(const SessionStep& step) override { station_.Stepped(name_, step, true); }
    void OnWaiting(const WaitingEvent& event) override {
        if (event.what != WaitFor::kModemComeBack) return;
        station_.Update(name_, [](PlaceView& v) { v.state = PlaceState::kComingBack; });
    }

private:
    Station& station_;
    std::string name_;
};

Station::Station(StationSetup setup, StationObserver& observer)
    : setup_(std::move(setup)), observer_(observer), run_(setup_.firstChannel, setup_.channelCount) {}

Station::~Station() {
    StopAll();
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return running_ == 0; });
        threads.swap(threads_);
        ended_.clear();
    }
    for (std::thread& thread : threads) thread.join();
    run_.Finish();
}

void Station::Notify(const Place& place) { observer_.OnPlace(place.view); }

template <class Change>
void Station::Update(const std::string& name, Change change) {
    std::lock_guard lock(mutex_);
    Place& place = *places_.at(name);
    change(place.view);
    Notify(place);
}

void Station::Stepped(const std::string& name, const SessionStep& step, bool typed) {
    std::lock_guard lock(mutex_);
    Place& place = *places_.at(name);
    if (typed) {
        observer_.OnEngineStep(name, step);
    } else {
        observer_.OnStep(name, step);
        if (step.progress >= 0) place.view.progress = step.progress;
        else place.view.step = step.name;
    }
    Notify(place);
}

void Station::Changed(const std::string& name, const std::string& port, bool present) {
    Reap();
    std::lock_guard lock(mutex_);
    auto it = places_.find(name);
    if (it == places_.end()) {
        if (!present) return;  // a place never seen with a modem: nothing to show
        it = places_.emplace(name, std::make_unique<Place>()).first;
        it->second->view.place = name;
        order_.push_back(name);
    }
    Place& place = *it->second;
    const PlaceAction action = DecidePlaceChange(place.view.state, place.counted, present);
    place.view.present = present;
    if (present) place.view.port = port;
    switch (action) {
    case PlaceAction::kGone:
        place.counted = false;
        place.view = PlaceView{name, "", PlaceState::kEmpty, false, {}, {}, 0, -1, 0, 0, {}, {}, place.view.sessions};
        break;
    case PlaceAction::kStart:
        if (!held_ && !stopping_) {
            StartLocked(place);
            return;  // StartLocked told the observer
        }
        break;
    case PlaceAction::kSameModem:
    case PlaceAction::kNone: break;
    }
    Notify(place);
}

void Station::StartLocked(Place& place) {
    place.counted = true;
    const std::string port = place.view.port;
    place.view = PlaceView{place.view.place, port, PlaceState::kIdentifying, true, {}, {}, 0, -1, 0, 0, {}, {},
                           place.view.sessions + 1};
    ++running_;
    ++started_;
    Notify(place);
    threads_.emplace_back([this, name = place.view.place] { Run(name); });
}

void Station::Run(const std::string& name) {
    Worker worker(*this, name);
    std::shared_ptr<ModemPorts> ports = setup_.portsAt ? setup_.portsAt(name) : nullptr;
    if (!ports) ports = std::make_shared<FunctionModemPorts>(nullptr);
    UpdateSession session(ports);
    const int number = ports->Find();
    const bool identified = session.Identify(number, worker);
    const ModemIdentity identity = session.Identity();
    const bool current = identified && setup_.currentInHistory && setup_.currentInHistory(identity.imei);
    const IdentityAction action = DecideIdentity(identified, current, setup_.again);

    auto end = [&](auto change) {
        std::lock_guard lock(mutex_);
        Place& place = *places_.at(name);
        change(place.view);
        place.view.endTick = CurrentClock().TickMs();
        // A modem that left while its session ran is not waited for: the next one there is new.
        if (!place.view.present) place.counted = false;
        switch (place.view.state) {
        case PlaceState::kPassed: ++counts_.passed; break;
        case PlaceState::kFailed: ++counts_.failed; break;
        case PlaceState::kRefused: ++counts_.refused; break;
        case PlaceState::kCurrent: ++counts_.current; break;
        default: break;
        }
        --running_;
        ended_.push_back(std::this_thread::get_id());
        Notify(place);
        changed_.notify_all();
    };
    if (action == IdentityAction::kRefuse) {
        end([](PlaceView& v) { v.state = PlaceState::kRefused; });
        return;
    }
    if (action == IdentityAction::kAlreadyCurrent) {
        end([](PlaceView& v) { v.state = PlaceState::kCurrent; });
        return;
    }

    // A held station starts no engine; a stopped one lets the session end without one.
    {
        std::unique_lock lock(mutex_);
        places_.at(name)->view.state = PlaceState::kWaiting;
        Notify(*places_.at(name));
        changed_.wait(lock, [this] { return !held_ || stopping_; });
    }
    const int channel = run_.Channels().Take();
    const int64_t startSeconds = static_cast<int64_t>(std::time(nullptr));
    Update(name, [&](PlaceView& v) {
        v.state = PlaceState::kUpdating;
        v.channel = channel;
        v.startTick = CurrentClock().TickMs();
    });
    // The modem of a session that waited for its channel may have re-enumerated meanwhile.
    SessionSettings settings = setup_.session;
    settings.channel = channel;
    settings.rejectionLog = "log" + std::to_string(channel) + ".txt";
    settings.trace = setup_.trace ? setup_.trace(name, channel) : nullptr;
    settings.stopRequested = [this] { return run_.Stopped(); };
    const int numberNow = ports->Find();
    const SessionReport report = session.Update(numberNow != 0 ? numberNow : number, settings, worker);
    const PlaceState after = StateAfterReport(report);
    if (after != PlaceState::kNotStarted && setup_.finished) {
        PlaceView view;
        {
            std::lock_guard lock(mutex_);
            view = places_.at(name)->view;
        }
        view.report = report;
        setup_.finished(view, report, startSeconds);
    }
    run_.Channels().Give(channel);
    end([&](PlaceView& v) {
        v.state = after;
        v.report = report;
        if (after == PlaceState::kPassed) v.progress = 100;
    });
}

void Station::Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void Station::Resume() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    held_ = false;
    changed_.notify_all();
    // The modems that arrived while the station was held.
    for (const std::string& name : order_) {
        Place& place = *places_.at(name);
        if (DecidePlaceChange(place.view.state, place.counted, place.view.present) == PlaceAction::kStart)
            StartLocked(place);
    }
}

void Station::StopAll() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        held_ = true;
        changed_.notify_all();
    }
    run_.StopAll();
}

bool Station::Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

StationCounts Station::Counts() const {
    std::lock_guard lock(mutex_);
    StationCounts counts = counts_;
    counts.running = running_;
    for (const auto& [name, place] : places_)
        if (place->view.state == PlaceState::kUpdating || place->view.state == PlaceState::kComingBack) ++counts.updating;
    return counts;
}

std::vector<PlaceView> Station::Places() const {
    std::lock_guard lock(mutex_);
    std::vector<PlaceView> views;
    for (const std::string& name : order_) views.push_back(places_.at(name)->view);
    return views;
}

bool Station::WaitIdle(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return running_ == 0; });
}

void Station::Reap() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(mutex_);
        for (const std::thread::id id : ended_) {
            auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
            if (it == threads_.end()) continue;
            done.push_back(std::move(*it));
            threads_.erase(it);
        }
        ended_.clear();
    }
    for (std::thread& thread : done) thread.join();
}

uint64_t Station::SessionsStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

}  // namespace fennwick
