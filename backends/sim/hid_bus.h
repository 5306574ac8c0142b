// The HID bus: devices with their properties and report descriptors, and the HID managers that
// processes open on it.
//
// Devices belong to the desktop: they stay attached when a process ends. Managers belong to the
// process that created them. A manager hears of a device through its matching callback on a pass
// of the run loop after it was matched (never inside the call that set the matching or opened the
// manager), and only while it is open and scheduled on the run loop in a mode that is running.
// The run loop keeps what is scheduled on it: a manager scheduled and never unscheduled lives on,
// open and calling back, after the process let go of its last handle, until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/hid_descriptor.h"
#include "platform/hid.h"
#include "platform/run_loop.h"
#include "sim/native_input.h"
#include "sim/scheduler.h"

namespace sim {

class Services;

using DeviceID = uint64_t;

// What a device says about itself when it is plugged in.
struct DeviceSpec {
    int64_t vendorID = 0;
    int64_t productID = 0;
    std::string transport = platform::kIOHIDTransportUSBValue;
    std::string product;  // the product name; no property when empty
    std::vector<uint8_t> descriptor;
};

// One device as the bus knows it. The bus lets go of it when it is detached; handles keep it
// alive after that, so a process can still read the properties of a device it was told has gone.
struct BusDevice {
    DeviceID id = 0;
    DeviceSpec spec;
    // The parsed descriptor; none when it does not parse, and then the device has no elements.
    std::optional<hidparse::ReportDescriptor> descriptor;
    std::optional<hidparse::DescriptorError> descriptorError;
    // How the system's own input handling reads its reports; with the descriptor.
    std::optional<NativeLayout> nativeLayout;
    bool attached = true;

    // Once a descriptor declares a report ID, every report starts with its ID byte.
    bool reportsCarryID() const { return descriptor && descriptor->usesReportIDs; }
};

class HIDBus {
  public:
    HIDBus(Scheduler& scheduler, Services& services, NativeInput& native);
    ~HIDBus();
    HIDBus(const HIDBus&) = delete;
    HIDBus& operator=(const HIDBus&) = delete;

    // --- Hosts and tests ---

    // The device is on the bus from now on; matching managers hear of it from the run loop.
    DeviceID attach(DeviceSpec spec);
    // The device leaves the bus now; reports it sent that were not yet delivered are lost.
    void detach(DeviceID id);
    bool isAttached(DeviceID id) const;
    std::vector<DeviceID> attachedDevices() const;
    // The device while it is attached; null once it has left, or for an id the bus never gave.
    std::shared_ptr<const BusDevice> device(DeviceID id) const;

    // The device sends one input report `delay` seconds from now: the bytes as they come off the
    // wire (the report ID byte first when its descriptor numbers its reports). Managers receive
    // it with `result`; the system's own input handling receives it too, unless an open manager
    // seized the device.
    void sendReport(DeviceID id, const std::vector<uint8_t>& bytes, double delay = 0,
                    platform::IOReturn result = platform::kIOReturnSuccess) {
        sendReport(id, bytes.data(), bytes.size(), delay, result);
    }
    // The same from bytes the caller keeps: they are copied before this returns.
    void sendReport(DeviceID id, const uint8_t* bytes, std::size_t size, double delay = 0,
                    platform::IOReturn result = platform::kIOReturnSuccess);

    // The next manager open fails with `code`, whatever the permissions say.
    void failNextOpen(platform::IOReturn code);
    // The next manager creation is refused: the process gets none.
    void refuseNextManager() { refuseNextManager_ = true; }
    // The next device a manager hears of arrives with the error `code` as the callback's result;
    // it is in the manager's set all the same, as the system's match went that far.
    void failNextMatch(platform::IOReturn code) { nextMatchFailure_ = code; }
    // While refused, a manager's device count is none, as when the system cannot copy the set.
    void refuseDeviceCount(bool refused) { deviceCountRefused_ = refused; }

    // Managers of the running process that still exist, and those of them that are scheduled on
    // the run loop or open.
    std::size_t managerCount() const;
    std::size_t scheduledManagerCount() const;
    std::size_t openManagerCount() const;

    // --- The platform functions ---

    platform::HIDManagerRef createManager(uint32_t options);
    void setDeviceMatching(platform::HIDManager& manager,
                           const std::vector<platform::Dictionary>& matching);
    void scheduleManager(platform::HIDManager& manager, platform::RunLoopMode mode);
    void unscheduleManager(platform::HIDManager& manager, platform::RunLoopMode mode);
    platform::IOReturn openManager(platform::HIDManager& manager, uint32_t options);
    platform::IOReturn closeManager(platform::HIDManager& manager);
    std::optional<std::vector<platform::HIDDeviceRef>> copyDevices(
        const platform::HIDManager& manager) const;
    std::optional<std::size_t> deviceCount(const platform::HIDManager& manager) const;

    // Managers go with the process: closed, unscheduled, their device sets emptied.
    void endProcess();

  private:
    using ManagerPtr = std::shared_ptr<platform::HIDManager>;

    // Reports on their way, each in a buffer of its own until the last of its deliveries has
    // it; buffers are used again for later reports, so a device sending millions costs no
    // allocation per report. A deque: taking a buffer leaves the others where they are.
    class ReportBuffers {
      public:
        using Slot = std::size_t;
        Slot take(std::span<const uint8_t> bytes);
        const std::vector<uint8_t>& bytes(Slot slot) const { return buffers_[slot].bytes; }
        // One more delivery has the report; each gives it back once.
        void share(Slot slot) { ++buffers_[slot].users; }
        void give(Slot slot) {
            if (--buffers_[slot].users == 0) free_.push_back(slot);
        }

      private:
        struct Buffer {
            std::vector<uint8_t> bytes;
            std::size_t users = 0;
        };
        std::deque<Buffer> buffers_;
        std::vector<Slot> free_;
    };

    bool owns(const platform::HIDManager& manager) const;
    bool deliverable(const platform::HIDManager& manager) const;
    std::vector<ManagerPtr> liveManagers() const;
    void enumerate(platform::HIDManager& manager);
    void requestMatchingPass(platform::HIDManager& manager);
    void runMatchingPass(const ManagerPtr& manager);
    void announceRemoval(platform::HIDManager& manager, DeviceID id);
    void deliverRemoval(const ManagerPtr& manager, DeviceID id);
    // In line in the work that carries each report.
    [[gnu::always_inline]] inline void deviceSends(const std::shared_ptr<BusDevice>& device,
                                                   ReportBuffers::Slot slot,
                                                   platform::IOReturn result);
    [[gnu::always_inline]] inline void deliverReport(const ManagerPtr& manager,
                                                     const platform::HIDDeviceRef& handle,
                                                     ReportBuffers::Slot slot,
                                                     platform::IOReturn result, double sent);

    Scheduler& scheduler_;
    Services& services_;
    NativeInput& native_;
    // Tells this bus's managers from those of an earlier desktop: they keep a weak reference.
    std::shared_ptr<const bool> identity_ = std::make_shared<const bool>(true);
    DeviceID nextDevice_ = 1;
    std::vector<std::shared_ptr<BusDevice>> devices_;  // attached, in order of arrival
    std::vector<std::weak_ptr<platform::HIDManager>> managers_;
    std::vector<ManagerPtr> scheduled_;  // held by the run loop while scheduled in any mode
    std::optional<platform::IOReturn> nextOpenFailure_;
    bool refuseNextManager_ = false;
    std::optional<platform::IOReturn> nextMatchFailure_;
    bool deviceCountRefused_ = false;
    ReportBuffers inFlight_;
};

// Whether the device's properties satisfy the dictionary: every key must be a property of the
// device with an equal value.
bool deviceMatches(const BusDevice& device, const platform::Dictionary& matching);
std::optional<platform::PropertyValue> deviceProperty(const BusDevice& device,
                                                      const std::string& key);

}  // namespace sim

// The platform's opaque HID types, as the simulated desktop has them.
namespace platform {

// One device as one manager sees it: the same handle in every callback of that manager.
struct HIDDevice : std::enable_shared_from_this<HIDDevice> {
    std::shared_ptr<const sim::BusDevice> device;
    std::vector<uint8_t> reportBuffer;  // reused for every report of this device
};

struct HIDManager : std::enable_shared_from_this<HIDManager> {
    std::weak_ptr<const bool> bus;  // the identity of the bus that made it, while it exists
    uint32_t options = 0;
    bool matchingSet = false;
    std::vector<Dictionary> matching;
    HIDDeviceCallback matchingCallback = nullptr;
    void* matchingContext = nullptr;
    HIDDeviceCallback removalCallback = nullptr;
    void* removalContext = nullptr;
    HIDReportCallback inputCallback = nullptr;
    void* inputContext = nullptr;
    sim::ModeSet modes = 0;  // of the main run loop it is scheduled in
    bool open = false;
    bool seize = false;
    bool ended = false;  // its process has ended
    bool everMatched = false;
    bool passScheduled = false;
    std::vector<HIDDeviceRef> devices;           // the manager's set, in order of matching
    std::vector<sim::DeviceID> pendingArrivals;  // matched, not yet announced
};

}  // namespace platform
