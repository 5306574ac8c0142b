// --record: the built-in device's reports of a session, written as a hid-recorder recording
// that pen-replay plays back. Written as the session goes, one whole line at a time, so that a
// session killed outright keeps what was drawn; written in place, so that a link, a FIFO or a
// device at the path stays what it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/recording.h"
#include "sim/hid_bus.h"

namespace desk {

class SessionRecording {
  public:
    // Opens the file (following a symbolic link to its target; a regular file is emptied) and
    // writes the device's lines; a message when it cannot, or when the path is a folder.
    static std::variant<SessionRecording, std::string> open(const std::filesystem::path& file,
                                                            const sim::DeviceSpec& device);
    ~SessionRecording();
    SessionRecording(SessionRecording&& other) noexcept;
    SessionRecording& operator=(SessionRecording&&) = delete;
    SessionRecording(const SessionRecording&) = delete;
    SessionRecording& operator=(const SessionRecording&) = delete;

    // Writes one report's line. After a write fails nothing more is written: the file ends with
    // the last whole line (a regular file is cut back to it) and the failure is kept.
    void report(double time, const std::vector<uint8_t>& bytes);
    std::size_t reports() const { return reports_; }
    // The failure, once, for the log, when it happens.
    std::optional<std::string> takeFailure();
    // Closes the file; the failure if there was one ("cannot write FILE: reason").
    std::optional<std::string> finish();

  private:
    SessionRecording(std::filesystem::path file, int fd, const sim::DeviceSpec& device);
    bool put(const std::string& text);

    std::filesystem::path file_;
    int fd_ = -1;
    bool regular_ = false;
    rec::Recording line_;  // the device and the one report being written
    std::size_t headerBytes_ = 0;
    std::size_t reports_ = 0;
    std::uint64_t complete_ = 0;  // bytes written that end with a whole line
    double lastTime_ = 0;
    std::optional<std::string> failure_;  // why a write failed
    bool failureTaken_ = false;
};

}  // namespace desk
