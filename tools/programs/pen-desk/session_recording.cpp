#include "session_recording.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "recording/writer.h"
#include "terminal_text/printable.h"

namespace desk {

namespace {

constexpr std::uint32_t kBusUSB = 3;   // as Linux numbers buses
constexpr mode_t kNewFileMode = 0666;  // less the umask

std::string reason(int error) {
    return std::generic_category().message(error);
}

rec::Recording deviceOnly(const sim::DeviceSpec& spec) {
    rec::Device device;
    device.name = spec.product;
    device.bus = kBusUSB;
    device.vendor = static_cast<std::uint32_t>(spec.vendorID);
    device.product = static_cast<std::uint32_t>(spec.productID);
    device.descriptor = spec.descriptor;
    rec::Recording recording;
    recording.devices.push_back(std::move(device));
    return recording;
}

// The first `limit` bytes of `text` or fewer, ending with a line feed; 0 when its first line is
// longer than that.
std::size_t wholeLines(std::string_view text, std::size_t limit) {
    if (text.size() <= limit && (text.empty() || text.back() == '\n')) return text.size();
    std::size_t feed = text.substr(0, std::min(limit, text.size())).rfind('\n');
    return feed == std::string_view::npos ? 0 : feed + 1;
}

}  // namespace

std::variant<SessionRecording, std::string> SessionRecording::open(
    const std::filesystem::path& file, const sim::DeviceSpec& device,
    const std::vector<KeptFile>& kept) {
    using Result = std::variant<SessionRecording, std::string>;
    const std::string name = terminal_text::printable(file.string());
    struct stat info;
    bool exists = ::stat(file.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        return Result(std::in_place_index<1>, "--record " + name + ": is a folder");
    }
    SessionRecording recording(file, device);
    recording.fifo_ = exists && S_ISFIFO(info.st_mode);
    if (recording.fifo_) {
        // Its reader may not be there yet: it is opened when one comes, and the lines wait.
        if (!recording.openNow() && !recording.failure_) {
            recording.waitingSaid_ = true;
            recording.notes_.push_back("desk    recording: waiting for something to read " + name +
                                       " (the reports wait meanwhile)");
        }
        if (recording.failure_) {
            return Result(std::in_place_index<1>,
                          "cannot write " + name + ": " + *recording.failure_);
        }
        return Result(std::in_place_index<0>, std::move(recording));
    }
    // open() follows a link to its target; O_TRUNC is left to regular files, and only once the
    // file is known not to be one that must be kept.
    recording.fd_.reset(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, kNewFileMode));
    if (!recording.fd_.valid()) {
        return Result(std::in_place_index<1>, "cannot write " + name + ": " + reason(errno));
    }
    std::optional<toolkit::FileIdentity> identity = toolkit::regularFileOf(recording.fd_.get());
    for (const KeptFile& keep : kept) {
        if (identity == keep.identity) {
            return Result(std::in_place_index<1>, "--record " + name + " is " + keep.what +
                                                      ", which recording would replace");
        }
    }
    recording.regular_ = identity.has_value();
    if (recording.regular_ && ::ftruncate(recording.fd_.get(), 0) != 0) {
        return Result(std::in_place_index<1>, "cannot write " + name + ": " + reason(errno));
    }
    if (!recording.regular_) {
        ::fcntl(recording.fd_.get(), F_SETFL, ::fcntl(recording.fd_.get(), F_GETFL) | O_NONBLOCK);
    }
    recording.writeWaiting();
    if (recording.failure_) {
        return Result(std::in_place_index<1>, "cannot write " + name + ": " + *recording.failure_);
    }
    return Result(std::in_place_index<0>, std::move(recording));
}

SessionRecording::SessionRecording(std::filesystem::path file, const sim::DeviceSpec& device)
    : file_(std::move(file)), line_(deviceOnly(device)) {
    std::string header = rec::writeRecording(line_);
    headerBytes_ = headerLeft_ = header.size();
    waiting_ = std::move(header);
}

SessionRecording::~SessionRecording() = default;

SessionRecording::SessionRecording(SessionRecording&& other) noexcept = default;

// A FIFO, without waiting: false while it has no reader (ENXIO), or when it fails.
bool SessionRecording::openNow() {
    fd_.reset(::open(file_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd_.valid()) return true;
    if (errno != ENXIO) fail(errno);
    return false;
}

void SessionRecording::fail(int error) {
    failure_ = reason(error);
    lost_ += waitingTimes_.size();
    waiting_.clear();
    waitingTimes_.clear();
}

void SessionRecording::report(double time, const std::vector<uint8_t>& bytes) {
    if (failure_) return;
    line_.reports.clear();
    line_.bytes.clear();
    if (!line_.addReport(time, 0, bytes)) return;
    take(rec::writeRecording(line_).substr(headerBytes_), time);
}

// The line waits with the others, unless the buffer is full: then it is lost, and the log says
// so once.
void SessionRecording::take(std::string text, double time) {
    if (!regular_ && waiting_.size() + text.size() > kMostRecordingWaiting) {
        ++lost_;
        if (!lossSaid_) {
            lossSaid_ = true;
            notes_.push_back(
                "desk    recording: " + terminal_text::printable(file_.filename().string()) +
                " is not being read; its reports are lost until it is");
        }
        return;
    }
    waiting_ += text;
    waitingTimes_.push_back(time);
    writeWaiting();
}

void SessionRecording::pump() {
    if (failure_) return;
    if (!fd_.valid()) {
        if (!openNow()) return;
        if (waitingSaid_) notes_.push_back("desk    recording: something reads it now");
    }
    writeWaiting();
}

void SessionRecording::writeWaiting() {
    if (!fd_.valid() || failure_ || waiting_.empty()) return;
    if (regular_) {
        writeRegular();
    } else {
        writePiped();
    }
}

// Bytes of waiting_ have reached the file: the report lines among them count as written.
void SessionRecording::wrote(std::size_t bytes) {
    std::string_view done(waiting_.data(), bytes);
    std::size_t header = std::min(bytes, headerLeft_);
    headerLeft_ -= header;
    auto lines = static_cast<std::size_t>(std::count(done.begin() + header, done.end(), '\n'));
    for (std::size_t i = 0; i < lines && !waitingTimes_.empty(); ++i) {
        lastTime_ = waitingTimes_.front();
        waitingTimes_.pop_front();
    }
    written_ += lines;
    waiting_.erase(0, bytes);
}

// One whole line or nothing: a short write is cut back off the file.
bool SessionRecording::writeRegular() {
    std::size_t done = 0;
    while (done < waiting_.size()) {
        ssize_t n = ::write(fd_.get(), waiting_.data() + done, waiting_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n == 0 ? ENOSPC : errno;
            if (::ftruncate(fd_.get(), static_cast<off_t>(complete_)) == 0) {
                ::lseek(fd_.get(), static_cast<off_t>(complete_), SEEK_SET);
            }
            fail(error);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    complete_ += done;
    wrote(done);
    return true;
}

// Whole lines, PIPE_BUF bytes at most at a time, which a pipe takes whole or not at all: its
// reader never finds half a line, whenever the desk ends. Only a line longer than that goes in
// pieces.
void SessionRecording::writePiped() {
    while (!waiting_.empty()) {
        std::size_t piece = wholeLines(waiting_, PIPE_BUF);
        if (piece == 0) piece = waiting_.size();
        ssize_t n = ::write(fd_.get(), waiting_.data(), piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // not read yet
        if (n <= 0) {
            // The reader went away (EPIPE): the recording stops, as on a full disk.
            fail(n == 0 ? EIO : errno);
            return;
        }
        wrote(static_cast<std::size_t>(n));
    }
}

std::vector<std::string> SessionRecording::takeNotes() {
    if (failure_ && !failureSaid_) {
        failureSaid_ = true;
        char upTo[32];
        std::snprintf(upTo, sizeof upTo, "%.1f", lastTime_);
        notes_.push_back("desk    recording stopped (" + *failure_ +
                         "): " + terminal_text::printable(file_.filename().string()) + " holds " +
                         std::to_string(written_) + " reports, up to " + upTo + " s");
    }
    return std::exchange(notes_, {});
}

std::optional<std::string> SessionRecording::finish(bool atOnce) {
    using Clock = std::chrono::steady_clock;
    const std::string name = terminal_text::printable(file_.string());
    if (!failure_ && !fd_.valid() && !atOnce) pump();
    if (!failure_ && !fd_.valid()) {
        lost_ += waitingTimes_.size();
        return "cannot write " + name + ": nothing opened it for reading (" +
               std::to_string(lost_) + " reports not recorded)";
    }
    auto deadline = Clock::now() + std::chrono::duration<double>(kRecordingDrainSeconds);
    while (!atOnce && !failure_ && !waiting_.empty() && Clock::now() < deadline) {
        pollfd out{fd_.get(), POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(&out, 1, static_cast<int>(left.count()) + 1) < 0) break;  // a signal: end now
        std::size_t before = waiting_.size();
        writeWaiting();
        if (waiting_.size() < before) {
            deadline = Clock::now() + std::chrono::duration<double>(kRecordingDrainSeconds);
        }
    }
    writeWaiting();
    lost_ += waitingTimes_.size();
    if (const int error = fd_.close(); error != 0 && !failure_) failure_ = reason(error);
    if (failure_) return "cannot write " + name + ": " + *failure_;
    if (lost_ > 0) {
        return name + ": " + std::to_string(lost_) +
               " reports lost, its reader did not read them in time (" + std::to_string(written_) +
               " recorded)";
    }
    return std::nullopt;
}

}  // namespace desk
