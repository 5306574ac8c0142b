#pragma once

// Reports handed over one at a time, from a recording in memory or from one read as it is
// played (see recording/reader.h for the format and what is refused).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "recording/error.h"
#include "recording/recording.h"

namespace rec {

// One report as a source hands it over; the bytes stay valid until the source's next call.
struct ReportView {
    double time = 0;  // seconds since the recording's zero
    int device = 0;   // position in the source's devices()
    std::span<const std::uint8_t> bytes;
};

// Reports one after another, and the devices they belong to.
class ReportSource {
  public:
    virtual ~ReportSource() = default;
    // The devices known so far. Those described before the first report are known before
    // next() is first called; one described later is known by the time next() hands over the
    // report that follows its description (or returns false).
    virtual const std::vector<Device>& devices() const = 0;
    // The next report; false at the end of the recording or once it has been refused.
    virtual bool next(ReportView& report) = 0;
    // Why the recording was refused; null while it reads well.
    virtual const ReadError* error() const { return nullptr; }
    // The report next() handed over last had to be waited for: its line was being written as
    // the source read it (a capture tool piped in), so it is happening now.
    virtual bool arrivedLive() const { return false; }
    // From a live input (a pipe, a terminal): when the line of the report next() handed over
    // last was read, by which time it had arrived; exactly when it arrived if it was waited for.
    virtual std::optional<std::chrono::steady_clock::time_point> arrivedAt() const {
        return std::nullopt;
    }
    // While the source waits for its input, `tick` runs every `interval` seconds, so that the
    // time the helper waits for the next line passes for it too.
    virtual void whileWaiting(std::function<void()> /*tick*/, double /*interval*/) {}
    // Each time the source is about to wait for its input, `waiting` runs first: what the
    // reader's reader is owed (the output so far) should reach it before the wait.
    virtual void beforeWaiting(std::function<void()> /*waiting*/) {}
};

// The reports of a recording already in memory.
class RecordingSource final : public ReportSource {
  public:
    explicit RecordingSource(const Recording& recording) : recording_(recording) {}
    const std::vector<Device>& devices() const override { return recording_.devices; }
    bool next(ReportView& report) override;

  private:
    const Recording& recording_;
    std::size_t next_ = 0;
};

// A recording read line by line as its reports are asked for. Memory holds the devices, one
// line and one report, whatever the recording's length. A pipe or a terminal is read for what
// has arrived: each line is read as soon as it is there.
class RecordingStream final : public ReportSource {
  public:
    // Hears of the devices whose description is whole so far (a descriptor and the ids line),
    // before each wait for more input: a reader of a live stream may take a device up from its
    // description, before its first report has come.
    using Described = std::function<void(const std::vector<Device>&)>;

    // The file at `path`, or standard input for "-". The lines before the first report are read
    // here: a fault among them, a file that cannot be opened or one larger than kMaxFileBytes
    // (refused before it is read) is the error.
    static std::variant<std::unique_ptr<RecordingStream>, ReadError> open(const std::string& path);
    // The same, telling `described` of whole devices before each wait for more input, from the
    // first line on.
    static std::variant<std::unique_ptr<RecordingStream>, ReadError> open(const std::string& path,
                                                                          Described described);
    // An open file, closed with the stream when `owned`; `name` is how messages call it.
    static std::variant<std::unique_ptr<RecordingStream>, ReadError> open(std::FILE* file,
                                                                          bool owned,
                                                                          const std::string& name,
                                                                          Described described = {});
    ~RecordingStream() override;
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    const std::vector<Device>& devices() const override;
    bool next(ReportView& report) override;
    const ReadError* error() const override;
    bool arrivedLive() const override;
    std::optional<std::chrono::steady_clock::time_point> arrivedAt() const override;
    void whileWaiting(std::function<void()> tick, double interval) override;
    void beforeWaiting(std::function<void()> waiting) override;

    // How the recording's name reads in messages: the path, or "standard input".
    static std::string displayName(const std::string& path);

    class Impl;

  private:
    explicit RecordingStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rec
