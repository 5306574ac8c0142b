// The backend's uinput devices and how an event becomes evdev codes on them.
//
// The helper's own events leave through two devices this backend makes: a tablet pen (the
// tablet-subtype mouse events and proximity events) and a pointer (plain mouse events). The
// system's own events of a grabbed node leave through that node's twin, a uinput copy of it
// with every capability and axis of the original, so that what passes the taps reaches the rest
// of the system as the node itself would have sent it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/event_stream.h"
#include "linux/main_loop.h"
#include "platform/geometry.h"

struct libevdev;
struct libevdev_uinput;

namespace lnx {

// The range of one absolute axis.
struct Axis {
    int minimum = 0;
    int maximum = 0;
};

// Positions in display points onto an axis and back: the axis's first value is the display's
// first point, its last value the last point (as the helper maps the device's range), rounded
// to the nearest value and held to the range.
int axisValue(double position, double origin, double extent, Axis axis);
double axisPosition(int value, Axis axis, double origin, double extent);

// Button numbers as the platform counts them (0 left, 1 right, 2 middle, ...) and evdev's keys.
std::optional<unsigned> buttonKey(int64_t buttonNumber);
std::optional<int64_t> keyButton(unsigned key);

// One uinput device and the frame being written to it. Writing a code the current frame has
// already written ends that frame first, so two values of one axis or two edges of one key
// never share a frame; `flush` ends the frame.
class UinputDevice {
  public:
    // The device as `description` says (name, ids, codes, axes, properties), or none with the
    // reason. Takes the description.
    static std::unique_ptr<UinputDevice> create(libevdev* description, std::string* error);
    ~UinputDevice();
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    void set(unsigned type, unsigned code, int value);
    void flush();
    // Every key still down goes up, in a frame of its own.
    void releaseHeld();
    bool has(unsigned type, unsigned code) const;
    std::optional<Axis> axis(unsigned code) const;
    std::string devnode() const;
    std::string name() const;

  private:
    UinputDevice(libevdev* description, libevdev_uinput* device);
    libevdev* description_;
    libevdev_uinput* device_;
    std::vector<std::pair<unsigned, unsigned>> frame_;  // the codes written since the last frame
    std::vector<unsigned> held_;                        // keys down
};

// The pen of a tablet device: proximity, tip (BTN_TOUCH), barrel (BTN_STYLUS), position,
// pressure and tilt from the platform's events.
//
// libinput decides the tip of a tool with pressure from the pressure, not from BTN_TOUCH: in
// contact from 5% of the range, out of it at 1% or less. So that libinput's tip is the
// event's, the pressure written while the tip is down is at least `tipPressureFloor` of the
// range (0 writes the pressure as it is), and 0 while it is up.
class TabletWriter {
  public:
    TabletWriter(UinputDevice& device, platform::Rect display, double tipPressureFloor);
    void write(const EventData& event);
    // The pen leaves: the tip and the barrel go up, the tool out of proximity.
    void leave();
    bool inRange() const { return inRange_; }
    // A frame that changes nothing the pen has (MSC_TIMESTAMP), for a pen in range that holds
    // still: libinput takes a tablet that sends nothing for 50 ms while in range for one that
    // never says it left, and makes it leave and come back itself.
    void stillThere(Nanos now);

  private:
    void writeAxes(const EventData& event);
    void setTip(bool down);
    int pressureValue(double pressure) const;

    UinputDevice& device_;
    platform::Rect display_;
    double tipPressureFloor_;
    bool inRange_ = false;
    bool tip_ = false;
    double pressure_ = 0;
};

// A pointer: buttons by their number, motion as absolute positions where the device has them
// and the event is not a relative step, else as relative steps.
class PointerWriter {
  public:
    PointerWriter(UinputDevice& device, platform::Rect display);
    void write(const EventData& event);

  private:
    void writeMotion(const EventData& event);

    UinputDevice& device_;
    platform::Rect display_;
};

// The helper's own devices.
inline constexpr const char* kTabletName = "pen-helper tablet";
inline constexpr const char* kPointerName = "pen-helper pointer";
// A twin is named after its node with this behind.
inline constexpr const char* kTwinSuffix = " (pen-helper)";

// The tablet's axes: a hundredth of a display point per unit, on a display taken to be 96
// points per inch (libinput needs a resolution to take a tablet); pressure in 16 bits; tilt with
// its resolution in units per radian, as the kernel gives it, a tilt of 1 being 90 degrees: the
// helper's tilt is the device's degrees divided by 90.
inline constexpr int kUnitsPerPoint = 100;
inline constexpr int kTabletResolution = 378;  // units per millimetre: 100 × 96 / 25.4
inline constexpr int kPressureMaximum = 65535;
inline constexpr int kTiltMaximum = 9000;     // a hundredth of a degree per unit
inline constexpr int kTiltResolution = 5730;  // units per radian: 9000 / (90° in radians)
inline constexpr double kLibinputTipThreshold = 0.05;
// A hair above libinput's threshold, so that rounding never leaves a pressed tip under it.
inline constexpr double kTipPressureFloor = kLibinputTipThreshold + 0.001;
// How long a pen in range may send nothing before the tablet says it is still there: well
// inside libinput's 50 ms.
inline constexpr Nanos kStillThereInterval = 20'000'000;

std::unique_ptr<UinputDevice> createTablet(platform::Rect display, std::string* error);
std::unique_ptr<UinputDevice> createPointer(platform::Rect display, std::string* error);
// A copy of the node's device under its own name; none with the reason.
std::unique_ptr<UinputDevice> createTwin(const libevdev* node, std::string* error);

}  // namespace lnx
