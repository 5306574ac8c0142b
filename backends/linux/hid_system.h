// The HID manager on hidraw. Devices are found, and followed as they come and go, through
// libudev: its enumeration of the hidraw and input subsystems at the start, then its monitor
// (udev's events once udev has handled them, where udev runs, so that the permissions its rules
// give are in place; the kernel's own uevents otherwise). A device's properties for matching
// come from its HID device's HID_ID and HID_NAME; once a manager opens it they are read again
// from the node (HIDIOCGRAWINFO, HIDIOCGRAWNAME) with its report descriptor (HIDIOCGRDESC),
// which the parser both backends share turns into elements. Input reports are read with
// read(), each stamped with the uptime it was read at: hidraw keeps no time of its own.
//
// A device in the set of an open manager is the process's: its event nodes are grabbed by the
// system's own input handling (NativeInput) until no open manager has it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/hid_descriptor.h"
#include "linux/main_loop.h"
#include "platform/hid.h"

struct udev;
struct udev_device;
struct udev_monitor;

namespace lnx {

class NativeInput;

// One hidraw device as the system knows it. Handles keep it alive after it went, so a process
// can still read the properties of a device it was told has gone.
struct HidrawDevice {
    std::string syspath;     // the hidraw node's
    std::string hidSyspath;  // its HID device's, the parent of its input nodes too
    std::string devnode;     // /dev/hidrawN
    int64_t vendorID = 0;
    int64_t productID = 0;
    uint32_t bus = 0;
    std::string product;
    bool attached = true;
    // Read once a manager opened it.
    std::optional<hidparse::ReportDescriptor> descriptor;

    std::string transport() const;
};

bool deviceMatches(const HidrawDevice& device, const platform::Dictionary& matching);
std::optional<platform::PropertyValue> deviceProperty(const HidrawDevice& device,
                                                      const std::string& key);

class HidSystem {
  public:
    HidSystem(Loop& loop, NativeInput& native);
    ~HidSystem();
    HidSystem(const HidSystem&) = delete;
    HidSystem& operator=(const HidSystem&) = delete;

    // Whether libudev could be had; without it no device is ever seen.
    bool ready() const { return monitor_ != nullptr; }
    const std::string& failure() const { return failure_; }

    // --- The platform functions ---
    platform::HIDManagerRef createManager(uint32_t options);
    void setDeviceMatching(platform::HIDManager& manager,
                           const std::vector<platform::Dictionary>& matching);
    void scheduleManager(platform::HIDManager& manager, platform::RunLoopMode mode);
    void unscheduleManager(platform::HIDManager& manager, platform::RunLoopMode mode);
    platform::IOReturn openManager(platform::HIDManager& manager, uint32_t options);
    platform::IOReturn closeManager(platform::HIDManager& manager);
    std::optional<std::size_t> deviceCount(const platform::HIDManager& manager) const;

    // --- Permissions ---
    // The attached devices that any of the dictionaries names.
    std::vector<std::shared_ptr<HidrawDevice>> attachedMatching(
        const std::vector<platform::Dictionary>& matching) const;
    // Whether this process can read the device's hidraw node.
    static bool readable(const HidrawDevice& device);

    // The process ends: its managers close and their devices go back to the system.
    void endProcess();
    // Told of every report when the process's callback has had it, with when it was read.
    void onReportHandled(std::function<void(Nanos read)> listener) {
        reportHandled_ = std::move(listener);
    }

  private:
    void monitorReadable();
    void added(udev_device* device);
    void removed(const std::string& syspath);
    void inputAdded(udev_device* device);
    std::shared_ptr<HidrawDevice> describe(udev_device* device) const;
    std::vector<std::shared_ptr<platform::HIDManager>> liveManagers() const;
    bool deliverable(const platform::HIDManager& manager) const;
    void requestPass(platform::HIDManager& manager);
    void runPass(const std::shared_ptr<platform::HIDManager>& manager);
    void deliverRemoval(const std::shared_ptr<platform::HIDManager>& manager,
                        const std::string& syspath);
    platform::IOReturn openDevice(platform::HIDManager& manager, platform::HIDDevice& device);
    void closeDevice(platform::HIDDevice& device);
    void readReports(platform::HIDDevice& device);
    void updateWanted(const std::string& hidSyspath);

    Loop& loop_;
    NativeInput& native_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    Loop::WatchID monitorWatch_ = 0;
    std::string failure_;
    std::vector<std::shared_ptr<HidrawDevice>> devices_;  // attached, in order of arrival
    std::vector<std::weak_ptr<platform::HIDManager>> managers_;
    // The run loop keeps what is scheduled on it.
    std::vector<std::shared_ptr<platform::HIDManager>> scheduled_;
    std::function<void(Nanos)> reportHandled_;
};

}  // namespace lnx

namespace platform {

// One device as one manager sees it: the same handle in every callback of that manager.
struct HIDDevice : std::enable_shared_from_this<HIDDevice> {
    std::shared_ptr<lnx::HidrawDevice> device;
    int fd = -1;
    lnx::Loop* loop = nullptr;  // the loop that watches the descriptor
    lnx::Loop::WatchID watch = 0;
    std::vector<uint8_t> buffer;  // reused for every report
    ~HIDDevice();
};

struct HIDManager : std::enable_shared_from_this<HIDManager> {
    uint32_t options = 0;
    bool matchingSet = false;
    std::vector<Dictionary> matching;
    HIDDeviceCallback matchingCallback = nullptr;
    void* matchingContext = nullptr;
    HIDDeviceCallback removalCallback = nullptr;
    void* removalContext = nullptr;
    HIDReportCallback inputCallback = nullptr;
    void* inputContext = nullptr;
    lnx::ModeSet modes = 0;  // of the main run loop it is scheduled in
    bool open = false;
    bool ended = false;
    bool everMatched = false;
    bool passScheduled = false;
    std::vector<HIDDeviceRef> devices;         // the manager's set, in order of matching
    std::vector<std::string> pendingArrivals;  // matched, not yet announced (sysfs paths)
};

}  // namespace platform
