// The drawing device's descriptor: its reports have the byte layouts the device sends, and reading
// a report through the parsed descriptor gives back the values put into it.
#include "sim/quillon_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/hid_descriptor.h"
#include "descriptor/descriptor_test_util.h"

namespace {

using namespace descriptor_test;
namespace usage = hidparse::hid_usage;

// Builds the expected pen fields in payload order. Bit positions count from the byte after the
// report ID, so X at bit 8 starts in the second payload byte. The switch byte, two coordinates,
// pressure and two tilts end at bit 72, which makes nine bytes and thirteen entries.
std::vector<Expected> penLayout(uint8_t id, int64_t pressureMax) {
    std::vector<Expected> layout = {
        {I, usage::kPageDigitizer, usage::kTipSwitch, id, 0, 1, 0, 1, "v"},
        {I, usage::kPageDigitizer, usage::kInRange, id, 0, 1, 1, 1, "v"},
        {I, usage::kPageDigitizer, usage::kBarrelSwitch, id, 0, 1, 2, 1, "v"},
    };
    // Bits 3 to 7 pad the switch byte. They are expected as five separate one-bit elements with
    // page and usage 0, so they count towards the element total.
    for (uint32_t bit = 3; bit < 8; ++bit) layout.push_back({I, 0, 0, id, 0, 1, bit, 1, "cvp"});
    layout.push_back({I, usage::kPageGenericDesktop, usage::kX, id, 0, 32767, 8, 16, "v"});
    layout.push_back({I, usage::kPageGenericDesktop, usage::kY, id, 0, 32767, 24, 16, "v"});
    // Only the logical maximum follows the argument; the field stays 16 bits wide at bit 40 even
    // for a maximum such as 4294967295.
    layout.push_back(
        {I, usage::kPageDigitizer, usage::kTipPressure, id, 0, pressureMax, 40, 16, "v"});
    layout.push_back({I, usage::kPageDigitizer, usage::kXTilt, id, -127, 127, 56, 8, "v"});
    layout.push_back({I, usage::kPageDigitizer, usage::kYTilt, id, -127, 127, 64, 8, "v"});
    return layout;
}

// The byte that both mouse reports start with. A button's usage is its number and its bit is one
// less, so button 3 sits at bit 2; five constant bits fill up the byte, giving eight entries.
std::vector<Expected> buttonsLayout(uint8_t id) {
    std::vector<Expected> layout;
    for (uint32_t button = 1; button <= 3; ++button) {
        layout.push_back({I, usage::kPageButton, button, id, 0, 1, button - 1, 1, "v"});
    }
    for (uint32_t bit = 3; bit < 8; ++bit) layout.push_back({I, 0, 0, id, 0, 1, bit, 1, "cvp"});
    return layout;
}

// Adds signed 8-bit X and Y, flagged relative, to the button byte. With the constant byte at bit
// 24 the payload is four bytes and the list has eleven entries.
std::vector<Expected> relativeMouseLayout() {
    auto layout = buttonsLayout(sim::kQuillonRelativeMouseReportID);
    const uint8_t id = sim::kQuillonRelativeMouseReportID;
    layout.push_back({I, usage::kPageGenericDesktop, usage::kX, id, -127, 127, 8, 8, "vr"});
    layout.push_back({I, usage::kPageGenericDesktop, usage::kY, id, -127, 127, 16, 8, "vr"});
    // A single 8-bit constant element, unlike the one-bit padding in the button byte. It has no
    // usage but is expected with the same -127 to 127 range as the axes before it.
    layout.push_back({I, 0, 0, id, -127, 127, 24, 8, "cvp"});
    return layout;
}

// Two 16-bit axes after the button byte end at bit 40: a payload of five bytes and ten entries.
std::vector<Expected> absoluteMouseLayout() {
    auto layout = buttonsLayout(sim::kQuillonAbsoluteMouseReportID);
    const uint8_t id = sim::kQuillonAbsoluteMouseReportID;
    layout.push_back({I, usage::kPageGenericDesktop, usage::kX, id, 0, 32767, 8, 16, "v"});
    layout.push_back({I, usage::kPageGenericDesktop, usage::kY, id, 0, 32767, 24, 16, "v"});
    return layout;
}

TEST(DescriptorQuillon, MouseProductHasPenAndBothMouseReports) {
    const auto descriptor =
        parseOrFail(sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191));
    EXPECT_TRUE(descriptor.usesReportIDs);
    EXPECT_EQ(summarize(reportElements(descriptor, I, sim::kQuillonPenReportID)),
              penLayout(sim::kQuillonPenReportID, 8191));
    EXPECT_EQ(summarize(reportElements(descriptor, I, sim::kQuillonRelativeMouseReportID)),
              relativeMouseLayout());
    EXPECT_EQ(summarize(reportElements(descriptor, I, sim::kQuillonAbsoluteMouseReportID)),
              absoluteMouseLayout());
    // Comparing whole maps also fails on a report ID that is not listed here, not just on a wrong
    // length.
    const std::map<uint8_t, uint32_t> lengths = {
        {sim::kQuillonRelativeMouseReportID, sim::kQuillonRelativeMousePayloadBytes},
        {sim::kQuillonAbsoluteMouseReportID, sim::kQuillonAbsoluteMousePayloadBytes},
        {sim::kQuillonPenReportID, sim::kQuillonPenPayloadBytes}};
    EXPECT_EQ(descriptor.inputReportBytes, lengths);
    // Pen, relative mouse and absolute mouse entries. The comparisons above look at one report ID
    // at a time, so this total is what catches an element outside those three reports.
    EXPECT_EQ(descriptor.elements.size(), 13U + 11U + 10U);
}

TEST(DescriptorQuillon, PenOnlyProductHasOnlyThePenReport) {
    const auto descriptor = parseOrFail(sim::quillonDescriptor(sim::kQuillonProductPenOnly, 8191));
    EXPECT_TRUE(descriptor.usesReportIDs);
    // Compares the unfiltered element list, so an extra element under another report ID or of
    // another kind would fail here.
    EXPECT_EQ(summarize(descriptor.elements), penLayout(sim::kQuillonPenOnlyReportID, 8191));
    const std::map<uint8_t, uint32_t> lengths = {
        {sim::kQuillonPenOnlyReportID, sim::kQuillonPenPayloadBytes}};
    EXPECT_EQ(descriptor.inputReportBytes, lengths);
}

// The parameter is 64 bits wide because the largest maximum, 4294967295, does not fit a signed
// 32-bit integer.
class DescriptorQuillonPressure : public testing::TestWithParam<int64_t> {};

// Whatever item size the maximum needs, it reads back unsigned, as itself.
TEST_P(DescriptorQuillonPressure, PressureElementCarriesTheMaximum) {
    for (const int64_t product : {sim::kQuillonProductWithMouse, sim::kQuillonProductPenOnly}) {
        const auto descriptor = parseOrFail(sim::quillonDescriptor(product, GetParam()));
        const uint8_t id = product == sim::kQuillonProductWithMouse ? sim::kQuillonPenReportID
                                                                    : sim::kQuillonPenOnlyReportID;
        EXPECT_EQ(summarize(reportElements(descriptor, I, id)), penLayout(id, GetParam()))
            << "product " << product;
    }
}

// The values sit on both sides of the one-byte and two-byte limits. 255, 65535 and 4294967295 fill
// one, two and four bytes with ones, so sign extension would turn each into -1. With 0 the range
// has equal minimum and maximum.
INSTANTIATE_TEST_SUITE_P(Maxima, DescriptorQuillonPressure,
                         testing::Values(1023, 4095, 8191, 16383, 0, 255, 256, 65535, 65536,
                                         4294967295LL));

// A maximum must fit an unsigned 32-bit number: -1 is below that range and 4294967296 is one above
// it. Each refusal shows up as an empty descriptor.
TEST(DescriptorQuillon, NoDescriptorForUnknownProductOrUnstatableMaximum) {
    EXPECT_TRUE(sim::quillonDescriptor(1234, 8191).empty());
    EXPECT_TRUE(sim::quillonDescriptor(sim::kQuillonProductWithMouse, -1).empty());
    EXPECT_TRUE(sim::quillonDescriptor(sim::kQuillonProductPenOnly, 4294967296LL).empty());
}

// The values of one pen report.
struct PenValues {
    uint8_t switches;
    uint16_t x;
    uint16_t y;
    uint16_t pressure;
    int8_t tiltX;
    int8_t tiltY;
};

// What follows the report ID byte, which must be `reportID`.
std::vector<uint8_t> payloadBehind(uint8_t reportID, const std::vector<uint8_t>& report) {
    // The empty check has to come first, since report[0] needs at least one byte. On a mismatch
    // the empty result then fails the caller's size assertion, which ends the test before a field
    // is read.
    if (report.empty() || report[0] != reportID) {
        ADD_FAILURE() << "the report does not start with its ID " << int{reportID};
        return {};
    }
    return {report.begin() + 1, report.end()};
}

// Whether the switch byte has the bit set, as the descriptor's one-bit field reads it.
int64_t bit(uint8_t switches, uint8_t mask) {
    // Reduces the masked bits to 0 or 1; a mask of 4 would otherwise give 4, which a one-bit field
    // can't return.
    return (switches & mask) != 0 ? 1 : 0;
}

// Finds the first input element of the report with this page and usage and extracts its value from
// the payload, which must not include the report ID byte.
int64_t read(const hidparse::ReportDescriptor& descriptor, uint8_t reportID, uint32_t page,
             uint32_t id, const std::vector<uint8_t>& payload) {
    for (const auto& element : reportElements(descriptor, I, reportID)) {
        if (element.usagePage != page || element.usage != id) continue;
        const ExactBuffer buffer(payload);
        const auto value = hidparse::extractValue(element, buffer.data(), buffer.size());
        if (!value) ADD_FAILURE() << "payload too short for usage 0x" << std::hex << id;
        // -1 is also a legitimate reading, for instance the Y tilt of TipAlone, so a failed
        // extraction is told apart only by the failure recorded above.
        return value.value_or(-1);
    }
    ADD_FAILURE() << "no element for page 0x" << std::hex << page << " usage 0x" << id;
    return -1;
}

// The name becomes part of the generated test name, so it must be unique in the table and consist
// of letters and digits.
struct PenCase {
    const char* name;
    PenValues values;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PenCase. It makes failure messages show the case name.
void PrintTo(const PenCase& c, std::ostream* os) {
    *os << c.name;
}

// Several values have two different bytes, so a swapped byte order shows: 258 is 0x0102 and would
// read back as 513. Each switch is also set alone, which exposes exchanged bits.
const PenCase kPenCases[] = {
    {"AllZero", {0, 0, 0, 0, 0, 0}},
    {"TipAlone", {sim::kQuillonSwitchTip, 100, 200, 300, 1, -1}},
    {"InRangeAlone", {sim::kQuillonSwitchInRange, 258, 772, 1, 0, 0}},
    {"BarrelAlone", {sim::kQuillonSwitchBarrel, 0x1234, 0x4321, 0x0102, -2, 2}},
    {"EverySwitchFullPressureFullTilt", {sim::kQuillonPenTipBarrel, 32767, 32767, 8191, 90, -90}},
    {"BarrelHoveringTiltLimits", {sim::kQuillonPenHoverBarrel, 1, 32766, 0, 127, -127}},
    // The device is free to send beyond the logical range; the bits come back as sent.
    {"BeyondLogicalRange", {sim::kQuillonPenTip, 65535, 40000, 65535, -128, 127}},
};

class DescriptorQuillonPenReport : public testing::TestWithParam<PenCase> {};

TEST_P(DescriptorQuillonPenReport, ValuesRoundTrip) {
    const auto descriptor =
        parseOrFail(sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191));
    const PenValues& v = GetParam().values;
    const uint8_t id = sim::kQuillonPenReportID;
    const auto payload = payloadBehind(
        id, sim::quillonPenReport(id, v.switches, v.x, v.y, v.pressure, v.tiltX, v.tiltY));
    // Stops the test here if the size is wrong, so that the reads below don't add a failure for
    // each field.
    ASSERT_EQ(payload.size(), sim::kQuillonPenPayloadBytes);
    const uint32_t pen = usage::kPageDigitizer;
    const uint32_t desktop = usage::kPageGenericDesktop;
    EXPECT_EQ(read(descriptor, id, pen, usage::kTipSwitch, payload),
              bit(v.switches, sim::kQuillonSwitchTip));
    EXPECT_EQ(read(descriptor, id, pen, usage::kInRange, payload),
              bit(v.switches, sim::kQuillonSwitchInRange));
    EXPECT_EQ(read(descriptor, id, pen, usage::kBarrelSwitch, payload),
              bit(v.switches, sim::kQuillonSwitchBarrel));
    // A logical range starting at 0 makes the field unsigned, so 65535 must come back as 65535 and
    // not as -1.
    EXPECT_EQ(read(descriptor, id, desktop, usage::kX, payload), v.x);
    EXPECT_EQ(read(descriptor, id, desktop, usage::kY, payload), v.y);
    EXPECT_EQ(read(descriptor, id, pen, usage::kTipPressure, payload), v.pressure);
    // The negative logical minimum makes tilt signed: a byte of 0x80 reads as -128, although the
    // range ends at -127.
    EXPECT_EQ(read(descriptor, id, pen, usage::kXTilt, payload), v.tiltX);
    EXPECT_EQ(read(descriptor, id, pen, usage::kYTilt, payload), v.tiltY);
}

INSTANTIATE_TEST_SUITE_P(Reports, DescriptorQuillonPenReport, testing::ValuesIn(kPenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorQuillon, MouseReportsRoundTrip) {
    const auto descriptor =
        parseOrFail(sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191));
    const uint32_t button = usage::kPageButton;
    const uint32_t desktop = usage::kPageGenericDesktop;

    const uint8_t rel = sim::kQuillonRelativeMouseReportID;
    // Left and middle together leave a gap at button 2, so the three button reads below expect 1,
    // 0, 1. The X movement of -128 lies one below the logical minimum and must still come back
    // unchanged.
    const auto relative =
        payloadBehind(rel, sim::quillonRelativeMouseReport(
                               sim::kQuillonMouseLeft | sim::kQuillonMouseMiddle, -128, -1));
    ASSERT_EQ(relative.size(), sim::kQuillonRelativeMousePayloadBytes);
    EXPECT_EQ(read(descriptor, rel, button, 1, relative), 1);
    EXPECT_EQ(read(descriptor, rel, button, 2, relative), 0);
    EXPECT_EQ(read(descriptor, rel, button, 3, relative), 1);
    EXPECT_EQ(read(descriptor, rel, desktop, usage::kX, relative), -128);
    EXPECT_EQ(read(descriptor, rel, desktop, usage::kY, relative), -1);
    // Checked directly in the bytes, because the constant byte shares page and usage 0 with the
    // padding bits and a lookup by usage would find one of those first.
    EXPECT_EQ(relative.back(), 0) << "the constant byte";

    const uint8_t abs = sim::kQuillonAbsoluteMouseReportID;
    // Right alone must appear as button 2 only. 65535 is beyond the logical maximum of 32767 and
    // has to read back unsigned.
    const auto absolute =
        payloadBehind(abs, sim::quillonAbsoluteMouseReport(sim::kQuillonMouseRight, 65535, 16384));
    ASSERT_EQ(absolute.size(), sim::kQuillonAbsoluteMousePayloadBytes);
    EXPECT_EQ(read(descriptor, abs, button, 1, absolute), 0);
    EXPECT_EQ(read(descriptor, abs, button, 2, absolute), 1);
    EXPECT_EQ(read(descriptor, abs, desktop, usage::kX, absolute), 65535);
    EXPECT_EQ(read(descriptor, abs, desktop, usage::kY, absolute), 16384);
}

}  // namespace
