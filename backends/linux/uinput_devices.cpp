#include "linux/uinput_devices.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/event_kinds.h"

namespace lnx {

using namespace platform;

namespace {

constexpr std::array<unsigned, 8> kButtonKeys = {BTN_LEFT,  BTN_RIGHT,   BTN_MIDDLE, BTN_SIDE,
                                                 BTN_EXTRA, BTN_FORWARD, BTN_BACK,   BTN_TASK};

// The event types a twin copies, with the highest code of each.
struct CopiedType {
    unsigned type;
    unsigned highest;
};
constexpr std::array<CopiedType, 5> kCopiedTypes = {{
    {EV_KEY, KEY_MAX},
    {EV_REL, REL_MAX},
    {EV_ABS, ABS_MAX},
    {EV_MSC, MSC_MAX},
    {EV_SW, SW_MAX},
}};

std::string reason(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

bool isDownType(EventType type) {
    return hasEdge(type, EventEdge::Press);
}

bool isUpType(EventType type) {
    return hasEdge(type, EventEdge::Release);
}

// A mouse event that moves the pointer, with a button held or none.
bool isMotionType(EventType type) {
    return isMouseEvent(type) && (hasEdge(type, EventEdge::Drag) || hasEdge(type, EventEdge::Move));
}

// The left and right types name their button; the others say it in their button number.
int64_t buttonOf(const EventData& e) {
    if (const auto named = namedButton(e.type)) return *named;
    return e.integer(kMouseEventButtonNumber);
}

void enableAxis(libevdev* d, unsigned code, int minimum, int maximum, int resolution) {
    input_absinfo info{};
    info.minimum = minimum;
    info.maximum = maximum;
    info.resolution = resolution;
    libevdev_enable_event_code(d, EV_ABS, code, &info);
}

libevdev* newDescription(const char* name) {
    libevdev* d = libevdev_new();
    libevdev_set_name(d, name);
    libevdev_set_id_bustype(d, BUS_VIRTUAL);
    libevdev_enable_event_type(d, EV_SYN);
    return d;
}

int displayAxisMaximum(double extent) {
    return std::max(1, static_cast<int>(std::lround((extent - 1) * kUnitsPerPoint)));
}

}  // namespace

int axisValue(double position, double origin, double extent, Axis axis) {
    double span = extent > 1 ? extent - 1 : 1;
    double fraction = (position - origin) / span;
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    double value = axis.minimum + fraction * (static_cast<double>(axis.maximum) - axis.minimum);
    return static_cast<int>(std::lround(value));
}

double axisPosition(int value, Axis axis, double origin, double extent) {
    double range = static_cast<double>(axis.maximum) - axis.minimum;
    double fraction = range > 0 ? (value - axis.minimum) / range : 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    return origin + (extent - 1) * fraction;
}

std::optional<unsigned> buttonKey(int64_t buttonNumber) {
    if (buttonNumber < 0 || buttonNumber >= static_cast<int64_t>(kButtonKeys.size()))
        return std::nullopt;
    return kButtonKeys[static_cast<std::size_t>(buttonNumber)];
}

std::optional<int64_t> keyButton(unsigned key) {
    auto found = std::find(kButtonKeys.begin(), kButtonKeys.end(), key);
    if (found == kButtonKeys.end()) return std::nullopt;
    return found - kButtonKeys.begin();
}

// --- One device ---

UinputDevice::UinputDevice(libevdev* description, libevdev_uinput* device)
    : description_(description), device_(device) {}

std::unique_ptr<UinputDevice> UinputDevice::create(libevdev* description, std::string* error) {
    libevdev_uinput* device = nullptr;
    int rc = libevdev_uinput_create_from_device(description, LIBEVDEV_UINPUT_OPEN_MANAGED, &device);
    if (rc != 0) {
        if (error != nullptr) *error = "/dev/uinput: " + reason(rc);
        libevdev_free(description);
        return nullptr;
    }
    return std::unique_ptr<UinputDevice>(new UinputDevice(description, device));
}

UinputDevice::~UinputDevice() {
    flush();
    releaseHeld();
    libevdev_uinput_destroy(device_);
    libevdev_free(description_);
}

void UinputDevice::set(unsigned type, unsigned code, int value) {
    if (!has(type, code)) return;
    std::pair<unsigned, unsigned> key{type, code};
    if (std::find(frame_.begin(), frame_.end(), key) != frame_.end()) flush();
    libevdev_uinput_write_event(device_, type, code, value);
    frame_.push_back(key);
    if (type != EV_KEY) return;
    std::erase(held_, code);
    if (value != 0) held_.push_back(code);
}

void UinputDevice::flush() {
    if (frame_.empty()) return;
    libevdev_uinput_write_event(device_, EV_SYN, SYN_REPORT, 0);
    frame_.clear();
}

void UinputDevice::releaseHeld() {
    flush();
    std::vector<unsigned> held = held_;
    for (unsigned key : held) set(EV_KEY, key, 0);
    flush();
}

bool UinputDevice::has(unsigned type, unsigned code) const {
    return libevdev_has_event_code(description_, type, code) != 0;
}

std::optional<Axis> UinputDevice::axis(unsigned code) const {
    const input_absinfo* info = libevdev_get_abs_info(description_, code);
    if (info == nullptr) return std::nullopt;
    return Axis{info->minimum, info->maximum};
}

std::string UinputDevice::devnode() const {
    const char* node = libevdev_uinput_get_devnode(device_);
    return node != nullptr ? node : "";
}

std::string UinputDevice::name() const {
    const char* name = libevdev_get_name(description_);
    return name != nullptr ? name : "";
}

// --- The pen ---

TabletWriter::TabletWriter(UinputDevice& device, Rect display, double tipPressureFloor)
    : device_(device), display_(display), tipPressureFloor_(tipPressureFloor) {}

int TabletWriter::pressureValue(double pressure) const {
    auto axis = device_.axis(ABS_PRESSURE);
    if (!axis) return 0;
    double p = std::isfinite(pressure) ? std::clamp(pressure, 0.0, 1.0) : 0;
    if (!tip_) p = 0;
    if (tip_ && tipPressureFloor_ > 0) p = std::max(p, tipPressureFloor_);
    return axis->minimum +
           static_cast<int>(std::lround(p * (static_cast<double>(axis->maximum) - axis->minimum)));
}

void TabletWriter::setTip(bool down) {
    tip_ = down;
    device_.set(EV_KEY, BTN_TOUCH, down ? 1 : 0);
    device_.set(EV_ABS, ABS_PRESSURE, pressureValue(pressure_));
}

void TabletWriter::writeAxes(const EventData& e) {
    if (auto x = device_.axis(ABS_X))
        device_.set(EV_ABS, ABS_X, axisValue(e.location.x, display_.origin.x, display_.width, *x));
    if (auto y = device_.axis(ABS_Y))
        device_.set(EV_ABS, ABS_Y, axisValue(e.location.y, display_.origin.y, display_.height, *y));
    // The tablet's pressure axis is the tip's and lasts from frame to frame: a barrel event's own
    // pressure (the helper writes none there) would lift the tip for a frame mid-stroke.
    if (buttonOf(e) == kMouseButtonLeft) {
        pressure_ = e.present[kTabletEventPointPressure] ? e.real(kTabletEventPointPressure)
                                                         : e.real(kMouseEventPressure);
    }
    device_.set(EV_ABS, ABS_PRESSURE, pressureValue(pressure_));
    for (auto [field, code] :
         {std::pair{kTabletEventTiltX, ABS_TILT_X}, std::pair{kTabletEventTiltY, ABS_TILT_Y}}) {
        auto axis = device_.axis(code);
        if (!axis) continue;
        double tilt = std::isfinite(e.real(field)) ? std::clamp(e.real(field), -1.0, 1.0) : 0;
        double farthest = std::max(std::abs(axis->minimum), std::abs(axis->maximum));
        device_.set(EV_ABS, code, static_cast<int>(std::lround(tilt * farthest)));
    }
}

void TabletWriter::write(const EventData& e) {
    if (e.type == kEventTabletProximity) {
        bool enter = e.integer(kTabletProximityEventEnterProximity) != 0;
        if (!enter) {
            leave();
            return;
        }
        inRange_ = true;
        device_.set(EV_KEY, BTN_TOOL_PEN, 1);
        return;
    }
    if (!isMotionType(e.type) && !isDownType(e.type) && !isUpType(e.type)) return;
    bool edge = isDownType(e.type) || isUpType(e.type);
    bool down = isDownType(e.type);
    int64_t button = buttonOf(e);
    // The tip's new state first: the pressure of this frame follows it.
    if (edge && button == kMouseButtonLeft) tip_ = down;
    writeAxes(e);
    if (!edge) return;
    if (button == kMouseButtonLeft) {
        device_.set(EV_KEY, BTN_TOUCH, down ? 1 : 0);
    } else if (button == kMouseButtonRight) {
        device_.set(EV_KEY, BTN_STYLUS, down ? 1 : 0);
    } else {
        device_.set(EV_KEY, BTN_STYLUS2, down ? 1 : 0);
    }
}

void TabletWriter::stillThere(Nanos now) {
    if (!inRange_) return;
    device_.set(EV_MSC, MSC_TIMESTAMP, static_cast<int>((now / 1000) & 0x7fffffff));
    device_.flush();
}

void TabletWriter::leave() {
    if (tip_) setTip(false);
    device_.set(EV_KEY, BTN_STYLUS, 0);
    device_.set(EV_KEY, BTN_STYLUS2, 0);
    device_.set(EV_ABS, ABS_PRESSURE, pressureValue(0));
    device_.set(EV_KEY, BTN_TOOL_PEN, 0);
    inRange_ = false;
}

// --- The pointer ---

PointerWriter::PointerWriter(UinputDevice& device, Rect display)
    : device_(device), display_(display) {}

void PointerWriter::writeMotion(const EventData& e) {
    bool absolute = device_.has(EV_ABS, ABS_X) && device_.has(EV_ABS, ABS_Y);
    bool relative = device_.has(EV_REL, REL_X) && device_.has(EV_REL, REL_Y);
    if (absolute && !(e.relative && relative)) {
        device_.set(
            EV_ABS, ABS_X,
            axisValue(e.location.x, display_.origin.x, display_.width, *device_.axis(ABS_X)));
        device_.set(
            EV_ABS, ABS_Y,
            axisValue(e.location.y, display_.origin.y, display_.height, *device_.axis(ABS_Y)));
        return;
    }
    if (!relative) return;
    auto dx = static_cast<int>(e.integer(kMouseEventDeltaX));
    auto dy = static_cast<int>(e.integer(kMouseEventDeltaY));
    if (dx != 0) device_.set(EV_REL, REL_X, dx);
    if (dy != 0) device_.set(EV_REL, REL_Y, dy);
}

void PointerWriter::write(const EventData& e) {
    if (isMotionType(e.type)) {
        writeMotion(e);
        return;
    }
    if (!isDownType(e.type) && !isUpType(e.type)) return;
    // A press or release of the helper's own happens where its event says.
    if (!e.relative && e.origin == Origin::Posted) writeMotion(e);
    if (auto key = buttonKey(buttonOf(e))) device_.set(EV_KEY, *key, isDownType(e.type) ? 1 : 0);
}

// --- The devices ---

std::unique_ptr<UinputDevice> createTablet(Rect display, std::string* error) {
    libevdev* d = newDescription(kTabletName);
    libevdev_enable_event_type(d, EV_KEY);
    for (unsigned key : {BTN_TOOL_PEN, BTN_TOUCH, BTN_STYLUS, BTN_STYLUS2})
        libevdev_enable_event_code(d, EV_KEY, key, nullptr);
    libevdev_enable_event_type(d, EV_ABS);
    enableAxis(d, ABS_X, 0, displayAxisMaximum(display.width), kTabletResolution);
    enableAxis(d, ABS_Y, 0, displayAxisMaximum(display.height), kTabletResolution);
    enableAxis(d, ABS_PRESSURE, 0, kPressureMaximum, 0);
    enableAxis(d, ABS_TILT_X, -kTiltMaximum, kTiltMaximum, kTiltResolution);
    enableAxis(d, ABS_TILT_Y, -kTiltMaximum, kTiltMaximum, kTiltResolution);
    libevdev_enable_event_type(d, EV_MSC);
    libevdev_enable_event_code(d, EV_MSC, MSC_TIMESTAMP, nullptr);
    // Its axes are the main display's points: a pen on the screen itself, not beside it.
    libevdev_enable_property(d, INPUT_PROP_DIRECT);
    return UinputDevice::create(d, error);
}

std::unique_ptr<UinputDevice> createPointer(Rect display, std::string* error) {
    libevdev* d = newDescription(kPointerName);
    libevdev_enable_event_type(d, EV_KEY);
    for (unsigned key : kButtonKeys) libevdev_enable_event_code(d, EV_KEY, key, nullptr);
    libevdev_enable_event_type(d, EV_ABS);
    enableAxis(d, ABS_X, 0, displayAxisMaximum(display.width), kTabletResolution);
    enableAxis(d, ABS_Y, 0, displayAxisMaximum(display.height), kTabletResolution);
    return UinputDevice::create(d, error);
}

std::unique_ptr<UinputDevice> createTwin(const libevdev* node, std::string* error) {
    libevdev* d = libevdev_new();
    const char* name = libevdev_get_name(node);
    std::string twinName = std::string(name != nullptr ? name : "") + kTwinSuffix;
    libevdev_set_name(d, twinName.c_str());
    libevdev_set_id_bustype(d, libevdev_get_id_bustype(node));
    libevdev_set_id_vendor(d, libevdev_get_id_vendor(node));
    libevdev_set_id_product(d, libevdev_get_id_product(node));
    libevdev_set_id_version(d, libevdev_get_id_version(node));
    libevdev_enable_event_type(d, EV_SYN);
    for (const CopiedType& copied : kCopiedTypes) {
        if (libevdev_has_event_type(node, copied.type) == 0) continue;
        libevdev_enable_event_type(d, copied.type);
        for (unsigned code = 0; code <= copied.highest; ++code) {
            if (libevdev_has_event_code(node, copied.type, code) == 0) continue;
            const input_absinfo* info =
                copied.type == EV_ABS ? libevdev_get_abs_info(node, code) : nullptr;
            libevdev_enable_event_code(d, copied.type, code, info);
        }
    }
    for (unsigned property = 0; property <= INPUT_PROP_MAX; ++property)
        if (libevdev_has_property(node, property) != 0) libevdev_enable_property(d, property);
    return UinputDevice::create(d, error);
}

}  // namespace lnx
