// The simulated HID bus's report descriptor parser: turns a device's report descriptor into the
// elements the system shows for it (one per value of each report), and reads element values out
// of report payloads.
//
// It follows the rules of the Linux kernel's hid-core parser, with a few refusals where the kernel
// guesses:
//  - a usage maximum without a usage minimum, or a usage minimum left without its maximum, is
//    refused (the kernel starts such a range at 0 or drops it);
//  - once a descriptor declares a report ID, every report starts with its ID byte, so a data item
//    (input, output, feature) without a report ID can no longer be told apart: a descriptor that
//    has data items both without and with report IDs is refused, whichever comes first (the
//    kernel files the unnumbered ones under a report 0 that no device can send). Collections
//    before the first report ID are fine;
//  - a main item inside an open delimiter set is refused;
//  - report size above 32 bits, a report longer than kMaxReportBits, and more than kMaxElements
//    values in all are refused, so a few bytes cannot describe millions of values.
// Tolerated as the kernel does: long items and reserved-type items (skipped), unknown local and
// main tags (ignored), a push left without its pop at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sim {

// Usage pages and usages the simulated desktop looks for in descriptors.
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

// Limits against descriptors that describe absurd reports.
inline constexpr uint32_t kMaxReportSizeBits = 32;
inline constexpr uint32_t kMaxReportBits = 8192;
inline constexpr std::size_t kMaxPushDepth = 16;
inline constexpr std::size_t kMaxCollectionDepth = 32;
inline constexpr std::size_t kMaxElements = 65536;

enum class ReportKind { Input, Output, Feature };

// One value of one report: a main item with report count N gives N elements.
struct DescriptorElement {
    ReportKind kind = ReportKind::Input;
    uint32_t usagePage = 0;  // 16-bit page; 0 for padding
    uint32_t usage = 0;      // 16-bit usage within the page; 0 for padding and array values
    uint8_t reportID = 0;    // 0 when the descriptor declares no report IDs
    int64_t logicalMin = 0;  // sign-extended from its item
    int64_t logicalMax = 0;  // read signed only when the minimum in effect was negative
    uint32_t bitOffset = 0;  // inside the report payload (after the ID byte)
    uint32_t bitSize = 0;    // the report size, 1 to kMaxReportSizeBits
    bool isConstant = false;
    bool isVariable = false;  // false for array values, which select a usage rather than carry one
    bool isRelative = false;
    bool isPadding = false;  // from a main item that had no usages
};

struct ReportDescriptor {
    std::vector<DescriptorElement> elements;  // in descriptor order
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
// when its logical minimum is negative. None when the payload is too short for it. Never reads
// past `length`.
std::optional<int64_t> extractValue(const DescriptorElement& element, const uint8_t* payload,
                                    std::size_t length);

}  // namespace sim
