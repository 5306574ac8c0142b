#include "sim/native_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "common/hid_descriptor.h"
#include "platform/event_kinds.h"
#include "sim/scheduler.h"

namespace sim {

using namespace platform;
namespace usage = hidparse::hid_usage;

namespace {

constexpr int64_t kLeftButton = kMouseButtonLeft;
constexpr int64_t kRightButton = kMouseButtonRight;
// Button page usages start at 1 for the primary button.
constexpr uint32_t kFirstButtonUsage = 1;

EventType buttonType(int64_t button, bool down) {
    return mouseEventType(down ? EventEdge::Press : EventEdge::Release,
                          static_cast<MouseButton>(button));
}

EventType dragType(int64_t button) {
    return mouseEventType(EventEdge::Drag, static_cast<MouseButton>(button));
}

uint32_t bit(int64_t button) {
    return uint32_t{1} << button;
}

// The lowest held button, or none.
std::optional<int64_t> lowestButton(uint32_t buttons) {
    for (int64_t b = 0; b < kNativeButtonCount; ++b)
        if (buttons & bit(b)) return b;
    return std::nullopt;
}

// A logical value as a fraction of its range, 0 at the minimum and 1 at the maximum or beyond.
double fraction(int64_t value, const hidparse::DescriptorElement& e) {
    if (e.logicalMax <= e.logicalMin) return 0;
    int64_t clamped = std::clamp(value, e.logicalMin, e.logicalMax);
    return static_cast<double>(clamped - e.logicalMin) /
           static_cast<double>(e.logicalMax - e.logicalMin);
}

// First point to last point of the display, as the helper maps the device.
double mapAxis(int64_t value, const hidparse::DescriptorElement& e, double origin, double extent) {
    return origin + (extent - 1) * fraction(value, e);
}

// Tilt as the system reports it: -1 to 1 over the element's range.
double tilt(int64_t value, const hidparse::DescriptorElement& e) {
    double scale =
        static_cast<double>(std::max(std::llabs(e.logicalMin), std::llabs(e.logicalMax)));
    if (scale == 0) return 0;
    return std::clamp(static_cast<double>(value) / scale, -1.0, 1.0);
}

double clampAxis(double v, double origin, double extent) {
    return std::clamp(v, origin, origin + std::max(extent - 1, 0.0));
}

using Layout = NativeLayout::Report;
using Element = std::optional<hidparse::DescriptorElement>;

// Where the layout keeps an element of that usage; null for a usage the system does not read.
Element* slotFor(Layout& report, uint32_t page, uint32_t id) {
    if (page == usage::kPageDigitizer) {
        switch (id) {
            case usage::kTipSwitch:
                return &report.tipSwitch;
            case usage::kInRange:
                return &report.inRange;
            case usage::kBarrelSwitch:
                return &report.barrelSwitch;
            case usage::kTipPressure:
                return &report.tipPressure;
            case usage::kXTilt:
                return &report.xTilt;
            case usage::kYTilt:
                return &report.yTilt;
        }
        return nullptr;
    }
    if (page == usage::kPageGenericDesktop) {
        if (id == usage::kX) return &report.x;
        if (id == usage::kY) return &report.y;
    }
    return nullptr;
}

// Buttons as pointing devices have them: one on/off value each (array-style button fields
// belong to keypads and remotes), numbered up to kNativeButtonCount.
bool isFollowedButton(const hidparse::DescriptorElement& e) {
    return e.usagePage == usage::kPageButton && e.usage >= kFirstButtonUsage &&
           e.usage < kFirstButtonUsage + kNativeButtonCount;
}

void addElement(Layout& report, const hidparse::DescriptorElement& e) {
    if (!e.isVariable) return;
    if (isFollowedButton(e)) {
        report.buttons.push_back({e, bit(e.usage - kFirstButtonUsage)});
        return;
    }
    Element* slot = slotFor(report, e.usagePage, e.usage);
    if (slot != nullptr && !*slot) *slot = e;
}

}  // namespace

// One report as the system reads it.
struct NativeReport {
    bool mouse = false;
    // Pen.
    bool tip = false;
    bool inRange = false;
    bool barrel = false;
    double pressure = 0;
    double tiltX = 0;
    double tiltY = 0;
    int64_t rawX = 0;
    int64_t rawY = 0;
    // Mouse.
    uint8_t reportID = 0;
    uint32_t buttonsReported = 0;  // the buttons this report has values for
    uint32_t buttons = 0;
    bool relative = false;
    int64_t dx = 0;
    int64_t dy = 0;
    // Both: the mapped position, when the report has one.
    std::optional<Point> point;
};

namespace {

// The report's bytes after its ID byte, as long as the descriptor says it is.
struct Payload {
    uint8_t reportID = 0;
    const uint8_t* bytes = nullptr;
    std::size_t size = 0;
    const Layout* layout = nullptr;

    int64_t value(const Element& e, int64_t fallback) const {
        if (!e) return fallback;
        return hidparse::extractValue(*e, bytes, size).value_or(fallback);
    }
};

std::optional<Payload> payloadOf(const NativeLayout& layout, const uint8_t* bytes,
                                 std::size_t length) {
    if (bytes == nullptr || length == 0) return std::nullopt;
    Payload p{0, bytes, length};
    if (layout.usesReportIDs()) p = {bytes[0], bytes + 1, length - 1};
    p.layout = layout.report(p.reportID);
    if (p.layout == nullptr || p.size < p.layout->payloadBytes) return std::nullopt;
    return p;
}

// The device position of the report on the display, when it has one.
std::optional<Point> position(const Layout& report, int64_t rawX, int64_t rawY, Rect display) {
    if (!report.x || !report.y) return std::nullopt;
    return Point{mapAxis(rawX, *report.x, rectMinX(display), rectWidth(display)),
                 mapAxis(rawY, *report.y, rectMinY(display), rectHeight(display))};
}

// A pen report: one with a tip switch or an in-range value.
std::optional<NativeReport> readPen(const Payload& p, Rect display) {
    const Layout& e = *p.layout;
    if (!e.tipSwitch && !e.inRange) return std::nullopt;
    NativeReport r;
    r.tip = p.value(e.tipSwitch, 0) != 0;
    r.inRange = r.tip || p.value(e.inRange, 0) != 0;
    r.barrel = p.value(e.barrelSwitch, 0) != 0;
    if (e.tipPressure)
        r.pressure = fraction(p.value(e.tipPressure, e.tipPressure->logicalMin), *e.tipPressure);
    if (e.xTilt) r.tiltX = tilt(p.value(e.xTilt, 0), *e.xTilt);
    if (e.yTilt) r.tiltY = tilt(p.value(e.yTilt, 0), *e.yTilt);
    r.rawX = p.value(e.x, 0);
    r.rawY = p.value(e.y, 0);
    r.point = position(e, r.rawX, r.rawY, display);
    return r;
}

// A mouse report: button page buttons, X and Y, or both.
std::optional<NativeReport> readMouse(const Payload& p, Rect display) {
    const Layout& e = *p.layout;
    NativeReport r;
    r.reportID = p.reportID;
    for (const NativeLayout::Button& button : e.buttons) {
        r.mouse = true;
        r.buttonsReported |= button.bit;
        if (p.value(button.element, 0) != 0) r.buttons |= button.bit;
    }
    if (e.x && e.y) {
        r.mouse = true;
        r.relative = e.x->isRelative;
        if (r.relative) {
            r.dx = p.value(e.x, 0);
            r.dy = p.value(e.y, 0);
        } else {
            r.point = position(e, p.value(e.x, 0), p.value(e.y, 0), display);
        }
    }
    if (!r.mouse) return std::nullopt;
    return r;
}

}  // namespace

NativeLayout::NativeLayout(const hidparse::ReportDescriptor& descriptor)
    : usesReportIDs_(descriptor.usesReportIDs) {
    index_.fill(-1);
    for (const auto& [id, bytes] : descriptor.inputReportBytes) {
        index_[id] = static_cast<int16_t>(reports_.size());
        reports_.emplace_back().payloadBytes = bytes;
    }
    for (const hidparse::DescriptorElement& e : descriptor.elements) {
        if (e.kind != hidparse::ReportKind::Input || e.isPadding) continue;
        const int16_t at = index_[e.reportID];
        if (at >= 0) addElement(reports_[static_cast<std::size_t>(at)], e);
    }
}

NativeInput::NativeInput(Scheduler& scheduler, EventSystem& events)
    : scheduler_(scheduler), events_(events) {}

NativeInput::~NativeInput() = default;

void NativeInput::handleReport(DeviceID device, const NativeLayout& layout, const uint8_t* bytes,
                               std::size_t length) {
    if (!enabled_) return;
    auto payload = payloadOf(layout, bytes, length);
    if (!payload) return;
    device_ = &deviceState(device);
    Rect display = events_.mainDisplay();
    if (auto pen = readPen(*payload, display)) {
        handlePen(*pen);
    } else if (auto mouse = readMouse(*payload, display)) {
        handleMouse(*mouse);
    }
    device_ = nullptr;
    flush();
}

// A device the system has not seen before gets its own state and the next tablet ID.
// Reports come in runs from one device: the last one's state is at hand.
NativeInput::DeviceState& NativeInput::deviceState(DeviceID device) {
    if (lastState_ != nullptr && lastDevice_ == device) return *lastState_;
    auto found = devices_.find(device);
    if (found == devices_.end()) {
        DeviceState state;
        state.tabletID = nextTabletID_++;
        if (auto named = identities_.find(device); named != identities_.end())
            state.identity = named->second;
        found = devices_.emplace(device, state).first;
    }
    lastDevice_ = device;
    lastState_ = &found->second;
    return found->second;
}

void NativeInput::identify(DeviceID device, int64_t vendorID, int64_t productID) {
    const Identity identity{vendorID, productID};
    identities_[device] = identity;
    if (auto known = devices_.find(device); known != devices_.end())
        known->second.identity = identity;
}

void NativeInput::forget(DeviceID device) {
    devices_.erase(device);
    identities_.erase(device);
    if (lastDevice_ == device) lastState_ = nullptr;
}

std::optional<int64_t> NativeInput::tabletDeviceID(DeviceID device) const {
    auto found = devices_.find(device);
    if (found == devices_.end()) return std::nullopt;
    return found->second.tabletID;
}

// --- The pen ---

void NativeInput::handlePen(const NativeReport& report) {
    PenState was = device_->pen;
    if (!report.inRange) {
        penLeavesRange(report);
        return;
    }
    if (!was.inRange) emitProximity(true);
    device_->pen.inRange = true;
    if (report.point) {
        device_->pen.point = *report.point;
        device_->pen.rawX = report.rawX;
        device_->pen.rawY = report.rawY;
    }
    if (tabletPointerEvents_) emitTabletPointer(report);
    bool tipEdge = report.tip != was.tip;
    bool barrelEdge = report.barrel != was.barrel;
    if (tipEdge) penEdge(kLeftButton, report.tip, report);
    if (barrelEdge) penEdge(kRightButton, report.barrel, report);
    if (!tipEdge && !barrelEdge) penMotion(was, report);
}

void NativeInput::penMotion(const PenState& was, const NativeReport& report) {
    bool moved = !(device_->pen.point == was.point);
    if (report.tip) {
        emitPen(kEventLeftMouseDragged, report, report.pressure);
    } else if (report.barrel && moved) {
        emitPen(kEventRightMouseDragged, report, 0);
    } else if (moved) {
        emitPen(kEventMouseMoved, report, 0);
    }
}

// The pen left: what it held is let go where it was, then it leaves proximity.
void NativeInput::penLeavesRange(const NativeReport& report) {
    if (!device_->pen.inRange) return;
    if (device_->pen.tip) penEdge(kLeftButton, false, report);
    if (device_->pen.barrel) penEdge(kRightButton, false, report);
    device_->pen.inRange = false;
    emitProximity(false);
}

void NativeInput::penEdge(int64_t button, bool down, const NativeReport& report) {
    bool& held = button == kLeftButton ? device_->pen.tip : device_->pen.barrel;
    held = down;
    if (down) press(button, device_->pen.point);
    if (takeDrop(button, down)) return;
    double pressure = device_->pen.tip ? report.pressure : 0;
    emitPen(buttonType(button, down), report, pressure);
}

// --- The mouse ---

void NativeInput::handleMouse(const NativeReport& report) {
    uint32_t was = device_->buttons;
    Point from = relativeBase();
    Point to = from;
    Rect display = events_.mainDisplay();
    if (report.relative) {
        to = {clampAxis(from.x + static_cast<double>(report.dx), rectMinX(display),
                        rectWidth(display)),
              clampAxis(from.y + static_cast<double>(report.dy), rectMinY(display),
                        rectHeight(display))};
    } else if (report.point) {
        to = *report.point;
    }
    if (!(to == from)) mouseMotion(to, {to.x - from.x, to.y - from.y});
    // A system that takes the buttons of the relative report alone moves the pointer for an
    // absolute one and nothing more.
    if (buttonSources_ == ButtonSources::RelativeOnly && !report.relative) return;
    // A report says what its own buttons are; buttons it has no value for stay as they were.
    uint32_t& source = device_->sourceButtons[report.reportID];
    const uint32_t sourceWas = source;
    source = (source & ~report.buttonsReported) | report.buttons;
    device_->buttons = 0;
    for (const auto& [id, buttons] : device_->sourceButtons) device_->buttons |= buttons;
    const bool separate = buttonSources_ == ButtonSources::Separate;
    const uint32_t before = separate ? sourceWas : was;
    const uint32_t after = separate ? source : device_->buttons;
    for (int64_t b = 0; b < kNativeButtonCount; ++b) {
        if (((before ^ after) & bit(b)) == 0) continue;
        mouseEdge(b, (after & bit(b)) != 0, to);
    }
}

void NativeInput::mouseMotion(Point to, Point delta) {
    auto held = lowestButton(device_->buttons);
    EventData& e = newPointerEvent(held ? dragType(*held) : kEventMouseMoved, to);
    if (held) {
        const Press& p = presses_[static_cast<std::size_t>(*held)];
        e.setInteger(kMouseEventButtonNumber, *held);
        e.setInteger(kMouseEventClickState, p.clicks);
        e.setInteger(kMouseEventNumber, p.number);
    }
    e.setInteger(kMouseEventDeltaX, std::llround(delta.x));
    e.setInteger(kMouseEventDeltaY, std::llround(delta.y));
}

void NativeInput::mouseEdge(int64_t button, bool down, Point at) {
    if (down) press(button, at);
    ++mouseEdgesSeen_[static_cast<std::size_t>(button)][down ? 1 : 0];
    const bool lost = takeMouseLoss(button, down);  // counts the edge even when dropped anyway
    if (takeDrop(button, down)) return;
    if (lost) {
        ++dropped_;
        return;
    }
    const Press& p = presses_[static_cast<std::size_t>(button)];
    EventData& e = newPointerEvent(buttonType(button, down), at);
    e.setInteger(kMouseEventButtonNumber, button);
    e.setInteger(kMouseEventClickState, p.clicks);
    e.setInteger(kMouseEventNumber, p.number);
}

// Where relative motion starts: the system's own pointer, which runs ahead of what
// applications have been told while its last motion is still on the way: held back by the
// delay, or queued at this very moment with the pointer not moved since.
Point NativeInput::relativeBase() const {
    if (scheduler_.now() < cursorDue_) return cursor_;
    if (events_.pointer() == pointerAtMotion_) return cursor_;
    return events_.pointer();
}

// --- Events ---

// Events are made in place at the end of the report's batch. An event's type and place are
// known from the start, so the system's pointer follows a pointer event as it is made.
EventData& NativeInput::newEvent(EventType type, Point at) {
    EventData& e = batch_.emplace_back();
    const double now = scheduler_.now();
    e.type = type;
    e.location = at;
    e.timestamp = now;
    if (isMouseEvent(type)) {
        cursor_ = at;
        cursorDue_ = now + streamDelay();
        pointerAtMotion_ = events_.pointer();
    }
    return e;
}

EventData& NativeInput::newPointerEvent(EventType type, Point at) {
    EventData& e = newEvent(type, at);
    e.setInteger(kMouseEventSubtype, kEventMouseSubtypeDefault);
    e.setInteger(kMouseEventNumber, 0);
    e.setInteger(kMouseEventButtonNumber, 0);
    return e;
}

// A pointer event of the tablet-point subtype; a moved one has no button and no press.
void NativeInput::emitPen(EventType type, const NativeReport& report, double pressure) {
    EventData& e = newEvent(type, device_->pen.point);
    e.setInteger(kMouseEventSubtype, kEventMouseSubtypeTabletPoint);
    const EventKind* kind = eventKind(type);
    const bool right = kind != nullptr && kind->button == kMouseButtonRight;
    if (type == kEventMouseMoved) {
        e.setInteger(kMouseEventNumber, 0);
        e.setInteger(kMouseEventButtonNumber, 0);
    } else {
        int64_t button = right ? kRightButton : kLeftButton;
        const Press& p = presses_[static_cast<std::size_t>(button)];
        e.setInteger(kMouseEventButtonNumber, button);
        e.setInteger(kMouseEventClickState, p.clicks);
        e.setInteger(kMouseEventNumber, p.number);
    }
    e.setDouble(kMouseEventPressure, pressure);
    e.setDouble(kTabletEventPointPressure, pressure);
    e.setDouble(kTabletEventTiltX, report.tiltX);
    e.setDouble(kTabletEventTiltY, report.tiltY);
    e.setInteger(kTabletEventPointX, device_->pen.rawX);
    e.setInteger(kTabletEventPointY, device_->pen.rawY);
    e.setInteger(kTabletEventPointButtons,
                 tabletPointButtons(device_->pen.tip, device_->pen.barrel));
    e.setInteger(kTabletEventDeviceID, device_->tabletID);
}

void NativeInput::emitProximity(bool enter) {
    EventData& e = newEvent(kEventTabletProximity, device_->pen.point);
    e.setInteger(kTabletProximityEventEnterProximity, enter ? 1 : 0);
    e.setInteger(kTabletProximityEventDeviceID, device_->tabletID);
    e.setInteger(kTabletProximityEventPointerType, kTabletPointerTypePen);
    e.setInteger(kTabletProximityEventVendorID, device_->identity.vendorID);
    e.setInteger(kTabletProximityEventTabletID, device_->identity.productID);
}

void NativeInput::emitTabletPointer(const NativeReport& report) {
    EventData& e = newEvent(kEventTabletPointer, device_->pen.point);
    e.setInteger(kTabletEventPointX, report.rawX);
    e.setInteger(kTabletEventPointY, report.rawY);
    e.setInteger(kTabletEventPointButtons, tabletPointButtons(report.tip, report.barrel));
    e.setDouble(kTabletEventPointPressure, report.tip ? report.pressure : 0);
    e.setDouble(kTabletEventTiltX, report.tiltX);
    e.setDouble(kTabletEventTiltY, report.tiltY);
    e.setInteger(kTabletEventDeviceID, device_->tabletID);
}

// A new press: its event number, and its click count by the system's double-click rule.
void NativeInput::press(int64_t button, Point at) {
    Press& p = presses_[static_cast<std::size_t>(button)];
    double now = scheduler_.now();
    bool again = p.clicks > 0 && now - p.time < kSystemDoubleClickInterval &&
                 std::abs(at.x - p.at.x) <= kSystemDoubleClickDistance &&
                 std::abs(at.y - p.at.y) <= kSystemDoubleClickDistance;
    p.clicks = again ? p.clicks + 1 : 1;
    p.time = now;
    p.at = at;
    p.number = ++eventNumber_;
}

// --- Lost edges ---

void NativeInput::dropEdges(int64_t button, bool down, int count) {
    if (button < 0 || button >= kNativeButtonCount) return;
    drops_[static_cast<std::size_t>(button)][down ? 1 : 0] = count;
}

void NativeInput::dropAllEdges(int64_t button) {
    dropEdges(button, true, -1);
    dropEdges(button, false, -1);
}

void NativeInput::loseMouseEdges(int64_t button, bool down, int pass, int count) {
    if (button < 0 || button >= kNativeButtonCount) return;
    mouseLosses_[static_cast<std::size_t>(button)][down ? 1 : 0] = {pass < 0 ? 0 : pass, count};
}

bool NativeInput::takeMouseLoss(int64_t button, bool down) {
    MouseLoss& loss = mouseLosses_[static_cast<std::size_t>(button)][down ? 1 : 0];
    if (loss.count == 0) return false;
    if (loss.pass > 0) {
        --loss.pass;
        return false;
    }
    if (loss.count > 0) --loss.count;
    return true;
}

void NativeInput::clearDrops() {
    drops_ = {};
    mouseLosses_ = {};
}

bool NativeInput::takeDrop(int64_t button, bool down) {
    int& left = drops_[static_cast<std::size_t>(button)][down ? 1 : 0];
    if (left == 0) return false;
    if (left > 0) --left;
    ++dropped_;
    return true;
}

// --- Into the event stream ---

void NativeInput::flush() {
    if (batch_.empty()) return;
    // The next report's batch takes the storage of one already posted, if any.
    std::vector<EventData> batch = std::exchange(batch_, std::move(spareBatch_));
    batch_.clear();
    double delay = streamDelay();
    // One pass of the run loop later: the report's deliveries to processes, due at this same
    // moment, and what they post go first.
    scheduler_.scheduleAt(
        scheduler_.nowTicks(), kModesCommon,
        [this, batch = std::move(batch), delay]() mutable {
            for (const EventData& e : batch) events_.postNative(e, delay);
            batch.clear();
            if (spareBatch_.capacity() < batch.capacity()) spareBatch_ = std::move(batch);
        },
        Owner::Desktop, Thread::System, Path::SystemInput);
}

}  // namespace sim
