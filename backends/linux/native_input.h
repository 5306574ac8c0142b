// The system's own input for the devices a process opened: each such HID device's event nodes
// (its mouse node, and its stylus node where the kernel makes one) are grabbed (EVIOCGRAB), so
// that nothing else reads them; every evdev frame becomes the platform's events, which enter
// the process's event stream and, once they passed its taps, leave through the node's uinput
// twin. Nodes of every other device are never opened.
//
// The events are the ones the simulated desktop's own input handling makes of the same
// reports: from a stylus node proximity enter and exit, left down and up for the tip, right for
// the barrel, dragged while the tip is held, moved while hovering, all of the tablet-point
// subtype with pressure, tilt and the node's tablet device ID; from a mouse node the motion
// first (moved, or dragged with the lowest held button), then one event per button edge.
// Their timestamps are the frame's own, on CLOCK_MONOTONIC (EVIOCSCLOCKID).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linux/event_stream.h"
#include "linux/main_loop.h"
#include "linux/uinput_devices.h"

struct libevdev;

namespace lnx {

// The tablet device ID of the first stylus node the process grabs; each further one gets the
// next number. The helper's own tablet has its own ID.
inline constexpr int64_t kNativeTabletDeviceID = 257;

class NativeInput {
  public:
    NativeInput(Loop& loop, EventStream& stream, platform::Rect display);
    ~NativeInput();
    NativeInput(const NativeInput&) = delete;
    NativeInput& operator=(const NativeInput&) = delete;

    // The HID device (its sysfs path) is in a set of a process's open manager, or no longer.
    void setWanted(const std::string& hidSyspath, bool wanted);
    // An input event node appeared (from the enumeration or the monitor) or went.
    void nodeAdded(const std::string& syspath, const std::string& devnode);
    void nodeRemoved(const std::string& syspath);

    // The way out for an event the system made.
    void send(const EventData& event);
    void flush();

    // Whether every event node the kernel made for the device is grabbed.
    bool grabbed(const std::string& hidSyspath) const;
    // The devices of the twins there are now.
    std::vector<std::string> twinNodes() const;
    // A node the process may not read: the event nodes' permission is missing.
    bool refused() const { return refused_; }
    // Whether the process can read every event node of the device that is there now.
    bool readable(const std::string& hidSyspath) const;

    // Every node let go: the twins release what they hold.
    void releaseAll();

  private:
    struct Node;
    void grab(const std::string& syspath, const std::string& devnode);
    void release(const std::string& syspath);
    void read(Node& node);
    void frameEnds(Node& node, double time);
    void stylusFrame(Node& node, double time);
    void pointerFrame(Node& node, double time);
    bool isWanted(const std::string& syspath) const;

    Loop& loop_;
    EventStream& stream_;
    platform::Rect display_;
    std::set<std::string> wanted_;
    std::map<std::string, std::string> present_;  // input event nodes: sysfs path to device
    std::map<std::string, std::unique_ptr<Node>> grabbed_;
    uint64_t nextNode_ = 1;
    int64_t nextTabletID_ = kNativeTabletDeviceID;
    bool refused_ = false;
};

}  // namespace lnx
