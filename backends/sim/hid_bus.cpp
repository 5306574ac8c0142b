/*
 * Simulates the HID devices attached to a desktop and the managers through which a process hears
 * of them. A device that a manager's matching names waits in its pending list until a pass on the
 * run loop moves it into the manager's set and calls back. A report is copied into a shared
 * buffer, waits out its delay, then goes to the listening managers and to the system's own input
 * handling. Callbacks need a manager that belongs to this bus, is open and is scheduled; setting
 * the matching, scheduling and opening each ask for a pass, so their order does not matter.
 */
#include "sim/hid_bus.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "sim/native_input.h"
#include "sim/services.h"

namespace sim {

namespace {

// Room for the largest input report of the descriptor, its ID byte included, so that the
// buffer a manager hands out does not move between reports.
std::size_t largestInputReport(const BusDevice& device) {
    std::size_t largest = 0;
    if (!device.descriptor) return largest;
    for (const auto& [id, bytes] : device.descriptor->inputReportBytes)
        largest = std::max<std::size_t>(largest, bytes);
    // With reports of 8 and 20 bytes this gives 21 when reports carry an ID and 20 when they do
    // not.
    return largest + (device.reportsCarryID() ? 1 : 0);
}

// Made once for each manager and device, so that every manager fills a report buffer of its own.
platform::HIDDeviceRef makeHandle(const std::shared_ptr<BusDevice>& device) {
    auto handle = std::make_shared<platform::HIDDevice>();
    handle->device = device;
    handle->reportBuffer.reserve(largestInputReport(*device));
    return handle;
}

bool inSet(const platform::HIDManager& manager, DeviceID id) {
    return std::any_of(manager.devices.begin(), manager.devices.end(),
                       [id](const auto& h) { return h->device->id == id; });
}

platform::HIDDeviceRef handleFor(const platform::HIDManager& manager, DeviceID id) {
    for (const auto& h : manager.devices)
        if (h->device->id == id) return h;
    return nullptr;
}

// An empty list matches no device, whereas a list holding one empty dictionary matches every
// device.
bool matchesAny(const BusDevice& device, const std::vector<platform::Dictionary>& matching) {
    return std::any_of(matching.begin(), matching.end(),
                       [&](const auto& d) { return deviceMatches(device, d); });
}

}  // namespace

std::optional<platform::PropertyValue> deviceProperty(const BusDevice& device,
                                                      const std::string& key) {
    if (key == platform::kIOHIDVendorIDKey) return device.spec.vendorID;
    if (key == platform::kIOHIDProductIDKey) return device.spec.productID;
    if (key == platform::kIOHIDTransportKey) return device.spec.transport;
    // A device without a product name has no such property at all, so a dictionary that asks for a
    // product cannot match it, even with an empty string.
    if (key == platform::kIOHIDProductKey && !device.spec.product.empty())
        return device.spec.product;
    return std::nullopt;
}

bool deviceMatches(const BusDevice& device, const platform::Dictionary& matching) {
    for (const auto& [key, value] : matching) {
        auto property = deviceProperty(device, key);
        // All entries must agree; a key that deviceProperty does not know makes the whole
        // dictionary fail.
        if (!property || *property != value) return false;
    }
    return true;
}

HIDBus::HIDBus(Scheduler& scheduler, Services& services, NativeInput& native)
    : scheduler_(scheduler), services_(services), native_(native) {}

HIDBus::~HIDBus() = default;

// --- Hosts and tests ---

DeviceID HIDBus::attach(DeviceSpec spec) {
    auto device = std::make_shared<BusDevice>();
    device->id = nextDevice_++;
    device->spec = std::move(spec);
    auto parsed = hidparse::parseReportDescriptor(device->spec.descriptor);
    if (auto* descriptor = std::get_if<hidparse::ReportDescriptor>(&parsed)) {
        // Moved into its final place first, because the layout is built from the stored descriptor
        // and the parsed one is spent.
        device->descriptor = std::move(*descriptor);
        device->nativeLayout.emplace(*device->descriptor);
    } else {
        // A descriptor that does not parse does not stop the device from being attached. Its
        // reports still reach managers, but without a layout the system's own handling passes them
        // over.
        device->descriptorError = std::get<hidparse::DescriptorError>(std::move(parsed));
    }
    native_.identify(device->id, device->spec.vendorID, device->spec.productID);
    devices_.push_back(device);
    for (const auto& manager : liveManagers()) {
        // A manager whose matching was never set gets no devices.
        if (!manager->matchingSet || !matchesAny(*device, manager->matching)) continue;
        manager->pendingArrivals.push_back(device->id);
        requestMatchingPass(*manager);
    }
    return device->id;
}

void HIDBus::detach(DeviceID id) {
    auto it =
        std::find_if(devices_.begin(), devices_.end(), [id](const auto& d) { return d->id == id; });
    if (it == devices_.end()) return;
    (*it)->attached = false;
    // The list's reference goes, but a manager's handle can keep the device alive. That is why the
    // flag is cleared first: reports still waiting out their delay check it and are dropped.
    devices_.erase(it);
    native_.forget(id);
    for (const auto& manager : liveManagers()) {
        // A device the process has not heard of yet leaves without a removal notice.
        std::erase(manager->pendingArrivals, id);
        if (inSet(*manager, id)) announceRemoval(*manager, id);
    }
}

bool HIDBus::isAttached(DeviceID id) const {
    return std::any_of(devices_.begin(), devices_.end(),
                       [id](const auto& d) { return d->id == id; });
}

std::vector<DeviceID> HIDBus::attachedDevices() const {
    std::vector<DeviceID> ids;
    for (const auto& d : devices_) ids.push_back(d->id);
    return ids;
}

std::shared_ptr<const BusDevice> HIDBus::device(DeviceID id) const {
    for (const auto& d : devices_)
        if (d->id == id) return d;
    return nullptr;
}

HIDBus::ReportBuffers::Slot HIDBus::ReportBuffers::take(std::span<const uint8_t> bytes) {
    // The index a new buffer would get: with three buffers and none free, the new one is slot 3. A
    // freed slot is preferred, and its storage is used again.
    Slot slot = buffers_.size();
    if (free_.empty()) {
        buffers_.emplace_back();
    } else {
        slot = free_.back();
        free_.pop_back();
    }
    buffers_[slot].bytes.assign(bytes.begin(), bytes.end());
    // The one user is the caller, who must give the slot back.
    buffers_[slot].users = 1;
    return slot;
}

void HIDBus::sendReport(DeviceID id, const uint8_t* bytes, std::size_t size, double delay,
                        platform::IOReturn result) {
    auto it =
        std::find_if(devices_.begin(), devices_.end(), [id](const auto& d) { return d->id == id; });
    if (it == devices_.end()) return;
    // Taken only once the device is found, so that the early return holds no slot. The bytes are
    // copied, so the caller's buffer need not outlive the call.
    ReportBuffers::Slot slot = inFlight_.take({bytes, size});
    scheduler_.scheduleAt(
        scheduler_.dueAfterSeconds(delay), kModesCommon,
        [this, weak = std::weak_ptr<BusDevice>(*it), slot, result] {
            auto device = weak.lock();
            if (device && device->attached) deviceSends(device, slot, result);
            // Given back even when the device has gone. Deliveries that deviceSends scheduled hold
            // their own shares: with two listening managers the slot has three users, and this
            // ends the first.
            inFlight_.give(slot);
        },
        Owner::Desktop, Thread::System, Path::Device);
}

void HIDBus::failNextOpen(platform::IOReturn code) {
    nextOpenFailure_ = code;
}

std::size_t HIDBus::managerCount() const {
    return liveManagers().size();
}

std::size_t HIDBus::scheduledManagerCount() const {
    auto live = liveManagers();
    return std::count_if(live.begin(), live.end(), [](const auto& m) { return m->modes != 0; });
}

std::size_t HIDBus::openManagerCount() const {
    auto live = liveManagers();
    return std::count_if(live.begin(), live.end(), [](const auto& m) { return m->open; });
}

// --- The platform functions ---

platform::HIDManagerRef HIDBus::createManager(uint32_t options) {
    // The refusal is used up by this call; the next one succeeds.
    if (std::exchange(refuseNextManager_, false)) return nullptr;
    auto manager = std::make_shared<platform::HIDManager>();
    manager->bus = identity_;
    manager->options = options;
    // The list holds weak references, so entries of managers that have ended are cleared out here
    // to keep it from growing.
    std::erase_if(managers_, [](const auto& w) { return w.expired(); });
    managers_.push_back(manager);
    return manager;
}

void HIDBus::setDeviceMatching(platform::HIDManager& manager,
                               const std::vector<platform::Dictionary>& matching) {
    if (!owns(manager)) return;
    manager.matching = matching;
    manager.matchingSet = true;
    // Replaces what was waiting under the former matching. Devices already in the set stay there,
    // whether or not the new matching names them.
    enumerate(manager);
    requestMatchingPass(manager);
}

void HIDBus::scheduleManager(platform::HIDManager& manager, platform::RunLoopMode mode) {
    if (!owns(manager)) return;
    // The run loop keeps a scheduled manager alive, even if the process lets go of it. Testing for
    // no modes before adding one keeps it to a single entry, however many modes follow.
    if (manager.modes == 0) scheduled_.push_back(manager.shared_from_this());
    manager.modes |= modeSet(mode);
    requestMatchingPass(manager);
}

void HIDBus::unscheduleManager(platform::HIDManager& manager, platform::RunLoopMode mode) {
    if (!owns(manager)) return;
    manager.modes &= ~modeSet(mode);
    // The reference goes with the last mode. If it was the only one left, the manager ends here,
    // so it must not be touched after this line.
    if (manager.modes == 0) std::erase(scheduled_, manager.shared_from_this());
}

platform::IOReturn HIDBus::openManager(platform::HIDManager& manager, uint32_t options) {
    if (!owns(manager)) return platform::kIOReturnError;
    // Comes before the permission check and is used up at once: the next open is judged on the
    // permission again.
    if (nextOpenFailure_) return std::exchange(nextOpenFailure_, std::nullopt).value();
    if (!services_.inputMonitoringGranted()) return platform::kIOReturnNotPermitted;
    manager.open = true;
    // Taken from the options of this call, not from those the manager was created with.
    manager.seize = (options & platform::kIOHIDOptionsTypeSeizeDevice) != 0;
    requestMatchingPass(manager);
    return platform::kIOReturnSuccess;
}

platform::IOReturn HIDBus::closeManager(platform::HIDManager& manager) {
    if (!owns(manager)) return platform::kIOReturnError;
    // The set of devices and the modes stay, so opening again does not announce the same devices a
    // second time.
    manager.open = false;
    manager.seize = false;
    return platform::kIOReturnSuccess;
}

std::optional<std::vector<platform::HIDDeviceRef>> HIDBus::copyDevices(
    const platform::HIDManager& manager) const {
    if (!manager.everMatched) return std::nullopt;
    return manager.devices;
}

void HIDBus::endProcess() {
    for (const auto& manager : liveManagers()) {
        // Makes owns() false, so notices and reports already scheduled for this manager find it
        // undeliverable and call nothing, even if something still holds a reference to it.
        manager->ended = true;
        manager->open = false;
        manager->seize = false;
        manager->modes = 0;
        manager->devices.clear();
        manager->pendingArrivals.clear();
    }
    managers_.clear();
    scheduled_.clear();
}

std::optional<std::size_t> HIDBus::deviceCount(const platform::HIDManager& manager) const {
    if (deviceCountRefused_ || !manager.everMatched) return std::nullopt;
    return manager.devices.size();
}

// --- Inner workings ---

bool HIDBus::owns(const platform::HIDManager& manager) const {
    // The same owner, without taking a reference: the manager's weak reference keeps the
    // identity's control block, so no later bus can have one at its address.
    return !manager.ended && !manager.bus.owner_before(identity_) &&
           !identity_.owner_before(manager.bus);
}

// Callbacks run only for an open manager on the run loop; the scheduler sees to the mode.
bool HIDBus::deliverable(const platform::HIDManager& manager) const {
    return owns(manager) && manager.open && manager.modes != 0;
}

std::vector<HIDBus::ManagerPtr> HIDBus::liveManagers() const {
    // Strong references, so the managers stay alive while a caller walks the list, whatever
    // happens to the bus's own lists meanwhile.
    std::vector<ManagerPtr> live;
    live.reserve(managers_.size());
    for (const auto& weak : managers_)
        if (auto m = weak.lock(); m && owns(*m)) live.push_back(std::move(m));
    return live;
}

// The devices already attached that the matching names, waiting for the next pass.
void HIDBus::enumerate(platform::HIDManager& manager) {
    manager.pendingArrivals.clear();
    for (const auto& device : devices_) {
        // Devices already in the set are left out, so they are not announced twice.
        if (inSet(manager, device->id) || !matchesAny(*device, manager.matching)) continue;
        manager.pendingArrivals.push_back(device->id);
    }
}

void HIDBus::requestMatchingPass(platform::HIDManager& manager) {
    // One pass handles everything waiting, so a second request while one is scheduled adds
    // nothing. When the manager is not deliverable yet, the devices keep waiting, and opening or
    // scheduling it asks again.
    if (manager.passScheduled || manager.pendingArrivals.empty() || !deliverable(manager)) return;
    manager.passScheduled = true;
    std::weak_ptr<platform::HIDManager> weak = manager.weak_from_this();
    scheduler_.schedule(
        scheduler_.now(), manager.modes,
        [this, weak] {
            if (auto m = weak.lock()) runMatchingPass(m);
        },
        Owner::Process, Path::HIDNotice);
}

// Each pending device joins the set, then the process hears of it. A callback may close or
// unschedule the manager; the devices not yet announced then wait for the next pass.
void HIDBus::runMatchingPass(const ManagerPtr& manager) {
    // Cleared before any callback runs, so that a callback which closes and reopens the manager
    // can get a new pass. Should this loop empty the list first, that pass finds nothing to do.
    manager->passScheduled = false;
    while (deliverable(*manager) && !manager->pendingArrivals.empty()) {
        DeviceID id = manager->pendingArrivals.front();
        // Taken off before the callback, which may change the list. With devices 4 and 5 waiting
        // and a callback that closes the manager on hearing of 4, the loop stops, and 5 is still
        // first in the list when it is opened again.
        manager->pendingArrivals.erase(manager->pendingArrivals.begin());
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [id](const auto& d) { return d->id == id; });
        if (it == devices_.end() || inSet(*manager, id)) continue;
        auto handle = makeHandle(*it);
        manager->devices.push_back(handle);
        manager->everMatched = true;
        // The failure code goes to one device and is then used up, even when no callback is
        // registered. The device joins the set all the same.
        const platform::IOReturn result =
            std::exchange(nextMatchFailure_, std::nullopt).value_or(platform::kIOReturnSuccess);
        if (manager->matchingCallback)
            manager->matchingCallback(manager->matchingContext, result, manager.get(),
                                      handle.get());
    }
}

void HIDBus::announceRemoval(platform::HIDManager& manager, DeviceID id) {
    if (!deliverable(manager)) {
        // Nobody listens: the device just leaves the set.
        std::erase_if(manager.devices, [id](const auto& h) { return h->device->id == id; });
        return;
    }
    std::weak_ptr<platform::HIDManager> weak = manager.weak_from_this();
    // The device stays in the set until this notice runs, so copyDevices and deviceCount still
    // include it in the meantime.
    scheduler_.schedule(
        scheduler_.now(), manager.modes,
        [this, weak, id] {
            if (auto m = weak.lock()) deliverRemoval(m, id);
        },
        Owner::Process, Path::HIDNotice);
}

// The callback runs while the device is still in the manager's set, with the same handle.
void HIDBus::deliverRemoval(const ManagerPtr& manager, DeviceID id) {
    auto handle = handleFor(*manager, id);
    // The set may have been emptied since the notice was scheduled, as endProcess does.
    if (!handle) return;
    if (deliverable(*manager) && manager->removalCallback)
        manager->removalCallback(manager->removalContext, platform::kIOReturnSuccess, manager.get(),
                                 handle.get());
    // Done even if the manager was closed in the meantime and the callback skipped. The handle is
    // looked for again because the callback may have changed the set.
    std::erase(manager->devices, handle);
}

void HIDBus::deviceSends(const std::shared_ptr<BusDevice>& device, ReportBuffers::Slot slot,
                         platform::IOReturn result) {
    // The processes' callbacks and the system's own handling are independent paths: when the
    // system is ahead, the callbacks run that much later.
    const Ticks due = scheduler_.dueAfterSeconds(native_.processLag());
    // An open manager that seized the device keeps its reports from the system's own handling.
    bool seized = false;
    // Scheduling calls nothing back, so the list of managers stays as it is meanwhile.
    for (const auto& live : managers_) {
        auto manager = live.lock();
        if (!manager || !owns(*manager)) continue;
        auto handle = handleFor(*manager, device->id);
        if (!handle) continue;
        // Stands before the check for a listener: a manager that seized the device keeps its
        // reports from the system even with no callback or run loop mode.
        if (manager->open && manager->seize) seized = true;
        if (!deliverable(*manager) || !manager->inputCallback) continue;
        std::weak_ptr<platform::HIDManager> weak = manager;
        // One share for each delivery, taken before it is scheduled. The closure gives it back
        // even if the manager has gone, otherwise the slot would never be free again.
        inFlight_.share(slot);
        scheduler_.scheduleAt(
            due, manager->modes,
            [this, weak = std::move(weak), handle = std::move(handle), slot, result,
             sent = scheduler_.now()] {
                if (auto m = weak.lock()) deliverReport(m, handle, slot, result, sent);
                inFlight_.give(slot);
            },
            Owner::Process, Thread::Main, Path::ReportCallback);
    }
    // After the deliveries are on their way, so that with no lead they go first. The result
    // code is the manager's reading of the report; the system reads it on its own.
    if (!device->nativeLayout || seized) return;
    // The slot is still held by the closure in sendReport, which gives it back only after this
    // call returns.
    const std::vector<uint8_t>& bytes = inFlight_.bytes(slot);
    native_.handleReport(device->id, *device->nativeLayout, bytes.data(), bytes.size());
}

void HIDBus::deliverReport(const ManagerPtr& manager, const platform::HIDDeviceRef& handle,
                           ReportBuffers::Slot slot, platform::IOReturn result, double sent) {
    // Checked again, since the manager may have been closed or unscheduled after the report was
    // sent.
    if (!deliverable(*manager) || !manager->inputCallback) return;
    // The same handle must still be in the set, so a report that outlasts its device's removal is
    // dropped.
    if (std::find(manager->devices.begin(), manager->devices.end(), handle) ==
        manager->devices.end())
        return;
    const std::vector<uint8_t>& bytes = inFlight_.bytes(slot);
    // Copied into the handle's own buffer, which keeps its address while reports fit the reserved
    // room. The next report overwrites it, so a callback that needs the bytes later must copy
    // them.
    handle->reportBuffer.assign(bytes.begin(), bytes.end());
    const auto& buffer = handle->reportBuffer;
    // For the bytes 2, 16 on a device with report IDs, the ID is 2 and the buffer passed on still
    // begins with it. Without IDs, or for an empty report, it is 0.
    uint32_t reportID = handle->device->reportsCarryID() && !buffer.empty() ? buffer[0] : 0;
    manager->inputCallback(manager->inputContext, result, handle.get(),
                           platform::HIDReportType::Input, reportID, buffer.data(),
                           static_cast<int64_t>(buffer.size()), sent);
}

}  // namespace sim
