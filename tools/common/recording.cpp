#include "common/recording.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

namespace rec {

namespace {

constexpr std::uint64_t kMicrosPerSecond = 1'000'000;
constexpr std::size_t kMicrosDigits = 6;
constexpr std::size_t kSecondsWidth = 6;
constexpr std::uint64_t kMaxStoredBytes = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxQuotedChars = 24;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::array<std::int8_t, 256> kHexValue = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<std::int8_t>(10 + i);
        table['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}();

int hexValue(char c) {
    return kHexValue[static_cast<unsigned char>(c)];
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// CR counts as blank so that CRLF files and stray CRs at line ends read like LF files.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.substr(i);
}

std::string_view trim(std::string_view s) {
    s = trimLeft(s);
    std::size_t n = s.size();
    while (n > 0 && isBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

// Splits the next blank-separated field off the front of `rest`; empty at the end of the line.
std::string_view nextField(std::string_view& rest) {
    rest = trimLeft(rest);
    std::size_t n = 0;
    while (n < rest.size() && !isBlank(rest[n])) ++n;
    std::string_view field = rest.substr(0, n);
    rest.remove_prefix(n);
    return field;
}

// Input text echoed in a message: short, and printable.
std::string echoed(std::string_view text, std::size_t limit = kMaxQuotedChars) {
    std::string out = printable(text.substr(0, limit));
    if (text.size() > limit) out += "...";
    return out;
}

std::string quoted(std::string_view text, std::size_t limit = kMaxQuotedChars) {
    return "'" + echoed(text, limit) + "'";
}

// Paths are the user's own words, so they are shown whole.
std::string quotedPath(std::string_view path) {
    return quoted(path, path.size());
}

enum class Number { ok, malformed, tooLarge };

// Accepts any number of leading zeros: the value, not the width, is limited.
Number parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty()) return Number::malformed;
    bool tooLarge = false;
    value = 0;
    for (char c : text) {
        if (!isDigit(c)) return Number::malformed;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (tooLarge || value > (max - digit) / 10) {
            tooLarge = true;
            continue;
        }
        value = value * 10 + digit;
    }
    return tooLarge ? Number::tooLarge : Number::ok;
}

Number parseHex(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty()) return Number::malformed;
    bool tooLarge = false;
    value = 0;
    for (char c : text) {
        const int digit = hexValue(c);
        if (digit < 0) return Number::malformed;
        if (tooLarge || value > (max - static_cast<std::uint64_t>(digit)) / 16) {
            tooLarge = true;
            continue;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return tooLarge ? Number::tooLarge : Number::ok;
}

void appendUnsigned(std::string& out, std::uint64_t value, int base, std::size_t minWidth) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
    const auto count = static_cast<std::size_t>(result.ptr - digits);
    if (count < minWidth) out.append(minWidth - count, '0');
    out.append(digits, count);
}

void appendHexBytes(std::string& out, std::span<const std::uint8_t> data) {
    for (std::uint8_t byte : data) {
        out += ' ';
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
}

void appendMicros(std::string& out, std::uint64_t micros) {
    appendUnsigned(out, micros / kMicrosPerSecond, 10, kSecondsWidth);
    out += '.';
    appendUnsigned(out, micros % kMicrosPerSecond, 10, kMicrosDigits);
}

std::string formatMicros(std::uint64_t micros) {
    std::string out;
    appendMicros(out, micros);
    return out;
}

// What the reader has seen of one device so far, to refuse duplicates and missing descriptors.
struct DeviceSeen {
    std::size_t firstLine = 0;
    bool descriptor = false;
    bool name = false;
    bool phys = false;
    bool ids = false;
};

// Reads a recording line by line. Whole, it keeps every report; streaming, it keeps only the
// latest one, until the next report line replaces it.
class Reader {
  public:
    enum class Reports { Kept, Latest };

    explicit Reader(Reports reports = Reports::Kept) : reports_(reports) {
        positions_.fill(kNoDevice);
    }

    bool readLine(std::string_view line, std::size_t lineNumber);
    // A line longer than kMaxLineBytes, of which `start` is the beginning: refused when it says
    // something, skipped otherwise.
    bool readOverlongLine(std::string_view start, std::size_t lineNumber);
    // Refuses the whole text, for a fault found outside any one line.
    bool refuse(std::string message) {
        lineNumber_ = 0;
        return fail(std::move(message));
    }
    bool finish();
    Recording take() { return std::move(recording_); }
    ReadError error() const { return {errorLine_, error_}; }

    const std::vector<Device>& devices() const { return recording_.devices; }
    // The report the last line read, when it was one (streaming only); cleared by taking it.
    bool takeLatest(ReportView& report) {
        if (!haveLatest_) return false;
        haveLatest_ = false;
        report = latest_;
        return true;
    }

  private:
    static constexpr int kNoDevice = -1;

    bool fail(std::string message) {
        error_ = std::move(message);
        errorLine_ = lineNumber_;
        return false;
    }

    bool readIndex(std::string_view rest);
    bool readDescriptor(std::string_view rest);
    bool readName(std::string_view rest);
    bool readPhys(std::string_view rest);
    bool readIds(std::string_view rest);
    bool readReport(std::string_view rest);

    int addDevice(int index);
    Device* headerDevice(char tag, bool DeviceSeen::*seen);
    bool readLength(char tag, std::string_view field, std::size_t min, std::size_t max,
                    std::size_t& length);
    bool readBytes(char tag, std::string_view rest, std::size_t length, std::uint8_t* out);
    bool readTimestamp(std::string_view field, std::uint64_t& micros);
    bool readId(std::string_view field, const char* what, std::uint32_t& value);

    Reports reports_;
    Recording recording_;
    std::vector<std::uint8_t> latestBytes_;
    ReportView latest_;
    bool haveLatest_ = false;
    std::vector<DeviceSeen> seen_;
    std::array<int, kMaxDeviceIndex + 1> positions_{};
    int current_ = kNoDevice;
    bool sawIndex_ = false;
    bool haveTime_ = false;
    std::uint64_t lastMicros_ = 0;
    std::size_t lineNumber_ = 0;
    std::size_t errorLine_ = 0;
    std::string error_;
};

bool Reader::readLine(std::string_view line, std::size_t lineNumber) {
    lineNumber_ = lineNumber;
    line = trimLeft(line);
    if (line.size() < 2 || line[1] != ':') return true;  // blank, comment or unknown prefix
    const std::string_view rest = line.substr(2);
    switch (line[0]) {
        case 'D':
            return readIndex(rest);
        case 'R':
            return readDescriptor(rest);
        case 'N':
            return readName(rest);
        case 'P':
            return readPhys(rest);
        case 'I':
            return readIds(rest);
        case 'E':
            return readReport(rest);
        default:
            return true;
    }
}

bool Reader::readOverlongLine(std::string_view start, std::size_t lineNumber) {
    lineNumber_ = lineNumber;
    start = trimLeft(start);
    if (start.size() < 2 || start[1] != ':') return true;
    if (std::string_view("DRNPIE").find(start[0]) == std::string_view::npos) return true;
    return fail(std::string(1, start[0]) + ": line longer than " +
                std::to_string(kMaxLineBytes >> 10) + " KiB");
}

bool Reader::finish() {
    lineNumber_ = 0;
    // A device is made by the first D:, R:, N:, P: or I: line, and a report before one is refused
    // at its line: without a device, no line of the text was one a recording holds.
    if (recording_.devices.empty()) {
        return fail(
            "not a recording: none of its lines is a hid-recorder line (D:, R:, N:, P:, "
            "I: or E:)");
    }
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i].descriptor) continue;
        lineNumber_ = seen_[i].firstLine;
        return fail("device " + std::to_string(recording_.devices[i].index) +
                    " has no R: descriptor");
    }
    return true;
}

int Reader::addDevice(int index) {
    const auto position = static_cast<int>(recording_.devices.size());
    Device device;
    device.index = index;
    recording_.devices.push_back(std::move(device));
    seen_.push_back(DeviceSeen{lineNumber_});
    positions_[static_cast<std::size_t>(index)] = position;
    return position;
}

bool Reader::readIndex(std::string_view rest) {
    const std::string_view field = nextField(rest);
    if (field.empty()) return fail("D: missing device index");
    std::uint64_t index = 0;
    switch (parseDecimal(field, kMaxDeviceIndex, index)) {
        case Number::ok:
            break;
        case Number::malformed:
            return fail("D: device index " + quoted(field) + " is not a decimal number");
        case Number::tooLarge:
            return fail("D: device index " + echoed(field) + " is too large (at most " +
                        std::to_string(kMaxDeviceIndex) + ")");
    }
    if (!trim(rest).empty()) return fail("D: unexpected " + quoted(trim(rest)) + " after index");
    sawIndex_ = true;
    current_ = positions_[index];
    if (current_ == kNoDevice) current_ = addDevice(static_cast<int>(index));
    return true;
}

// The device a header line describes, created on first use when the recording has no D: lines;
// null (with the error set) when that device already has this item.
Device* Reader::headerDevice(char tag, bool DeviceSeen::*seen) {
    if (current_ == kNoDevice) current_ = addDevice(0);
    const auto position = static_cast<std::size_t>(current_);
    Device& device = recording_.devices[position];
    if (seen_[position].*seen) {
        fail("second " + std::string(1, tag) + ": line for device " + std::to_string(device.index) +
             (sawIndex_ ? "" : " (several devices need D: lines)"));
        return nullptr;
    }
    seen_[position].*seen = true;
    return &device;
}

bool Reader::readLength(char tag, std::string_view field, std::size_t min, std::size_t max,
                        std::size_t& length) {
    std::uint64_t value = 0;
    const Number parsed = parseDecimal(field, max, value);
    if (parsed == Number::ok && value >= min) {
        length = static_cast<std::size_t>(value);
        return true;
    }
    const std::string prefix = std::string(1, tag) + ": ";
    if (field.empty()) return fail(prefix + "missing length");
    switch (parsed) {
        case Number::ok:
            break;
        case Number::malformed:
            return fail(prefix + "length " + quoted(field) + " is not a decimal number");
        case Number::tooLarge:
            return fail(prefix + "length " + echoed(field) + " is too large (at most " +
                        std::to_string(max) + ")");
    }
    return fail(prefix + "length 0: needs at least one byte");
}

// Decodes the hex bytes of `rest` into out[0..length); all fields are counted so that a wrong
// length can be reported with the number actually present.
bool Reader::readBytes(char tag, std::string_view rest, std::size_t length, std::uint8_t* out) {
    std::size_t count = 0;
    for (std::string_view field = nextField(rest); !field.empty(); field = nextField(rest)) {
        if (count < length) {
            const int high = hexValue(field[0]);
            const int low = field.size() == 2 ? hexValue(field[1]) : -1;
            if (high < 0 || low < 0) {
                return fail(std::string(1, tag) + ": bad hex byte " + quoted(field) +
                            " (expected two hex digits)");
            }
            out[count] = static_cast<std::uint8_t>(high << 4 | low);
        }
        ++count;
    }
    if (count == length) return true;
    return fail(std::string(1, tag) + ": says " + std::to_string(length) + " bytes but has " +
                std::to_string(count));
}

bool Reader::readDescriptor(std::string_view rest) {
    std::size_t length = 0;
    // An empty descriptor is a device without elements, not a broken recording.
    if (!readLength('R', nextField(rest), 0, kMaxDescriptorBytes, length)) return false;
    std::array<std::uint8_t, kMaxDescriptorBytes> buffer;
    if (!readBytes('R', rest, length, buffer.data())) return false;
    Device* device = headerDevice('R', &DeviceSeen::descriptor);
    if (device == nullptr) return false;
    device->descriptor.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
}

bool Reader::readName(std::string_view rest) {
    Device* device = headerDevice('N', &DeviceSeen::name);
    if (device == nullptr) return false;
    device->name = trim(rest);
    return true;
}

bool Reader::readPhys(std::string_view rest) {
    Device* device = headerDevice('P', &DeviceSeen::phys);
    if (device == nullptr) return false;
    device->phys = trim(rest);
    return true;
}

bool Reader::readId(std::string_view field, const char* what, std::uint32_t& value) {
    std::uint64_t parsed = 0;
    switch (parseHex(field, std::numeric_limits<std::uint32_t>::max(), parsed)) {
        case Number::ok:
            break;
        case Number::malformed:
            return fail(std::string("I: ") + what + " " + quoted(field) + " is not a hex number");
        case Number::tooLarge:
            return fail(std::string("I: ") + what + " " + echoed(field) +
                        " does not fit in 32 bits");
    }
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

bool Reader::readIds(std::string_view rest) {
    std::array<std::string_view, 3> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = nextField(rest);
        if (fields[i].empty()) {
            return fail("I: needs bus, vendor and product (got " + std::to_string(i) + " numbers)");
        }
    }
    if (!trim(rest).empty()) return fail("I: unexpected " + quoted(trim(rest)) + " after product");
    std::uint32_t bus = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    if (!readId(fields[0], "bus", bus) || !readId(fields[1], "vendor", vendor) ||
        !readId(fields[2], "product", product)) {
        return false;
    }
    Device* device = headerDevice('I', &DeviceSeen::ids);
    if (device == nullptr) return false;
    device->bus = bus;
    device->vendor = vendor;
    device->product = product;
    return true;
}

bool Reader::readTimestamp(std::string_view field, std::uint64_t& micros) {
    if (field.empty()) return fail("E: missing timestamp");
    const std::size_t dot = field.find('.');
    const bool shaped = dot != std::string_view::npos && field.size() - dot - 1 == kMicrosDigits;
    std::uint64_t seconds = 0;
    std::uint64_t fraction = 0;
    const Number secondsParsed =
        shaped ? parseDecimal(field.substr(0, dot), kMaxSeconds, seconds) : Number::malformed;
    if (secondsParsed == Number::tooLarge) {
        return fail("E: timestamp " + echoed(field) + " is too large (at most " +
                    std::to_string(kMaxSeconds) + " seconds)");
    }
    if (secondsParsed == Number::malformed ||
        parseDecimal(field.substr(dot + 1), kMicrosPerSecond - 1, fraction) != Number::ok) {
        return fail("E: bad timestamp " + quoted(field) +
                    " (expected <seconds>.<six digits of microseconds>)");
    }
    micros = seconds * kMicrosPerSecond + fraction;
    return true;
}

bool Reader::readReport(std::string_view rest) {
    if (current_ == kNoDevice) return fail("E: report before any device (no R: line yet)");
    const auto position = static_cast<std::size_t>(current_);
    if (!seen_[position].descriptor) {
        return fail("E: report for device " + std::to_string(recording_.devices[position].index) +
                    " before its R: descriptor");
    }
    std::uint64_t micros = 0;
    if (!readTimestamp(nextField(rest), micros)) return false;
    if (haveTime_ && micros < lastMicros_) {
        return fail("E: timestamp " + formatMicros(micros) + " goes back in time (previous " +
                    formatMicros(lastMicros_) + ")");
    }
    std::size_t length = 0;
    if (!readLength('E', nextField(rest), 1, kMaxReportBytes, length)) return false;
    const double time = static_cast<double>(micros) / kMicrosPerSecond;
    if (reports_ == Reports::Latest) {
        latestBytes_.resize(kMaxReportBytes);
        if (!readBytes('E', rest, length, latestBytes_.data())) return false;
        latest_ = ReportView{time, current_, {latestBytes_.data(), length}};
        haveLatest_ = true;
        haveTime_ = true;
        lastMicros_ = micros;
        return true;
    }
    std::vector<std::uint8_t>& bytes = recording_.bytes;
    const std::size_t offset = bytes.size();
    if (offset + length > kMaxStoredBytes) return fail("E: recording holds more than 4 GiB");
    bytes.resize(offset + length);
    if (!readBytes('E', rest, length, bytes.data() + offset)) return false;
    recording_.reports.push_back(Report{time, current_, static_cast<std::uint32_t>(offset),
                                        static_cast<std::uint32_t>(length)});
    haveTime_ = true;
    lastMicros_ = micros;
    return true;
}

std::uint64_t toMicros(double time) {
    constexpr double kMaxMicros = static_cast<double>(kMaxSeconds * kMicrosPerSecond);
    const double micros = std::round(time * static_cast<double>(kMicrosPerSecond));
    if (!(micros > 0)) return 0;  // negative or NaN
    if (micros > kMaxMicros) return kMaxSeconds * kMicrosPerSecond;
    return static_cast<std::uint64_t>(micros);
}

// A line feed would end the line early; a CR inside a value reads back as itself.
void appendLineText(std::string& out, std::string_view text) {
    for (char c : text) out += c == '\n' ? ' ' : c;
}

void appendDevice(std::string& out, const Device& device, bool withIndex) {
    if (withIndex) {
        out += "D: ";
        appendUnsigned(out, static_cast<std::uint64_t>(device.index < 0 ? 0 : device.index), 10, 0);
        out += '\n';
    }
    out += "R: ";
    appendUnsigned(out, device.descriptor.size(), 10, 0);
    appendHexBytes(out, device.descriptor);
    out += "\nN: ";
    appendLineText(out, device.name);
    if (!device.phys.empty()) {
        out += "\nP: ";
        appendLineText(out, device.phys);
    }
    out += "\nI: ";
    appendUnsigned(out, device.bus, 16, 0);
    out += ' ';
    appendUnsigned(out, device.vendor, 16, 4);
    out += ' ';
    appendUnsigned(out, device.product, 16, 4);
    out += '\n';
}

// "E: " + 17-character time + length + three characters per byte + newline, give or take.
constexpr std::size_t kReportLineOverhead = 28;

}  // namespace

std::span<const std::uint8_t> Recording::reportBytes(const Report& report) const {
    if (report.offset > bytes.size() || report.length > bytes.size() - report.offset) return {};
    return {bytes.data() + report.offset, report.length};
}

bool Recording::addReport(double time, int device, std::span<const std::uint8_t> data) {
    const std::size_t offset = bytes.size();
    if (data.size() > kMaxStoredBytes - offset) return false;
    bytes.insert(bytes.end(), data.begin(), data.end());
    reports.push_back(Report{time, device, static_cast<std::uint32_t>(offset),
                             static_cast<std::uint32_t>(data.size())});
    return true;
}

bool operator==(const Recording& a, const Recording& b) {
    if (a.devices != b.devices || a.reports.size() != b.reports.size()) return false;
    for (std::size_t i = 0; i < a.reports.size(); ++i) {
        const Report& x = a.reports[i];
        const Report& y = b.reports[i];
        if (x.time != y.time || x.device != y.device) return false;
        const auto xBytes = a.reportBytes(x);
        const auto yBytes = b.reportBytes(y);
        if (!std::equal(xBytes.begin(), xBytes.end(), yBytes.begin(), yBytes.end())) return false;
    }
    return true;
}

namespace {

// Hands one line (without its line feed) to the reader, or the start of it when it is longer
// than any line that says something may be.
bool readOneLine(Reader& reader, std::string_view line, std::size_t lineNumber) {
    if (line.size() > kMaxLineBytes) {
        return reader.readOverlongLine(line.substr(0, kMaxLineBytes), lineNumber);
    }
    return reader.readLine(line, lineNumber);
}

// Hands the reader one line as a file gives it: the byte order mark dropped from the first, the
// line counted, and a line the line reader cut short read as overlong.
bool readFileLine(Reader& reader, std::string_view line, bool overlong, std::size_t& lineNumber) {
    if (lineNumber == 0 && line.starts_with(kByteOrderMark)) {
        line.remove_prefix(kByteOrderMark.size());
    }
    ++lineNumber;
    return overlong ? reader.readOverlongLine(line, lineNumber)
                    : readOneLine(reader, line, lineNumber);
}

}  // namespace

std::variant<Recording, ReadError> readRecording(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    Reader reader;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (!readOneLine(reader, text.substr(start, end - start), ++lineNumber)) {
            return reader.error();
        }
        start = end + 1;
    }
    if (!reader.finish()) return reader.error();
    return reader.take();
}

namespace {

constexpr const char* kStandardInput = "-";
constexpr std::size_t kReadChunkBytes = std::size_t{1} << 16;

// The message goes after the file's name, so it does not name the file again.
ReadError systemError(const std::string& what, const std::string& /*name*/, int code) {
    return ReadError{0, "cannot " + what + " it: " + std::generic_category().message(code)};
}

std::string tooLarge(const std::string& /*name*/) {
    return "the file is larger than " + std::to_string(kMaxFileBytes >> 20) +
           " MiB, more than a recording may be";
}

// The lines of a file, read in chunks into one buffer that never grows past a line's limit: a
// longer line is handed over as its first kMaxLineBytes bytes and the rest is skipped.
//
// A regular file is read a whole chunk at a time. Anything else (a pipe, a terminal, a socket)
// is read for what has arrived, so that a line is handed over as soon as its line feed is there:
// a capture tool's output piped in is played as it is written, not once a chunk has filled.
class LineReader {
  public:
    explicit LineReader(std::FILE* file)
        : file_(file), buffer_(kMaxLineBytes + kReadChunkBytes), live_(isLive(file)) {}

    // While the reader waits for a live input, `tick` runs every `interval` seconds.
    void whileWaiting(std::function<void()> tick, double interval) {
        tick_ = std::move(tick);
        tickMillis_ = std::max(1, static_cast<int>(std::lround(interval * 1000)));
    }
    // Whether a read since the last call had to wait for its input to arrive.
    bool takeWaited() { return std::exchange(waited_, false); }

    // False at the end of the file or on a read error (failed() tells which).
    bool next(std::string_view& line, bool& overlong) {
        overlong = false;
        while (true) {
            const std::string_view held(buffer_.data() + begin_, end_ - begin_);
            const std::size_t feed = held.find('\n');
            if (feed != std::string_view::npos) return hand(held.substr(0, feed), feed + 1, line);
            if (held.size() >= kMaxLineBytes) return handOverlong(line, overlong);
            if (atEnd_) return held.empty() || tooLarge() ? false : hand(held, held.size(), line);
            fill();
        }
    }
    bool failed() const { return failed_; }
    bool tooLarge() const { return bytesRead_ > kMaxFileBytes; }

  private:
    bool hand(std::string_view text, std::size_t used, std::string_view& line) {
        line = text;
        begin_ += used;
        return true;
    }

    // The line's start goes to the reader, which decides; what follows up to the line feed is
    // read and dropped.
    bool handOverlong(std::string_view& line, bool& overlong) {
        overlong = true;
        overlongStart_.assign(buffer_.data() + begin_, kMaxLineBytes);
        begin_ = end_ = 0;
        while (true) {
            fill();
            const std::string_view held(buffer_.data() + begin_, end_ - begin_);
            const std::size_t feed = held.find('\n');
            if (feed != std::string_view::npos) {
                begin_ += feed + 1;
                break;
            }
            begin_ = end_ = 0;
            if (atEnd_) break;
        }
        line = overlongStart_;
        return true;
    }

    // Moves what is held to the front and reads the next chunk after it.
    void fill() {
        if (atEnd_) return;
        if (begin_ > 0) {
            std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
            end_ -= begin_;
            begin_ = 0;
        }
        const std::size_t room = std::min(kReadChunkBytes, buffer_.size() - end_);
        bool ended = false;
        const std::size_t got =
            live_ ? readArrived(buffer_.data() + end_, room, ended) : readChunk(room, ended);
        end_ += got;
        bytesRead_ += got;
        atEnd_ = ended || tooLarge();
    }

    std::size_t readChunk(std::size_t room, bool& ended) {
        const std::size_t got = std::fread(buffer_.data() + end_, 1, room, file_);
        if (got < room && std::ferror(file_)) failed_ = true;
        ended = got < room;
        return got;
    }

    // What has arrived, at least one byte; nothing at the end of the input or on an error.
    std::size_t readArrived(char* into, std::size_t room, bool& ended) {
        const int fd = fileno(file_);
        pollfd wanted{fd, POLLIN, 0};
        if (poll(&wanted, 1, 0) == 0) {
            waited_ = true;
            while (tick_ && poll(&wanted, 1, tickMillis_) == 0) tick_();
        }
        while (true) {
            const ssize_t got = ::read(fd, into, room);
            if (got > 0) return static_cast<std::size_t>(got);
            if (got < 0 && errno == EINTR) continue;
            ended = true;
            if (got < 0) failed_ = true;
            return 0;
        }
    }

    static bool isLive(std::FILE* file) {
        struct stat status {};
        const int fd = fileno(file);
        return fd >= 0 && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode);
    }

    std::FILE* file_;
    std::vector<char> buffer_;
    std::string overlongStart_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t bytesRead_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    bool live_ = false;
    bool waited_ = false;
    std::function<void()> tick_;
    int tickMillis_ = 10;
};

// A regular file's size, known before it is read; 0 for anything else (a pipe, a terminal).
std::uint64_t regularFileBytes(std::FILE* file) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace

// The stream's state: the file, its lines, and a reader that keeps only the latest report.
class RecordingStream::Impl {
  public:
    Impl(std::FILE* file, bool owned, std::string name)
        : file_(file),
          owned_(owned),
          name_(std::move(name)),
          lines_(file),
          reader_(Reader::Reports::Latest) {}
    ~Impl() {
        if (owned_) std::fclose(file_);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Reads lines until one was a report, the recording ended or it was refused.
    void readUntilReport() {
        if (done_) return;
        lines_.takeWaited();
        std::string_view line;
        bool overlong = false;
        while (lines_.next(line, overlong)) {
            if (!readFileLine(reader_, line, overlong, lineNumber_)) return refused();
            if (reader_.takeLatest(pending_)) {
                havePending_ = true;
                pendingArrivedLive_ = lines_.takeWaited();
                return;
            }
        }
        done_ = true;
        if (lines_.tooLarge()) {
            reader_.refuse(tooLarge(name_));
            return refused();
        }
        if (lines_.failed()) {
            error_ = systemError("read", name_, errno);
            return;
        }
        if (!reader_.finish()) refused();
    }

    bool next(ReportView& report) {
        if (!havePending_) readUntilReport();
        if (!havePending_) return false;
        havePending_ = false;
        arrivedLive_ = pendingArrivedLive_;
        report = pending_;
        return true;
    }

    bool arrivedLive() const { return arrivedLive_; }
    void whileWaiting(std::function<void()> tick, double interval) {
        lines_.whileWaiting(std::move(tick), interval);
    }

    const std::vector<Device>& devices() const { return reader_.devices(); }
    const ReadError* error() const { return error_ ? &*error_ : nullptr; }

  private:
    void refused() {
        done_ = true;
        error_ = reader_.error();
    }

    std::FILE* file_;
    bool owned_;
    std::string name_;
    LineReader lines_;
    Reader reader_;
    std::size_t lineNumber_ = 0;
    ReportView pending_;
    bool havePending_ = false;
    bool pendingArrivedLive_ = false;
    bool arrivedLive_ = false;  // of the report next() handed over last
    bool done_ = false;
    std::optional<ReadError> error_;
};

RecordingStream::RecordingStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordingStream::~RecordingStream() = default;

std::string RecordingStream::displayName(const std::string& path) {
    return path == kStandardInput ? "standard input" : quotedPath(path);
}

std::variant<std::unique_ptr<RecordingStream>, ReadError> RecordingStream::open(
    const std::string& path) {
    if (path == kStandardInput) return open(stdin, false, displayName(path));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return systemError("open", displayName(path), errno);
    return open(file, true, displayName(path));
}

std::variant<std::unique_ptr<RecordingStream>, ReadError> RecordingStream::open(
    std::FILE* file, bool owned, const std::string& name) {
    auto impl = std::make_unique<Impl>(file, owned, name);
    if (regularFileBytes(file) > kMaxFileBytes) return ReadError{0, tooLarge(name)};
    impl->readUntilReport();
    if (const ReadError* error = impl->error()) return *error;
    return std::unique_ptr<RecordingStream>(new RecordingStream(std::move(impl)));
}

const std::vector<Device>& RecordingStream::devices() const {
    return impl_->devices();
}

bool RecordingStream::next(ReportView& report) {
    return impl_->next(report);
}

const ReadError* RecordingStream::error() const {
    return impl_->error();
}

bool RecordingStream::arrivedLive() const {
    return impl_->arrivedLive();
}

void RecordingStream::whileWaiting(std::function<void()> tick, double interval) {
    impl_->whileWaiting(std::move(tick), interval);
}

bool RecordingSource::next(ReportView& report) {
    if (next_ >= recording_.reports.size()) return false;
    const Report& kept = recording_.reports[next_++];
    report = ReportView{kept.time, kept.device, recording_.reportBytes(kept)};
    return true;
}

// The whole recording, read through the same lines as a stream but keeping every report.
std::variant<Recording, ReadError> readRecordingFile(const std::string& path) {
    const std::string name = quotedPath(path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return systemError("open", name, errno);
    if (regularFileBytes(file.get()) > kMaxFileBytes) return ReadError{0, tooLarge(name)};
    LineReader lines(file.get());
    Reader reader;
    std::string_view line;
    bool overlong = false;
    std::size_t lineNumber = 0;
    while (lines.next(line, overlong)) {
        if (!readFileLine(reader, line, overlong, lineNumber)) return reader.error();
    }
    if (lines.tooLarge()) return ReadError{0, tooLarge(name)};
    if (lines.failed()) return systemError("read", name, errno);
    if (!reader.finish()) return reader.error();
    return reader.take();
}

namespace {

// The length of the UTF-8 sequence that starts text[i], or 0 when none does.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void appendEscaped(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

}  // namespace

// C0 controls and DEL as bytes; C1 controls (U+0080 to U+009F, which some terminals obey as
// they obey ESC sequences) as the bytes of their UTF-8 form; a byte that starts no UTF-8
// sequence as itself. Other UTF-8 text stays as it is.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            if (u >= 0x20 && u != 0x7F) {
                out += text[i];
            } else {
                appendEscaped(out, u);
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text, i);
        const bool c1 = length == 2 && u == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) {
                appendEscaped(out, static_cast<unsigned char>(text[i + k]));
            }
            i += std::max<std::size_t>(length, 1);
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string formatError(const ReadError& error) {
    if (error.line == 0) return error.message;
    return "line " + std::to_string(error.line) + ": " + error.message;
}

std::string writeRecording(const Recording& recording) {
    const auto& devices = recording.devices;
    const bool withIndex = devices.size() > 1 || (devices.size() == 1 && devices[0].index != 0);
    std::string out;
    out.reserve(recording.bytes.size() * 3 + recording.reports.size() * kReportLineOverhead);
    for (const Device& device : devices) appendDevice(out, device, withIndex);
    int current = static_cast<int>(devices.size()) - 1;
    for (const Report& report : recording.reports) {
        if (report.device < 0 || static_cast<std::size_t>(report.device) >= devices.size())
            continue;
        if (withIndex && report.device != current) {
            current = report.device;
            out += "D: ";
            appendUnsigned(out, static_cast<std::uint64_t>(std::max(devices[current].index, 0)), 10,
                           0);
            out += '\n';
        }
        const std::span<const std::uint8_t> data = recording.reportBytes(report);
        out += "E: ";
        appendMicros(out, toMicros(report.time));
        out += ' ';
        appendUnsigned(out, data.size(), 10, 0);
        appendHexBytes(out, data);
        out += '\n';
    }
    return out;
}

}  // namespace rec
