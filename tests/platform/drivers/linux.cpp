// The Linux backend's driver: devices made with /dev/uhid, the real run loop in real time, and
// what applications received read from the event nodes of the backend's uinput devices (the
// helper's tablet and pointer, and the twins that the grabbed nodes' events leave through), as
// any reader of /dev/input reads them. It needs the real kernel's uhid and uinput.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "driver.h"
#include "linux/hid_system.h"
#include "linux/native_input.h"
#include "linux/system.h"
#include "linux/uinput_devices.h"
#include "platform/event_kinds.h"

namespace platformtest {

namespace {

using namespace platform;

constexpr Rect kDisplay{{0, 0}, 1920, 1080};
// Rounds the bitmap up to whole bytes: KEY_MAX is 767, so (767 + 7) / 8 gives 96 bytes, whose 768
// bits cover the codes 0 to 767.
constexpr std::size_t kKeyBytes = (KEY_MAX + 7) / 8;

// Prints errno's text, so call it right after the failing system call, before anything else can
// change errno. It ends the whole test program with status 1 rather than failing one test.
[[noreturn]] void unusable(const char* what) {
    std::fprintf(stderr,
                 "test_platform (Linux): %s: %s\nIt needs the real kernel's uhid and uinput: run "
                 "it inside the guest (scripts/real-kernel run -- build/linux/tests/platform/"
                 "test_platform).\n",
                 what, std::strerror(errno));
    std::exit(1);
}

// The kernel's bitmap has eight codes to a byte, lowest bit first: BTN_TOUCH, 330, is bit 2 of
// byte 41. The code must lie below kKeyBytes * 8.
bool keyBit(const std::array<unsigned char, kKeyBytes>& bits, unsigned key) {
    return (bits[key / 8] >> (key % 8) & 1) != 0;
}

// One output node as a reader sees it: its state, and the frames it sent turned back into the
// platform's events.
struct Reader {
    int fd = -1;
    lnx::Loop::WatchID watch = 0;
    bool tablet = false;
    bool native = false;
    std::map<unsigned, int> keys;
    // Each axis's range as the node reported it when opened; an axis the node lacks has no entry,
    // which fraction() and tilt() read as 0.
    std::map<unsigned, input_absinfo> axes;
    // The last value of each axis, kept across frames because the kernel sends only the axes that
    // changed.
    std::map<unsigned, int> abs;
    int stepX = 0;
    int stepY = 0;
    // Keys whose value changed since the last SYN_REPORT. frame() turns them into presses and
    // releases, then empties the set.
    std::set<unsigned> changedKeys;
    bool moved = false;
};

// An event waiting in frames_ with its kernel time in seconds; `order` is the sequence in which it
// was read and settles equal times.
struct Timed {
    double time;
    uint64_t order;
    Received event;
};

// Maps the axis's range to 0 through 1: on an axis from 0 to 8191, the value 4096 gives about
// 0.50006. A missing axis or an empty range gives 0.
double fraction(const Reader& r, unsigned code) {
    auto info = r.axes.find(code);
    auto value = r.abs.find(code);
    if (info == r.axes.end() || value == r.abs.end()) return 0;
    double range = info->second.maximum - info->second.minimum;
    return range > 0 ? (value->second - info->second.minimum) / range : 0;
}

// Divides by the limit farther from zero instead of shifting by the minimum, so an upright pen
// stays at 0 and the sign survives: on an axis from -127 to 127, -127 gives -1 and 12 gives about
// 0.094.
double tilt(const Reader& r, unsigned code) {
    auto info = r.axes.find(code);
    auto value = r.abs.find(code);
    if (info == r.axes.end() || value == r.abs.end()) return 0;
    double farthest = std::max(std::abs(info->second.minimum), std::abs(info->second.maximum));
    return farthest > 0 ? value->second / farthest : 0;
}

class LinuxDriver final : public Driver {
  public:
    LinuxDriver() {
        if (::access("/dev/uhid", W_OK) != 0) unusable("/dev/uhid");
        if (::access("/dev/uinput", W_OK) != 0) unusable("/dev/uinput");
        lnx::Config config;
        config.appName = "pen-helper-test";
        config.display = kDisplay;
        config.echoSystemLog = false;
        system_ = std::make_unique<lnx::System>(config);
        if (!system_->outputsReady()) unusable("the uinput devices");
        // Opens the output nodes that exist by now. Twins come only with grabbed devices, so
        // systemInputReady() calls this again for them.
        openReaders();
    }

    ~LinuxDriver() override {
        for (auto& [node, reader] : readers_) {
            // The watch goes before its descriptor is closed, so the loop never polls a closed or
            // reused number. Both need the system's loop, which is why system_ is reset last.
            system_->loop().unwatch(reader.watch);
            ::close(reader.fd);
        }
        for (auto& [number, fd] : devices_) ::close(fd);
        system_.reset();
    }

    void run(double seconds) override { system_->loop().runFor(seconds); }

    bool runUntil(const std::function<bool()>& done, double timeout) override {
        return system_->loop().runUntil(done, timeout);
    }

    void trackMenu(bool open) override {
        system_->loop().setMode(open ? RunLoopMode::EventTracking : RunLoopMode::Default);
    }

    int attach(const DeviceSpec& spec) override {
        int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) unusable("/dev/uhid");
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s",
                      spec.name.c_str());
        ev.u.create2.rd_size = static_cast<uint16_t>(spec.descriptor.size());
        ev.u.create2.bus = BUS_USB;
        ev.u.create2.vendor = static_cast<uint32_t>(spec.vendorID);
        ev.u.create2.product = static_cast<uint32_t>(spec.productID);
        std::memcpy(ev.u.create2.rd_data, spec.descriptor.data(), spec.descriptor.size());
        // uhid takes one whole uhid_event per write, so anything shorter than the struct counts as
        // a failure.
        if (::write(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            unusable("UHID_CREATE2");
        // Numbers start at 1 and are not reused after a detach, so an old number cannot come to
        // mean a newer device.
        int number = next_++;
        devices_[number] = fd;
        specs_[number] = spec;
        return number;
    }

    void detach(int device) override {
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        // The result can be ignored because closing the uhid descriptor removes the device as
        // well.
        ssize_t written = ::write(devices_.at(device), &ev, sizeof ev);
        (void)written;
        ::close(devices_.at(device));
        // Forgotten here so that the destructor does not close the same descriptor a second time.
        // A later sendReport() with this number throws from at().
        devices_.erase(device);
    }

    void sendReport(int device, const std::vector<uint8_t>& bytes) override {
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = static_cast<uint16_t>(bytes.size());
        std::memcpy(ev.u.input2.data, bytes.data(), bytes.size());
        if (::write(devices_.at(device), &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            unusable("UHID_INPUT2");
    }

    bool systemInputReady(int device) override {
        const DeviceSpec& spec = specs_.at(device);
        Dictionary matching{{kIOHIDVendorIDKey, spec.vendorID},
                            {kIOHIDProductIDKey, spec.productID}};
        // The search goes by vendor and product alone, so with two devices of one identity
        // attached, both must be grabbed before either counts as ready.
        auto found = system_->hid().attachedMatching({matching});
        if (found.empty()) return false;
        for (const auto& d : found)
            if (!system_->native().grabbed(d->hidSyspath)) return false;
        // Readers on the twins before anything is written to them.
        openReaders();
        return true;
    }

    std::vector<Received> takeReceived() override {
        // Reads what is still queued in the nodes, including anything the run loop's watches have
        // not yet delivered.
        for (auto& [node, reader] : readers_) read(reader);
        // Each node is drained in turn, so events of different nodes arrive here out of order: one
        // node's at 1.0 and 1.2 s may precede another's at 1.1 s. Sorting by kernel time restores
        // the sequence, and the reading order keeps events of one frame as frame() added them.
        std::stable_sort(frames_.begin(), frames_.end(), [](const Timed& a, const Timed& b) {
            return a.time != b.time ? a.time < b.time : a.order < b.order;
        });
        std::vector<Received> out;
        for (const Timed& t : frames_) out.push_back(t.event);
        frames_.clear();
        return out;
    }

    Rect display() override { return kDisplay; }

  private:
    // May be called repeatedly: nodes that already have a reader are skipped, and one that could
    // not be opened is not stored, so the next call tries it again.
    void openReaders() {
        for (const std::string& node : system_->outputNodes()) {
            if (readers_.count(node) != 0) continue;
            Reader reader;
            reader.fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (reader.fd < 0) continue;
            // Puts all nodes' timestamps on one clock that does not jump when the wall time is
            // set; takeReceived() compares them across nodes.
            int monotonic = CLOCK_MONOTONIC;
            ::ioctl(reader.fd, EVIOCSCLOCKID, &monotonic);
            std::array<char, 256> name{};
            ::ioctl(reader.fd, EVIOCGNAME(name.size() - 1), name.data());
            std::string title = name.data();
            std::array<unsigned char, kKeyBytes> keys{};
            ::ioctl(reader.fd, EVIOCGBIT(EV_KEY, keys.size()), keys.data());
            // A node that can report a pen tool is treated as a tablet, and any other as a plain
            // pointer; frame() chooses its branch by this.
            reader.tablet = keyBit(keys, BTN_TOOL_PEN);
            reader.native = title.size() > std::strlen(lnx::kTwinSuffix) &&
                            title.compare(title.size() - std::strlen(lnx::kTwinSuffix),
                                          std::string::npos, lnx::kTwinSuffix) == 0;
            for (unsigned code : {ABS_X, ABS_Y, ABS_PRESSURE, ABS_TILT_X, ABS_TILT_Y}) {
                input_absinfo info{};
                if (::ioctl(reader.fd, EVIOCGABS(code), &info) != 0) continue;
                reader.axes[code] = info;
                // Starts from the axis's present value, since a value that was set before the node
                // was opened is not sent again until it changes.
                reader.abs[code] = info.value;
            }
            auto [at, added] = readers_.emplace(node, reader);
            // The watch needs the stored reader, not the local copy. Elements of a std::map keep
            // their address when others are added, so the captured pointer stays good until the
            // destructor unwatches it.
            Reader* r = &at->second;
            // Watched, so that the run loop wakes when something arrives.
            r->watch = system_->loop().watch(r->fd, lnx::kModesCommon, [this, r] { read(*r); });
        }
    }

    // Reads until the non-blocking descriptor has nothing more. A frame still lacking its
    // SYN_REPORT stays in the Reader, and the next call completes it.
    void read(Reader& r) {
        input_event ev{};
        while (::read(r.fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) {
            if (ev.type == EV_KEY) {
                if (r.keys[ev.code] != ev.value) r.changedKeys.insert(ev.code);
                r.keys[ev.code] = ev.value;
            } else if (ev.type == EV_ABS) {
                r.abs[ev.code] = ev.value;
                r.moved = true;
            } else if (ev.type == EV_REL) {
                if (ev.code == REL_X) r.stepX += ev.value;
                if (ev.code == REL_Y) r.stepY += ev.value;
                r.moved = true;
            } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
                double time = static_cast<double>(ev.input_event_sec) +
                              static_cast<double>(ev.input_event_usec) / 1e6;
                frame(r, time);
            }
        }
    }

    void add(double time, const Received& event) { frames_.push_back({time, order_++, event}); }

    Received at(const Reader& r, EventType type) {
        Received e;
        e.type = type;
        e.tablet = r.tablet;
        e.native = r.native;
        // The axis's ends map to the first and last pixel: 0.5 across 1920 gives 1919 * 0.5 =
        // 959.5. A node without absolute axes yields the display's origin.
        e.location = {kDisplay.origin.x + (kDisplay.width - 1) * fraction(r, ABS_X),
                      kDisplay.origin.y + (kDisplay.height - 1) * fraction(r, ABS_Y)};
        if (r.tablet) {
            e.pressure = fraction(r, ABS_PRESSURE);
            e.tiltX = tilt(r, ABS_TILT_X);
            e.tiltY = tilt(r, ABS_TILT_Y);
        }
        return e;
    }

    // Turns one complete frame into events. For a tablet the order matters: entering proximity
    // comes before a press, and leaving comes after a release, even when one frame carries both.
    void frame(Reader& r, double time) {
        auto changed = [&](unsigned key) { return r.changedKeys.count(key) != 0; };
        auto down = [&](unsigned key) { return r.keys[key] != 0; };
        if (r.tablet) {
            if (changed(BTN_TOOL_PEN) && down(BTN_TOOL_PEN)) {
                Received e = at(r, kEventTabletProximity);
                e.enter = true;
                add(time, e);
            }
            bool edge = false;
            for (auto [key, button] : {std::pair{BTN_TOUCH, kMouseButtonLeft},
                                       std::pair{BTN_STYLUS, kMouseButtonRight}}) {
                if (!changed(key)) continue;
                edge = true;
                Received e = at(
                    r, mouseEventType(down(key) ? EventEdge::Press : EventEdge::Release, button));
                e.button = button;
                add(time, e);
            }
            // A press or release already carries the frame's position, so no separate move is
            // added beside it. Motion with the pen out of range gives nothing.
            if (!edge && r.moved && down(BTN_TOOL_PEN)) {
                const std::optional<MouseButton> held =
                    down(BTN_TOUCH)    ? std::optional(kMouseButtonLeft)
                    : down(BTN_STYLUS) ? std::optional(kMouseButtonRight)
                                       : std::nullopt;
                add(time, at(r, held ? mouseEventType(EventEdge::Drag, *held) : kEventMouseMoved));
            }
            if (changed(BTN_TOOL_PEN) && !down(BTN_TOOL_PEN)) {
                Received e = at(r, kEventTabletProximity);
                e.enter = false;
                add(time, e);
            }
        } else {
            std::optional<int64_t> held;
            for (int64_t b = 0; b < 8 && !held; ++b) {
                auto key = lnx::buttonKey(b);
                if (key && down(*key) && !changed(*key)) held = b;
            }
            // A frame with an edge is the edge where the frame says, as it was posted.
            bool edge = std::any_of(r.changedKeys.begin(), r.changedKeys.end(),
                                    [](unsigned key) { return lnx::keyButton(key).has_value(); });
            if (r.moved && !edge) {
                add(time,
                    at(r, held ? mouseEventType(EventEdge::Drag, static_cast<MouseButton>(*held))
                               : kEventMouseMoved));
            }
            // The set is sorted, so several edges in one frame come out by key code. Keys that
            // stand for no button are passed over.
            for (unsigned key : r.changedKeys) {
                auto button = lnx::keyButton(key);
                if (!button) continue;
                Received e = at(r, mouseEventType(down(key) ? EventEdge::Press : EventEdge::Release,
                                                  static_cast<MouseButton>(*button)));
                e.button = *button;
                add(time, e);
            }
        }
        // Only the marks of this frame are cleared; `keys` and `abs` carry over as the state the
        // next frame builds on.
        r.changedKeys.clear();
        r.moved = false;
        r.stepX = 0;
        r.stepY = 0;
    }

    std::unique_ptr<lnx::System> system_;
    std::map<int, int> devices_;
    std::map<int, DeviceSpec> specs_;
    std::map<std::string, Reader> readers_;
    std::vector<Timed> frames_;
    uint64_t order_ = 0;
    int next_ = 1;
};

}  // namespace

std::unique_ptr<Driver> makeDriver() {
    return std::make_unique<LinuxDriver>();
}

}  // namespace platformtest
