// The HID manager, device and element functions and the input-monitoring permission of the
// platform layer, on hidraw.
#include "platform/hid.h"

#include <utility>

#include "common/hid_elements.h"
#include "linux/hid_system.h"
#include "linux/services.h"
#include "linux/system.h"

namespace platform {

namespace {

lnx::HidSystem& hid() {
    return lnx::System::current().hid();
}

}  // namespace

// Null when the HID system is not ready.
HIDManagerRef hidManagerCreate(uint32_t options) {
    return hid().createManager(options);
}

// The list replaces the earlier one, and the arrivals still waiting are worked out again from it.
// Devices already in the manager's set stay there.
void hidManagerSetDeviceMatchingMultiple(HIDManager& manager,
                                         const std::vector<Dictionary>& matching) {
    hid().setDeviceMatching(manager, matching);
}

// Only stores the pair. A pass takes devices off the waiting list with or without a callback, so
// one registered later does not hear of devices that already joined.
void hidManagerRegisterDeviceMatchingCallback(HIDManager& manager, HIDDeviceCallback callback,
                                              void* context) {
    manager.matchingCallback = callback;
    manager.matchingContext = context;
}

void hidManagerRegisterDeviceRemovalCallback(HIDManager& manager, HIDDeviceCallback callback,
                                             void* context) {
    manager.removalCallback = callback;
    manager.removalContext = context;
}

// The report bytes passed to the callback sit in the handle's own buffer, which the next read
// overwrites; copy what must outlast the call.
void hidManagerRegisterInputReportCallback(HIDManager& manager, HIDReportCallback callback,
                                           void* context) {
    manager.inputCallback = callback;
    manager.inputContext = context;
}

// There is one run loop, the main one.
void hidManagerScheduleWithRunLoop(HIDManager& manager, RunLoop& /*loop*/, RunLoopMode mode) {
    // Modes add up: Default (1) and then EventTracking (2) leave the manager running in 3.
    hid().scheduleManager(manager, mode);
}

void hidManagerUnscheduleFromRunLoop(HIDManager& manager, RunLoop& /*loop*/, RunLoopMode mode) {
    hid().unscheduleManager(manager, mode);
}

IOReturn hidManagerOpen(HIDManager& manager, uint32_t options) {
    return hid().openManager(manager, options);
}

// The devices stay in the manager's set with their nodes closed, and a later open opens them
// again.
IOReturn hidManagerClose(HIDManager& manager, uint32_t /*options*/) {
    return hid().closeManager(manager);
}

// No value until a device has joined the set for the first time; after that a count, which may be
// 0.
std::optional<std::size_t> hidManagerDeviceCount(HIDManager& manager) {
    return hid().deviceCount(manager);
}

// Turns the plain pointer a callback receives into an owning reference.
HIDDeviceRef hidDeviceRetain(HIDDevice* device) {
    if (device == nullptr) return nullptr;
    return device->weak_from_this().lock();
}

std::optional<PropertyValue> hidDeviceGetProperty(const HIDDevice& device, const std::string& key) {
    return lnx::deviceProperty(*device.device, key);
}

// Without a descriptor that parses, the device has no elements.
std::optional<std::vector<HIDElement>> hidDeviceCopyMatchingElements(const HIDDevice& device,
                                                                     const Dictionary& matching,
                                                                     uint32_t /*options*/) {
    const auto& descriptor = device.device->descriptor;
    return hidparse::matchingElements(descriptor ? &*descriptor : nullptr, matching);
}

// Each manager has its own handles, so equality goes by the shared device behind them. A device
// plugged in again is a new one and differs from its old handles.
bool hidDeviceEqual(const HIDDevice& a, const HIDDevice& b) {
    return a.device == b.device;
}

// Posting is writing /dev/uinput; listening is reading the device's hidraw node. Neither has a
// prompt: asking tells the user what to install.
bool hidRequestAccess(HIDRequestType type) {
    auto& services = lnx::System::current().services();
    switch (type) {
        case HIDRequestType::PostEvent:
            return services.postEventAllowed();
        case HIDRequestType::ListenEvent:
            return services.inputMonitoring(true) == HIDAccessType::Granted;
    }
    // A value that matches neither case is refused.
    return false;
}

HIDAccessType hidCheckAccess(HIDRequestType type) {
    auto& services = lnx::System::current().services();
    switch (type) {
        case HIDRequestType::PostEvent:
            // Posting knows just two answers, while listening passes on whatever the service
            // reports.
            return services.postEventAllowed() ? HIDAccessType::Granted : HIDAccessType::Denied;
        case HIDRequestType::ListenEvent:
            return services.inputMonitoring(false);
    }
    return HIDAccessType::Denied;
}

}  // namespace platform
