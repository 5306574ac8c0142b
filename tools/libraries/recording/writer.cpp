/*
 * Turns a recording into text in one string: device descriptions first, then the reports in stored
 * order. Whether "D: " lines appear is settled once, before either part is written, so both agree.
 * Out-of-range times and indexes are clamped, not refused.
 */
#include "recording/writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "recording/numbers.h"

namespace rec {

namespace {

// Clamping comes before the cast, since converting an out-of-range double to an integer is
// undefined; 1.2345678 s gives 1234568.
std::uint64_t toMicros(double time) {
    constexpr double kMaxMicros = static_cast<double>(kMaxSeconds * kMicrosPerSecond);
    const double micros = std::round(time * static_cast<double>(kMicrosPerSecond));
    // Negated because comparisons with NaN are false, so NaN lands here too.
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
        // A negative index becomes 0, as in writeRecording, so both lines name the same device.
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

std::string writeRecording(const Recording& recording) {
    const auto& devices = recording.devices;
    const bool withIndex = devices.size() > 1 || (devices.size() == 1 && devices[0].index != 0);
    std::string out;
    // Only an estimate: descriptors and names are not counted, and the string grows if needed.
    out.reserve(recording.bytes.size() * 3 + recording.reports.size() * kReportLineOverhead);
    for (const Device& device : devices) appendDevice(out, device, withIndex);
    // The device described last is the current one: of three, a first report from device 2 needs
    // no "D: " line, one from device 0 does.
    int current = static_cast<int>(devices.size()) - 1;
    for (const Report& report : recording.reports) {
        if (report.device < 0 || static_cast<std::size_t>(report.device) >= devices.size())
            continue;
        if (withIndex && report.device != current) {
            current = report.device;
            out += "D: ";
            // report.device is a position in the list; the line carries that device's own index.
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
