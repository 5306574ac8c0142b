#include "replay.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "playback/recorded_device.h"
#include "recording/error.h"
#include "recording/stream.h"
#include "toolkit/ending_signals.h"

namespace desk {

namespace {

// Reports are handed over this far ahead of their time (in real seconds), so that the bus, not
// our loop's wake-ups, decides when each one arrives; short, so that a pause stops them soon.
constexpr double kLookAhead = 0.02;

}  // namespace

Replayer::Replayer(sim::HIDBus& bus, rec::Recording recording)
    : bus_(bus), recording_(std::move(recording)) {
    for (const rec::Device& device : recording_.devices)
        devices_.push_back(bus_.attach(playback::recordedDeviceSpec(device)));
    first_ = recording_.reports.empty() ? 0 : recording_.reports.front().time;
}

double Replayer::position(double now) const {
    if (paused_ || !started_) return position_;
    return position_ + (now - anchor_) * speed_;
}

void Replayer::rebase(double now) {
    position_ = position(now);
    anchor_ = now;
}

void Replayer::start(double now) {
    started_ = true;
    paused_ = false;
    next_ = 0;
    position_ = 0;
    anchor_ = now;
}

void Replayer::togglePause(double now) {
    rebase(now);
    paused_ = !paused_;
}

bool Replayer::changeSpeed(bool faster, double now) {
    double speed = faster ? speed_ * 2 : speed_ / 2;
    if (speed < kSlowestSpeed || speed > kFastestSpeed) return false;
    rebase(now);
    speed_ = speed;
    return true;
}

void Replayer::tick(double now) {
    if (!started_ || paused_) return;
    double at = position(now);
    while (!finished()) {
        const rec::Report& report = recording_.reports[next_];
        double ahead = (report.time - first_ - at) / speed_;  // real seconds until it is due
        if (ahead > kLookAhead) return;
        auto bytes = recording_.reportBytes(report);
        bus_.sendReport(devices_.at(static_cast<std::size_t>(report.device)),
                        std::vector<uint8_t>(bytes.begin(), bytes.end()), std::max(ahead, 0.0));
        lastLands_ = now + std::max(ahead, 0.0);
        ++next_;
    }
}

// What the reading thread hands to the desk's loop. The thread may outlive the desk (it can be
// blocked reading a stream that never ends), so it holds this as well.
struct LiveReplayer::Shared {
    Shared() {
        if (::pipe(wake) != 0) {
            wake[0] = wake[1] = -1;
            return;
        }
        for (int fd : wake) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~Shared() {
        for (int fd : wake) {
            if (fd >= 0) ::close(fd);
        }
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // A full pipe already says there is something to take.
    void poke() const {
        char byte = 1;
        if (wake[1] >= 0) (void)!::write(wake[1], &byte, 1);
    }

    std::mutex mutex;
    std::condition_variable taken;  // the loop took reports: there is room again
    std::vector<rec::Device> devices;
    std::deque<Item> reports;
    bool ended = false;
    std::optional<std::string> error;
    int wake[2] = {-1, -1};
};

namespace {

// The stream is read no further ahead than this many reports (those that arrived and are not yet
// due), so that a file piped in all at once, or a writer faster than its stamps, costs no memory:
// the reading thread waits, and the writer with it.
constexpr std::size_t kMostWaiting = 4096;

void readLive(const std::shared_ptr<LiveReplayer::Shared>& shared) {
    // A capture tool writes a device's description when it starts and its reports as the user
    // moves: the device is plugged in as soon as its description is whole, so that the helper
    // has it by the time the first report comes.
    auto described = [&shared](const std::vector<rec::Device>& devices) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (devices.size() > shared->devices.size()) shared->devices = devices;
        shared->poke();
    };
    auto opened = rec::RecordingStream::open("-", described);
    if (const rec::ReadError* error = std::get_if<rec::ReadError>(&opened)) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->error = rec::formatError(*error);
        shared->ended = true;
        shared->poke();
        return;
    }
    rec::RecordingStream& stream = *std::get<std::unique_ptr<rec::RecordingStream>>(opened);
    rec::ReportView report;
    while (true) {
        bool more = stream.next(report);
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (shared->devices.size() != stream.devices().size()) shared->devices = stream.devices();
        if (!more) {
            if (const rec::ReadError* error = stream.error()) {
                shared->error = rec::formatError(*error);
            }
            shared->ended = true;
            shared->poke();
            return;
        }
        shared->taken.wait(lock, [&] { return shared->reports.size() < kMostWaiting; });
        shared->reports.push_back({report.time, stream.arrivedLive(),
                                   stream.arrivedAt().value_or(std::chrono::steady_clock::now()),
                                   report.device,
                                   std::vector<uint8_t>(report.bytes.begin(), report.bytes.end())});
        shared->poke();
    }
}

}  // namespace

LiveReplayer::LiveReplayer(sim::HIDBus& bus) : bus_(bus), shared_(std::make_shared<Shared>()) {
    // The thread takes none of the ending signals: they go to the desk's loop, whose wait they
    // end at once.
    sigset_t previous;
    toolkit::blockEndingSignals(previous);
    std::thread([shared = shared_] { readLive(shared); }).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

LiveReplayer::~LiveReplayer() = default;

int LiveReplayer::wakeDescriptor() const {
    return shared_->wake[0];
}

std::optional<double> LiveReplayer::nextDue() const {
    if (settling_) return 0;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->reports.empty()) return std::nullopt;
    const Item& next = shared_->reports.front();
    return next.arrivedLive || !started_ ? 0 : origin_ + next.time;
}

void LiveReplayer::tick(double now) {
    char drained[64];
    while (::read(shared_->wake[0], drained, sizeof drained) > 0) {
    }
    {
        // The reports wait where the reading thread put them, so that what is read ahead is
        // never more than kMostWaiting.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->error) error_ = shared_->error;
        // A device plugged in is taken up by the helper from its run loop, which runs before
        // the next tick: its reports wait for that, or they would find no device the helper has.
        const bool settled = !settling_;
        settling_ = false;
        for (std::size_t i = devices_.size(); i < shared_->devices.size(); ++i) {
            devices_.push_back(bus_.attach(playback::recordedDeviceSpec(shared_->devices[i])));
            settling_ = true;
        }
        std::deque<Item>& waiting = shared_->reports;
        while (!waiting.empty() && settled && !settling_) {
            Item& item = waiting.front();
            // The pace is the writer's (playback/live_pace.h).
            const double ago =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - item.arrivedAt)
                    .count();
            const double arrived = now - std::max(ago, 0.0);
            if (!started_) {
                origin_ = arrived - item.time;
                pace_.start(origin_);
            } else {
                origin_ = pace_.after(origin_, arrived, item.time, item.arrivedLive);
            }
            started_ = true;
            double ahead = origin_ + item.time - now;
            if (ahead > kLookAhead) break;
            if (item.device >= 0 && static_cast<std::size_t>(item.device) < devices_.size()) {
                bus_.sendReport(devices_[static_cast<std::size_t>(item.device)],
                                std::move(item.bytes), std::max(ahead, 0.0));
                ++sent_;
            }
            waiting.pop_front();
        }
        finished_ = shared_->ended && waiting.empty();
    }
    shared_->taken.notify_one();
}

}  // namespace desk
