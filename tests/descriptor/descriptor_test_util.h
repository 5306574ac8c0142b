// Helpers shared by the descriptor tests: exact-size buffers (so the sanitizer catches a read past
// the end) and a compact, printable summary of an element.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "common/hid_descriptor.h"
#include "support/descriptor_files.h"

namespace descriptor_test {

// A heap copy with no slack after the last byte.
class ExactBuffer {
  public:
    // Copies the first `length` bytes, which lets a test cut a descriptor short. `length` must not
    // exceed bytes.size(), or the copy reads past the vector. A length of 0 still gives a non-null
    // pointer.
    explicit ExactBuffer(const std::vector<uint8_t>& bytes, std::size_t length)
        : bytes_(std::make_unique<uint8_t[]>(length)), length_(length) {
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes_.get());
    }
    explicit ExactBuffer(const std::vector<uint8_t>& bytes) : ExactBuffer(bytes, bytes.size()) {}

    // Valid only while this object lives.
    const uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return length_; }

  private:
    // A plain array rather than a vector, whose capacity may be larger than its size.
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t length_;
};

// Throws std::runtime_error on a malformed token and also on text without bytes, so an empty
// descriptor has to be given as an empty vector instead.
inline std::vector<uint8_t> hex(const std::string& text) {
    return parseDescriptorHex(text, "test case");
}

// Parses only the first `length` bytes, as the test of every prefix needs. The buffer is freed on
// return, so the result must not point into it.
inline std::variant<hidparse::ReportDescriptor, hidparse::DescriptorError> parseExact(
    const std::vector<uint8_t>& bytes, std::size_t length) {
    const ExactBuffer buffer(bytes, length);
    return hidparse::parseReportDescriptor(buffer.data(), buffer.size());
}

inline std::variant<hidparse::ReportDescriptor, hidparse::DescriptorError> parseExact(
    const std::vector<uint8_t>& bytes) {
    return parseExact(bytes, bytes.size());
}

// Parses and fails the test (returning an empty descriptor) when the bytes are refused.
inline hidparse::ReportDescriptor parseOrFail(const std::vector<uint8_t>& bytes) {
    auto result = parseExact(bytes);
    if (const auto* error = std::get_if<hidparse::DescriptorError>(&result)) {
        // Records the failure and carries on. The fatal macros return without a value and so
        // cannot be used in a function that returns one.
        ADD_FAILURE() << "descriptor refused: " << error->message;
        return {};
    }
    // The error case has returned above, so the variant holds a descriptor here and std::get does
    // not throw.
    return std::get<hidparse::ReportDescriptor>(std::move(result));
}

// An element as the tests state it. `flags` holds 'c' constant, 'v' variable, 'r' relative,
// 'p' padding, in that order.
struct Expected {
    hidparse::ReportKind kind;
    uint32_t usagePage;
    uint32_t usage;
    // 0 for values that belong to no numbered report.
    uint8_t reportID;
    int64_t logicalMin;
    int64_t logicalMax;
    // Counted from the start of the payload of this kind and ID, without the ID byte, so the first
    // value of each report is at 0.
    uint32_t bitOffset;
    uint32_t bitSize;
    // Compared as text, so the order matters: "vp" matches, "pv" does not.
    std::string flags;

    // Lets whole vectors of Expected be compared. A new field has to be added to both ties, or
    // differences in it go unnoticed.
    friend bool operator==(const Expected& a, const Expected& b) {
        return std::tie(a.kind, a.usagePage, a.usage, a.reportID, a.logicalMin, a.logicalMax,
                        a.bitOffset, a.bitSize,
                        a.flags) == std::tie(b.kind, b.usagePage, b.usage, b.reportID, b.logicalMin,
                                             b.logicalMax, b.bitOffset, b.bitSize, b.flags);
    }
};

inline constexpr hidparse::ReportKind I = hidparse::ReportKind::Input;
inline constexpr hidparse::ReportKind O = hidparse::ReportKind::Output;
inline constexpr hidparse::ReportKind F = hidparse::ReportKind::Feature;

inline const char* kindName(hidparse::ReportKind kind) {
    switch (kind) {
        case hidparse::ReportKind::Input:
            return "input";
        case hidparse::ReportKind::Output:
            return "output";
        case hidparse::ReportKind::Feature:
            return "feature";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind is not handled.
    return "?";
}

// The report ID is widened to int because a uint8_t would print as a character, and std::dec ends
// the hex output, which would otherwise stay on. An 8-bit input value reads {input page 0x1 usage
// 0x30 report 0 logical -127..127 bits 0+8 'v'}.
inline void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{" << kindName(e.kind) << " page 0x" << std::hex << e.usagePage << " usage 0x"
        << e.usage << std::dec << " report " << int{e.reportID} << " logical " << e.logicalMin
        << ".." << e.logicalMax << " bits " << e.bitOffset << "+" << e.bitSize << " '" << e.flags
        << "'}";
}

// Appends the letters in the fixed order that Expected relies on: constant, variable padding gives
// "cvp", and an array value with no flag set gives an empty string.
inline Expected summarize(const hidparse::DescriptorElement& element) {
    std::string flags;
    if (element.isConstant) flags += 'c';
    if (element.isVariable) flags += 'v';
    if (element.isRelative) flags += 'r';
    if (element.isPadding) flags += 'p';
    return {element.kind,      element.usagePage,  element.usage,
            element.reportID,  element.logicalMin, element.logicalMax,
            element.bitOffset, element.bitSize,    flags};
}

// Keeps order and count, so a missing, extra or misplaced element makes the comparison fail.
inline std::vector<Expected> summarize(const std::vector<hidparse::DescriptorElement>& elements) {
    std::vector<Expected> out;
    for (const auto& element : elements) out.push_back(summarize(element));
    return out;
}

// The elements of one report, in descriptor order.
inline std::vector<hidparse::DescriptorElement> reportElements(
    const hidparse::ReportDescriptor& descriptor, hidparse::ReportKind kind, uint8_t reportID) {
    std::vector<hidparse::DescriptorElement> out;
    for (const auto& element : descriptor.elements) {
        // The ID alone is not enough: input, output and feature reports with the same ID are
        // separate reports, each with its own offsets.
        if (element.kind == kind && element.reportID == reportID) out.push_back(element);
    }
    return out;
}

}  // namespace descriptor_test
