// What the helper relies on from the platform, stated against the headers alone, for whichever
// backend this build has: the taps' order and answers, the events' fields and marker, the
// timestamps' clock, the HID manager's callbacks and handles, the system's own input passing
// the taps, and the timers and the main queue in the run loop's modes. The driver does only
// what the system would (devices, their reports, a menu being tracked, time) and says what
// applications received.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "platform/event_kinds.h"
#include "platform/events.h"
#include "platform/hid.h"
#include "platform/run_loop.h"

namespace platformtest {
namespace {

using namespace platform;

// The drawing device (examples/drawing.hid): pen report 4, relative mouse report 2, absolute
// mouse report 3; pressure 0 to 8191, tilt -127 to 127.
const std::vector<uint8_t> kQuillonDescriptor = {
    0x05, 0x0d, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x04, 0x09, 0x20, 0xa1, 0x00, 0x09, 0x42, 0x09,
    0x32, 0x09, 0x44, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x01,
    0x95, 0x05, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xff, 0x7f,
    0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0x05, 0x0d, 0x09, 0x30, 0x15, 0x00, 0x26, 0xff, 0x1f,
    0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0x09, 0x3d, 0x09, 0x3e, 0x15, 0x81, 0x25, 0x7f, 0x75,
    0x08, 0x95, 0x02, 0x81, 0x02, 0xc0, 0xc0, 0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x02,
    0x09, 0x01, 0xa1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x75,
    0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x01, 0x95, 0x05, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30,
    0x09, 0x31, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0x75, 0x08, 0x95,
    0x01, 0x81, 0x03, 0xc0, 0xc0, 0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x03, 0x09, 0x01,
    0xa1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95,
    0x03, 0x81, 0x02, 0x75, 0x01, 0x95, 0x05, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31,
    0x15, 0x00, 0x26, 0xff, 0x7f, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xc0, 0xc0};
constexpr int64_t kVendor = 0x2E8A;
constexpr int64_t kProduct = 62998;
constexpr const char* kName = "Quillon USB Pen";
constexpr uint32_t kPenReport = 4;
constexpr int64_t kPressureMaximum = 8191;

// Pen report 4: switches (0x01 tip, 0x02 in range, 0x04 barrel), x, y, pressure, tilt x, y.
std::vector<uint8_t> penReport(uint8_t switches, uint16_t x, uint16_t y, uint16_t pressure,
                               int8_t tiltX, int8_t tiltY) {
    return {0x04,
            switches,
            static_cast<uint8_t>(x & 0xff),
            static_cast<uint8_t>(x >> 8),
            static_cast<uint8_t>(y & 0xff),
            static_cast<uint8_t>(y >> 8),
            static_cast<uint8_t>(pressure & 0xff),
            static_cast<uint8_t>(pressure >> 8),
            static_cast<uint8_t>(tiltX),
            static_cast<uint8_t>(tiltY)};
}
// Relative mouse report 2, without motion.
std::vector<uint8_t> mouseButtons(uint8_t buttons) {
    return {0x02, buttons, 0x00, 0x00, 0x00};
}

// How long a wait for something the system does may take: real time inside a guest whose CPU
// is emulated, and a moment of virtual time on the simulated desktop.
constexpr double kPatience = 5.0;
// Long enough for anything still on its way to have arrived.
constexpr double kSettle = 0.2;
// Positions travel through the devices' axes: a hundredth of a point on the helper's own.
constexpr double kPointSlack = 0.02;
// Pressure and tilt travel through axes of 16 bits and 6400 steps.
constexpr double kAxisSlack = 0.001;

constexpr int64_t kMarker = 0x5EED5EED;

// --- Taps that record what they see ---

struct Seen {
    std::string tap;
    EventType type = 0;
    int64_t number = 0;
    int64_t marker = 0;
    int64_t subtype = 0;
    int64_t tabletID = 0;
    // A proximity event's tablet: its vendor and tablet ID.
    int64_t vendor = 0;
    int64_t tablet = 0;
    double pressure = 0;
    double timestamp = 0;
    double uptime = 0;  // when the callback ran
};

struct Spy {
    using Answer = std::function<Event*(EventType, Event*)>;
    explicit Spy(std::string name, Answer answer = nullptr)
        : name(std::move(name)), answer(std::move(answer)) {}

    std::string name;
    std::vector<Seen>* log = nullptr;
    // The answer of an active tap; none passes the event as it is.
    Answer answer;
    EventTapRef tap;
    RunLoopSourceRef source;
};

Event* spyCallback(EventType type, Event* event, void* userInfo) {
    auto* spy = static_cast<Spy*>(userInfo);
    if (type == kEventTapDisabledByTimeout || type == kEventTapDisabledByUserInput) return event;
    Seen seen;
    seen.tap = spy->name;
    seen.type = type;
    seen.number = eventGetIntegerField(*event, kMouseEventNumber);
    seen.marker = eventGetIntegerField(*event, kEventSourceUserData);
    seen.subtype = eventGetIntegerField(*event, kMouseEventSubtype);
    seen.tabletID = type == kEventTabletProximity
                        ? eventGetIntegerField(*event, kTabletProximityEventDeviceID)
                        : eventGetIntegerField(*event, kTabletEventDeviceID);
    seen.vendor = eventGetIntegerField(*event, kTabletProximityEventVendorID);
    seen.tablet = eventGetIntegerField(*event, kTabletProximityEventTabletID);
    seen.pressure = eventGetIntegerField(*event, kTabletEventPointPressure) != 0 ? 1 : 0;
    seen.timestamp = eventGetTimestamp(*event);
    seen.uptime = systemUptime();
    spy->log->push_back(seen);
    return spy->answer ? spy->answer(type, event) : event;
}

constexpr EventMask kEveryMouseEvent =
    eventMaskBit(kEventLeftMouseDown) | eventMaskBit(kEventLeftMouseUp) |
    eventMaskBit(kEventRightMouseDown) | eventMaskBit(kEventRightMouseUp) |
    eventMaskBit(kEventMouseMoved) | eventMaskBit(kEventLeftMouseDragged) |
    eventMaskBit(kEventRightMouseDragged) | eventMaskBit(kEventTabletPointer) |
    eventMaskBit(kEventTabletProximity) | eventMaskBit(kEventOtherMouseDown) |
    eventMaskBit(kEventOtherMouseUp) | eventMaskBit(kEventOtherMouseDragged);

// --- The HID manager, recorded ---

struct Report {
    HIDDevice* sender = nullptr;
    HIDReportType type = HIDReportType::Feature;
    uint32_t reportID = 0;
    std::vector<uint8_t> bytes;
    double timestamp = 0;
    double uptime = 0;
};

struct Manager {
    HIDManagerRef ref;
    std::vector<HIDDevice*> matched;
    std::vector<HIDDevice*> removed;
    std::optional<std::size_t> countInRemoval;
    std::vector<Report> reports;
};

void onMatched(void* context, IOReturn result, void* /*sender*/, HIDDevice* device) {
    if (result == kIOReturnSuccess) static_cast<Manager*>(context)->matched.push_back(device);
}

void onRemoved(void* context, IOReturn /*result*/, void* /*sender*/, HIDDevice* device) {
    auto* m = static_cast<Manager*>(context);
    m->removed.push_back(device);
    m->countInRemoval = hidManagerDeviceCount(*m->ref);
}

void onReport(void* context, IOReturn /*result*/, HIDDevice* sender, HIDReportType type,
              uint32_t reportID, const uint8_t* bytes, int64_t length, double timestamp) {
    Report r;
    r.sender = sender;
    r.type = type;
    r.reportID = reportID;
    r.bytes.assign(bytes, bytes + length);
    r.timestamp = timestamp;
    r.uptime = systemUptime();
    static_cast<Manager*>(context)->reports.push_back(std::move(r));
}

class PlatformTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (Spy* spy : spies_) {
            eventTapEnable(*spy->tap, false);
            eventTapInvalidate(*spy->tap);
            runLoopRemoveSource(mainRunLoop(), spy->source, RunLoopMode::Common);
        }
        if (manager_.ref) {
            hidManagerClose(*manager_.ref, 0);
            hidManagerUnscheduleFromRunLoop(*manager_.ref, mainRunLoop(), RunLoopMode::Common);
        }
    }

    // As the helper installs its taps: at the head, the source in the common modes, enabled.
    void install(Spy& spy, EventTapOptions options,
                 EventTapPlacement placement = EventTapPlacement::HeadInsert,
                 EventMask mask = kEveryMouseEvent) {
        spy.log = &seen_;
        spy.tap =
            eventTapCreate(EventTapLocation::HID, placement, options, mask, spyCallback, &spy);
        ASSERT_TRUE(spy.tap) << spy.name;
        spy.source = eventTapCreateRunLoopSource(spy.tap);
        ASSERT_TRUE(spy.source) << spy.name;
        runLoopAddSource(mainRunLoop(), spy.source, RunLoopMode::Common);
        eventTapEnable(*spy.tap, true);
        spies_.push_back(&spy);
    }

    // As the helper opens its manager: matching by vendor, product and transport, scheduled
    // in the common modes, opened without seizing.
    void openManager() {
        manager_.ref = hidManagerCreate(kIOHIDOptionsTypeNone);
        ASSERT_TRUE(manager_.ref);
        hidManagerSetDeviceMatchingMultiple(
            *manager_.ref, {{{kIOHIDVendorIDKey, kVendor},
                             {kIOHIDProductIDKey, kProduct},
                             {kIOHIDTransportKey, std::string(kIOHIDTransportUSBValue)}}});
        hidManagerRegisterDeviceMatchingCallback(*manager_.ref, onMatched, &manager_);
        hidManagerRegisterDeviceRemovalCallback(*manager_.ref, onRemoved, &manager_);
        hidManagerRegisterInputReportCallback(*manager_.ref, onReport, &manager_);
        hidManagerScheduleWithRunLoop(*manager_.ref, mainRunLoop(), RunLoopMode::Common);
        ASSERT_EQ(hidManagerOpen(*manager_.ref, kIOHIDOptionsTypeNone), kIOReturnSuccess);
    }

    int attachQuillon() { return driver_->attach({kVendor, kProduct, kName, kQuillonDescriptor}); }

    // The device attached, matched, and its input the system's.
    int connectQuillon() {
        int device = attachQuillon();
        openManager();
        EXPECT_TRUE(driver_->runUntil(
            [&] { return manager_.matched.size() == 1 && driver_->systemInputReady(device); },
            kPatience));
        driver_->takeReceived();
        return device;
    }

    // What applications received, once `count` events have arrived (and then a moment more,
    // so that anything unexpected behind them shows too).
    std::vector<Received> receive(std::size_t count) {
        std::vector<Received> got;
        driver_->runUntil(
            [&] {
                for (auto& r : driver_->takeReceived()) got.push_back(r);
                return got.size() >= count;
            },
            kPatience);
        driver_->run(kSettle);
        for (auto& r : driver_->takeReceived()) got.push_back(r);
        return got;
    }

    std::vector<Seen> seenBy(const std::string& tap) const {
        std::vector<Seen> out;
        for (const Seen& s : seen_)
            if (s.tap == tap) out.push_back(s);
        return out;
    }

    EventRef mouseEvent(EventType type, Point at, int64_t number) {
        EventRef event = eventCreateMouseEvent(nullptr, type, at, kMouseButtonLeft);
        eventSetIntegerField(*event, kMouseEventNumber, number);
        eventSetIntegerField(*event, kEventSourceUserData, kMarker);
        return event;
    }

    // A pen event as the helper makes one: tablet-point subtype, pressure and tilt.
    EventRef penEvent(EventType type, Point at, double pressure, double tiltX, double tiltY) {
        EventRef event = eventCreateMouseEvent(nullptr, type, at, kMouseButtonLeft);
        eventSetIntegerField(*event, kMouseEventSubtype, kEventMouseSubtypeTabletPoint);
        eventSetDoubleField(*event, kMouseEventPressure, pressure);
        eventSetDoubleField(*event, kTabletEventPointPressure, pressure);
        eventSetDoubleField(*event, kTabletEventTiltX, tiltX);
        eventSetDoubleField(*event, kTabletEventTiltY, tiltY);
        eventSetIntegerField(*event, kEventSourceUserData, kMarker);
        return event;
    }

    EventRef proximityEvent(bool enter) {
        EventRef event = eventCreate(nullptr);
        eventSetType(*event, kEventTabletProximity);
        eventSetIntegerField(*event, kTabletProximityEventEnterProximity, enter ? 1 : 0);
        eventSetIntegerField(*event, kEventSourceUserData, kMarker);
        return event;
    }

    // The spies live as long as the test, their taps until TearDown.
    Spy& makeSpy(std::string name, Spy::Answer answer = nullptr) {
        return spyStore_.emplace_back(std::move(name), std::move(answer));
    }

    std::unique_ptr<Driver> driver_ = makeDriver();
    std::deque<Spy> spyStore_;
    std::vector<Seen> seen_;
    std::vector<Spy*> spies_;
    Manager manager_;
};

void expectAt(const Received& r, Point p) {
    EXPECT_NEAR(r.location.x, p.x, kPointSlack);
    EXPECT_NEAR(r.location.y, p.y, kPointSlack);
}

// --- Events and their fields ---

TEST_F(PlatformTest, AnEventsFieldsReadBackAsWrittenAndAFieldNeverWrittenReadsZero) {
    double before = systemUptime();
    EventRef event =
        eventCreateMouseEvent(nullptr, kEventLeftMouseDragged, {12.5, 34.25}, kMouseButtonLeft);
    ASSERT_TRUE(event);
    double after = systemUptime();
    EXPECT_EQ(eventGetLocation(*event), (Point{12.5, 34.25}));
    EXPECT_GE(eventGetTimestamp(*event), before);
    EXPECT_LE(eventGetTimestamp(*event), after);

    const std::vector<std::pair<EventField, int64_t>> integers = {
        {kMouseEventNumber, 1001},       {kMouseEventDeltaX, -7},
        {kTabletEventPointX, 32767},     {kTabletEventDeviceID, 1095975473},
        {kEventSourceUserData, kMarker}, {kTabletProximityEventCapabilityMask, 0x0F47},
        {kTabletEventPointButtons, 3},   {kEventFieldLimit - 1, INT64_MIN}};
    for (auto [field, value] : integers) eventSetIntegerField(*event, field, value);
    eventSetDoubleField(*event, kTabletEventTiltX, -0.375);
    eventSetDoubleField(*event, kMouseEventPressure, 0.625);
    for (auto [field, value] : integers)
        EXPECT_EQ(eventGetIntegerField(*event, field), value) << "field " << field;
    // A double reads back as written, and as an integer toward zero; an integer as a double.
    EXPECT_EQ(eventGetDoubleField(*event, kTabletEventTiltX), -0.375);
    EXPECT_EQ(eventGetDoubleField(*event, kMouseEventPressure), 0.625);
    EXPECT_EQ(eventGetIntegerField(*event, kTabletEventTiltX), 0);
    EXPECT_EQ(eventGetDoubleField(*event, kMouseEventDeltaX), -7.0);
    EXPECT_EQ(eventGetDoubleField(*event, kTabletEventTiltY), 0.0);
    EXPECT_EQ(eventGetIntegerField(*event, kTabletProximityEventTabletID), 0);
    eventSetType(*event, kEventRightMouseDragged);

    // What a tap reads of it is what was written.
    Spy& spy = makeSpy("listen");
    install(spy, EventTapOptions::ListenOnly);
    eventPost(EventTapLocation::HID, event);
    ASSERT_TRUE(driver_->runUntil([&] { return !seen_.empty(); }, kPatience));
    EXPECT_EQ(seen_[0].type, kEventRightMouseDragged);
    EXPECT_EQ(seen_[0].number, 1001);
    EXPECT_EQ(seen_[0].marker, kMarker);
    EXPECT_EQ(seen_[0].tabletID, 1095975473);
}

// The table of event kinds reads both ways: each edge of each button has the type the table
// gives it, and buttons above the middle one share the "other" types.
TEST(EventKinds, EachButtonEdgeHasItsOneType) {
    for (const EventKind& kind : kEventKinds) {
        SCOPED_TRACE(kind.type);
        ASSERT_EQ(eventKind(kind.type), &kind);
        if (kind.tablet) continue;
        EXPECT_EQ(mouseEventType(kind.edge, kind.button.value_or(kMouseButtonLeft)), kind.type);
        if (kind.otherButtons) {
            EXPECT_EQ(mouseEventType(kind.edge, 5), kind.type);
        }
    }
    EXPECT_EQ(mouseEventType(EventEdge::Proximity, kMouseButtonLeft), kEventNull);
    for (EventType type : {kEventNull, kEventTapDisabledByTimeout, EventType{8}, EventType{22}})
        EXPECT_EQ(eventKind(type), nullptr) << type;
}

// The button an event is about: the left and right ones by their types, whatever number the
// event carries; the "other" types by the number, none without one; none for moves, proximity
// and types outside the table.
TEST(EventKinds, TheButtonOfAnEventIsItsTypesOrTheNumberItCarries) {
    struct Case {
        EventType type;
        std::optional<int64_t> carried;
        std::optional<int64_t> button;
        std::optional<MouseButton> named;
        bool edge;   // a press or a release
        bool other;  // one of the "other" types
    };
    const Case cases[] = {
        {kEventLeftMouseDown, 7, kMouseButtonLeft, kMouseButtonLeft, true, false},
        {kEventLeftMouseDragged, std::nullopt, kMouseButtonLeft, kMouseButtonLeft, false, false},
        {kEventRightMouseUp, 0, kMouseButtonRight, kMouseButtonRight, true, false},
        {kEventRightMouseDragged, 7, kMouseButtonRight, kMouseButtonRight, false, false},
        {kEventOtherMouseDown, kMouseButtonCenter, kMouseButtonCenter, std::nullopt, true, true},
        {kEventOtherMouseUp, 4, 4, std::nullopt, true, true},
        {kEventOtherMouseDragged, 5, 5, std::nullopt, false, true},
        {kEventOtherMouseUp, std::nullopt, std::nullopt, std::nullopt, true, true},
        {kEventMouseMoved, 1, std::nullopt, std::nullopt, false, false},
        {kEventTabletPointer, 0, std::nullopt, std::nullopt, false, false},
        {kEventTabletProximity, 0, std::nullopt, std::nullopt, false, false},
        {kEventNull, 0, std::nullopt, std::nullopt, false, false},
        {kEventTapDisabledByTimeout, 0, std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(eventButton(c.type, c.carried), c.button);
        EXPECT_EQ(namedButton(c.type), c.named);
        EXPECT_EQ(isButtonEdge(c.type), c.edge);
        EXPECT_EQ(isOtherButton(c.type), c.other);
    }
}

// A new mouse event carries what the system gives it: a click state of 1 on a press and 0 on a
// release, and the button its type names; the "other" types and a move keep the button they
// were made with.
TEST_F(PlatformTest, ANewMouseEventCarriesTheButtonOfItsTypeAndItsClickState) {
    constexpr MouseButton kMadeWith = 4;
    for (const EventKind& kind : kEventKinds) {
        if (kind.tablet) continue;
        SCOPED_TRACE(kind.type);
        EventRef event = eventCreateMouseEvent(nullptr, kind.type, {10, 20}, kMadeWith);
        ASSERT_TRUE(event);
        const bool named = kind.button && !kind.otherButtons;
        EXPECT_EQ(eventGetIntegerField(*event, kMouseEventButtonNumber),
                  named ? *kind.button : kMadeWith);
        if (kind.edge == EventEdge::Press || kind.edge == EventEdge::Release) {
            EXPECT_EQ(eventGetIntegerField(*event, kMouseEventClickState),
                      kind.edge == EventEdge::Press ? 1 : 0);
        }
    }
}

// --- Taps ---

TEST_F(PlatformTest, TapsRunInTheirOrderAndWhatAnActiveTapDropsReachesNobody) {
    Spy& listen = makeSpy("listen");
    Spy& active = makeSpy("active", [](EventType, Event* e) -> Event* {
        return eventGetIntegerField(*e, kMouseEventNumber) == 2 ? nullptr : e;
    });
    Spy& tail = makeSpy("tail");
    install(listen, EventTapOptions::ListenOnly);
    install(active, EventTapOptions::Default);  // at the head: before the listener
    install(tail, EventTapOptions::ListenOnly, EventTapPlacement::TailAppend);

    for (int n = 1; n <= 3; ++n)
        eventPost(EventTapLocation::HID, mouseEvent(kEventMouseMoved, {100.0 * n, 50.0 * n}, n));
    std::vector<Received> got = receive(2);

    std::vector<std::string> order;
    for (const Seen& s : seen_) order.push_back(s.tap + std::to_string(s.number));
    EXPECT_EQ(order, (std::vector<std::string>{"active1", "listen1", "tail1", "active2", "active3",
                                               "listen3", "tail3"}));
    ASSERT_EQ(got.size(), 2u);
    for (const Received& r : got) {
        EXPECT_EQ(r.type, kEventMouseMoved);
        EXPECT_FALSE(r.tablet);
        EXPECT_FALSE(r.native);
    }
    expectAt(got[0], {100, 50});
    expectAt(got[1], {300, 150});
}

TEST_F(PlatformTest, AnActiveTapsAnswerGoesOnAndAListenOnlyTapsWritesGoNowhere) {
    EventRef replacement;
    Spy& active = makeSpy("active", [&](EventType type, Event* e) -> Event* {
        if (type == kEventLeftMouseDragged) eventSetDoubleField(*e, kTabletEventPointPressure, 0.8);
        if (eventGetIntegerField(*e, kMouseEventNumber) == 7) {
            replacement = mouseEvent(kEventMouseMoved, {500, 600}, 8);
            return replacement.get();
        }
        return e;
    });
    Spy& listen = makeSpy("listen", [](EventType, Event* e) -> Event* {
        eventSetDoubleField(*e, kTabletEventPointPressure, 0.1);
        eventSetIntegerField(*e, kMouseEventNumber, 99);
        return nullptr;  // ignored: a listener cannot drop
    });
    Spy& tail = makeSpy("tail");
    install(listen, EventTapOptions::ListenOnly);
    install(active, EventTapOptions::Default);
    install(tail, EventTapOptions::ListenOnly, EventTapPlacement::TailAppend);

    Point at{640, 360};
    eventPost(EventTapLocation::HID, proximityEvent(true));
    eventPost(EventTapLocation::HID, penEvent(kEventLeftMouseDown, at, 0.3, 0, 0));
    eventPost(EventTapLocation::HID, penEvent(kEventLeftMouseDragged, {650, 370}, 0.4, 0, 0));
    eventPost(EventTapLocation::HID, penEvent(kEventLeftMouseUp, {650, 370}, 0, 0, 0));
    eventPost(EventTapLocation::HID, proximityEvent(false));
    eventPost(EventTapLocation::HID, mouseEvent(kEventMouseMoved, {10, 10}, 7));
    std::vector<Received> got = receive(6);

    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2].type, kEventLeftMouseDragged);
    EXPECT_NEAR(got[2].pressure, 0.8, kAxisSlack);
    EXPECT_EQ(got[5].type, kEventMouseMoved);
    expectAt(got[5], {500, 600});
    // The tail saw what the active tap answered, not what the listener wrote.
    std::vector<Seen> tailSaw = seenBy("tail");
    ASSERT_EQ(tailSaw.size(), 6u);
    EXPECT_EQ(tailSaw[2].number, 0);
    EXPECT_EQ(tailSaw[5].number, 8);
    EXPECT_EQ(seenBy("listen").size(), 6u);
}

TEST_F(PlatformTest, PostedEventsKeepTheirMarkerAndReachApplicationsAsWhatTheyAre) {
    Spy& listen = makeSpy("listen");
    install(listen, EventTapOptions::ListenOnly);
    Point at{960.5, 540.25};
    eventPost(EventTapLocation::HID, proximityEvent(true));
    eventPost(EventTapLocation::HID, penEvent(kEventMouseMoved, at, 0, 0.5, -0.25));
    eventPost(EventTapLocation::HID, penEvent(kEventLeftMouseDown, at, 0.625, 0.5, -0.25));
    eventPost(EventTapLocation::HID,
              penEvent(kEventLeftMouseDragged, {970, 550}, 0.75, 0.25, 0.125));
    eventPost(EventTapLocation::HID, penEvent(kEventLeftMouseUp, {970, 550}, 0, 0.25, 0.125));
    eventPost(EventTapLocation::HID, proximityEvent(false));
    eventPost(EventTapLocation::HID, mouseEvent(kEventLeftMouseDown, {20, 30}, 1));
    eventPost(EventTapLocation::HID, mouseEvent(kEventLeftMouseUp, {20, 30}, 1));
    std::vector<Received> got = receive(8);

    ASSERT_EQ(seen_.size(), 8u);
    for (const Seen& s : seen_) EXPECT_EQ(s.marker, kMarker) << "type " << s.type;
    ASSERT_EQ(got.size(), 8u);
    const std::vector<EventType> types = {
        kEventTabletProximity, kEventMouseMoved,      kEventLeftMouseDown, kEventLeftMouseDragged,
        kEventLeftMouseUp,     kEventTabletProximity, kEventLeftMouseDown, kEventLeftMouseUp};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, types[i]) << i;
        EXPECT_EQ(got[i].tablet, i < 6) << i;
        EXPECT_FALSE(got[i].native) << i;
    }
    EXPECT_TRUE(got[0].enter);
    EXPECT_FALSE(got[5].enter);
    expectAt(got[2], at);
    EXPECT_NEAR(got[2].pressure, 0.625, kAxisSlack);
    EXPECT_NEAR(got[2].tiltX, 0.5, kAxisSlack);
    EXPECT_NEAR(got[2].tiltY, -0.25, kAxisSlack);
    expectAt(got[3], {970, 550});
    EXPECT_NEAR(got[3].pressure, 0.75, kAxisSlack);
    EXPECT_NEAR(got[3].tiltY, 0.125, kAxisSlack);
    expectAt(got[6], {20, 30});
    EXPECT_EQ(got[6].button, kMouseButtonLeft);
}

// --- The HID manager ---

TEST_F(PlatformTest, ADeviceArrivesSendsItsReportsOnTheUptimeClockAndLeavesWithOneHandle) {
    int device = attachQuillon();
    openManager();
    EXPECT_FALSE(hidManagerDeviceCount(*manager_.ref).has_value());
    ASSERT_TRUE(driver_->runUntil([&] { return !manager_.matched.empty(); }, kPatience));
    driver_->run(kSettle);
    ASSERT_EQ(manager_.matched.size(), 1u);
    HIDDevice* handle = manager_.matched[0];
    EXPECT_EQ(hidManagerDeviceCount(*manager_.ref), std::optional<std::size_t>(1));
    EXPECT_EQ(hidDeviceGetProperty(*handle, kIOHIDVendorIDKey), PropertyValue(kVendor));
    EXPECT_EQ(hidDeviceGetProperty(*handle, kIOHIDProductIDKey), PropertyValue(kProduct));
    EXPECT_EQ(hidDeviceGetProperty(*handle, kIOHIDTransportKey),
              PropertyValue(std::string(kIOHIDTransportUSBValue)));
    EXPECT_EQ(hidDeviceGetProperty(*handle, kIOHIDProductKey), PropertyValue(std::string(kName)));
    HIDDeviceRef retained = hidDeviceRetain(handle);
    ASSERT_EQ(retained.get(), handle);
    EXPECT_TRUE(hidDeviceEqual(*retained, *handle));

    auto pressure = hidDeviceCopyMatchingElements(
        *handle,
        {{kIOHIDElementUsagePageKey, int64_t{0x0D}}, {kIOHIDElementUsageKey, int64_t{0x30}}}, 0);
    ASSERT_TRUE(pressure.has_value());
    ASSERT_EQ(pressure->size(), 1u);
    EXPECT_EQ((*pressure)[0].reportID, kPenReport);
    EXPECT_EQ((*pressure)[0].logicalMin, 0);
    EXPECT_EQ((*pressure)[0].logicalMax, kPressureMaximum);

    const std::vector<uint8_t> first = penReport(0x02, 0x1f40, 0x33e0, 0, 12, -6);
    const std::vector<uint8_t> second = penReport(0x03, 0x1f50, 0x33f0, 900, 12, -6);
    double before = systemUptime();
    driver_->sendReport(device, first);
    ASSERT_TRUE(driver_->runUntil([&] { return manager_.reports.size() == 1; }, kPatience));
    driver_->run(0.05);
    driver_->sendReport(device, second);
    ASSERT_TRUE(driver_->runUntil([&] { return manager_.reports.size() == 2; }, kPatience));
    for (const Report& r : manager_.reports) {
        EXPECT_EQ(r.sender, handle);
        EXPECT_EQ(r.type, HIDReportType::Input);
        EXPECT_EQ(r.reportID, kPenReport);
        EXPECT_GE(r.timestamp, before);
        EXPECT_LE(r.timestamp, r.uptime);
    }
    EXPECT_EQ(manager_.reports[0].bytes, first);
    EXPECT_EQ(manager_.reports[1].bytes, second);
    // Seconds: the second report came 0.05 s after the first.
    double apart = manager_.reports[1].timestamp - manager_.reports[0].timestamp;
    EXPECT_GE(apart, 0.045);
    EXPECT_LT(apart, 0.5);

    driver_->detach(device);
    ASSERT_TRUE(driver_->runUntil([&] { return !manager_.removed.empty(); }, kPatience));
    ASSERT_EQ(manager_.removed.size(), 1u);
    EXPECT_EQ(manager_.removed[0], handle);
    // The removal callback runs while the device is still in the manager's set.
    EXPECT_EQ(manager_.countInRemoval, std::optional<std::size_t>(1));
    EXPECT_EQ(hidManagerDeviceCount(*manager_.ref), std::optional<std::size_t>(0));
    // A handle kept across the removal still reads.
    EXPECT_EQ(hidDeviceGetProperty(*retained, kIOHIDProductIDKey), PropertyValue(kProduct));
}

// --- The system's own input ---

TEST_F(PlatformTest, TheSystemsOwnInputPassesTheTapsInOrderWithoutAMarker) {
    int device = connectQuillon();
    bool dropReleases = false;
    Spy& listen = makeSpy("listen");
    Spy& active = makeSpy("active", [&](EventType type, Event* e) -> Event* {
        return dropReleases && type == kEventLeftMouseUp ? nullptr : e;
    });
    install(listen, EventTapOptions::ListenOnly);
    install(active, EventTapOptions::Default);

    double before = systemUptime();
    driver_->sendReport(device, mouseButtons(0x01));
    std::vector<Received> got = receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, kEventLeftMouseDown);
    EXPECT_TRUE(got[0].native);
    EXPECT_FALSE(got[0].tablet);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].tap, "active");
    EXPECT_EQ(seen_[1].tap, "listen");
    EXPECT_EQ(seen_[0].type, kEventLeftMouseDown);
    EXPECT_EQ(seen_[0].subtype, kEventMouseSubtypeDefault);
    EXPECT_EQ(seen_[0].marker, 0);
    // Made when the system handled the report, on the uptime clock.
    EXPECT_GE(seen_[0].timestamp, before);
    EXPECT_LE(seen_[0].timestamp, seen_[0].uptime);

    dropReleases = true;
    seen_.clear();
    driver_->sendReport(device, mouseButtons(0x00));
    driver_->runUntil([&] { return !seen_.empty(); }, kPatience);
    EXPECT_TRUE(receive(0).empty());
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].tap, "active");
    EXPECT_EQ(seen_[0].type, kEventLeftMouseUp);

    // The pen: tablet-point events with the system's own tablet device ID.
    dropReleases = false;
    seen_.clear();
    driver_->sendReport(device, penReport(0x03, 0x4000, 0x4000, 4096, 20, -10));
    got = receive(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, kEventTabletProximity);
    EXPECT_TRUE(got[0].enter);
    EXPECT_EQ(got[1].type, kEventLeftMouseDown);
    EXPECT_TRUE(got[1].tablet);
    EXPECT_TRUE(got[1].native);
    EXPECT_NEAR(got[1].pressure, 4096.0 / kPressureMaximum, 0.01);
    std::vector<Seen> activeSaw = seenBy("active");
    ASSERT_EQ(activeSaw.size(), 2u);
    EXPECT_EQ(activeSaw[1].subtype, kEventMouseSubtypeTabletPoint);
    EXPECT_NE(activeSaw[0].tabletID, 0);
    EXPECT_EQ(activeSaw[0].tabletID, activeSaw[1].tabletID);
    // Its proximity says which tablet it is: the device's vendor, and its product as the tablet.
    EXPECT_EQ(activeSaw[0].vendor, kVendor);
    EXPECT_EQ(activeSaw[0].tablet, kProduct);
    EXPECT_EQ(activeSaw[1].marker, 0);

    driver_->sendReport(device, penReport(0x00, 0x4000, 0x4000, 0, 20, -10));
    got = receive(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, kEventLeftMouseUp);
    EXPECT_EQ(got[1].type, kEventTabletProximity);
    EXPECT_FALSE(got[1].enter);
}

// --- The run loop's modes, timers and the main queue ---

TEST_F(PlatformTest, TheTimerWaitsWhileAMenuIsOpenAndTheMainQueueDoesNot) {
    int ticks = 0;
    TimerRef timer = timerScheduleRepeating(0.05, [&] { ++ticks; });
    driver_->run(0.3);
    EXPECT_GE(ticks, 2);

    driver_->trackMenu(true);
    int ticksWhenOpened = ticks;
    bool async = false;
    bool after = false;
    dispatchAsyncMain([&] { async = true; });
    dispatchAfterMain(0.05, [&] { after = true; });
    driver_->run(0.3);
    EXPECT_EQ(ticks, ticksWhenOpened);
    EXPECT_TRUE(async);
    EXPECT_TRUE(after);

    driver_->trackMenu(false);
    EXPECT_TRUE(driver_->runUntil([&] { return ticks > ticksWhenOpened; }, kPatience));
}

TEST_F(PlatformTest, TheMainQueueRunsInOrderAfterTheCurrentWorkAndNotBeforeItsTime) {
    std::vector<int> order;
    int depth = 0;
    int deepest = 0;
    auto task = [&](int n, std::function<void()> more = nullptr) {
        return [&, n, more] {
            deepest = std::max(deepest, ++depth);
            order.push_back(n);
            if (more) more();
            --depth;
        };
    };
    dispatchAfterMain(0, task(1, [&] { dispatchAsyncMain(task(5)); }));
    dispatchAsyncMain(task(2));
    dispatchAfterMain(-1, task(3));
    dispatchAsyncMain(task(4));
    ASSERT_TRUE(driver_->runUntil([&] { return order.size() == 5; }, kPatience));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(deepest, 1);

    double scheduled = systemUptime();
    std::optional<double> ran;
    dispatchAfterMain(0.1, [&] { ran = systemUptime(); });
    ASSERT_TRUE(driver_->runUntil([&] { return ran.has_value(); }, kPatience));
    EXPECT_GE(*ran - scheduled, 0.1 - 1e-6);
}

}  // namespace
}  // namespace platformtest
