// --record: the built-in device's reports of a session, written as a hid-recorder recording
// that pen-replay plays back. Written as the session goes, one whole line at a time, so that a
// session killed outright keeps what was drawn; written in place, so that a link, a FIFO or a
// device at the path stays what it is.
//
// Nothing here waits: a FIFO without a reader yet, or with a reader that has stopped reading,
// never holds up the desk. Lines wait in a bounded buffer for the reader; when it is full, new
// lines are lost (said once in the log, and at the end), never the session. A FIFO or a pipe only
// ever receives whole lines, so that whatever the desk's end, its reader gets a recording that
// reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recording/recording.h"
#include "sim/hid_bus.h"
#include "toolkit/file_identity.h"
#include "toolkit/unique_fd.h"

namespace desk {

// Recording lines that wait for a FIFO's (or a pipe's) reader at most, beside what the pipe
// itself holds (64 KiB on Linux unless its reader changed it): about ten seconds of the pen in
// range.
inline constexpr std::size_t kMostRecordingWaiting = std::size_t{64} << 10;
// At Quit, lines still waiting get this long (without the reader taking any) to be read.
inline constexpr double kRecordingDrainSeconds = 1.0;

// A file the recording must never be written over, and what it is, for the message.
struct KeptFile {
    toolkit::FileIdentity identity;
    std::string what;
};

class SessionRecording {
  public:
    // Opens the file (following a symbolic link to its target; a regular file is emptied, once
    // it is known to be none of `kept`) and takes the device's lines; a message when it cannot.
    // A FIFO without a reader is opened when one comes (see pump).
    static std::variant<SessionRecording, std::string> open(const std::filesystem::path& file,
                                                            const sim::DeviceSpec& device,
                                                            const std::vector<KeptFile>& kept);
    ~SessionRecording();
    SessionRecording(SessionRecording&& other) noexcept;
    SessionRecording& operator=(SessionRecording&&) = delete;
    SessionRecording(const SessionRecording&) = delete;
    SessionRecording& operator=(const SessionRecording&) = delete;

    // Takes one report's line and writes what the file takes now. After a write fails nothing
    // more is written: the file ends with the last whole line (a regular file is cut back to it)
    // and the failure is kept.
    void report(double time, const std::vector<uint8_t>& bytes);
    // Writes what waits, as far as the file takes it now; opens a FIFO whose reader has come.
    void pump();
    // Reports in the file so far.
    std::size_t reports() const { return written_; }
    // What the log should say, each thing once, when it happens.
    std::vector<std::string> takeNotes();
    // Writes what still waits (waiting up to kRecordingDrainSeconds for a slow reader unless
    // `atOnce`), and closes the file; what went wrong, for standard error, if anything did.
    std::optional<std::string> finish(bool atOnce);

  private:
    SessionRecording(std::filesystem::path file, const sim::DeviceSpec& device);
    bool openNow();
    void take(std::string text, double time);
    void writeWaiting();
    bool writeRegular();
    void writePiped();
    void wrote(std::size_t bytes);
    void fail(int error);

    std::filesystem::path file_;
    toolkit::UniqueFd fd_;  // none while a FIFO waits for its reader
    bool regular_ = false;
    bool fifo_ = false;
    rec::Recording line_;  // the device and the one report being written
    std::size_t headerBytes_ = 0;
    std::string waiting_;                 // whole lines not yet written (a long one perhaps begun)
    std::deque<double> waitingTimes_;     // the time of each report line in waiting_
    std::size_t headerLeft_ = 0;          // bytes of the device's lines still in waiting_
    std::size_t written_ = 0;             // report lines in the file
    std::size_t lost_ = 0;                // report lines given up
    std::uint64_t complete_ = 0;          // bytes written that end with a whole line
    double lastTime_ = 0;                 // of the last report line written
    std::optional<std::string> failure_;  // why a write failed
    bool failureSaid_ = false;
    bool waitingSaid_ = false;
    bool lossSaid_ = false;
    std::vector<std::string> notes_;
};

}  // namespace desk
