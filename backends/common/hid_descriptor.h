// The report descriptor parser both backends use: turns a device's report descriptor into the
// elements the system shows for it (one per value of each report), and reads element values out
// of report payloads. The simulated HID bus builds its devices' elements and its own input
// handling with it; the Linux backend parses what HIDIOCGRDESC gives with it.
//
// Real systems are lenient with report descriptors, and shipping devices rely on it, so this
// parser refuses nothing that the Linux kernel's hid-core parser accepts. It refuses what the
// kernel refuses (truncated items, report ID 0 or above 255, report size above 256 bits, report
// count above 12288, more than 12288 usages for one main item, a report longer than the kernel's
// 16 KiB buffer less the ID byte, logical maximum below the minimum, unknown global tags, pop
// without push, unbalanced collections and delimiters), each with the byte offset. Where the
// kernel tolerates or guesses, it does the same (see hid_descriptor.cpp for each case).
//
// Beyond the kernel it refuses only absurd sizes of its own state: more than kMaxElements values
// in all (a few bytes can describe millions of values otherwise) and pushes nested deeper than
// kMaxPushDepth. It is more lenient than the kernel in two places: it skips long items (the
// kernel refuses them) and allows deeper pushes than the kernel's four.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hidparse {

// Usage pages and usages the backends look for in descriptors.
namespace hid_usage {
inline constexpr uint32_t kPageGenericDesktop = 0x01;
inline constexpr uint32_t kPageButton = 0x09;
inline constexpr uint32_t kPageDigitizer = 0x0D;

// Generic desktop page.
inline constexpr uint32_t kPointer = 0x01;
inline constexpr uint32_t kMouse = 0x02;
inline constexpr uint32_t kX = 0x30;
inline constexpr uint32_t kY = 0x31;

// Digitizer page.
inline constexpr uint32_t kPen = 0x02;
inline constexpr uint32_t kStylus = 0x20;
inline constexpr uint32_t kTipPressure = 0x30;
inline constexpr uint32_t kInRange = 0x32;
inline constexpr uint32_t kXTilt = 0x3D;
inline constexpr uint32_t kYTilt = 0x3E;
inline constexpr uint32_t kTipSwitch = 0x42;
inline constexpr uint32_t kBarrelSwitch = 0x44;
}  // namespace hid_usage

// The kernel's limits: bits in one value, values or usages for one main item, main items with
// usages in one report, and bits in one report (its 16 KiB report buffer less the ID byte).
inline constexpr uint32_t kMaxReportSizeBits = 256;
inline constexpr uint32_t kMaxUsages = 12288;
inline constexpr std::size_t kMaxFieldsPerReport = 256;
inline constexpr uint32_t kReportBufferBytes = 16384;
inline constexpr uint32_t kMaxReportBits = (kReportBufferBytes - 1) * 8;
// Our own limits on what a descriptor may make us hold.
inline constexpr std::size_t kMaxPushDepth = 16;
inline constexpr std::size_t kMaxElements = std::size_t{1} << 18;
// Values are read as the kernel reads them: at most this many of their low bits.
inline constexpr uint32_t kMaxValueBits = 32;

enum class ReportKind { Input, Output, Feature };

// One value of one report: a main item with report count N gives N elements.
struct DescriptorElement {
    ReportKind kind = ReportKind::Input;
    uint32_t usagePage = 0;  // 16-bit page; 0 for padding
    uint32_t usage = 0;      // 16-bit usage within the page; 0 for padding and array values
    uint8_t reportID = 0;    // 0 for data items declared before (or without) a report ID
    int64_t logicalMin = 0;  // sign-extended from its item, 32 bits
    int64_t logicalMax = 0;  // signed when the minimum is negative, else unsigned 32 bits
    uint32_t bitOffset = 0;  // inside the report payload (after the ID byte)
    uint32_t bitSize = 0;    // the report size, 1 to kMaxReportSizeBits
    bool isConstant = false;
    bool isVariable = false;  // false for array values, which select a usage rather than carry one
    bool isRelative = false;
    bool isPadding = false;  // from a main item that had no usages
};

struct ReportDescriptor {
    std::vector<DescriptorElement> elements;  // in descriptor order
    // Once a descriptor declares a report ID, every report starts with its ID byte; data items
    // it declares without one then belong to report 0, as the kernel files them.
    bool usesReportIDs = false;
    // Payload bytes (rounded up, without the ID byte) of each input report, by report ID.
    std::map<uint8_t, uint32_t> inputReportBytes;
};

struct DescriptorError {
    std::size_t offset = 0;  // of the offending item's first byte, or the length at the end
    std::string message;     // says what and where, e.g. "truncated item at byte 12: ..."
};

// Never reads past `length`; refuses truncated or malformed descriptors.
std::variant<ReportDescriptor, DescriptorError> parseReportDescriptor(const uint8_t* bytes,
                                                                      std::size_t length);

inline std::variant<ReportDescriptor, DescriptorError> parseReportDescriptor(
    const std::vector<uint8_t>& bytes) {
    return parseReportDescriptor(bytes.data(), bytes.size());
}

// The element's value in a report payload (the bytes after the ID byte, if any), sign-extended
// when its logical minimum is negative. A value wider than kMaxValueBits gives its low
// kMaxValueBits bits, as the kernel reads such fields (digitizers declare 64-bit vendor fields;
// nobody reads them as numbers). None when the payload is too short for the whole value. Never
// reads past `length`. Switches and byte-aligned 8- and 16-bit fields, most of what devices
// send, are read here directly: the system reads several per report.
inline std::optional<int64_t> extractValue(const DescriptorElement& element, const uint8_t* payload,
                                           std::size_t length);

// The same for an element at any bit offset and of any width.
std::optional<int64_t> extractValueBits(const DescriptorElement& element, const uint8_t* payload,
                                        std::size_t length);

inline std::optional<int64_t> extractValue(const DescriptorElement& element, const uint8_t* payload,
                                           std::size_t length) {
    constexpr uint32_t kByteBits = 8;
    const std::size_t at = element.bitOffset / kByteBits;
    const uint32_t shift = element.bitOffset % kByteBits;
    const bool negative = element.logicalMin < 0;
    if (payload == nullptr) return extractValueBits(element, payload, length);
    if (element.bitSize == 1) {
        if (at >= length) return std::nullopt;
        const int64_t bit = (payload[at] >> shift) & 1U;
        return negative ? -bit : bit;
    }
    if (element.bitSize == kByteBits && shift == 0) {
        if (at >= length) return std::nullopt;
        const uint8_t raw = payload[at];
        if (negative) return static_cast<int8_t>(raw);
        return raw;
    }
    if (element.bitSize == 2 * kByteBits && shift == 0) {
        if (at + 1 >= length) return std::nullopt;
        const auto raw = static_cast<uint16_t>(payload[at] | (payload[at + 1] << kByteBits));
        if (negative) return static_cast<int16_t>(raw);
        return raw;
    }
    return extractValueBits(element, payload, length);
}

}  // namespace hidparse
