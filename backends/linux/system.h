// The Linux backend: the platform layer on a real kernel. A host makes one System (it owns the
// run loop, the event stream with its uinput devices, the HID manager's view of hidraw, the
// grabbed event nodes, the system services and the application model), then calls the helper's
// entry point, which reaches it through the platform functions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/event_stream.h"
#include "linux/main_loop.h"
#include "platform/events.h"
#include "platform/hid.h"

namespace lnx {

class HidSystem;
class NativeInput;
class Services;
class AppModel;
class UinputDevice;
class TabletWriter;
class PointerWriter;

struct Config {
    // The program's name: its folders under the XDG ones, its autostart entry, its log ident.
    std::string appName = "pen-helper";
    // The main display; none: the first connected display the kernel's DRM knows, or
    // kFallbackDisplay.
    std::optional<platform::Rect> display;
    // The devices the permission checks are about (the matching the helper's HID manager
    // uses): reading their hidraw nodes is input monitoring, reading their event nodes the
    // right an active tap needs.
    std::vector<platform::Dictionary> permissionDevices;
    // The system log's lines also go to standard error, as the system log of a terminal
    // program does on the real platform.
    bool echoSystemLog = true;
    // Measure what each report costs (reportCosts).
    bool measureReports = false;
};

inline constexpr platform::Rect kFallbackDisplay{{0, 0}, 1920, 1080};

// The first connected display's preferred mode, from /sys/class/drm; none without one.
std::optional<platform::Rect> drmDisplay();

class System final : public Outputs {
  public:
    // What one report costs from its read() to the end of the frames its events went out in,
    // in nanoseconds, for every report read while Config::measureReports was set.
    const std::vector<Nanos>& reportCosts() const { return reportCosts_; }

    // The new system becomes the current one; at most one exists at a time.
    explicit System(Config config);
    ~System() override;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    static System& current();
    static bool exists();

    const Config& config() const { return config_; }
    Loop& loop() { return *loop_; }
    EventStream& events() { return *events_; }
    HidSystem& hid() { return *hid_; }
    NativeInput& native() { return *native_; }
    Services& services() { return *services_; }
    AppModel& apps() { return *apps_; }
    platform::RunLoop& mainRunLoop() { return *mainRunLoop_; }
    platform::Rect mainDisplay() const { return display_; }
    // The run loop keeps the timers scheduled on it alive, until the process ends.
    void keepTimer(std::shared_ptr<platform::Timer> timer) { timers_.push_back(std::move(timer)); }

    // The helper's uinput tablet and pointer, made at the start where /dev/uinput may be
    // written; made again when asked while they are missing.
    bool outputsReady();
    const std::string& outputFailure() const { return outputFailure_; }
    // Their device nodes, and those of the grabbed nodes' twins.
    std::vector<std::string> outputNodes() const;

    void send(const EventData& event) override;
    void flush() override;
    void burstOut() override;

    // The application terminated: the run loop stops, and nothing of the process runs after.
    void terminate();
    bool terminated() const { return terminated_; }
    // The process ends: what is still in the stream goes out, the devices are let go with
    // nothing held, the uinput devices go.
    void endProcess();

  private:
    void keepPenInRange();

    static inline System* current_ = nullptr;

    Config config_;
    platform::Rect display_;
    std::unique_ptr<Loop> loop_;
    std::unique_ptr<EventStream> events_;
    std::unique_ptr<NativeInput> native_;
    std::unique_ptr<HidSystem> hid_;
    std::unique_ptr<Services> services_;
    std::unique_ptr<AppModel> apps_;
    std::unique_ptr<platform::RunLoop> mainRunLoop_;
    std::vector<std::shared_ptr<platform::Timer>> timers_;
    std::unique_ptr<UinputDevice> tablet_;
    std::unique_ptr<UinputDevice> pointer_;
    std::unique_ptr<TabletWriter> tabletWriter_;
    std::unique_ptr<PointerWriter> pointerWriter_;
    std::string outputFailure_;
    uint64_t lastTarget_ = 0;
    Nanos lastTabletFrame_ = 0;
    bool stillThereScheduled_ = false;
    std::vector<Nanos> reportsInFlight_;  // read, their events not yet out
    std::vector<Nanos> reportCosts_;
    bool terminated_ = false;
    bool ended_ = false;
};

}  // namespace lnx
