/*
 * Writes a device's reports to a file descriptor as text, behind a header that open() writes once.
 * line_ holds the device and at most one report; report() formats it as a whole recording and cuts
 * the header off the front. All writing goes through put(), whose first failure is kept and stops
 * later writes. takeFailure() hands that failure out once while the session runs, and finish()
 * closes the file and gives it as the final result.
 */
#include "session_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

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

}  // namespace

std::variant<SessionRecording, std::string> SessionRecording::open(
    const std::filesystem::path& file, const sim::DeviceSpec& device) {
    using Result = std::variant<SessionRecording, std::string>;
    struct stat info;
    // A failing stat() is no error yet: the file may not exist, and open() below creates it or
    // gives the reason.
    if (::stat(file.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return Result(std::in_place_index<1>, file.string() + " is a folder");
        // Opening a FIFO waits for its reader; say why nothing happens meanwhile.
        if (S_ISFIFO(info.st_mode)) {
            std::fprintf(stderr, "pen-desk: waiting for something to read %s\n", file.c_str());
        }
    }
    // open() follows a link to its target; O_TRUNC is left to regular files (below).
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        return Result(std::in_place_index<1>,
                      "cannot write " + file.string() + ": " + reason(errno));
    }
    // From here the object owns fd, so the early returns below close it through the destructor.
    SessionRecording recording(file, fd, device);
    if (recording.regular_ && ::ftruncate(fd, 0) != 0) {
        return Result(std::in_place_index<1>,
                      "cannot write " + file.string() + ": " + reason(errno));
    }
    std::string header = rec::writeRecording(recording.line_);
    recording.headerBytes_ = header.size();
    if (!recording.put(header)) {
        return Result(std::in_place_index<1>,
                      "cannot write " + file.string() + ": " + *recording.failure_);
    }
    return Result(std::in_place_index<0>, std::move(recording));
}

SessionRecording::SessionRecording(std::filesystem::path file, int fd,
                                   const sim::DeviceSpec& device)
    : file_(std::move(file)), fd_(fd), line_(deviceOnly(device)) {
    struct stat info;
    // Asks the open descriptor, not the path, which may name another file by now. If fstat() fails
    // the file counts as not regular and is not truncated.
    regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
}

SessionRecording::~SessionRecording() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind so that the moved-from object's destructor does not close the descriptor;
// open() moves its local object into the result this way.
SessionRecording::SessionRecording(SessionRecording&& other) noexcept
    : file_(std::move(other.file_)),
      fd_(std::exchange(other.fd_, -1)),
      regular_(other.regular_),
      line_(std::move(other.line_)),
      headerBytes_(other.headerBytes_),
      reports_(other.reports_),
      complete_(other.complete_),
      lastTime_(other.lastTime_),
      failure_(std::move(other.failure_)),
      failureTaken_(other.failureTaken_) {}

// One whole line or nothing: a short write is cut back off a regular file.
bool SessionRecording::put(const std::string& text) {
    if (failure_) return false;
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            int error = n == 0 ? ENOSPC : errno;
            // Cuts only when part of this text got out. With complete_ at 500 and an 80-byte line
            // stopped after 30 bytes, the file goes from 530 back to 500; the offset is moved too,
            // as ftruncate() leaves it where it was.
            if (regular_ && left != text.size()) {
                if (::ftruncate(fd_, static_cast<off_t>(complete_)) == 0) {
                    ::lseek(fd_, static_cast<off_t>(complete_), SEEK_SET);
                }
            }
            failure_ = reason(error);
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    complete_ += text.size();
    return true;
}

void SessionRecording::report(double time, const std::vector<uint8_t>& bytes) {
    if (failure_) return;
    // Dropping the previous report keeps the formatted text to the header and one line, and memory
    // from growing with the session.
    line_.reports.clear();
    line_.bytes.clear();
    // A report that the recording refuses is skipped without counting as a write failure.
    if (!line_.addReport(time, 0, bytes)) return;
    std::string text = rec::writeRecording(line_);
    if (put(text.substr(headerBytes_))) {
        ++reports_;
        lastTime_ = time;
    }
}

std::optional<std::string> SessionRecording::takeFailure() {
    if (!failure_ || failureTaken_) return std::nullopt;
    failureTaken_ = true;
    char upTo[32];
    std::snprintf(upTo, sizeof upTo, "%.1f", lastTime_);
    return "recording stopped (" + *failure_ + "): " + file_.filename().string() + " holds " +
           std::to_string(reports_) + " reports, up to " + upTo + " s";
}

std::optional<std::string> SessionRecording::finish() {
    if (fd_ >= 0) {
        // fd_ is cleared before the close, so neither the destructor nor a second finish() closes
        // it again.
        int fd = std::exchange(fd_, -1);
        // Some write errors show up only at close; an earlier failure is kept, being the first
        // cause.
        if (::close(fd) != 0 && !failure_) failure_ = reason(errno);
    }
    if (!failure_) return std::nullopt;
    return "cannot write " + file_.string() + ": " + *failure_;
}

}  // namespace desk
