/*
 * Finds hidraw devices through libudev and hands them to HID managers, which read their input
 * reports on the run loop. A hotplug event or a new matching list puts paths in a manager's
 * pendingArrivals; requestPass then queues runPass, which opens each device, adds it to the
 * manager's set and calls the matching callback. From then on a loop watch drains the device's
 * reports through readReports. Arrivals and reports wait until the manager is open and scheduled
 * in some mode, which deliverable checks. As sets change, updateWanted tells NativeInput whether
 * an open manager has the device.
 */
#include "linux/hid_system.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <variant>

#include "linux/native_input.h"

namespace lnx {

namespace {

// The kernel's largest report, its ID byte included.
constexpr std::size_t kReportBufferBytes = 16384;
// The control socket of the udev daemon; whether it exists decides which events the constructor
// listens to.
constexpr const char* kUdevRunning = "/run/udev/control";

// libudev answers null for a missing value, and a std::string must not be built from null.
std::string text(const char* s) {
    return s != nullptr ? s : "";
}

// HID_ID of a HID device: "BBBB:VVVVVVVV:PPPPPPPP", three hexadecimal numbers.
bool parseHidID(const std::string& id, uint32_t& bus, int64_t& vendor, int64_t& product) {
    // "0003:00001234:0000ABCD" gives bus 3, vendor 4660 and product 43981. With fewer than three
    // numbers the outputs stay untouched.
    unsigned b = 0;
    unsigned v = 0;
    unsigned p = 0;
    if (std::sscanf(id.c_str(), "%x:%x:%x", &b, &v, &p) != 3) return false;
    bus = b;
    vendor = v;
    product = p;
    return true;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

// These strings are also what a matching dictionary's transport entry is compared with.
std::string HidrawDevice::transport() const {
    switch (bus) {
        case BUS_USB:
            return platform::kIOHIDTransportUSBValue;
        case BUS_BLUETOOTH:
            return "Bluetooth";
        case BUS_I2C:
            return "I2C";
        case BUS_VIRTUAL:
            return "Virtual";
        default:
            return "Unknown";
    }
}

// No value for an unknown key or an empty product name, which makes a dictionary that asks for it
// fail to match.
std::optional<platform::PropertyValue> deviceProperty(const HidrawDevice& device,
                                                      const std::string& key) {
    if (key == platform::kIOHIDVendorIDKey) return device.vendorID;
    if (key == platform::kIOHIDProductIDKey) return device.productID;
    if (key == platform::kIOHIDTransportKey) return device.transport();
    if (key == platform::kIOHIDProductKey && !device.product.empty()) return device.product;
    return std::nullopt;
}

// All entries must agree, so an empty dictionary matches every device.
bool deviceMatches(const HidrawDevice& device, const platform::Dictionary& matching) {
    for (const auto& [key, value] : matching) {
        auto property = deviceProperty(device, key);
        if (!property || *property != value) return false;
    }
    return true;
}

namespace {

// One matching dictionary is enough. An empty list matches nothing, unlike a list that holds an
// empty dictionary.
bool matchesAny(const HidrawDevice& device, const std::vector<platform::Dictionary>& matching) {
    return std::any_of(matching.begin(), matching.end(),
                       [&](const auto& d) { return deviceMatches(device, d); });
}

bool inSet(const platform::HIDManager& manager, const std::string& syspath) {
    return std::any_of(manager.devices.begin(), manager.devices.end(),
                       [&](const auto& h) { return h->device->syspath == syspath; });
}

}  // namespace

HidSystem::HidSystem(Loop& loop, NativeInput& native) : loop_(loop), native_(native) {
    udev_ = udev_new();
    if (udev_ == nullptr) {
        failure_ = "libudev: no context";
        return;
    }
    // udev's own events come once its rules ran (the node's permissions are then in place);
    // without udev, the kernel's.
    const char* source = ::access(kUdevRunning, F_OK) == 0 ? "udev" : "kernel";
    monitor_ = udev_monitor_new_from_netlink(udev_, source);
    if (monitor_ == nullptr) {
        failure_ = std::string("libudev: no monitor of the ") + source + " events";
        return;
    }
    // The two filters are alternatives: an event of either subsystem passes. They go in before
    // receiving is enabled, as libudev asks.
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr);
    udev_monitor_enable_receiving(monitor_);
    // monitorReadable reads until nothing is left, so the descriptor must not block or its last
    // call would stall the loop.
    int fd = udev_monitor_get_fd(monitor_);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    monitorWatch_ = loop_.watch(fd, kModesCommon, [this] { monitorReadable(); });

    // What is there already: the monitor runs first, so nothing falls between the two.
    udev_enumerate* enumerate = udev_enumerate_new(udev_);
    udev_enumerate_add_match_subsystem(enumerate, "hidraw");
    udev_enumerate_add_match_subsystem(enumerate, "input");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        // Null when the device went away after the scan.
        udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
        if (device == nullptr) continue;
        if (text(udev_device_get_subsystem(device)) == "hidraw")
            added(device);
        else
            inputAdded(device);
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
}

// The devices are closed and the monitor's watch removed while the loop still knows their
// descriptors; releasing the monitor closes its own. The udev context goes last because the
// monitor was made from it.
HidSystem::~HidSystem() {
    endProcess();
    if (monitorWatch_ != 0) loop_.unwatch(monitorWatch_);
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
}

// Null for a node without a HID parent, without a device path or with an ID that does not parse;
// such a device is not listed.
std::shared_ptr<HidrawDevice> HidSystem::describe(udev_device* device) const {
    // The parent belongs to the child device and is released with it, so it gets no unref of its
    // own.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    const char* devnode = udev_device_get_devnode(device);
    if (hid == nullptr || devnode == nullptr) return nullptr;
    auto d = std::make_shared<HidrawDevice>();
    d->syspath = text(udev_device_get_syspath(device));
    // The path of the HID parent is the key under which NativeInput is told about this device.
    d->hidSyspath = text(udev_device_get_syspath(hid));
    d->devnode = devnode;
    d->product = text(udev_device_get_property_value(hid, "HID_NAME"));
    if (!parseHidID(text(udev_device_get_property_value(hid, "HID_ID")), d->bus, d->vendorID,
                    d->productID))
        return nullptr;
    return d;
}

// Takes all queued events in one go. Actions other than add and remove are ignored, and each
// received device is released after its strings were copied.
void HidSystem::monitorReadable() {
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        std::string action = text(udev_device_get_action(device));
        std::string subsystem = text(udev_device_get_subsystem(device));
        std::string syspath = text(udev_device_get_syspath(device));
        if (subsystem == "hidraw") {
            if (action == "add") added(device);
            if (action == "remove") removed(syspath);
        } else if (subsystem == "input") {
            if (action == "add") inputAdded(device);
            if (action == "remove") native_.nodeRemoved(syspath);
        }
        udev_device_unref(device);
    }
}

// The input subsystem also lists entries such as "input12" or "mouse0"; only names like "event5"
// that have a device node go on.
void HidSystem::inputAdded(udev_device* device) {
    std::string sysname = text(udev_device_get_sysname(device));
    const char* devnode = udev_device_get_devnode(device);
    if (!startsWith(sysname, "event") || devnode == nullptr) return;
    native_.nodeAdded(text(udev_device_get_syspath(device)), devnode);
}

void HidSystem::added(udev_device* udevDevice) {
    auto device = describe(udevDevice);
    if (!device) return;
    bool known = std::any_of(devices_.begin(), devices_.end(),
                             [&](const auto& d) { return d->syspath == device->syspath; });
    // A device that appears while the constructor scans can come twice, from the scan and from the
    // monitor.
    if (known) return;
    devices_.push_back(device);
    for (const auto& manager : liveManagers()) {
        if (!manager->matchingSet || !matchesAny(*device, manager->matching)) continue;
        // If the manager is closed or unscheduled, the path waits here until opening or scheduling
        // asks for a pass again.
        manager->pendingArrivals.push_back(device->syspath);
        requestPass(*manager);
    }
}

void HidSystem::removed(const std::string& syspath) {
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const auto& d) { return d->syspath == syspath; });
    // Handles may outlive the list entry and share its object, so it is marked as detached;
    // updateWanted no longer counts it from then on.
    if (it == devices_.end()) return;
    (*it)->attached = false;
    devices_.erase(it);
    for (const auto& manager : liveManagers()) {
        // A device that leaves before its pass ran is dropped without any callback, as its arrival
        // was not announced either.
        std::erase(manager->pendingArrivals, syspath);
        if (!inSet(*manager, syspath)) continue;
        // No callback would be made in this state, so the device leaves the set at once instead of
        // waiting for the loop.
        if (!deliverable(*manager)) {
            deliverRemoval(manager, syspath);
            continue;
        }
        // The work holds the manager weakly and looks the path up again when it runs, since both
        // may be gone by then.
        std::weak_ptr<platform::HIDManager> weak = manager;
        loop_.schedule(uptimeNanos(), manager->modes, [this, weak, syspath] {
            if (auto m = weak.lock()) deliverRemoval(m, syspath);
        });
    }
}

// The callback runs while the device is still in the manager's set, with the same handle.
void HidSystem::deliverRemoval(const std::shared_ptr<platform::HIDManager>& manager,
                               const std::string& syspath) {
    auto found = std::find_if(manager->devices.begin(), manager->devices.end(),
                              [&](const auto& h) { return h->device->syspath == syspath; });
    if (found == manager->devices.end()) return;
    // An own reference keeps the handle alive through the callback and the erase. The callback may
    // change the set and invalidate the iterator, which is why the erase below goes by value.
    platform::HIDDeviceRef handle = *found;
    closeDevice(*handle);
    if (deliverable(*manager) && manager->removalCallback)
        manager->removalCallback(manager->removalContext, platform::kIOReturnSuccess, manager.get(),
                                 handle.get());
    std::erase(manager->devices, handle);
    // Comes after the erase, so this manager's handle no longer counts.
    updateWanted(handle->device->hidSyspath);
}

// The strong references keep the managers alive through callbacks, and callers can go on iterating
// if a callback creates another manager.
std::vector<std::shared_ptr<platform::HIDManager>> HidSystem::liveManagers() const {
    std::vector<std::shared_ptr<platform::HIDManager>> live;
    for (const auto& weak : managers_)
        if (auto m = weak.lock(); m && !m->ended) live.push_back(std::move(m));
    return live;
}

bool HidSystem::deliverable(const platform::HIDManager& manager) const {
    return !manager.ended && manager.open && manager.modes != 0;
}

// Queues at most one pass at a time and does nothing while there is nothing to announce or the
// manager cannot deliver. Each change that could lift one of these conditions must therefore call
// it again: an arrival, a new matching list, opening, scheduling.
void HidSystem::requestPass(platform::HIDManager& manager) {
    if (manager.passScheduled || manager.pendingArrivals.empty() || !deliverable(manager)) return;
    manager.passScheduled = true;
    std::weak_ptr<platform::HIDManager> weak = manager.weak_from_this();
    loop_.schedule(uptimeNanos(), manager.modes, [this, weak] {
        if (auto m = weak.lock()) runPass(m);
    });
}

// Each pending device is opened and joins the set, then the process hears of it. A callback
// may close or unschedule the manager; the devices not yet announced then wait.
void HidSystem::runPass(const std::shared_ptr<platform::HIDManager>& manager) {
    // Cleared first, so a callback that brings new arrivals can queue another pass.
    manager->passScheduled = false;
    while (deliverable(*manager) && !manager->pendingArrivals.empty()) {
        // The path comes off the list before the callback runs, because the callback may set a new
        // matching list and so refill it.
        std::string syspath = manager->pendingArrivals.front();
        manager->pendingArrivals.erase(manager->pendingArrivals.begin());
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const auto& d) { return d->syspath == syspath; });
        // Skips a device unplugged since it was queued and one the set already holds.
        if (it == devices_.end() || inSet(*manager, syspath)) continue;
        auto handle = std::make_shared<platform::HIDDevice>();
        handle->device = *it;
        platform::IOReturn result = openDevice(*manager, *handle);
        // A device that fails to open stays out of the set, yet the callback below still gets its
        // handle with the error. One that opened joins first, so the callback finds it in the
        // device count.
        if (result == platform::kIOReturnSuccess) {
            manager->devices.push_back(handle);
            manager->everMatched = true;
            updateWanted(handle->device->hidSyspath);
        }
        if (manager->matchingCallback)
            manager->matchingCallback(manager->matchingContext, result, manager.get(),
                                      handle.get());
    }
}

platform::IOReturn HidSystem::openDevice(platform::HIDManager& manager,
                                         platform::HIDDevice& handle) {
    if (handle.fd >= 0) return platform::kIOReturnSuccess;
    HidrawDevice& device = *handle.device;
    int fd = ::open(device.devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved before printing, which may change errno.
        int error = errno;
        std::fprintf(stderr, "pen-helper: cannot read %s (%s)\n", device.devnode.c_str(),
                     std::strerror(error));
        return error == EACCES || error == EPERM ? platform::kIOReturnNotPermitted
                                                 : platform::kIOReturnError;
    }
    hidraw_devinfo info{};
    // The kernel's own answer replaces what udev said. Its IDs are signed 16-bit numbers, so
    // product 0xABCD arrives as -21555 and the cast restores 43981.
    if (::ioctl(fd, HIDIOCGRAWINFO, &info) == 0) {
        device.bus = info.bustype;
        device.vendorID = static_cast<uint16_t>(info.vendor);
        device.productID = static_cast<uint16_t>(info.product);
    }
    // One byte less is offered than the array holds, so the name always ends in a zero.
    std::array<char, 256> name{};
    if (::ioctl(fd, HIDIOCGRAWNAME(name.size() - 1), name.data()) >= 0)
        device.product = name.data();
    int size = 0;
    hidraw_report_descriptor raw{};
    // The limit is the capacity of the array in raw, and the kernel reads raw.size to know how
    // much to copy. A descriptor that is missing or does not parse does not fail the open; the
    // device then has no elements.
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
        raw.size = static_cast<uint32_t>(size);
        if (::ioctl(fd, HIDIOCGRDESC, &raw) == 0) {
            auto parsed = hidparse::parseReportDescriptor(raw.value, raw.size);
            if (auto* descriptor = std::get_if<hidparse::ReportDescriptor>(&parsed))
                device.descriptor = std::move(*descriptor);
        }
    }
    handle.fd = fd;
    handle.loop = &loop_;
    // hidraw gives one report per read and cuts off what does not fit, so the buffer has room for
    // the largest.
    handle.buffer.resize(kReportBufferBytes);
    // Weak references, so the watch keeps neither the manager nor the handle alive.
    std::weak_ptr<platform::HIDManager> weakManager = manager.weak_from_this();
    std::weak_ptr<platform::HIDDevice> weakDevice = handle.weak_from_this();
    handle.watch = loop_.watch(fd, manager.modes, [this, weakManager, weakDevice] {
        auto m = weakManager.lock();
        auto d = weakDevice.lock();
        if (m && d && deliverable(*m)) readReports(*d);
    });
    return platform::kIOReturnSuccess;
}

// Can be called again on a closed handle. The watch goes before the descriptor, whose number the
// system may reuse as soon as it is closed.
void HidSystem::closeDevice(platform::HIDDevice& handle) {
    if (handle.watch != 0) loop_.unwatch(handle.watch);
    handle.watch = 0;
    if (handle.fd >= 0) ::close(handle.fd);
    handle.fd = -1;
}

// Reads until the node is empty, one report each time round. The caller holds a reference to the
// handle, so it survives a callback that removes it from the set.
void HidSystem::readReports(platform::HIDDevice& handle) {
    // The manager that reads it: the one whose set holds this handle.
    for (const auto& manager : liveManagers()) {
        if (std::find(manager->devices.begin(), manager->devices.end(),
                      handle.shared_from_this()) == manager->devices.end())
            continue;
        for (;;) {
            ssize_t n = ::read(handle.fd, handle.buffer.data(), handle.buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Gone (ENODEV) or nothing more; the monitor tells of a removal.
                if (n < 0 && errno != EAGAIN) closeDevice(handle);
                return;
            }
            // Taken before the callback, so the time the callback needs does not shift the
            // report's timestamp.
            Nanos readAt = uptimeNanos();
            double read = secondsFromNanos(readAt);
            const auto& descriptor = handle.device->descriptor;
            // With report IDs the first byte is the ID and also stays in the data: the bytes 02 10
            // 20 are passed on as ID 2 with length 3. Without them, or without a descriptor, the
            // ID is 0.
            uint32_t reportID = descriptor && descriptor->usesReportIDs ? handle.buffer[0] : 0;
            if (manager->inputCallback && deliverable(*manager))
                manager->inputCallback(manager->inputContext, platform::kIOReturnSuccess, &handle,
                                       platform::HIDReportType::Input, reportID,
                                       handle.buffer.data(), n, read);
            if (reportHandled_) reportHandled_(readAt);
            // The callback may have closed the device or the manager, and then there is no
            // descriptor left to read.
            if (handle.fd < 0 || !deliverable(*manager)) return;
        }
    }
}

// The device's event nodes are the process's while an open manager has it.
void HidSystem::updateWanted(const std::string& hidSyspath) {
    // Counted afresh over all managers, so closing one does not give up a device that another open
    // manager still has.
    bool wanted = false;
    for (const auto& manager : liveManagers()) {
        if (!manager->open) continue;
        for (const auto& handle : manager->devices)
            if (handle->device->hidSyspath == hidSyspath && handle->device->attached) wanted = true;
    }
    native_.setWanted(hidSyspath, wanted);
}

// --- The platform functions ---

platform::HIDManagerRef HidSystem::createManager(uint32_t options) {
    if (!ready()) return nullptr;
    auto manager = std::make_shared<platform::HIDManager>();
    manager->options = options;
    // Managers are held weakly, and the entries of those that are gone are cleared out whenever a
    // new one is made.
    std::erase_if(managers_, [](const auto& w) { return w.expired(); });
    managers_.push_back(manager);
    return manager;
}

void HidSystem::setDeviceMatching(platform::HIDManager& manager,
                                  const std::vector<platform::Dictionary>& matching) {
    if (manager.ended) return;
    manager.matching = matching;
    manager.matchingSet = true;
    // Built anew from the attached devices, so paths queued for the old list do not linger and
    // none is queued twice.
    manager.pendingArrivals.clear();
    for (const auto& device : devices_)
        if (!inSet(manager, device->syspath) && matchesAny(*device, matching))
            manager.pendingArrivals.push_back(device->syspath);
    requestPass(manager);
}

void HidSystem::scheduleManager(platform::HIDManager& manager, platform::RunLoopMode mode) {
    if (manager.ended) return;
    // Only the first mode adds the entry, so a manager is listed once. The entry owns the manager,
    // which therefore lives on while scheduled even if the caller lets go.
    if (manager.modes == 0) scheduled_.push_back(manager.shared_from_this());
    manager.modes |= modeSet(mode);
    // Watches took the modes of the moment they were made, so open devices must be told of the
    // change.
    for (const auto& handle : manager.devices)
        if (handle->watch != 0) loop_.setWatchModes(handle->watch, manager.modes);
    requestPass(manager);
}

void HidSystem::unscheduleManager(platform::HIDManager& manager, platform::RunLoopMode mode) {
    if (manager.ended) return;
    // Modes 7 without EventTracking (2) leave 5; removing Common clears them all.
    manager.modes &= ~modeSet(mode);
    for (const auto& handle : manager.devices)
        if (handle->watch != 0) loop_.setWatchModes(handle->watch, manager.modes);
    // This may give up the last reference, so a caller that still needs the manager must hold its
    // own.
    if (manager.modes == 0) std::erase(scheduled_, manager.shared_from_this());
}

// Opening opens the devices of the set; one this process may not read refuses the open, as
// the system refuses without the input-monitoring permission. It announces nothing itself.
platform::IOReturn HidSystem::openManager(platform::HIDManager& manager, uint32_t /*options*/) {
    if (manager.ended) return platform::kIOReturnError;
    // All matching devices are tried before anything changes, so a refused open leaves the manager
    // as it was.
    for (const auto& device : devices_)
        if (matchesAny(*device, manager.matching) && !readable(*device))
            return platform::kIOReturnNotPermitted;
    manager.open = true;
    // The set has devices at this point when the manager was open before; those whose nodes are
    // still open are left as they are.
    for (const auto& handle : manager.devices) {
        openDevice(manager, *handle);
        updateWanted(handle->device->hidSyspath);
    }
    requestPass(manager);
    return platform::kIOReturnSuccess;
}

platform::IOReturn HidSystem::closeManager(platform::HIDManager& manager) {
    if (manager.ended) return platform::kIOReturnError;
    // Set before the loop, because updateWanted counts open managers only. Waiting arrivals are
    // kept for the next open.
    manager.open = false;
    for (const auto& handle : manager.devices) {
        closeDevice(*handle);
        updateWanted(handle->device->hidSyspath);
    }
    return platform::kIOReturnSuccess;
}

std::optional<std::size_t> HidSystem::deviceCount(const platform::HIDManager& manager) const {
    if (!manager.everMatched) return std::nullopt;
    return manager.devices.size();
}

std::vector<std::shared_ptr<HidrawDevice>> HidSystem::attachedMatching(
    const std::vector<platform::Dictionary>& matching) const {
    std::vector<std::shared_ptr<HidrawDevice>> found;
    for (const auto& device : devices_)
        if (matchesAny(*device, matching)) found.push_back(device);
    return found;
}

// Tries a real open, which takes every permission rule of the system into account, and closes the
// node again.
bool HidSystem::readable(const HidrawDevice& device) {
    int fd = ::open(device.devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Makes no callbacks. Ended managers that the process still holds refuse later calls, and a second
// run, as from the destructor, finds none left.
void HidSystem::endProcess() {
    for (const auto& manager : liveManagers()) {
        manager->open = false;
        for (const auto& handle : manager->devices) {
            closeDevice(*handle);
            // Given up without counting the other managers, since all of them end here.
            native_.setWanted(handle->device->hidSyspath, false);
        }
        manager->ended = true;
        manager->modes = 0;
        manager->devices.clear();
        manager->pendingArrivals.clear();
    }
    managers_.clear();
    scheduled_.clear();
}

}  // namespace lnx

namespace platform {

// Covers a handle dropped while still open. closeDevice resets both fields, so nothing is released
// twice.
HIDDevice::~HIDDevice() {
    if (loop != nullptr && watch != 0) loop->unwatch(watch);
    if (fd >= 0) ::close(fd);
}

}  // namespace platform
