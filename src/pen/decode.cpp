#include "pen/decode.h"

#include "core/report_bytes.h"

namespace helper {

namespace {

// The pen report: 9 bytes of payload, or 10 when the report ID byte comes first.
constexpr int64_t kPayloadLength = 9;

// Payload offsets.
constexpr int64_t kSwitchesOffset = 0;
constexpr int64_t kXOffset = 1;
constexpr int64_t kYOffset = 3;
constexpr int64_t kPressureOffset = 5;
constexpr int64_t kTiltXOffset = 7;
constexpr int64_t kTiltYOffset = 8;

// Only the tip, in-range and barrel bits exist; any other bit means the report is not ours.
constexpr uint8_t kAllSwitches = kTipSwitch | kInRangeSwitch | kBarrelSwitch;

// A tilt byte counts degrees: ±90 is lying flat along that axis.
constexpr double kTiltDegrees = 90.0;

// Each form has exactly the payload's length, so every field lies inside any report taken.
static_assert(kTiltYOffset < kPayloadLength && kPressureOffset + 1 < kPayloadLength);

double tilt(uint8_t raw) {
    return static_cast<double>(static_cast<int8_t>(raw)) / kTiltDegrees;
}

}  // namespace

std::optional<uint8_t> penReportID(int64_t productID) {
    for (const PenProfile& profile : profiles) {
        if (profile.productID == productID) return profile.penReportID;
    }
    return std::nullopt;
}

double PenSample::normalized(int64_t maximum) const {
    double fraction = static_cast<double>(pressure) / static_cast<double>(maximum);
    return fraction < 1.0 ? fraction : 1.0;
}

std::optional<PenSample> decodePen(const uint8_t* bytes, int64_t length, uint8_t reportID) {
    const uint8_t* payload = reportPayload(bytes, length, kPayloadLength, reportID);
    if (payload == nullptr) return std::nullopt;

    const uint8_t switches = payload[kSwitchesOffset];
    if ((switches & ~kAllSwitches) != 0) return std::nullopt;

    return PenSample{switches,
                     u16le(payload + kXOffset),
                     u16le(payload + kYOffset),
                     u16le(payload + kPressureOffset),
                     tilt(payload[kTiltXOffset]),
                     tilt(payload[kTiltYOffset])};
}

}  // namespace helper
