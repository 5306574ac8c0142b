// The device connection: finds the drawing device, follows its arrival and removal, reads its
// pressure range and routes each input report; starts and stops everything else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hid.h"

namespace helper {

// The statuses the connection sends: no device is active, or the active one has no pen pressure
// the helper can use.
inline constexpr std::string_view kWaitingText = "等待 Quillon / Waiting for Quillon";
inline constexpr std::string_view kPenUnavailableText = "未检测到压感笔 / Pen unavailable";

// The pressure ranges the device comes in (10, 12, 13 and 14 bits); any other range means the
// device is in a mode the helper does not know. The range starts at 0.
inline constexpr std::array<int64_t, 4> kSupportedPressureMaxima = {1023, 4095, 8191, 16383};

// None on success and when already running; otherwise the error text.
std::optional<std::string> penStart();
// Safe when nothing runs. Writes no log line and sends no status.
void penStop();

// The logical maximum of the device's pen-pressure element in the report with that ID, when it
// is one the helper supports.
std::optional<int64_t> pressureMaximum(const platform::HIDDevice& device, uint8_t reportID);

}  // namespace helper
