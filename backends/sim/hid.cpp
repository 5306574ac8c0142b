// The HID manager, device and element functions and the input-monitoring permission, answered by
// the current simulated desktop's HID bus and services.
#include "platform/hid.h"

#include <utility>

#include "common/hid_elements.h"
#include "sim/desktop.h"
#include "sim/hid_bus.h"
#include "sim/inspect.h"
#include "sim/services.h"

namespace platform {

namespace {

sim::HIDBus& bus() {
    return sim::Desktop::current().hid();
}

}  // namespace

// The result may be null, as the bus can be set to refuse the next manager.
HIDManagerRef hidManagerCreate(uint32_t options) {
    return bus().createManager(options);
}

void hidManagerSetDeviceMatchingMultiple(HIDManager& manager,
                                         const std::vector<Dictionary>& matching) {
    bus().setDeviceMatching(manager, matching);
}

// Callback and context are read when a matching pass runs, so registering after devices began to
// wait still works. A null callback lets devices join the set silently.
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

// Needed before a report is sent, not just before it is delivered: the bus schedules no delivery
// for a manager without an input callback, and checks again when the delivery runs.
void hidManagerRegisterInputReportCallback(HIDManager& manager, HIDReportCallback callback,
                                           void* context) {
    manager.inputCallback = callback;
    manager.inputContext = context;
}

// The simulated desktop has one run loop, the main one.
void hidManagerScheduleWithRunLoop(HIDManager& manager, RunLoop& /*loop*/, RunLoopMode mode) {
    bus().scheduleManager(manager, mode);
}

void hidManagerUnscheduleFromRunLoop(HIDManager& manager, RunLoop& /*loop*/, RunLoopMode mode) {
    bus().unscheduleManager(manager, mode);
}

IOReturn hidManagerOpen(HIDManager& manager, uint32_t options) {
    return bus().openManager(manager, options);
}

IOReturn hidManagerClose(HIDManager& manager, uint32_t /*options*/) {
    return bus().closeManager(manager);
}

// No value differs from zero: it means that no device has matched yet, or that the bus refuses the
// count.
std::optional<std::size_t> hidManagerDeviceCount(HIDManager& manager) {
    return bus().deviceCount(manager);
}

HIDDeviceRef hidDeviceRetain(HIDDevice* device) {
    if (device == nullptr) return nullptr;
    // Turns the bare pointer a callback receives into an owning reference that shares the
    // manager's handle. The result is null once no owner is left.
    return device->weak_from_this().lock();
}

// The handle refers to the bus's device itself, so the properties stay readable after the device
// is detached.
std::optional<PropertyValue> hidDeviceGetProperty(const HIDDevice& device, const std::string& key) {
    return sim::deviceProperty(*device.device, key);
}

// Without a descriptor that parses, the device has no elements.
std::optional<std::vector<HIDElement>> hidDeviceCopyMatchingElements(const HIDDevice& device,
                                                                     const Dictionary& matching,
                                                                     uint32_t /*options*/) {
    const auto& descriptor = device.device->descriptor;
    return hidparse::matchingElements(descriptor ? &*descriptor : nullptr, matching);
}

// Each manager has its own handle for a device, so the devices behind the handles are compared. A
// device attached a second time is a new one and equals no earlier handle.
bool hidDeviceEqual(const HIDDevice& a, const HIDDevice& b) {
    return a.device == b.device;
}

// The post-event right has no prompt of its own here; it is granted or not.
bool hidRequestAccess(HIDRequestType type) {
    auto& services = sim::Desktop::current().services();
    switch (type) {
        case HIDRequestType::PostEvent:
            return services.postEventAllowed();
        case HIDRequestType::ListenEvent:
            return services.requestInputMonitoring();
    }
    // Reached for a request type the switch does not handle, which is refused.
    return false;
}

// For posting, the answer is either granted or denied; for listening, whatever state the services
// report is passed on unchanged.
HIDAccessType hidCheckAccess(HIDRequestType type) {
    auto& services = sim::Desktop::current().services();
    switch (type) {
        case HIDRequestType::PostEvent:
            return services.postEventAllowed() ? HIDAccessType::Granted : HIDAccessType::Denied;
        case HIDRequestType::ListenEvent:
            return services.checkInputMonitoring();
    }
    return HIDAccessType::Denied;
}

}  // namespace platform

namespace sim {

// Empty until a first device has matched; after that a list, which may have no entries once the
// devices are gone.
std::optional<std::vector<platform::HIDDeviceRef>> hidManagerCopyDevices(
    platform::HIDManager& manager) {
    return Desktop::current().hid().copyDevices(manager);
}

}  // namespace sim
