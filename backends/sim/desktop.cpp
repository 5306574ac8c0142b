/*
 * Builds the parts of the simulated system, publishes itself as the one current desktop, and ends
 * the helper process in one of two ways. Both ways go through the application model first, then a
 * shared release of what the process created, and the scheduler last. Termination leaves the
 * application marked as terminated for the host to see, while a full end resets it for a fresh
 * process.
 */
#include "sim/desktop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/app_model.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/main_run_loop.h"
#include "sim/native_input.h"
#include "sim/scheduler.h"
#include "sim/services.h"

namespace sim {

Desktop::Desktop() {
    if (current_ != nullptr) {
        std::fputs("sim::Desktop: only one simulated desktop may exist at a time\n", stderr);
        std::abort();
    }
    current_ = this;
    // Each part takes references to parts made before it, so the order matters: the HID bus needs
    // the native input, which needs the event system.
    scheduler_ = std::make_unique<Scheduler>();
    services_ = std::make_unique<Services>(*scheduler_);
    events_ = std::make_unique<EventSystem>(*scheduler_, *services_);
    native_ = std::make_unique<NativeInput>(*scheduler_, *events_);
    hid_ = std::make_unique<HIDBus>(*scheduler_, *services_, *native_);
    apps_ = std::make_unique<AppModel>(*scheduler_, *services_);
    mainRunLoop_ = std::make_unique<platform::RunLoop>();
}

Desktop::~Desktop() {
    // Parts go in the reverse order of their making; the process's things first.
    endProcess();
    mainRunLoop_.reset();
    apps_.reset();
    hid_.reset();
    native_.reset();
    events_.reset();
    services_.reset();
    scheduler_.reset();
    // Cleared last, so that current() still finds this desktop while the parts are being
    // destroyed.
    current_ = nullptr;
}

Desktop& Desktop::current() {
    if (current_ == nullptr) {
        std::fputs("sim::Desktop: the platform was used with no simulated desktop\n", stderr);
        std::abort();
    }
    return *current_;
}

bool Desktop::exists() {
    return current_ != nullptr;
}

double Desktop::now() const {
    return scheduler_->now();
}
void Desktop::runUntilIdle() {
    scheduler_->runUntilIdle();
}
void Desktop::advanceBy(double seconds) {
    scheduler_->advanceBy(seconds);
}

// Shared ownership keeps a timer alive after the process drops it. It must not be null, as
// releaseProcess() writes through each one.
void Desktop::keepTimer(std::shared_ptr<platform::Timer> timer) {
    timers_.push_back(std::move(timer));
}

// Matches by address; a timer that is not kept here changes nothing.
void Desktop::releaseTimer(const platform::Timer* timer) {
    std::erase_if(timers_, [timer](const auto& t) { return t.get() == timer; });
}

void Desktop::endProcess() {
    apps_->endProcess();
    releaseProcess();
    scheduler_->endProcess();
}

// The host may call endProcess() afterwards; the timers and run-loop sources are already gone by
// then.
void Desktop::terminateProcess() {
    apps_->terminate();
    releaseProcess();
    scheduler_->exitProcess();
}

void Desktop::releaseProcess() {
    hid_->endProcess();
    native_->endProcess();
    events_->endProcess();
    services_->endProcess();
    // Marked invalid before being let go, because the process may still hold references to them.
    for (auto& timer : timers_) timer->valid = false;
    timers_.clear();
    // Sources the process still holds are on no run loop any more.
    for (auto& source : mainRunLoop_->sources) source->modes = 0;
    mainRunLoop_->sources.clear();
}

}  // namespace sim
