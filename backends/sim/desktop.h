// The simulated desktop: an in-process model of the parts of the operating system the helper
// relies on, deterministic in virtual time. Hosts and tests build one, launch the helper on it,
// drive it (device reports, native input, menu choices, time) and read what the system saw.
//
// State that outlives one helper process (devices on the bus, user defaults, the login item,
// permissions, files) lives in the desktop; what the helper process creates (taps, managers,
// timers, queued work, status items) is the process's and goes when the process ends.
#pragma once

#include <memory>
#include <vector>

namespace platform {
struct RunLoop;
struct Timer;
}  // namespace platform

namespace sim {

class Scheduler;
class EventSystem;
class HIDBus;
class NativeInput;
class AppModel;
class Services;

class Desktop {
  public:
    // The new desktop becomes the current one; at most one exists at a time.
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The desktop the platform functions act on.
    static Desktop& current();
    static bool exists();

    Scheduler& scheduler() { return *scheduler_; }
    EventSystem& events() { return *events_; }
    HIDBus& hid() { return *hid_; }
    NativeInput& native() { return *native_; }
    AppModel& apps() { return *apps_; }
    Services& services() { return *services_; }

    // Shorthands for the scheduler's clock and run loop.
    double now() const;
    void runUntilIdle();
    void advanceBy(double seconds);

    // The main run loop of the helper process, and the timers scheduled on it.
    platform::RunLoop& mainRunLoop() { return *mainRunLoop_; }
    void keepTimer(std::shared_ptr<platform::Timer> timer);
    void releaseTimer(const platform::Timer* timer);

    // The helper process ends: everything it created is released, as the system does when a
    // process exits. The helper's own process state is the host's to reset. A process started
    // afterwards is a fresh one.
    void endProcess();
    // The application terminated: the process exits. From now on nothing of it runs (no timer,
    // queued task, menu action, HID or tap callback) and what its code still asks for is
    // refused; the host still sees that it terminated until it calls `endProcess`.
    void terminateProcess();

  private:
    void releaseProcess();

    // The platform functions are free functions, as the system's are, so they find the one
    // desktop here: set by its making, cleared by its end.
    static inline Desktop* current_ = nullptr;

    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<Services> services_;
    std::unique_ptr<EventSystem> events_;
    std::unique_ptr<NativeInput> native_;
    std::unique_ptr<HIDBus> hid_;
    std::unique_ptr<AppModel> apps_;
    std::unique_ptr<platform::RunLoop> mainRunLoop_;
    std::vector<std::shared_ptr<platform::Timer>> timers_;
};

}  // namespace sim
