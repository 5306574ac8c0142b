// Recordings played into the desktop in place of the built-in pen: a file, played at its
// recorded pace (or faster, slower, paused, from the start again), or a live stream on standard
// input, each report played as its line arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/live_pace.h"
#include "recording/recording.h"
#include "sim/hid_bus.h"

namespace desk {

// The speeds a recording plays at, each twice the one before.
inline constexpr double kSlowestSpeed = 0.25;
inline constexpr double kFastestSpeed = 16;

class Replayer {
  public:
    // Attaches the recording's devices to the bus.
    Replayer(sim::HIDBus& bus, rec::Recording recording);

    // Plays from the first report on, starting at `now`, at the speed chosen so far.
    void start(double now);
    // Hands the bus every report due soon, each with the delay that lands it on its time.
    void tick(double now);
    // Stops the recording's clock where it is, or lets it run on from there.
    void togglePause(double now);
    // Twice as fast (`faster`) or half as fast, within kSlowestSpeed..kFastestSpeed; false when
    // already at that end.
    bool changeSpeed(bool faster, double now);

    bool started() const { return started_; }
    bool paused() const { return paused_; }
    double speed() const { return speed_; }
    bool finished() const { return next_ >= recording_.reports.size(); }
    // Finished, and the last report has reached the device's connection by `now`.
    bool played(double now) const { return finished() && now >= lastLands_; }
    std::size_t sent() const { return next_; }
    std::size_t total() const { return recording_.reports.size(); }
    const rec::Recording& recording() const { return recording_; }

  private:
    // Seconds into the recording (from its first report) at `now`.
    double position(double now) const;
    // The recording's clock goes on from where it is at `now`.
    void rebase(double now);

    sim::HIDBus& bus_;
    rec::Recording recording_;
    std::vector<sim::DeviceID> devices_;  // by position in the recording
    bool started_ = false;
    bool paused_ = false;
    double speed_ = 1;
    double first_ = 0;     // the recording's time of its first report
    double position_ = 0;  // seconds into the recording at `anchor_`
    double anchor_ = 0;
    double lastLands_ = 0;  // uptime at which the report handed over last arrives    // uptime when
                            // the recording's clock was last set
    std::size_t next_ = 0;
};

// A recording that arrives as it is made, read on a thread of its own so that a line arriving
// is never held up by the desk's loop, nor the loop by a line that has not come. As pen-replay
// plays one in real time: a line that had to be waited for is happening now and is played at
// once; lines that were there already follow at their recorded pace from it.
class LiveReplayer {
  public:
    // Reads standard input until it ends.
    explicit LiveReplayer(sim::HIDBus& bus);
    ~LiveReplayer();
    LiveReplayer(const LiveReplayer&) = delete;
    LiveReplayer& operator=(const LiveReplayer&) = delete;

    // Plays every report that has arrived and is due: devices are plugged in as their lines
    // come.
    void tick(double now);
    // When the next report that has arrived is due; none when none is waiting.
    std::optional<double> nextDue() const;
    // A descriptor that becomes readable whenever a report or the end has arrived, for the
    // desk's loop to wait on beside the terminal.
    int wakeDescriptor() const;

    std::size_t sent() const { return sent_; }
    // The stream has ended (its end, or a line it refused) and everything has been played.
    bool finished() const { return finished_; }
    // Why the stream was refused, as soon as the refused line has been read (the reports before
    // it still play).
    const std::optional<std::string>& error() const { return error_; }

    struct Shared;
    struct Item {
        double time = 0;  // as recorded
        bool arrivedLive = false;
        std::chrono::steady_clock::time_point arrivedAt{};  // read by then
        int device = 0;
        std::vector<uint8_t> bytes;
    };

  private:
    sim::HIDBus& bus_;
    std::shared_ptr<Shared> shared_;  // with the reports that arrived and are not yet due
    bool started_ = false;
    double origin_ = 0;  // uptime of the recording's zero, as the pace goes now
    playback::LivePace pace_;
    bool settling_ = false;  // a device was just plugged in: the helper takes it up first
    std::vector<sim::DeviceID> devices_;
    std::size_t sent_ = 0;
    bool finished_ = false;
    std::optional<std::string> error_;
};

}  // namespace desk
