#pragma once

// hid-recorder text recordings: the capture format of the Linux input tools, one item per line.
//
//   # comment                      ignored, as are blank lines and lines with an unknown prefix
//   D: <index>                     starts or selects the device that the following lines describe
//                                  and whose reports follow; only needed with several devices
//   R: <length> <hex bytes>        report descriptor, length in decimal
//   N: <name>                      device name, rest of the line
//   P: <phys>                      physical path, optional
//   I: <bus> <vendor> <product>    three hex numbers of any width, each at most 32 bits
//   E: <sec>.<usec> <length> <hex bytes>   one input report, report ID byte included
//
// Reading is lenient about layout and strict about content:
// - CRLF line endings, a leading UTF-8 byte order mark, leading and trailing spaces or tabs, runs
//   of spaces between fields and lower or upper case hex are all accepted. N: and P: values are
//   trimmed of surrounding blanks.
// - Hex bytes are exactly two digits each; a length must match the number of bytes on its line.
// - Sizes are checked before anything is allocated: a descriptor holds 0..kMaxDescriptorBytes
//   bytes (0: a device without elements), a report 1..kMaxReportBytes bytes, a D: index is
//   0..kMaxDeviceIndex.
// - A timestamp is <seconds>.<exactly six digits of microseconds>, seconds at most kMaxSeconds.
//   The first report need not be at zero, but timestamps never go backwards (across all devices):
//   replaying such a recording would be meaningless, so it is refused.
// - Without D: lines the header lines describe one device, index 0. A second R:, N:, P: or I:
//   for the same device is refused as ambiguous (several devices need D: lines).
// - Refused: a report before any device or before its device's R: line, a device without an R:
//   line, and a recording without any device. A device without reports is fine.
//
// Errors carry the 1-based line number; line 0 means the recording as a whole (no device) or a
// file that could not be read.
//
// A recording can be read whole (readRecording, readRecordingFile) or as it is played
// (RecordingStream): the stream holds the devices and one report at a time, so its memory does
// not grow with the recording's length. Both accept and refuse exactly the same texts; the stream
// finds a fault only when it reaches its line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rec {

inline constexpr std::size_t kMaxDescriptorBytes = 4096;
// The kernel's HID report buffer (16 KiB): no raw HID node hands out a longer report, and vendor
// feature or firmware reports of real pen devices run past 1 KiB.
inline constexpr std::size_t kMaxReportBytes = 16384;
inline constexpr int kMaxDeviceIndex = 255;
inline constexpr std::uint64_t kMaxSeconds = 999'999'999;  // about 31 years
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
// A line that says something (D:, R:, N:, P:, I:, E:) is at most this long; the longest a valid
// one needs is an R: line of kMaxDescriptorBytes bytes, about 12 KiB. Longer comments and lines
// with other prefixes are skipped whatever their length.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 18;

struct Device {
    int index = 0;  // the D: number; 0 when the recording has a single device
    std::string name;
    std::string phys;
    std::uint32_t bus = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::vector<std::uint8_t> descriptor;

    friend bool operator==(const Device&, const Device&) = default;
};

// One input report. Its bytes live in Recording::bytes so that a long recording is two flat
// vectors rather than one allocation per report.
struct Report {
    double time = 0;  // seconds since the recording's zero, a whole number of microseconds
    int device = 0;   // position in Recording::devices (not the D: number)
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct Recording {
    std::vector<Device> devices;
    std::vector<Report> reports;  // in file order
    std::vector<std::uint8_t> bytes;

    // Empty when the report does not lie inside `bytes`.
    std::span<const std::uint8_t> reportBytes(const Report& report) const;

    // Appends a report whose bytes are copied into `bytes`; false (and nothing added) when the
    // flat byte store would pass 4 GiB.
    bool addReport(double time, int device, std::span<const std::uint8_t> data);

    // Same devices and same reports (time, device, bytes), wherever the bytes sit in `bytes`.
    friend bool operator==(const Recording& a, const Recording& b);
};

struct ReadError {
    std::size_t line = 0;  // 1-based; 0 for the recording as a whole or an unreadable file
    std::string message;   // names the problem, without the line number
};

std::variant<Recording, ReadError> readRecording(std::string_view text);
// A file larger than kMaxFileBytes is refused before it is read.
std::variant<Recording, ReadError> readRecordingFile(const std::string& path);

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
    // While the source waits for its input, `tick` runs every `interval` seconds, so that the
    // time the helper waits for the next line passes for it too.
    virtual void whileWaiting(std::function<void()> /*tick*/, double /*interval*/) {}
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
    // The file at `path`, or standard input for "-". The lines before the first report are read
    // here: a fault among them, a file that cannot be opened or one larger than kMaxFileBytes
    // (refused before it is read) is the error.
    static std::variant<std::unique_ptr<RecordingStream>, ReadError> open(const std::string& path);
    // An open file, closed with the stream when `owned`; `name` is how messages call it.
    static std::variant<std::unique_ptr<RecordingStream>, ReadError> open(std::FILE* file,
                                                                          bool owned,
                                                                          const std::string& name);
    ~RecordingStream() override;
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    const std::vector<Device>& devices() const override;
    bool next(ReportView& report) override;
    const ReadError* error() const override;
    bool arrivedLive() const override;
    void whileWaiting(std::function<void()> tick, double interval) override;

    // How the recording's name reads in messages: the path, or "standard input".
    static std::string displayName(const std::string& path);

    class Impl;

  private:
    explicit RecordingStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Text fit for a terminal: control bytes (C0, DEL and the C1 controls U+0080 to U+009F) and
// bytes that are not UTF-8 written as \xHH, so that a message echoing input cannot move the
// cursor or change colours.
std::string printable(std::string_view text);

// "line 7: E: says 10 bytes but has 9", or just the message for line 0.
std::string formatError(const ReadError& error);

// Canonical hid-recorder text: per device (D:), R:, N:, P: (when not empty), I:; then the reports,
// with a D: line whenever the device changes and the recording holds several devices (or its one
// device has an index other than 0). Times are rounded to the microsecond and written as
// %06ld.%06ld; negative or NaN times are written as zero. Line feeds inside names become spaces.
// Reports whose device is not in `devices` are left out. Anything readRecording refuses (an empty
// descriptor, times going backwards, duplicate D: numbers) is written as is and refused on reading.
std::string writeRecording(const Recording& recording);

}  // namespace rec
