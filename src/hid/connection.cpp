/*
 * Opens a HID manager on the main run loop and turns its callbacks into the state of one active
 * device. deviceMatched takes a device up only while none is active and only if its pen element
 * has a supported pressure range; deviceRemoved undoes this when that same device goes. In
 * between, its reports go on to the pen or to mouse assist, and the filter is told of each with
 * its timestamp. penStart and penStop frame all this; the callbacks hold the Connection's plain
 * address, so it must neither move nor die while the manager is open.
 */
#include "hid/connection.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "core/log.h"
#include "filter/filter.h"
#include "mouse/assist.h"
#include "mouse/mouse_reports.h"
#include "mouse/observer.h"
#include "pen/decode.h"
#include "pen/state_machine.h"
#include "platform/events.h"
#include "platform/hid.h"
#include "platform/run_loop.h"

namespace helper {

namespace {

// The pen's pressure element: Tip Pressure on the Digitizer page.
constexpr int64_t kDigitizerUsagePage = 0x0D;
constexpr int64_t kTipPressureUsage = 0x30;

// With two matching devices attached, only the active one's reports are used.
constexpr std::size_t kSeveralDevices = 2;

constexpr std::string_view kLevelsPrefix = "Quillon USB · ";
constexpr std::string_view kLevelsSuffix = " levels";
constexpr std::string_view kDescriptorWarning =
    "[warn] Quillon pen descriptor missing or unsupported (check USB mode)";
constexpr std::string_view kDisconnected = "[..] Quillon disconnected";
constexpr const char* kOpenFailureFormat = "IOHIDManagerOpen 0x%08x (grant Input Monitoring)";
constexpr std::string_view kCreateFailure = "IOHIDManagerCreate failed";

// onStatus may be unset, and calling an empty std::function would throw.
void sendStatus(const Connection& connection, std::string_view text) {
    if (connection.onStatus) connection.onStatus(text);
}

// One dictionary per profile: a device matches when it fits all the keys of any one of them, so
// the same product over a transport other than USB is not reported.
std::vector<platform::Dictionary> deviceMatching() {
    std::vector<platform::Dictionary> matching;
    for (const PenProfile& profile : profiles) {
        matching.push_back(
            {{platform::kIOHIDVendorIDKey, VID},
             {platform::kIOHIDProductIDKey, profile.productID},
             {platform::kIOHIDTransportKey, std::string(platform::kIOHIDTransportUSBValue)}});
    }
    return matching;
}

// Exact values, not a span: 2047 lies between two entries and is still refused.
bool isSupportedMaximum(int64_t maximum) {
    for (int64_t supported : kSupportedPressureMaxima)
        if (maximum == supported) return true;
    return false;
}

// None when the property is absent or does not hold an integer; deviceMatched then passes the
// device over without a status.
std::optional<int64_t> productID(const platform::HIDDevice& device) {
    auto value = platform::hidDeviceGetProperty(device, platform::kIOHIDProductIDKey);
    if (!value) return std::nullopt;
    const auto* number = std::get_if<int64_t>(&*value);
    if (number == nullptr) return std::nullopt;
    return *number;
}

// The filled-in format takes 52 characters and a terminator, so 64 bytes hold it whole; snprintf
// would cut a longer one short. The return copies the text into a string before the array goes.
std::string openFailureText(platform::IOReturn code) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), kOpenFailureFormat, static_cast<uint32_t>(code));
    return text.data();
}

// The HID callbacks' context is the Connection.
Connection& connectionOf(void* context) {
    return *static_cast<Connection*>(context);
}

// Passes over unknown products silently; only a known product with an unusable pressure range gets
// a warning and a status. Nothing is stored until every check has passed, so a refused device does
// not keep a later one from being taken up.
void deviceMatched(void* context, platform::IOReturn result, void* /*sender*/,
                   platform::HIDDevice* device) {
    Connection& connection = connectionOf(context);
    if (result != platform::kIOReturnSuccess || device == nullptr) return;
    // While one device is active, further arrivals are not used.
    if (hasActiveDevice(connection.device)) return;
    auto product = productID(*device);
    if (!product) return;
    auto reportID = penReportID(*product);
    if (!reportID) return;
    auto maximum = pressureMaximum(*device, *reportID);
    if (!maximum) {
        log(kDescriptorWarning);
        sendStatus(connection, kPenUnavailableText);
        return;
    }
    // The retained reference keeps the handle valid between callbacks, until deviceRemoved or
    // penStop resets it. fromAnotherDevice also compares report senders with this pointer.
    connection.device.activeDevice = platform::hidDeviceRetain(device);
    connection.device.activePID = *product;
    connection.device.activeMax = *maximum;
    filterDeviceTaken(connection.filter, platform::systemUptime());
    // The range starts at 0, so a maximum of 8191 is shown as 8192 levels.
    std::string status =
        std::string(kLevelsPrefix) + std::to_string(*maximum + 1) + std::string(kLevelsSuffix);
    log("[ok] " + status);
    sendStatus(connection, status);
}

void deviceRemoved(void* context, platform::IOReturn /*result*/, void* /*sender*/,
                   platform::HIDDevice* device) {
    Connection& connection = connectionOf(context);
    // A reference to the field, not a copy: it is empty once activeDevice is reset below and must
    // not be dereferenced after that.
    const platform::HIDDeviceRef& active = connection.device.activeDevice;
    if (!active || device == nullptr) return;
    // Every matching device's removal arrives here; that of one not taken up must leave the stroke
    // and the state alone.
    if (!platform::hidDeviceEqual(*active, *device)) return;
    // The open stroke's releases go out before anything else says the device is gone, and with
    // them those of presses the system made for reports the helper will not have now.
    postMissedPresses(connection.pen, takeMissedPresses(connection.filter));
    resetPen(connection.pen);
    connection.device.activeDevice.reset();
    connection.device.activeMax = 0;
    filterDeviceGone(connection.filter, platform::systemUptime());
    // Not resetMouseAssist: presses reported just before the removal may still be waiting for
    // their decision, and this call lets them stand.
    mouseDeviceGone(connection.assist);
    log(kDisconnected);
    sendStatus(connection, kWaitingText);
}

// With several matching devices attached, a report counts only when it comes from the very
// handle that became active: a second device of the same kind is equal in every property.
bool fromAnotherDevice(const Connection& connection, const platform::HIDDevice* sender) {
    // With no manager, an unknown count or a single device, the sender is not compared and the
    // report counts, even if the sender is null. From two devices on, a null sender is taken as
    // another device.
    if (!connection.mgr) return false;
    auto devices = platform::hidManagerDeviceCount(*connection.mgr);
    if (!devices || *devices < kSeveralDevices) return false;
    return sender == nullptr || sender != connection.device.activeDevice.get();
}

bool isPenReport(const Connection& connection, uint32_t reportID) {
    auto penID = penReportID(connection.device.activePID);
    return penID && reportID == *penID;
}

// Only kProductWithMouse has mouse reports.
bool isMouseReport(const Connection& connection, uint32_t reportID) {
    bool mouseReport = reportID == kRelativeMouseReportID || reportID == kAbsoluteMouseReportID;
    return connection.device.activePID == kProductWithMouse && mouseReport;
}

void routeReport(Connection& connection, uint32_t reportID, const uint8_t* report, int64_t length,
                 double timestamp) {
    // The ID checks compare all 32 bits, so an ID such as 0x102 is not taken for 2 although it
    // narrows to that here.
    const auto id = static_cast<uint8_t>(reportID);
    if (isPenReport(connection, reportID)) {
        // The pen goes first because the filter is told whether the report was accepted.
        const bool accepted = handle(connection.pen, report, length, id);
        if (!accepted) ++connection.rejectedReports;
        filterReportHad(connection.filter, timestamp, true, accepted);
        return;
    }
    // The filter hears of non-pen reports as accepted, before any decoding. One that is no mouse
    // report either ends at the next check and is not counted as rejected.
    filterReportHad(connection.filter, timestamp, false, true);
    if (!isMouseReport(connection, reportID)) return;
    if (!handleMouseReport(connection.assist, report, length, id, timestamp))
        ++connection.rejectedReports;
}

void reportReceived(void* context, platform::IOReturn result, platform::HIDDevice* sender,
                    platform::HIDReportType /*type*/, uint32_t reportID, const uint8_t* report,
                    int64_t length, double timestamp) {
    Connection& connection = connectionOf(context);
    const bool active = hasActiveDevice(connection.device);
    // A failed read counts as rejected whichever device sent it, even with none active, but not in
    // rawReports; rejectedReports can therefore be the larger of the two.
    if (result != platform::kIOReturnSuccess) {
        ++connection.rejectedReports;
        // The system read it all the same: its events of it are not the helper's to drop.
        if (active && !fromAnotherDevice(connection, sender))
            filterReportHad(connection.filter, timestamp, isPenReport(connection, reportID), false);
        return;
    }
    if (!active) return;
    if (fromAnotherDevice(connection, sender)) return;
    ++connection.rawReports;
    routeReport(connection, reportID, report, length, timestamp);
}

// Does nothing without a manager, which lets penStop run at any time. The run loop and mode must
// be the ones penStart scheduled with, or the manager would stay scheduled.
void closeManager(Connection& connection) {
    if (!connection.mgr) return;
    platform::hidManagerClose(*connection.mgr, platform::kIOHIDOptionsTypeNone);
    platform::hidManagerUnscheduleFromRunLoop(*connection.mgr, platform::mainRunLoop(),
                                              platform::RunLoopMode::Common);
    connection.mgr.reset();
}

}  // namespace

void setStatusCallback(Connection& connection, StatusCallback callback) {
    connection.onStatus = std::move(callback);
}

// mgr is set only after a successful open and cleared by closeManager, so it doubles as the
// running flag.
bool isRunning(const Connection& connection) {
    return static_cast<bool>(connection.mgr);
}

std::optional<std::string> penStart(Connection& connection) {
    if (connection.mgr) return std::nullopt;
    auto manager = platform::hidManagerCreate(platform::kIOHIDOptionsTypeNone);
    if (!manager) {
        log("[err] " + std::string(kCreateFailure));
        return std::string(kCreateFailure);
    }
    // Matching, callbacks and scheduling come before the open, so that devices already attached
    // are reported through deviceMatched too, not just later arrivals.
    platform::hidManagerSetDeviceMatchingMultiple(*manager, deviceMatching());
    platform::hidManagerRegisterDeviceMatchingCallback(*manager, deviceMatched, &connection);
    platform::hidManagerRegisterDeviceRemovalCallback(*manager, deviceRemoved, &connection);
    platform::hidManagerRegisterInputReportCallback(*manager, reportReceived, &connection);
    platform::hidManagerScheduleWithRunLoop(*manager, platform::mainRunLoop(),
                                            platform::RunLoopMode::Common);
    platform::IOReturn opened = platform::hidManagerOpen(*manager, platform::kIOHIDOptionsTypeNone);
    // Scheduling came first, so a failed open has to undo it. mgr is still empty and neither
    // observer nor filter is installed, so penStart can simply be called again.
    if (opened != platform::kIOReturnSuccess) {
        std::string text = openFailureText(opened);
        log("[err] " + text);
        platform::hidManagerUnscheduleFromRunLoop(*manager, platform::mainRunLoop(),
                                                  platform::RunLoopMode::Common);
        return text;
    }
    connection.mgr = manager;
    installMouseObserver(connection.assist);
    // Without the filter, pen and mouse reports are still handled; penStop calls removeFilter
    // either way.
    if (!noFilter(connection.settings)) installFilter(connection.filter);
    return std::nullopt;
}

void penStop(Connection& connection) {
    removeFilter(connection.filter);
    // As in deviceRemoved, the missed presses are dealt with before resetPen ends the open stroke.
    postMissedPresses(connection.pen, takeMissedPresses(connection.filter));
    resetPen(connection.pen);
    stopMouseObserver(connection.assist);
    closeManager(connection);
    // Must be asked before activeDevice is reset below: the filter is told of a device going only
    // if one had been taken up.
    if (hasActiveDevice(connection.device))
        filterDeviceGone(connection.filter, platform::systemUptime());
    connection.device.activeDevice.reset();
    connection.device.activeMax = 0;
    // A full reset, unlike mouseDeviceGone: presses still waiting are dropped, including those
    // kept from an earlier removal.
    resetMouseAssist(connection.assist);
}

std::optional<int64_t> pressureMaximum(const platform::HIDDevice& device, uint8_t reportID) {
    platform::Dictionary pressure = {{platform::kIOHIDElementUsagePageKey, kDigitizerUsagePage},
                                     {platform::kIOHIDElementUsageKey, kTipPressureUsage}};
    auto elements = platform::hidDeviceCopyMatchingElements(device, pressure, 0);
    if (!elements) return std::nullopt;
    for (const platform::HIDElement& element : *elements) {
        // An element of another report, or one whose range does not start at 0, is skipped and the
        // search goes on. With 0 to 2047 first and 0 to 8191 next, both in this report, the result
        // is 8191.
        if (element.reportID != reportID || element.logicalMin != 0) continue;
        if (isSupportedMaximum(element.logicalMax)) return element.logicalMax;
    }
    return std::nullopt;
}

}  // namespace helper
