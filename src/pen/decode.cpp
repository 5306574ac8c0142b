#include "pen/decode.h"

namespace helper {

namespace {

// The pen report: 9 bytes of payload, or 10 when the report ID byte comes first.
constexpr int64_t kPayloadLength = 9;
constexpr int64_t kReportIDLength = 1;

// Payload offsets.
constexpr int64_t kSwitchesOffset = 0;
constexpr int64_t kXOffset = 1;
constexpr int64_t kYOffset = 3;
constexpr int64_t kPressureOffset = 5;
constexpr int64_t kTiltXOffset = 7;
constexpr int64_t kTiltYOffset = 8;

// Only the tip, in-range and barrel bits exist; anything higher means the report is not ours.
constexpr uint8_t kHighestSwitches = 0x07;

// A tilt byte counts degrees: ±90 is lying flat along that axis.
constexpr double kTiltDegrees = 90.0;

// Each form has exactly the payload's length, so every field lies inside any report taken.
static_assert(kTiltYOffset < kPayloadLength && kPressureOffset + 1 < kPayloadLength);

int64_t u16le(const uint8_t* payload, int64_t offset) {
    return int64_t{payload[offset]} | (int64_t{payload[offset + 1]} << 8);
}

double tilt(uint8_t raw) {
    return static_cast<double>(static_cast<int8_t>(raw)) / kTiltDegrees;
}

// Where the payload starts, or null for a report of neither form.
const uint8_t* payloadOf(const uint8_t* bytes, int64_t length, uint8_t reportID) {
    if (bytes == nullptr) return nullptr;
    if (length == kPayloadLength) return bytes;
    if (length != kReportIDLength + kPayloadLength) return nullptr;
    if (bytes[0] != reportID) return nullptr;
    return bytes + kReportIDLength;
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
    const uint8_t* payload = payloadOf(bytes, length, reportID);
    if (payload == nullptr) return std::nullopt;

    const uint8_t switches = payload[kSwitchesOffset];
    if (switches > kHighestSwitches) return std::nullopt;

    return PenSample{switches,
                     u16le(payload, kXOffset),
                     u16le(payload, kYOffset),
                     u16le(payload, kPressureOffset),
                     tilt(payload[kTiltXOffset]),
                     tilt(payload[kTiltYOffset])};
}

}  // namespace helper
