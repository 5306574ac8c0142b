/*
 * Grabs an event node once two facts hold, in whichever order they arrive: its HID folder is
 * wanted and the node exists. The loop then calls read, which drains the node; at each frame's end
 * the stylus or the mouse translation compares the new state with the one kept in the Node and
 * posts the differences to the stream. Posted events carry the node's number, and send uses that
 * number to find the writer for the node's twin. The watch callback holds a bare pointer to the
 * Node, so a watch has to end before its Node is destroyed.
 */
#include "linux/native_input.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/event_kinds.h"

namespace lnx {

using namespace platform;

namespace {

// What a stylus node says at the end of a frame.
struct Pen {
    // The defaults describe a pen that is away, so the first frame with a pen in range counts as
    // an arrival and posts the proximity event.
    bool inRange = false;
    bool tip = false;
    bool barrel = false;
    int x = 0;
    int y = 0;
    int pressure = 0;
    int tiltX = 0;
    int tiltY = 0;
};

// Where a value lies within its axis, 0 to 1: on an axis from 0 to 200, 50 gives 0.25. An axis the
// device lacks (null info) or one with no extent gives 0, which also avoids dividing by zero.
double fractionOf(int value, const input_absinfo* info) {
    if (info == nullptr || info->maximum <= info->minimum) return 0;
    return std::clamp(static_cast<double>(value - info->minimum) / (info->maximum - info->minimum),
                      0.0, 1.0);
}

// Tilt as the platform has it, -1 to 1 of the axis's farthest value.
double tiltOf(int value, const input_absinfo* info) {
    // Both directions share one divisor, so zero stays zero on a lopsided axis: with -64 to 63 the
    // divisor is 64, and 32 gives 0.5 while 63 gives about 0.98.
    if (info == nullptr) return 0;
    double farthest = std::max(std::abs(info->minimum), std::abs(info->maximum));
    return farthest > 0 ? std::clamp(value / farthest, -1.0, 1.0) : 0;
}

EventType buttonType(int64_t button, bool down) {
    return mouseEventType(down ? EventEdge::Press : EventEdge::Release,
                          static_cast<MouseButton>(button));
}

EventType dragType(int64_t button) {
    return mouseEventType(EventEdge::Drag, static_cast<MouseButton>(button));
}

// The slash test keeps siblings apart: "/a/dev1" is a prefix of "/a/dev12/input" but not its
// folder. A path is not under itself.
bool under(const std::string& syspath, const std::string& folder) {
    return syspath.size() > folder.size() && syspath.compare(0, folder.size(), folder) == 0 &&
           syspath[folder.size()] == '/';
}

// The state libevdev holds after the events handed out so far, not a fresh read of the device. A
// code the device does not have reads as 0, so callers need no check of their own.
int value(const libevdev* dev, unsigned type, unsigned code) {
    return libevdev_get_event_value(dev, type, code);
}

}  // namespace

// One grabbed event node. Exactly one of tablet and pointer is set once grab succeeds, and both
// are built on the twin, which is declared before them so that it is destroyed after them.
struct NativeInput::Node {
    // Written into each event the node makes. Numbers are not reused, so an event still under way
    // when its node goes finds no match in send instead of reaching another device.
    uint64_t id = 0;
    std::string syspath;
    std::string devnode;
    int fd = -1;
    libevdev* dev = nullptr;
    Loop::WatchID watch = 0;
    std::unique_ptr<UinputDevice> twin;
    std::unique_ptr<TabletWriter> tablet;
    std::unique_ptr<PointerWriter> pointer;
    bool stylus = false;
    int64_t tabletID = 0;
    Pen pen;
    // A mouse node's buttons and position at the end of the last frame, and this frame's steps.
    std::vector<bool> buttons = std::vector<bool>(8, false);
    // Kept because an absolute axis has a value in every frame; only a difference from these
    // counts as motion.
    int absX = 0;
    int absY = 0;
    int stepX = 0;
    int stepY = 0;

    // Also runs for nodes that grab gave up halfway, hence the tests for a null dev and a negative
    // fd. libevdev_free leaves the descriptor open, so it is closed here, after libevdev's last
    // use of it.
    ~Node() {
        if (dev != nullptr) {
            libevdev_grab(dev, LIBEVDEV_UNGRAB);
            libevdev_free(dev);
        }
        if (fd >= 0) ::close(fd);
    }
};

NativeInput::NativeInput(Loop& loop, EventStream& stream, Rect display)
    : loop_(loop), stream_(stream), display_(display) {}

NativeInput::~NativeInput() {
    releaseAll();
}

bool NativeInput::isWanted(const std::string& syspath) const {
    return std::any_of(wanted_.begin(), wanted_.end(),
                       [&](const std::string& hid) { return under(syspath, hid); });
}

// Repeating a call with the same state does nothing. Nodes announced before their device was
// wanted are picked up from present_; later ones come in through nodeAdded.
void NativeInput::setWanted(const std::string& hidSyspath, bool wanted) {
    if (wanted) {
        if (!wanted_.insert(hidSyspath).second) return;
        for (const auto& [syspath, devnode] : present_)
            if (under(syspath, hidSyspath)) grab(syspath, devnode);
        return;
    }
    if (wanted_.erase(hidSyspath) == 0) return;
    // The paths are copied out first because release erases from grabbed_, which would invalidate
    // the iterator of a loop over that map.
    std::vector<std::string> going;
    for (const auto& [syspath, node] : grabbed_)
        if (under(syspath, hidSyspath)) going.push_back(syspath);
    for (const auto& syspath : going) release(syspath);
}

void NativeInput::nodeAdded(const std::string& syspath, const std::string& devnode) {
    // Remembered even when nobody wants the device yet, since setWanted has only this map to find
    // it in later.
    present_[syspath] = devnode;
    if (isWanted(syspath)) grab(syspath, devnode);
}

void NativeInput::nodeRemoved(const std::string& syspath) {
    present_.erase(syspath);
    release(syspath);
}

// When a step fails after the Node is made, returning destroys it, and its destructor undoes the
// grab and closes the descriptor. The device then goes on feeding the system directly, and nothing
// is left in grabbed_.
void NativeInput::grab(const std::string& syspath, const std::string& devnode) {
    if (grabbed_.count(syspath) != 0) return;
    auto node = std::make_unique<Node>();
    node->syspath = syspath;
    node->devnode = devnode;
    // O_NONBLOCK is essential: read keeps asking for events until it gets -EAGAIN, and on a
    // blocking descriptor it would stop the loop's thread there.
    node->fd = ::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (node->fd < 0) {
        if (errno == EACCES || errno == EPERM) refused_ = true;
        std::fprintf(stderr,
                     "pen-helper: cannot read %s (%s): the device's own input is not "
                     "held back\n",
                     devnode.c_str(), std::strerror(errno));
        return;
    }
    if (libevdev_new_from_fd(node->fd, &node->dev) != 0) return;
    // Its frames are stamped on the clock of the uptime, as the HID reports are.
    libevdev_set_clock_id(node->dev, CLOCK_MONOTONIC);
    if (libevdev_grab(node->dev, LIBEVDEV_GRAB) != 0) {
        std::fprintf(stderr, "pen-helper: cannot grab %s: another program holds it\n",
                     devnode.c_str());
        return;
    }
    std::string error;
    node->twin = createTwin(node->dev, &error);
    if (!node->twin) {
        std::fprintf(stderr, "pen-helper: no twin for %s: %s\n", devnode.c_str(), error.c_str());
        return;
    }
    // The ability to report a pen tool, not the device's name, decides which translation and which
    // writer the node gets for its whole life.
    node->stylus = libevdev_has_event_code(node->dev, EV_KEY, BTN_TOOL_PEN) != 0;
    if (node->stylus) {
        // Taken only after the twin exists, so a failed grab uses up no ID: the first stylus node
        // gets 257, the next 258.
        node->tabletID = nextTabletID_++;
        node->tablet = std::make_unique<TabletWriter>(*node->twin, display_, 0);
    } else {
        node->pointer = std::make_unique<PointerWriter>(*node->twin, display_);
    }
    // Starting from the present position keeps the first frame from looking like a jump. Buttons
    // and pen start as released and away instead, so one already held is reported as pressed at
    // the next frame.
    node->absX = value(node->dev, EV_ABS, ABS_X);
    node->absY = value(node->dev, EV_ABS, ABS_Y);
    node->id = nextNode_++;
    // The Node lives on the heap, so this pointer stays good when the unique_ptr moves into the
    // map below.
    Node* raw = node.get();
    node->watch = loop_.watch(node->fd, kModesCommon, [this, raw] { read(*raw); });
    grabbed_.emplace(syspath, std::move(node));
}

void NativeInput::release(const std::string& syspath) {
    auto found = grabbed_.find(syspath);
    if (found == grabbed_.end()) return;
    // The watch ends before the erase; the other way round its callback could run with a destroyed
    // Node. Paths that were never grabbed have already returned above, which nodeRemoved relies
    // on.
    loop_.unwatch(found->second->watch);
    grabbed_.erase(found);
}

void NativeInput::releaseAll() {
    for (auto& [syspath, node] : grabbed_) loop_.unwatch(node->watch);
    grabbed_.clear();
}

// The kernel's own list of the device's event nodes (sysfs), not only those udev announced
// already: udev may announce the hidraw node before the event nodes.
bool NativeInput::grabbed(const std::string& hidSyspath) const {
    namespace fs = std::filesystem;
    // With an error code, a missing "input" folder gives an empty walk rather than an exception,
    // and the answer is then false.
    std::error_code error;
    bool any = false;
    for (const auto& input : fs::directory_iterator(fs::path(hidSyspath) / "input", error)) {
        for (const auto& node : fs::directory_iterator(input.path(), error)) {
            // An input folder also holds attributes and perhaps other handlers such as mouse0;
            // only names like event5 are nodes this class takes.
            if (node.path().filename().string().rfind("event", 0) != 0) continue;
            auto found = grabbed_.find(node.path().string());
            // One node without a grab settles it, because input through that node would still
            // reach the system directly.
            if (found == grabbed_.end() || !found->second->twin) return false;
            any = true;
        }
    }
    return any;
}

bool NativeInput::readable(const std::string& hidSyspath) const {
    for (const auto& [syspath, devnode] : present_) {
        if (!under(syspath, hidSyspath)) continue;
        // A grabbed node is already open, which proves it can be read. The others are tested with
        // a real open and closed again; a device with no node present counts as readable.
        if (grabbed_.count(syspath) != 0) continue;
        int fd = ::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

std::vector<std::string> NativeInput::twinNodes() const {
    std::vector<std::string> nodes;
    for (const auto& [syspath, node] : grabbed_)
        if (node->twin) nodes.push_back(node->twin->devnode());
    return nodes;
}

// Everything the node has, frame by frame; after the kernel dropped events (its buffer full
// because the main thread was busy) libevdev hands the differences over as one more frame.
void NativeInput::read(Node& node) {
    if (!node.twin) return;
    input_event ev{};
    // Normal mode reads from the device. Sync mode reads the differences libevdev worked out after
    // a loss, and has to be drained before normal reading goes on.
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
        int rc = libevdev_next_event(node.dev, flags, &ev);
        // -EAGAIN has two meanings: in sync mode the differences are used up and normal reading
        // resumes, in normal mode the node is empty and the loop may have its thread back.
        if (rc == -EAGAIN) {
            if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            }
            return;
        }
        // The event that comes with the first such status is SYN_DROPPED, not SYN_REPORT, so it
        // ends no frame; the frame ends with the report closing the differences.
        if (rc == LIBEVDEV_READ_STATUS_SYNC) flags = LIBEVDEV_READ_FLAG_SYNC;
        // A descriptor in error can stay ready for epoll, so leaving the watch on could wake the
        // loop again and again. The Node itself stays in grabbed_ until nodeRemoved.
        if (rc < 0) {
            // Gone: the monitor says so too, and the node goes then.
            loop_.unwatch(node.watch);
            node.watch = 0;
            return;
        }
        // Steps are summed from the events because libevdev keeps no current value for relative
        // axes.
        if (ev.type == EV_REL && ev.code == REL_X) node.stepX += ev.value;
        if (ev.type == EV_REL && ev.code == REL_Y) node.stepY += ev.value;
        if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
            // Seconds with a fraction: 12 s and 500000 µs become 12.5.
            double time = static_cast<double>(ev.input_event_sec) +
                          static_cast<double>(ev.input_event_usec) / 1e6;
            frameEnds(node, time);
        }
    }
}

void NativeInput::frameEnds(Node& node, double time) {
    if (node.stylus)
        stylusFrame(node, time);
    else
        pointerFrame(node, time);
    // Steps belong to one frame only; left standing, they would move the pointer again at the next
    // report.
    node.stepX = 0;
    node.stepY = 0;
}

void NativeInput::stylusFrame(Node& node, double time) {
    const libevdev* dev = node.dev;
    // The old state is copied and the new one stored before anything is posted, so each change is
    // reported once.
    Pen was = node.pen;
    Pen now;
    now.inRange = value(dev, EV_KEY, BTN_TOOL_PEN) != 0;
    now.tip = value(dev, EV_KEY, BTN_TOUCH) != 0;
    now.barrel = value(dev, EV_KEY, BTN_STYLUS) != 0;
    now.x = value(dev, EV_ABS, ABS_X);
    now.y = value(dev, EV_ABS, ABS_Y);
    now.pressure = value(dev, EV_ABS, ABS_PRESSURE);
    now.tiltX = value(dev, EV_ABS, ABS_TILT_X);
    now.tiltY = value(dev, EV_ABS, ABS_TILT_Y);
    node.pen = now;

    // One less than the size, so that the axis maximum lands on the last pixel: on a display 1920
    // wide starting at 0, fraction 1 gives 1919 and fraction 0.5 gives 959.5.
    Point at{display_.origin.x +
                 (display_.width - 1) * fractionOf(now.x, libevdev_get_abs_info(dev, ABS_X)),
             display_.origin.y +
                 (display_.height - 1) * fractionOf(now.y, libevdev_get_abs_info(dev, ABS_Y))};
    // Tip and barrel are arguments, not read from now, because two edges in one frame go out as
    // two events and each has to show the state right after its own edge.
    auto penEvent = [&](EventType type, int64_t button, bool tip, bool barrel) {
        EventData e;
        e.type = type;
        e.location = at;
        e.timestamp = time;
        e.node = node.id;
        e.setInteger(kMouseEventSubtype, kEventMouseSubtypeTabletPoint);
        e.setInteger(kMouseEventNumber, 0);
        e.setInteger(kMouseEventButtonNumber, button);
        // A press has click state 1 and a release 0; double clicks are not counted here.
        if (isButtonEdge(type))
            e.setInteger(kMouseEventClickState, hasEdge(type, EventEdge::Press) ? 1 : 0);
        // A pen that is not touching reports no pressure, whatever the axis says.
        double pressure =
            tip ? fractionOf(now.pressure, libevdev_get_abs_info(dev, ABS_PRESSURE)) : 0;
        e.setDouble(kMouseEventPressure, pressure);
        e.setDouble(kTabletEventPointPressure, pressure);
        e.setDouble(kTabletEventTiltX, tiltOf(now.tiltX, libevdev_get_abs_info(dev, ABS_TILT_X)));
        e.setDouble(kTabletEventTiltY, tiltOf(now.tiltY, libevdev_get_abs_info(dev, ABS_TILT_Y)));
        e.setInteger(kTabletEventPointX, now.x);
        e.setInteger(kTabletEventPointY, now.y);
        e.setInteger(kTabletEventPointButtons, tabletPointButtons(tip, barrel));
        e.setInteger(kTabletEventDeviceID, node.tabletID);
        stream_.postNative(e);
    };
    auto proximity = [&](bool enter) {
        EventData e;
        e.type = kEventTabletProximity;
        e.location = at;
        e.timestamp = time;
        e.node = node.id;
        e.setInteger(kTabletProximityEventEnterProximity, enter ? 1 : 0);
        e.setInteger(kTabletProximityEventDeviceID, node.tabletID);
        e.setInteger(kTabletProximityEventPointerType, kTabletPointerTypePen);
        // Which tablet it is, as the real system says: its vendor, and its product for the
        // tablet ID.
        e.setInteger(kTabletProximityEventVendorID, libevdev_get_id_vendor(dev));
        e.setInteger(kTabletProximityEventTabletID, libevdev_get_id_product(dev));
        stream_.postNative(e);
    };

    if (!now.inRange) {
        // The pen left: what it held is let go where it was, then it leaves proximity.
        if (!was.inRange) return;
        // Uses what was held before, as the new frame's buttons no longer matter. With both held,
        // the left up still shows the barrel down, then the right up shows nothing held.
        if (was.tip) penEvent(kEventLeftMouseUp, kMouseButtonLeft, false, was.barrel);
        if (was.barrel) penEvent(kEventRightMouseUp, kMouseButtonRight, false, false);
        proximity(false);
        return;
    }
    // Entering comes before any button event, so a pen that arrives already touching gives
    // proximity first, then left down.
    if (!was.inRange) proximity(true);
    bool tipEdge = now.tip != was.tip;
    bool barrelEdge = now.barrel != was.barrel;
    if (tipEdge)
        penEvent(now.tip ? kEventLeftMouseDown : kEventLeftMouseUp, kMouseButtonLeft, now.tip,
                 was.barrel);
    if (barrelEdge)
        penEvent(now.barrel ? kEventRightMouseDown : kEventRightMouseUp, kMouseButtonRight, now.tip,
                 now.barrel);
    // The edge event already carries the new position and pressure, so the frame needs no motion
    // event besides.
    if (tipEdge || barrelEdge) return;
    bool moved = now.x != was.x || now.y != was.y;
    // With the tip down every frame is posted, even without motion, so that changes of pressure
    // and tilt get through. A hovering pen posts only when x or y changed.
    if (now.tip)
        penEvent(kEventLeftMouseDragged, kMouseButtonLeft, true, now.barrel);
    else if (now.barrel && moved)
        penEvent(kEventRightMouseDragged, kMouseButtonRight, false, true);
    else if (moved)
        penEvent(kEventMouseMoved, kMouseButtonLeft, false, false);
}

void NativeInput::pointerFrame(Node& node, double time) {
    const libevdev* dev = node.dev;
    // Relative motion starts from the stream's pointer, not from a position of this node's own, so
    // it continues from wherever the pointer was last set.
    Point from = stream_.pointer();
    Point to = from;
    bool relative = node.stepX != 0 || node.stepY != 0;
    int absX = value(dev, EV_ABS, ABS_X);
    int absY = value(dev, EV_ABS, ABS_Y);
    bool absolute = libevdev_has_event_code(dev, EV_ABS, ABS_X) != 0 &&
                    (absX != node.absX || absY != node.absY);
    // When a frame has both kinds of motion, the absolute position decides where the pointer goes.
    if (absolute) {
        to = {display_.origin.x +
                  (display_.width - 1) * fractionOf(absX, libevdev_get_abs_info(dev, ABS_X)),
              display_.origin.y +
                  (display_.height - 1) * fractionOf(absY, libevdev_get_abs_info(dev, ABS_Y))};
    } else if (relative) {
        // Kept on the display: from x 1910 a step of 30 on a display 1920 wide starting at 0 ends
        // at 1919. The event's delta still says 30, so motion against an edge remains visible to
        // whoever reads deltas.
        to = {std::clamp(from.x + node.stepX, display_.origin.x,
                         display_.origin.x + display_.width - 1),
              std::clamp(from.y + node.stepY, display_.origin.y,
                         display_.origin.y + display_.height - 1)};
    }
    node.absX = absX;
    node.absY = absY;

    // Looked up before the button loop below updates the list, so it is last frame's state: motion
    // in the frame of a press is a move, and motion in the frame of the release is still a drag.
    std::optional<int64_t> held;
    for (std::size_t b = 0; b < node.buttons.size() && !held; ++b)
        if (node.buttons[b]) held = static_cast<int64_t>(b);
    auto mouseEvent = [&](EventType type, int64_t button) {
        EventData e;
        e.type = type;
        e.location = to;
        e.timestamp = time;
        e.node = node.id;
        e.setInteger(kMouseEventSubtype, kEventMouseSubtypeDefault);
        e.setInteger(kMouseEventNumber, 0);
        e.setInteger(kMouseEventButtonNumber, button);
        return e;
    };
    if (absolute || relative) {
        EventData e = mouseEvent(held ? dragType(*held) : kEventMouseMoved, held.value_or(0));
        e.relative = relative && !absolute;
        e.setInteger(kMouseEventDeltaX, relative ? node.stepX : std::lround(to.x - from.x));
        e.setInteger(kMouseEventDeltaY, relative ? node.stepY : std::lround(to.y - from.y));
        // The pointer is set before the event is posted, so whatever the post leads to already
        // finds it at the new place.
        stream_.setPointer(to);
        stream_.postNative(e);
    }
    // Edges come after the motion and use the same new position, so a click lands where the
    // pointer has arrived. Numbers that have no key code are skipped.
    for (std::size_t b = 0; b < node.buttons.size(); ++b) {
        auto key = buttonKey(static_cast<int64_t>(b));
        if (!key) continue;
        bool down = value(dev, EV_KEY, *key) != 0;
        if (down == node.buttons[b]) continue;
        node.buttons[b] = down;
        EventData e =
            mouseEvent(buttonType(static_cast<int64_t>(b), down), static_cast<int64_t>(b));
        e.setInteger(kMouseEventClickState, down ? 1 : 0);
        stream_.postNative(e);
    }
}

void NativeInput::send(const EventData& event) {
    for (auto& [syspath, node] : grabbed_) {
        // An event whose node has been released matches nothing here and is dropped.
        if (node->id != event.node) continue;
        if (node->tablet) node->tablet->write(event);
        if (node->pointer) node->pointer->write(event);
        return;
    }
}

void NativeInput::flush() {
    for (auto& [syspath, node] : grabbed_)
        if (node->twin) node->twin->flush();
}

}  // namespace lnx
