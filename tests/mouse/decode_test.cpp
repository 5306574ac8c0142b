// The small pure parts of mouse assist: the mouse report decoder, the display mapping and the
// event kinds for a button.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/display.h"
#include "mouse/mouse_reports.h"
#include "mouse/observer.h"
#include "platform/events.h"
#include "sim/event_system.h"
#include "support/desktop_fixture.h"

namespace {

using namespace platform;
using helper::MouseReport;

// One row of the decoder table. The report ID is a separate input, so a row can disagree with the
// first byte of its own data. An empty `want` means the decoder must refuse the bytes.
struct DecodeCase {
    const char* source;  // where the bytes come from
    std::vector<uint8_t> bytes;
    uint8_t reportID;
    std::optional<MouseReport> want;
};

// Builds the expected result of a relative report, where x and y are signed movements: byte 0xFB
// reads as 251 - 256 = -5.
MouseReport relative(uint8_t buttons, int64_t x, int64_t y) {
    return {buttons, x, y, true};
}
// Builds the expected result of an absolute report, where x and y are unsigned 16-bit positions
// sent low byte first: 0x34, 0x12 reads as 0x1234.
MouseReport absolute(uint8_t buttons, int64_t x, int64_t y) {
    return {buttons, x, y, false};
}

// Length decides whether an ID byte is there: a relative report has 5 bytes with it and 4 without,
// an absolute one 6 and 5. With the longer length the first byte must equal the report ID. Button
// values up to 7 are accepted, and the last byte of a relative report is ignored, as the row
// ending in 0xAA shows.
const DecodeCase kDecodeCases[] = {
    {"relative report as the device sends it, ID byte first",
     {2, 1, 5, 0xFB, 0},
     2,
     relative(1, 5, -5)},
    {"the same payload without the ID byte", {1, 5, 0xFB, 0}, 2, relative(1, 5, -5)},
    {"movement bytes at the ends of the signed range",
     {2, 0, 0x80, 0xFF, 0},
     2,
     relative(0, -128, -1)},
    {"largest positive movement", {2, 7, 0x7F, 0x7F, 0xAA}, 2, relative(7, 127, 127)},
    {"5 bytes whose first byte is not the ID", {3, 1, 5, 5, 0}, 2, std::nullopt},
    {"relative report cut to 3 bytes", {2, 1, 5}, 2, std::nullopt},
    {"relative report with a byte too many", {2, 1, 5, 5, 0, 0}, 2, std::nullopt},
    {"button byte 8: a bit the device does not have", {2, 8, 0, 0, 0}, 2, std::nullopt},
    {"button byte 0xFF", {0xFF, 0, 0, 0}, 2, std::nullopt},
    {"absolute report as the device sends it",
     {3, 2, 0x34, 0x12, 0xFF, 0x7F},
     3,
     absolute(2, 0x1234, 32767)},
    {"the same payload without the ID byte",
     {2, 0x34, 0x12, 0xFF, 0x7F},
     3,
     absolute(2, 0x1234, 32767)},
    {"absolute positions above full scale are passed on",
     {3, 0, 0xFF, 0xFF, 0, 0x80},
     3,
     absolute(0, 65535, 32768)},
    {"6 bytes whose first byte is not the ID", {2, 0, 0, 0, 0, 0}, 3, std::nullopt},
    {"absolute report cut to 4 bytes", {3, 0, 0, 0}, 3, std::nullopt},
    {"absolute report with a byte too many", {3, 0, 0, 0, 0, 0, 0}, 3, std::nullopt},
    {"the pen's report ID is not a mouse report", {4, 0, 0, 0, 0}, 4, std::nullopt},
    {"an empty report", {}, 2, std::nullopt},
};

TEST(MouseDecode, ReportsOfBothKinds) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.source);
        auto got =
            helper::decodeMouse(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), c.reportID);
        // Stops the test when only one side has a value, because the comparisons below dereference
        // both optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->buttons, c.want->buttons);
        EXPECT_EQ(got->x, c.want->x);
        EXPECT_EQ(got->y, c.want->y);
        EXPECT_EQ(got->relative, c.want->relative);
    }
}

TEST(MouseDecode, ReadsNothingBeyondTheLength) {
    // A buffer whose valid part is shorter than a report: the decoder must refuse it from the
    // length alone, whatever follows in memory.
    std::vector<uint8_t> buffer = {2, 1, 5, 5, 0, 0};
    // Stops at 3 because 4 bytes already make a whole report without its ID: 2, 1, 5, 5 would read
    // as buttons 2, movement (1, 5).
    for (int64_t length = 0; length < 4; ++length) {
        EXPECT_FALSE(helper::decodeMouse(buffer.data(), length, 2)) << length;
    }
    // 4 is a valid length for a relative report, so here the null pointer alone must cause the
    // refusal.
    EXPECT_FALSE(helper::decodeMouse(nullptr, 4, 2));
}

class MouseScreenPoint : public testsupport::DesktopTest {};

TEST_F(MouseScreenPoint, MapsFullScaleOntoTheMainDisplay) {
    // An origin away from zero and unequal sides make a forgotten offset or swapped axes show up
    // in the results.
    events().setMainDisplay({{100, 50}, 1440, 900});
    struct Case {
        int64_t x, y;
        Point want;
    };
    // Full scale is 32767 and lands on the display's last point, origin plus size minus one:
    // (1539, 949). Larger values stay there. The middle case gives x of about 819.52, so positions
    // are not rounded to whole points.
    const Case cases[] = {
        {0, 0, {100, 50}},
        {32767, 32767, {100 + 1439, 50 + 899}},
        {65535, 65535, {100 + 1439, 50 + 899}},
        {16384, 0, {100 + 1439 * (16384 / 32767.0), 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        Point got = helper::screenPoint(c.x, c.y);
        EXPECT_DOUBLE_EQ(got.x, c.want.x);
        EXPECT_DOUBLE_EQ(got.y, c.want.y);
    }
}

// Buttons 0 and 1 have event types of their own, while 2 uses the "other" types. nativeKind,
// tested below, goes the opposite way, from an event to button and direction.
TEST(MouseKind, TypesByButtonAndDirection) {
    EXPECT_EQ(helper::mouseKind(0, true), kEventLeftMouseDown);
    EXPECT_EQ(helper::mouseKind(0, false), kEventLeftMouseUp);
    EXPECT_EQ(helper::mouseKind(1, true), kEventRightMouseDown);
    EXPECT_EQ(helper::mouseKind(1, false), kEventRightMouseUp);
    EXPECT_EQ(helper::mouseKind(2, true), kEventOtherMouseDown);
    EXPECT_EQ(helper::mouseKind(2, false), kEventOtherMouseUp);
}

class MouseNativeKind : public testsupport::DesktopTest {};

TEST_F(MouseNativeKind, ButtonEdgesOfTheDevicesButtons) {
    struct Case {
        EventType type;
        MouseButton button;
        std::optional<std::pair<int64_t, bool>> want;
    };
    // Buttons 2, 3 and 4 share the "other" types, so the button number has to be checked as well
    // as the type. Moves and drags give no value even for a button the device has, because they
    // are not edges.
    const Case cases[] = {
        {kEventLeftMouseDown, kMouseButtonLeft, std::pair<int64_t, bool>{0, true}},
        {kEventLeftMouseUp, kMouseButtonLeft, std::pair<int64_t, bool>{0, false}},
        {kEventRightMouseDown, kMouseButtonRight, std::pair<int64_t, bool>{1, true}},
        {kEventRightMouseUp, kMouseButtonRight, std::pair<int64_t, bool>{1, false}},
        {kEventOtherMouseDown, 2, std::pair<int64_t, bool>{2, true}},
        {kEventOtherMouseUp, 2, std::pair<int64_t, bool>{2, false}},
        {kEventOtherMouseDown, 3, std::nullopt},
        {kEventOtherMouseUp, 4, std::nullopt},
        {kEventMouseMoved, kMouseButtonLeft, std::nullopt},
        {kEventLeftMouseDragged, kMouseButtonLeft, std::nullopt},
        {kEventOtherMouseDragged, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " button " + std::to_string(c.button));
        EventRef event = eventCreateMouseEvent(nullptr, c.type, {0, 0}, c.button);
        // nativeKind takes the event by reference, so a null one must end the test here.
        ASSERT_TRUE(event);
        EXPECT_EQ(helper::nativeKind(c.type, *event), c.want);
    }
}

}  // namespace
