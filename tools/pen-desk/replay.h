// A recording played into the desktop in real time, in place of the built-in pen: its devices
// are plugged in as recorded and each report is sent at its recorded time after the start.
#pragma once

#include <cstddef>
#include <vector>

#include "recording/recording.h"
#include "sim/hid_bus.h"

namespace desk {

class Replayer {
  public:
    // Attaches the recording's devices to the bus.
    Replayer(sim::HIDBus& bus, rec::Recording recording);

    // Plays from the first report on, starting at `now`.
    void start(double now);
    // Hands the bus every report due soon, each with the delay that lands it on its time.
    void tick(double now);

    bool started() const { return started_; }
    bool finished() const { return next_ >= recording_.reports.size(); }
    std::size_t sent() const { return next_; }
    std::size_t total() const { return recording_.reports.size(); }
    const rec::Recording& recording() const { return recording_; }

  private:
    sim::HIDBus& bus_;
    rec::Recording recording_;
    std::vector<sim::DeviceID> devices_;  // by position in the recording
    bool started_ = false;
    double origin_ = 0;  // uptime of the recording's first report
    std::size_t next_ = 0;
};

}  // namespace desk
