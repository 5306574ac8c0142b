#pragma once

// The pace of a live input (a capture tool's output piped in), kept in real time as its lines
// show it. A line is written as its report happens, so it shows when its report happened at the
// latest: when it arrived, exactly so when it had to be waited for, and by the time it was read
// otherwise. The pace is the earliest the lines show:
//
// - a line that came sooner than the pace expected moves the pace up to it;
// - one that came later (the writer stalled, and what it held comes in a burst) is played at
//   once, and so is the burst, but the pace stays: the reports after the burst are played as
//   they come, and the lag is gone;
// - a line that was already waiting to be read moves the pace up by kMostCatchUp at most from
//   what the lines that were waited for show: the replay's own start, or a slow step, may have
//   kept it waiting, but a file piped in whole runs ahead of any writer's clock, and keeps its
//   recorded pace.
//
// The pace is an offset: the uptime at which a report happened, less its recorded time.

#include <algorithm>
#include <limits>

namespace playback {

class LivePace {
  public:
    // How far lines that were already waiting may move the pace up, in seconds.
    static constexpr double kMostCatchUp = 0.05;

    // The pace the first line set.
    void start(double offset) { waitedOffset_ = offset; }

    // The pace after a line recorded at `recorded` that arrived at uptime `arrived`, given the
    // pace before it: the same, or earlier.
    double after(double offset, double arrived, double recorded, bool waited) {
        const double bound = arrived - recorded;
        if (waited) waitedOffset_ = std::min(waitedOffset_, bound);
        const double earliest = waited ? bound : std::max(bound, waitedOffset_ - kMostCatchUp);
        return std::min(offset, earliest);
    }

  private:
    double waitedOffset_ = std::numeric_limits<double>::infinity();
};

}  // namespace playback
