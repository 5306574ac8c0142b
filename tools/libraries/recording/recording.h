#pragma once

// A device recording in memory: the devices it describes and their input reports, with the
// limits every recording keeps (reading refuses what passes them). Reading one is
// recording/reader.h, playing one as it is read recording/stream.h, writing one recording/writer.h.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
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
// The flat byte store of a recording in memory holds at most this much (its offsets are 32 bits).
inline constexpr std::uint64_t kMaxStoredBytes = std::numeric_limits<std::uint32_t>::max();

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

}  // namespace rec
