#include "linux/main_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <utility>

namespace lnx {

namespace {

// Tags of the loop's own descriptors in the epoll set; watches count up from 1.
constexpr uint64_t kTimerTag = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kWakeTag = kTimerTag - 1;
constexpr int kEventsPerWait = 32;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

void drain(int fd) {
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
}

}  // namespace

Nanos uptimeNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Nanos>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

Nanos nanosFromSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    constexpr double kLongest = 9.0e18;
    double nanos = seconds * static_cast<double>(kNanosPerSecond);
    if (nanos >= kLongest) return static_cast<Nanos>(kLongest);
    return std::llround(nanos);
}

Loop::Loop() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || timer_ < 0 || wake_ < 0) fail("the run loop's descriptors");
    epoll_event timer{};
    timer.events = EPOLLIN;
    timer.data.u64 = kTimerTag;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &timer) != 0 ||
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wake) != 0)
        fail("epoll_ctl");
}

Loop::~Loop() {
    ::close(wake_);
    ::close(timer_);
    ::close(epoll_);
}

Loop::WatchID Loop::watch(int fd, ModeSet modes, std::function<void()> onReadable) {
    WatchID id = nextWatch_++;
    epoll_event event{};
    event.events = 0;  // armed below, for the modes the loop runs in
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
    watches_.emplace(id, Watch{fd, modes, std::move(onReadable)});
    armWatches();
    return id;
}

void Loop::setWatchModes(WatchID id, ModeSet modes) {
    auto found = watches_.find(id);
    if (found == watches_.end()) return;
    found->second.modes = modes;
    armWatches();
}

void Loop::unwatch(WatchID id) {
    auto found = watches_.find(id);
    if (found == watches_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.fd, nullptr);
    watches_.erase(found);
}

Loop::WorkID Loop::schedule(Nanos due, ModeSet modes, std::function<void()> work) {
    WorkID id = nextWork_++;
    work_.emplace(std::pair{due, id}, Work{due, modes, std::move(work)});
    dueOf_.emplace(id, due);
    return id;
}

void Loop::cancel(WorkID id) {
    auto found = dueOf_.find(id);
    if (found == dueOf_.end()) return;
    work_.erase({found->second, id});
    dueOf_.erase(found);
}

void Loop::post(Nanos due, std::function<void()> work) {
    {
        std::lock_guard<std::mutex> hold(postedLock_);
        posted_.emplace_back(due, std::move(work));
    }
    uint64_t one = 1;
    ssize_t written = ::write(wake_, &one, sizeof one);
    (void)written;  // a full counter still wakes the loop
}

void Loop::setMode(platform::RunLoopMode mode) {
    mode_ = mode;
    armWatches();
}

void Loop::run() {
    stopped_ = false;
    while (!stopped_) pass(std::numeric_limits<Nanos>::max());
}

void Loop::runFor(double seconds) {
    const Nanos until = uptimeNanos() + nanosFromSeconds(seconds);
    stopped_ = false;
    while (!stopped_ && uptimeNanos() < until) pass(until);
}

bool Loop::runUntil(const std::function<bool()>& done, double timeout) {
    const Nanos until = uptimeNanos() + nanosFromSeconds(timeout);
    stopped_ = false;
    while (!done()) {
        if (stopped_ || uptimeNanos() >= until) return false;
        pass(until, &done);
    }
    return true;
}

// The descriptors of watches whose modes the loop runs in are in the epoll set; the others
// stay out, so that a level-triggered descriptor nobody services does not spin the loop.
void Loop::armWatches() {
    for (auto& [id, watch] : watches_) {
        bool wanted = (watch.modes & running()) != 0;
        if (wanted == watch.armed) continue;
        epoll_event event{};
        event.events = wanted ? static_cast<uint32_t>(EPOLLIN) : 0U;
        event.data.u64 = id;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, watch.fd, &event);
        watch.armed = wanted;
    }
}

void Loop::takePosted() {
    std::vector<std::pair<Nanos, std::function<void()>>> taken;
    {
        std::lock_guard<std::mutex> hold(postedLock_);
        taken.swap(posted_);
    }
    for (auto& [due, work] : taken) schedule(due, kModesCommon, std::move(work));
}

// Everything due now that the mode allows, one piece at a time, earliest first: a piece added
// meanwhile that is due too runs in this pass, after the pieces before it.
bool Loop::runDueWork() {
    bool ran = false;
    while (!stopped_) {
        takePosted();
        Nanos now = uptimeNanos();
        auto next = work_.end();
        for (auto it = work_.begin(); it != work_.end() && it->first.first <= now; ++it) {
            if ((it->second.modes & running()) == 0) continue;
            next = it;
            break;
        }
        if (next == work_.end()) break;
        std::function<void()> run = std::move(next->second.run);
        dueOf_.erase(next->first.second);
        work_.erase(next);
        run();
        ran = true;
    }
    return ran;
}

// The timer is set for the earliest work the mode allows, or not at all.
void Loop::armTimer(Nanos until) {
    Nanos next = until;
    for (const auto& [key, work] : work_) {
        if ((work.modes & running()) == 0) continue;
        if (key.first < next) next = key.first;
        break;
    }
    itimerspec spec{};
    if (next != std::numeric_limits<Nanos>::max()) {
        // An absolute time of 0 would disarm the timer: anything already due is 1 ns.
        Nanos at = next > 0 ? next : 1;
        spec.it_value.tv_sec = static_cast<time_t>(at / kNanosPerSecond);
        spec.it_value.tv_nsec = static_cast<long>(at % kNanosPerSecond);
    }
    ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void Loop::pass(Nanos until, const std::function<bool()>* done) {
    runDueWork();
    if (stopped_ || (done != nullptr && (*done)())) return;
    takePosted();
    armTimer(until);
    std::array<epoll_event, kEventsPerWait> ready{};
    int count = ::epoll_wait(epoll_, ready.data(), kEventsPerWait, -1);
    if (count < 0) {
        if (errno == EINTR) return;
        fail("epoll_wait");
    }
    for (int i = 0; i < count && !stopped_; ++i) {
        uint64_t tag = ready[static_cast<std::size_t>(i)].data.u64;
        if (tag == kTimerTag) {
            drain(timer_);
            continue;
        }
        if (tag == kWakeTag) {
            drain(wake_);
            continue;
        }
        auto found = watches_.find(tag);
        // A callback before this one may have ended the watch, or the mode may have changed.
        if (found == watches_.end() || (found->second.modes & running()) == 0) continue;
        std::function<void()> onReadable = found->second.onReadable;
        onReadable();
    }
}

}  // namespace lnx
