// The HID manager, its devices and their elements, and the input-monitoring permission.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/run_loop.h"

namespace platform {

// Result codes of the HID services; 0 is success.
using IOReturn = int32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnNotPermitted = static_cast<IOReturn>(0xE00002E2);
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);

inline constexpr uint32_t kIOHIDOptionsTypeNone = 0;
inline constexpr uint32_t kIOHIDOptionsTypeSeizeDevice = 1;

// Property keys and matching keys of HID devices and elements.
inline constexpr const char* kIOHIDVendorIDKey = "VendorID";
inline constexpr const char* kIOHIDProductIDKey = "ProductID";
inline constexpr const char* kIOHIDTransportKey = "Transport";
inline constexpr const char* kIOHIDProductKey = "Product";
inline constexpr const char* kIOHIDElementUsagePageKey = "UsagePage";
inline constexpr const char* kIOHIDElementUsageKey = "Usage";
inline constexpr const char* kIOHIDTransportUSBValue = "USB";

// A property value: a number or a string, as the system's property lists hold them.
using PropertyValue = std::variant<int64_t, std::string>;
using Dictionary = std::map<std::string, PropertyValue>;

struct HIDManager;
using HIDManagerRef = std::shared_ptr<HIDManager>;
struct HIDDevice;
using HIDDeviceRef = std::shared_ptr<HIDDevice>;

// One element of a device (a value in one of its reports).
struct HIDElement {
    uint32_t usagePage = 0;
    uint32_t usage = 0;
    uint32_t reportID = 0;
    int64_t logicalMin = 0;
    int64_t logicalMax = 0;
};

enum class HIDReportType : uint32_t { Input = 0, Output = 1, Feature = 2 };

// Callbacks get the context given at registration. The device pointers stay valid for the
// callback; one device has one stable handle for the manager's whole life. A report comes with
// the time the system received it, in seconds of uptime (the clock of systemUptime and of
// eventGetTimestamp), however late the callback runs.
using HIDDeviceCallback = void (*)(void* context, IOReturn result, void* sender, HIDDevice* device);
using HIDReportCallback = void (*)(void* context, IOReturn result, HIDDevice* sender,
                                   HIDReportType type, uint32_t reportID, const uint8_t* report,
                                   int64_t length, double timestamp);

HIDManagerRef hidManagerCreate(uint32_t options);
void hidManagerSetDeviceMatchingMultiple(HIDManager& manager,
                                         const std::vector<Dictionary>& matching);
void hidManagerRegisterDeviceMatchingCallback(HIDManager& manager, HIDDeviceCallback callback,
                                              void* context);
void hidManagerRegisterDeviceRemovalCallback(HIDManager& manager, HIDDeviceCallback callback,
                                             void* context);
void hidManagerRegisterInputReportCallback(HIDManager& manager, HIDReportCallback callback,
                                           void* context);
void hidManagerScheduleWithRunLoop(HIDManager& manager, RunLoop& loop, RunLoopMode mode);
void hidManagerUnscheduleFromRunLoop(HIDManager& manager, RunLoop& loop, RunLoopMode mode);
IOReturn hidManagerOpen(HIDManager& manager, uint32_t options);
IOReturn hidManagerClose(HIDManager& manager, uint32_t options);
// The size of that set, without handing out the devices; none until a device has ever matched.
std::optional<std::size_t> hidManagerDeviceCount(HIDManager& manager);

// The handle behind a callback's device pointer, retained.
HIDDeviceRef hidDeviceRetain(HIDDevice* device);
std::optional<PropertyValue> hidDeviceGetProperty(const HIDDevice& device, const std::string& key);
// The device's elements matching every key of the dictionary; none when the system has no
// answer.
std::optional<std::vector<HIDElement>> hidDeviceCopyMatchingElements(const HIDDevice& device,
                                                                     const Dictionary& matching,
                                                                     uint32_t options);
// The platform's equality ("the same device"), not identity: two handles for one device are
// equal. Identity is `==` on the handles.
bool hidDeviceEqual(const HIDDevice& a, const HIDDevice& b);

// --- Input monitoring ---

enum class HIDRequestType : uint32_t { PostEvent = 0, ListenEvent = 1 };
enum class HIDAccessType : uint32_t { Granted = 0, Denied = 1, Unknown = 2 };

// Asks the user when the answer is still unknown; true when granted afterwards.
bool hidRequestAccess(HIDRequestType type);
// Never asks.
HIDAccessType hidCheckAccess(HIDRequestType type);

}  // namespace platform
