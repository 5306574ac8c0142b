// What the benchmarks stand on: the whole helper launched through its entry point on a simulated
// desktop with a temporary home, the drawing device (product 62998) plugged in and taken up, the
// system's own input handling on. Time is virtual; the benchmarks step it as the device would.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "app/main.h"
#include "core/process.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/quillon_device.h"
#include "sim/services.h"
#include "toolkit/temporary_home.h"

namespace bench {

// The benchmarks send at the device's full rate.
inline constexpr double kReportInterval = sim::kQuillonShortestReportInterval;
inline constexpr uint8_t kHover = sim::kQuillonPenHover;
inline constexpr uint8_t kTip = sim::kQuillonPenTip;
inline constexpr int64_t kPressureMax = 8191;
// Queued work and received events are emptied outside the timed part this often.
inline constexpr int64_t kDrainEvery = 256;

// A pen report with a little tilt (10 and -10 as the device sends them).
inline std::vector<uint8_t> penReport(uint8_t switches, uint16_t x, uint16_t y, uint16_t pressure) {
    return sim::quillonPenReport(sim::kQuillonPenReportID, switches, x, y, pressure, 10, -10);
}

class LaunchedHelper {
  public:
    LaunchedHelper() {
        desktop_ = std::make_unique<sim::Desktop>();
        desktop_->services().setHomeDirectory(home_.path());
        int64_t product = sim::kQuillonProductWithMouse;
        device_ = desktop_->hid().attach({sim::kQuillonVendorID, product, "USB", "Quillon",
                                          sim::quillonDescriptor(product, kPressureMax)});
        process_ = std::make_unique<helper::Process>();
        helper::helperMain(*process_, 0, nullptr);
        desktop_->runUntilIdle();
    }
    LaunchedHelper(const LaunchedHelper&) = delete;
    LaunchedHelper& operator=(const LaunchedHelper&) = delete;

    bool ready() const { return helper::hasActiveDevice(process_->connection.device); }
    sim::Desktop& desk() { return *desktop_; }
    helper::Process& process() { return *process_; }
    sim::DeviceID device() const { return device_; }
    const std::filesystem::path& home() const { return home_.path(); }

    // One report as the device sends it, and everything it sets off until the next one is due.
    void sendAndStep(std::vector<uint8_t> bytes) {
        desktop_->hid().sendReport(device_, std::move(bytes));
        desktop_->advanceBy(kReportInterval);
    }

    // What applications received is read and forgotten, as an application would.
    std::size_t forgetReceived() {
        std::size_t n = desktop_->events().received().size();
        desktop_->events().clearReceived();
        return n;
    }

  private:
    toolkit::TemporaryHome home_{"pen-helper-bench-", toolkit::TemporaryHome::Documents::Empty};
    std::unique_ptr<sim::Desktop> desktop_;
    std::unique_ptr<helper::Process> process_;  // goes before the desktop its handles came from
    sim::DeviceID device_ = 0;
};

// Allocations per iteration, reported with the benchmark.
inline void reportAllocations(benchmark::State& state, const AllocationWindow& window) {
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(window.counted()),
                                                     benchmark::Counter::kAvgIterations);
}

}  // namespace bench
