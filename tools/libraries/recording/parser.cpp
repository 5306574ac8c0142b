/*
 * Turns the lines of a recording into devices and reports, and refuses a line that breaks the
 * format. The prefix letter picks a read method, which takes fields off the front of the rest and
 * either stores the result or goes through fail and returns false. Lines build on shared state
 * (the current device, what each device has already said, the last timestamp), so they must be
 * handed over in file order. After the last line, finish makes the checks that no single line can
 * decide. The free functions at the end deal with overlong lines and the byte order mark before
 * the reader sees a line.
 */
#include "recording/parser.h"

#include <utility>

#include "recording/numbers.h"
#include "recording/text.h"

namespace rec {

// False means refused, with the error set; a skipped line returns true so that the caller reads
// on. The line number is stored first because fail copies it into the error.
bool Reader::readLine(std::string_view line, std::size_t lineNumber) {
    lineNumber_ = lineNumber;
    line = trimLeft(line);
    // The size test guards line[1]. The colon must follow the letter directly, so "R : 3" is
    // skipped, not refused.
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
    // The limit is 1 << 18 = 262144 bytes; shifted right by 10 it prints as 256 KiB.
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
    // seen_ and the device list grow together in addDevice, so one position serves both. The error
    // points at the line that created the device, not at the end of the text.
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i].descriptor) continue;
        lineNumber_ = seen_[i].firstLine;
        return fail("device " + std::to_string(recording_.devices[i].index) +
                    " has no R: descriptor");
    }
    return true;
}

// Callers must have found no device under this number, or the older one could no longer be
// selected. The number must be within 0..kMaxDeviceIndex, the range of positions_. If "D: 7" is
// the first device, it gets position 0, and positions_[7] becomes 0.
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
    // The limit also keeps the subscript into positions_ in range: that array has kMaxDeviceIndex
    // + 1 entries.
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
    // A number seen before selects its device again: D: 0, D: 1, D: 0 makes two devices and ends
    // on the first.
    if (current_ == kNoDevice) current_ = addDevice(static_cast<int>(index));
    return true;
}

// The device a header line describes, created on first use when the recording has no D: lines;
// null (with the error set) when that device already has this item.
Device* Reader::headerDevice(char tag, bool DeviceSeen::*seen) {
    // current_ is unset only while there are no devices at all, so number 0 cannot be taken yet.
    // This must come before the reference below, since adding a device may move the others in
    // memory.
    if (current_ == kNoDevice) current_ = addDevice(0);
    const auto position = static_cast<std::size_t>(current_);
    Device& device = recording_.devices[position];
    // The member pointer picks which flag of DeviceSeen to test, so one check serves all four
    // header lines.
    if (seen_[position].*seen) {
        fail("second " + std::string(1, tag) + ": line for device " + std::to_string(device.index) +
             (sawIndex_ ? "" : " (several devices need D: lines)"));
        return nullptr;
    }
    seen_[position].*seen = true;
    return &device;
}

// Sets `length` only on success. The field is parsed before the errors are sorted out, so that a
// good length returns early.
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
    // Reached only by a number that parsed but lies below `min`. The callers pass 0 or 1 as `min`,
    // so the value here is 0.
    return fail(prefix + "length 0: needs at least one byte");
}

// Decodes the hex bytes of `rest` into out[0..length); all fields are counted so that a wrong
// length can be reported with the number actually present.
bool Reader::readBytes(char tag, std::string_view rest, std::size_t length, std::uint8_t* out) {
    // `out` must have room for `length` bytes. Fields past `length` are counted but neither
    // decoded nor stored: with length 2, "01 02 03" writes two bytes and reports that the line has
    // 3.
    std::size_t count = 0;
    for (std::string_view field = nextField(rest); !field.empty(); field = nextField(rest)) {
        if (count < length) {
            const int high = hexValue(field[0]);
            // A field of one digit, or of three or more, gets low = -1 and is refused; field[0]
            // exists because the loop stops at an empty field.
            const int low = field.size() == 2 ? hexValue(field[1]) : -1;
            if (high < 0 || low < 0) {
                return fail(std::string(1, tag) + ": bad hex byte " + quoted(field) +
                            " (expected two hex digits)");
            }
            // "a5" gives 10 << 4 | 5 = 165.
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
    // Only the first `length` bytes are ever written, so the copy into the device must stop there.
    std::array<std::uint8_t, kMaxDescriptorBytes> buffer;
    if (!readBytes('R', rest, length, buffer.data())) return false;
    // Asked for only after the bytes have decoded, so a malformed line neither creates a device
    // nor marks its descriptor as seen.
    Device* device = headerDevice('R', &DeviceSeen::descriptor);
    if (device == nullptr) return false;
    device->descriptor.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
}

// Any text is accepted, even none. An empty name still sets the flag, so a second N: line for the
// device is refused.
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
        // With "I: 3 56a" the third field is empty at i = 2, and the message says it got 2
        // numbers.
        if (fields[i].empty()) {
            return fail("I: needs bus, vendor and product (got " + std::to_string(i) + " numbers)");
        }
    }
    if (!trim(rest).empty()) return fail("I: unexpected " + quoted(trim(rest)) + " after product");
    // Parsed into locals first, so the device changes only once all three numbers are good.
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
    // In "12.500000" the dot is at 2 and the size is 9, so 9 - 2 - 1 = 6 digits follow it. Fewer
    // or more digits make the timestamp malformed without parsing the seconds.
    const bool shaped = dot != std::string_view::npos && field.size() - dot - 1 == kMicrosDigits;
    std::uint64_t seconds = 0;
    std::uint64_t fraction = 0;
    const Number secondsParsed =
        shaped ? parseDecimal(field.substr(0, dot), kMaxSeconds, seconds) : Number::malformed;
    if (secondsParsed == Number::tooLarge) {
        return fail("E: timestamp " + echoed(field) + " is too large (at most " +
                    std::to_string(kMaxSeconds) + " seconds)");
    }
    // The first test must stay first: without a dot, secondsParsed is malformed and the substr
    // after it is not evaluated.
    if (secondsParsed == Number::malformed ||
        parseDecimal(field.substr(dot + 1), kMicrosPerSecond - 1, fraction) != Number::ok) {
        return fail("E: bad timestamp " + quoted(field) +
                    " (expected <seconds>.<six digits of microseconds>)");
    }
    // "12.500000" gives 12 * 1000000 + 500000 = 12500000. The largest result, 999999999999999, is
    // far from overflowing and still below 2^53, so a double holds the count exactly.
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
    // Compared as whole microseconds, and across devices because lastMicros_ is shared. Equal
    // timestamps pass.
    if (haveTime_ && micros < lastMicros_) {
        return fail("E: timestamp " + formatMicros(micros) + " goes back in time (previous " +
                    formatMicros(lastMicros_) + ")");
    }
    std::size_t length = 0;
    if (!readLength('E', nextField(rest), 1, kMaxReportBytes, length)) return false;
    const double time = static_cast<double>(micros) / kMicrosPerSecond;
    if (reports_ == Reports::Latest) {
        // Sized for the longest report at once; later calls change nothing, so the storage stays
        // put. The next E: line overwrites these bytes, so a view of them lasts only until then.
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
    // Checked before the casts below, which would otherwise cut the offset to its low 32 bits.
    if (offset + length > kMaxStoredBytes) return fail("E: recording holds more than 4 GiB");
    bytes.resize(offset + length);
    if (!readBytes('E', rest, length, bytes.data() + offset)) return false;
    recording_.reports.push_back(Report{time, current_, static_cast<std::uint32_t>(offset),
                                        static_cast<std::uint32_t>(length)});
    // The time moves on only after the whole line was accepted.
    haveTime_ = true;
    lastMicros_ = micros;
    return true;
}

// A line of exactly kMaxLineBytes is still read in full. The cut start is enough for
// readOverlongLine, which looks only at the prefix.
bool readOneLine(Reader& reader, std::string_view line, std::size_t lineNumber) {
    if (line.size() > kMaxLineBytes) {
        return reader.readOverlongLine(line.substr(0, kMaxLineBytes), lineNumber);
    }
    return reader.readLine(line, lineNumber);
}

bool readFileLine(Reader& reader, std::string_view line, bool overlong, std::size_t& lineNumber) {
    if (lineNumber == 0 && line.starts_with(kByteOrderMark)) {
        line.remove_prefix(kByteOrderMark.size());
    }
    ++lineNumber;
    return overlong ? reader.readOverlongLine(line, lineNumber)
                    : readOneLine(reader, line, lineNumber);
}

}  // namespace rec
