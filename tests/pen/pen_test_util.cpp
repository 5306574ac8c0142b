#include "pen_test_util.h"

#include <cmath>
#include <initializer_list>
#include <regex>

#include "pen/decode.h"
#include "pen/events.h"
#include "pen/state_machine.h"
#include "platform/event_kinds.h"

namespace pentest {

using namespace platform;

namespace {

bool isDrag(EventType type) {
    return hasEdge(type, EventEdge::Drag);
}

bool isRight(EventType type) {
    const EventKind* kind = eventKind(type);
    return kind != nullptr && kind->button == kMouseButtonRight;
}

// Applications read each field in the kind the helper wrote it: a pressure written as an integer
// would reach them as 0 or 1.
void expectIntegers(const sim::EventData& e, std::initializer_list<EventField> fields) {
    for (EventField f : fields) {
        // Presence is checked separately because many expected values are 0, and a field nobody
        // wrote could pass for one.
        EXPECT_TRUE(e.has(f)) << "field " << f;
        EXPECT_FALSE(e.isDouble[f]) << "field " << f << " written as a double";
    }
}

// The reverse check: pressure and tilt have to be written as doubles, or their fractions would be
// lost.
void expectDoubles(const sim::EventData& e, std::initializer_list<EventField> fields) {
    for (EventField f : fields) {
        EXPECT_TRUE(e.has(f)) << "field " << f;
        EXPECT_TRUE(e.isDouble[f]) << "field " << f << " written as an integer";
    }
}

void expectProximity(const sim::EventData& e, const Expected& want) {
    expectIntegers(e, {kTabletProximityEventEnterProximity, kTabletProximityEventDeviceID,
                       kTabletProximityEventPointerType, kTabletProximityEventVendorID,
                       kTabletProximityEventTabletID, kTabletProximityEventCapabilityMask,
                       kTabletProximityEventSystemTabletID, kEventSourceUserData});
    EXPECT_EQ(e.integer(kTabletProximityEventEnterProximity), want.enter ? 1 : 0);
    EXPECT_EQ(e.integer(kTabletProximityEventDeviceID), helper::deviceID);
    EXPECT_EQ(e.integer(kTabletProximityEventPointerType), 1);
    EXPECT_EQ(e.integer(kTabletProximityEventVendorID), helper::VID);
    EXPECT_EQ(e.integer(kTabletProximityEventTabletID), want.tabletID);
    EXPECT_EQ(e.integer(kTabletProximityEventCapabilityMask), 3911);
    EXPECT_EQ(e.integer(kTabletProximityEventSystemTabletID), 1);
}

void expectMouse(const sim::EventData& e, const Expected& want) {
    expectDoubles(
        e, {kMouseEventPressure, kTabletEventPointPressure, kTabletEventTiltX, kTabletEventTiltY});
    expectIntegers(e, {kMouseEventSubtype, kTabletEventPointButtons, kTabletEventDeviceID,
                       kTabletEventPointX, kTabletEventPointY, kEventSourceUserData});
    // A move is not required to carry these three fields, as it belongs to no press.
    if (want.type != kEventMouseMoved) {
        expectIntegers(e, {kMouseEventNumber, kMouseEventClickState, kMouseEventButtonNumber});
    }
    if (isDrag(want.type)) expectIntegers(e, {kMouseEventDeltaX, kMouseEventDeltaY});
    EXPECT_DOUBLE_EQ(e.location.x, want.at.x);
    EXPECT_DOUBLE_EQ(e.location.y, want.at.y);
    EXPECT_EQ(e.integer(kMouseEventSubtype), kEventMouseSubtypeTabletPoint);
    EXPECT_DOUBLE_EQ(e.real(kMouseEventPressure), want.pressure);
    EXPECT_DOUBLE_EQ(e.real(kTabletEventPointPressure), want.pressure);
    EXPECT_DOUBLE_EQ(e.real(kTabletEventTiltX), want.tiltX);
    EXPECT_DOUBLE_EQ(e.real(kTabletEventTiltY), want.tiltY);
    EXPECT_EQ(e.integer(kTabletEventPointButtons), want.buttons);
    EXPECT_EQ(e.integer(kTabletEventDeviceID), helper::deviceID);
    // The same truncation as in the helper, so a location of 719.52 expects 719. The cast is
    // defined only within the 64-bit range; expected points have to stay inside it.
    EXPECT_EQ(e.integer(kTabletEventPointX), static_cast<int64_t>(std::trunc(want.at.x)));
    EXPECT_EQ(e.integer(kTabletEventPointY), static_cast<int64_t>(std::trunc(want.at.y)));
    EXPECT_EQ(e.integer(kMouseEventNumber), want.number);
    if (want.type == kEventMouseMoved) {
        // A move belongs to no press: the helper sets no click state.
        EXPECT_FALSE(e.has(kMouseEventClickState));
    } else {
        EXPECT_EQ(e.integer(kMouseEventClickState), 1);
    }
    EXPECT_EQ(e.integer(kMouseEventButtonNumber), isRight(want.type) ? 1 : 0);
    if (isDrag(want.type)) {
        EXPECT_EQ(e.integer(kMouseEventDeltaX), want.dx);
        EXPECT_EQ(e.integer(kMouseEventDeltaY), want.dy);
    } else {
        // Outside drags the deltas must be absent, not merely 0.
        EXPECT_FALSE(e.has(kMouseEventDeltaX));
        EXPECT_FALSE(e.has(kMouseEventDeltaY));
    }
}

}  // namespace

void expectEvent(const sim::ReceivedEvent& got, const Expected& want, const std::string& where) {
    SCOPED_TRACE(where);
    const sim::EventData& e = got.event;
    EXPECT_FALSE(got.native);
    // A wrong type ends the check here, since the type decides which fields are compared below.
    ASSERT_EQ(e.type, want.type);
    EXPECT_EQ(e.integer(kEventSourceUserData), helper::MAGIC);
    if (want.type == kEventTabletProximity) {
        expectProximity(e, want);
    } else {
        expectMouse(e, want);
    }
}

void expectEvents(const std::vector<sim::ReceivedEvent>& got, const std::vector<Expected>& want,
                  const std::string& where) {
    // ASSERT stops before the loop, which would otherwise index past the end of got when events
    // are missing.
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i) {
        expectEvent(got[i], want[i], where + ", event " + std::to_string(i));
    }
}

std::vector<std::string> traceTexts(const helper::PenTrace& trace) {
    static const std::regex prefix(R"(^[0-9]+\.[0-9]{6} )");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const std::string& line = trace.line(i);
        std::smatch m;
        EXPECT_TRUE(std::regex_search(line, m, prefix)) << line;
        out.push_back(m.empty() ? line : m.suffix().str());
    }
    return out;
}

void PenFixture::SetUp() {
    DesktopTest::SetUp();
    useInputs({});
    events().setMainDisplay(kUnitDisplay);
}

void PenFixture::useInputs(const PenInputs& inputs) {
    rig_.emplace(inputs);
    refused_ = 0;
}

// Builds a well-formed report from the fields and sends it the same way as raw bytes.
std::vector<sim::ReceivedEvent> PenFixture::feed(const Report& r, double pause) {
    return feedBytes(
        testsupport::penReport(r.buttons, r.x, r.y, r.pressure, r.tiltX, r.tiltY, kPenReportID),
        pause);
}

std::vector<sim::ReceivedEvent> PenFixture::feedBytes(const std::vector<uint8_t>& bytes,
                                                      double pause) {
    desk().advanceBy(pause);
    if (!helper::handle(pen(), bytes.data(), static_cast<int64_t>(bytes.size()), kPenReportID))
        ++refused_;
    return received();
}

}  // namespace pentest
