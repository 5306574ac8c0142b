// The pressure strip: the pressure applications received from the helper over the current
// stroke (or the last one, once the tip is up), one cell for each slice of time.
#pragma once

#include <string>
#include <vector>

#include "sim/event_system.h"

namespace desk {

inline constexpr double kStripSecondsPerCell = 0.05;

class PressureStrip {
  public:
    void received(const sim::ReceivedEvent& received);
    // The last `cells` slices of the stroke as bar glyphs, a blank where no event came.
    std::wstring render(int cells) const;
    // How long the stroke has lasted so far, in seconds.
    double length() const;
    bool empty() const { return slices_.empty(); }

  private:
    void add(double time, double pressure);

    double start_ = 0;
    double last_ = 0;
    std::vector<double> slices_;  // the highest pressure in each slice; < 0 for none
};

}  // namespace desk
