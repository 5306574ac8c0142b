/*
 * Sends recorded reports to the simulated bus, either from a whole recording at its own pace or
 * from a stream as it arrives. Replayer keeps a position in recording seconds, and each tick sends
 * the reports that fall due by it. LiveReplayer splits the work: a detached thread parses and
 * queues under a mutex, and tick, on the desk's loop, empties the queue and is the one to touch
 * the bus.
 */
#include "replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "common/replay.h"

namespace desk {

namespace {

// Reports are handed over this far ahead of their time (in real seconds), so that the bus, not
// our loop's wake-ups, decides when each one arrives; short, so that a pause stops them soon.
constexpr double kLookAhead = 0.02;

}  // namespace

Replayer::Replayer(sim::HIDBus& bus, rec::Recording recording)
    : bus_(bus), recording_(std::move(recording)) {
    for (const rec::Device& device : recording_.devices)
        devices_.push_back(bus_.attach(replay::recordedDeviceSpec(device)));
    // Report times count from the first report, so one stamped 12.5 s plays at position 0.
    first_ = recording_.reports.empty() ? 0 : recording_.reports.front().time;
}

double Replayer::position(double now) const {
    if (paused_ || !started_) return position_;
    // With position_ 3, anchor_ 10 and speed_ 2, a now of 11 gives 5.
    return position_ + (now - anchor_) * speed_;
}

void Replayer::rebase(double now) {
    // Must come before the anchor moves, or the time played since the old anchor would be lost.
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
    // Pausing banks the time played so far. Resuming leaves the frozen position alone and only
    // moves the anchor, so the pause itself does not count.
    rebase(now);
    paused_ = !paused_;
}

bool Replayer::changeSpeed(bool faster, double now) {
    double speed = faster ? speed_ * 2 : speed_ / 2;
    if (speed < kSlowestSpeed || speed > kFastestSpeed) return false;
    // The stretch already played is banked at the old speed; setting speed_ first would recount it
    // at the new one and make the position jump.
    rebase(now);
    speed_ = speed;
    return true;
}

void Replayer::tick(double now) {
    if (!started_ || paused_) return;
    double at = position(now);
    while (!finished()) {
        const rec::Report& report = recording_.reports[next_];
        // At speed 2, a report 0.03 recording seconds ahead is due in 0.015 real seconds, within
        // the look-ahead, so it goes out now with that delay. An overdue report comes out negative
        // and is sent with delay 0.
        double ahead = (report.time - first_ - at) / speed_;  // real seconds until it is due
        if (ahead > kLookAhead) return;
        auto bytes = recording_.reportBytes(report);
        bus_.sendReport(devices_.at(static_cast<std::size_t>(report.device)),
                        std::vector<uint8_t>(bytes.begin(), bytes.end()), std::max(ahead, 0.0));
        ++next_;
    }
}

// What the reading thread hands to the desk's loop. The thread may outlive the desk (it can be
// blocked reading a stream that never ends), so it holds this as well.
struct LiveReplayer::Shared {
    struct Item {
        int device = 0;
        std::vector<uint8_t> bytes;
    };

    Shared() {
        // Without a pipe both ends stay -1: poke then writes nothing and the drain in tick ends at
        // once, but queued reports are still taken whenever tick runs.
        if (::pipe(wake) != 0) {
            wake[0] = wake[1] = -1;
            return;
        }
        // The drain in tick reads until the pipe is empty, and poke writes with the mutex held;
        // either could block the desk if the ends were blocking.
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
    std::vector<rec::Device> devices;
    std::deque<Item> reports;
    bool ended = false;
    std::optional<std::string> error;
    int wake[2] = {-1, -1};
};

namespace {

void readLive(const std::shared_ptr<LiveReplayer::Shared>& shared) {
    auto opened = rec::RecordingStream::open("-");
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
        // Waits for input before taking the lock, so a silent stream never holds up tick.
        bool more = stream.next(report);
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Published under the same lock as the report that follows, so tick sees a device no later
        // than its first report.
        if (shared->devices.size() != stream.devices().size()) shared->devices = stream.devices();
        if (!more) {
            if (const rec::ReadError* error = stream.error()) {
                shared->error = rec::formatError(*error);
            }
            shared->ended = true;
            shared->poke();
            return;
        }
        shared->reports.push_back({report.device, {report.bytes.begin(), report.bytes.end()}});
        shared->poke();
    }
}

}  // namespace

LiveReplayer::LiveReplayer(sim::HIDBus& bus) : bus_(bus), shared_(std::make_shared<Shared>()) {
    // The thread owns its own reference to the shared state, which therefore survives this object;
    // nothing joins the thread.
    std::thread([shared = shared_] { readLive(shared); }).detach();
}

LiveReplayer::~LiveReplayer() = default;

int LiveReplayer::wakeDescriptor() const {
    return shared_->wake[0];
}

void LiveReplayer::tick() {
    char drained[64];
    // Drained before the queue is taken: a report queued later pokes again and leaves the
    // descriptor readable. The other order could swallow that wake-up and strand the report.
    while (::read(shared_->wake[0], drained, sizeof drained) > 0) {
    }
    std::deque<Shared::Item> reports;
    std::vector<rec::Device> devices;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Swapping keeps the lock short; attaching and sending happen after it is released.
        reports.swap(shared_->reports);
        devices = shared_->devices;
        ended = shared_->ended;
        if (shared_->error) error_ = shared_->error;
    }
    // Attaches only devices beyond those already held, so positions here keep matching the
    // stream's.
    for (std::size_t i = devices_.size(); i < devices.size(); ++i)
        devices_.push_back(bus_.attach(replay::recordedDeviceSpec(devices[i])));
    for (Shared::Item& item : reports) {
        // A report naming a device outside the list is dropped and not counted as sent.
        if (item.device < 0 || static_cast<std::size_t>(item.device) >= devices_.size()) continue;
        bus_.sendReport(devices_[static_cast<std::size_t>(item.device)], std::move(item.bytes), 0);
        ++sent_;
    }
    finished_ = ended;
}

}  // namespace desk
