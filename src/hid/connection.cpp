#include "hid/connection.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "filter/filter.h"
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

// Only kProductWithMouse has mouse reports (kRelativeMouseReportID, kAbsoluteMouseReportID).

// With two matching devices attached, only the active one's reports are used.
constexpr std::size_t kSeveralDevices = 2;

constexpr std::string_view kLevelsPrefix = "Quillon USB · ";
constexpr std::string_view kLevelsSuffix = " levels";
constexpr std::string_view kDescriptorWarning =
    "[warn] Quillon pen descriptor missing or unsupported (check USB mode)";
constexpr std::string_view kDisconnected = "[..] Quillon disconnected";
constexpr const char* kOpenFailureFormat = "IOHIDManagerOpen 0x%08x (grant Input Monitoring)";
constexpr std::string_view kCreateFailure = "IOHIDManagerCreate failed";

void sendStatus(std::string_view text) {
    if (state.onStatus) state.onStatus(text);
}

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

bool isSupportedMaximum(int64_t maximum) {
    for (int64_t supported : kSupportedPressureMaxima)
        if (maximum == supported) return true;
    return false;
}

std::optional<int64_t> productID(const platform::HIDDevice& device) {
    auto value = platform::hidDeviceGetProperty(device, platform::kIOHIDProductIDKey);
    if (!value) return std::nullopt;
    const auto* number = std::get_if<int64_t>(&*value);
    if (number == nullptr) return std::nullopt;
    return *number;
}

std::string openFailureText(platform::IOReturn code) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), kOpenFailureFormat, static_cast<uint32_t>(code));
    return text.data();
}

void deviceMatched(void* /*context*/, platform::IOReturn result, void* /*sender*/,
                   platform::HIDDevice* device) {
    if (result != platform::kIOReturnSuccess || device == nullptr) return;
    // While one device is active, further arrivals are not used.
    if (state.activeDevice) return;
    auto product = productID(*device);
    if (!product) return;
    auto reportID = penReportID(*product);
    if (!reportID) return;
    auto maximum = pressureMaximum(*device, *reportID);
    if (!maximum) {
        log(kDescriptorWarning);
        sendStatus(kPenUnavailableText);
        return;
    }
    state.activeDevice = platform::hidDeviceRetain(device);
    state.activePID = *product;
    state.activeMax = *maximum;
    filterDeviceTaken(platform::systemUptime());
    std::string status =
        std::string(kLevelsPrefix) + std::to_string(*maximum + 1) + std::string(kLevelsSuffix);
    log("[ok] " + status);
    sendStatus(status);
}

void deviceRemoved(void* /*context*/, platform::IOReturn /*result*/, void* /*sender*/,
                   platform::HIDDevice* device) {
    if (!state.activeDevice || device == nullptr) return;
    if (!platform::hidDeviceEqual(*state.activeDevice, *device)) return;
    // The open stroke's releases go out before anything else says the device is gone, and with
    // them those of presses the system made for reports the helper will not have now.
    postMissedPresses(takeMissedPresses());
    resetPen();
    state.activeDevice.reset();
    state.activeMax = 0;
    filterDeviceGone(platform::systemUptime());
    mouseDeviceGone();
    log(kDisconnected);
    sendStatus(kWaitingText);
}

// With several matching devices attached, a report counts only when it comes from the very
// handle that became active: a second device of the same kind is equal in every property.
bool fromAnotherDevice(const platform::HIDDevice* sender) {
    if (!state.mgr) return false;
    auto devices = platform::hidManagerDeviceCount(*state.mgr);
    if (!devices || *devices < kSeveralDevices) return false;
    return sender == nullptr || sender != state.activeDevice.get();
}

bool isPenReport(uint32_t reportID) {
    auto penID = penReportID(state.activePID);
    return penID && reportID == *penID;
}

void routeReport(uint32_t reportID, const uint8_t* report, int64_t length, double timestamp) {
    if (isPenReport(reportID)) {
        const bool accepted = handle(report, length, static_cast<uint8_t>(reportID));
        filterReportHad(timestamp, true, accepted);
        return;
    }
    filterReportHad(timestamp, false, true);
    bool mouseReport = reportID == kRelativeMouseReportID || reportID == kAbsoluteMouseReportID;
    if (state.activePID == kProductWithMouse && mouseReport)
        handleMouseReport(report, length, static_cast<uint8_t>(reportID), timestamp);
}

void reportReceived(void* /*context*/, platform::IOReturn result, platform::HIDDevice* sender,
                    platform::HIDReportType /*type*/, uint32_t reportID, const uint8_t* report,
                    int64_t length, double timestamp) {
    if (result != platform::kIOReturnSuccess) {
        ++state.rejectedReports;
        // The system read it all the same: its events of it are not the helper's to drop.
        if (state.activeDevice && !fromAnotherDevice(sender))
            filterReportHad(timestamp, isPenReport(reportID), false);
        return;
    }
    if (!state.activeDevice) return;
    if (fromAnotherDevice(sender)) return;
    ++state.rawReports;
    routeReport(reportID, report, length, timestamp);
}

void closeManager() {
    if (!state.mgr) return;
    platform::hidManagerClose(*state.mgr, platform::kIOHIDOptionsTypeNone);
    platform::hidManagerUnscheduleFromRunLoop(*state.mgr, platform::mainRunLoop(),
                                              platform::RunLoopMode::Common);
    state.mgr.reset();
}

}  // namespace

std::optional<std::string> penStart() {
    if (state.mgr) return std::nullopt;
    auto manager = platform::hidManagerCreate(platform::kIOHIDOptionsTypeNone);
    if (!manager) {
        log("[err] " + std::string(kCreateFailure));
        return std::string(kCreateFailure);
    }
    platform::hidManagerSetDeviceMatchingMultiple(*manager, deviceMatching());
    platform::hidManagerRegisterDeviceMatchingCallback(*manager, deviceMatched, nullptr);
    platform::hidManagerRegisterDeviceRemovalCallback(*manager, deviceRemoved, nullptr);
    platform::hidManagerRegisterInputReportCallback(*manager, reportReceived, nullptr);
    platform::hidManagerScheduleWithRunLoop(*manager, platform::mainRunLoop(),
                                            platform::RunLoopMode::Common);
    platform::IOReturn opened = platform::hidManagerOpen(*manager, platform::kIOHIDOptionsTypeNone);
    if (opened != platform::kIOReturnSuccess) {
        std::string text = openFailureText(opened);
        log("[err] " + text);
        platform::hidManagerUnscheduleFromRunLoop(*manager, platform::mainRunLoop(),
                                                  platform::RunLoopMode::Common);
        return text;
    }
    state.mgr = manager;
    installMouseObserver();
    if (!state.noFilter) installFilter();
    return std::nullopt;
}

void penStop() {
    removeFilter();
    postMissedPresses(takeMissedPresses());
    resetPen();
    stopMouseObserver();
    closeManager();
    if (state.activeDevice) filterDeviceGone(platform::systemUptime());
    state.activeDevice.reset();
    state.activeMax = 0;
    resetMouseAssist();
}

std::optional<int64_t> pressureMaximum(const platform::HIDDevice& device, uint8_t reportID) {
    platform::Dictionary pressure = {{platform::kIOHIDElementUsagePageKey, kDigitizerUsagePage},
                                     {platform::kIOHIDElementUsageKey, kTipPressureUsage}};
    auto elements = platform::hidDeviceCopyMatchingElements(device, pressure, 0);
    if (!elements) return std::nullopt;
    for (const platform::HIDElement& element : *elements) {
        if (element.reportID != reportID || element.logicalMin != 0) continue;
        if (isSupportedMaximum(element.logicalMax)) return element.logicalMax;
    }
    return std::nullopt;
}

}  // namespace helper
