// The device's pen report, for each product.
#pragma once

#include <cstdint>
#include <optional>

#include "core/types.h"

namespace helper {

struct PenProfile {
    int64_t productID;
    uint8_t penReportID;
};

// Product ID -> report ID of that product's pen report. Iteration order carries no meaning.
inline constexpr PenProfile profiles[] = {{kProductWithMouse, 4}, {kProductPenOnly, 3}};

// The pen report ID of a supported product; none for any other product.
std::optional<uint8_t> penReportID(int64_t productID);

// The pen's switches in the first byte of its report. The tip counts as in range too.
inline constexpr uint8_t kTipSwitch = 0x01;
inline constexpr uint8_t kInRangeSwitch = 0x02;
inline constexpr uint8_t kBarrelSwitch = 0x04;

// One decoded pen report.
struct PenSample {
    uint8_t buttons = 0;  // the switches, and no other bit
    int64_t x = 0;        // device units, 0 to 65535 as sent
    int64_t y = 0;
    int64_t pressure = 0;  // raw; its real range is the device's pressure maximum
    double tiltX = 0;      // signed tilt byte / 90.0
    double tiltY = 0;

    // The pressure as a fraction of maximum (at least 1), capped at 1.0.
    double normalized(int64_t maximum) const;
};

// A 9-byte report, or the same behind the expected report ID byte (10 bytes). Reads no byte
// beyond `length`.
std::optional<PenSample> decodePen(const uint8_t* bytes, int64_t length, uint8_t reportID);

}  // namespace helper
