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

// The payload of one report. Every read checks the length first, so a short buffer can never
// be read past its end.
struct Payload {
    const uint8_t* bytes = nullptr;
    int64_t length = 0;
    int64_t start = 0;

    std::optional<uint8_t> u8(int64_t offset) const {
        int64_t at = start + offset;
        if (offset < 0 || at >= length) return std::nullopt;
        return bytes[at];
    }

    std::optional<int64_t> u16le(int64_t offset) const {
        std::optional<uint8_t> low = u8(offset);
        std::optional<uint8_t> high = u8(offset + 1);
        if (!low || !high) return std::nullopt;
        return int64_t{*low} | (int64_t{*high} << 8);
    }

    std::optional<double> tilt(int64_t offset) const {
        std::optional<uint8_t> raw = u8(offset);
        if (!raw) return std::nullopt;
        return static_cast<double>(static_cast<int8_t>(*raw)) / kTiltDegrees;
    }
};

std::optional<Payload> payloadOf(const uint8_t* bytes, int64_t length, uint8_t reportID) {
    if (bytes == nullptr) return std::nullopt;
    if (length == kPayloadLength) return Payload{bytes, length, 0};
    if (length != kReportIDLength + kPayloadLength) return std::nullopt;
    if (bytes[0] != reportID) return std::nullopt;
    return Payload{bytes, length, kReportIDLength};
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
    std::optional<Payload> payload = payloadOf(bytes, length, reportID);
    if (!payload) return std::nullopt;

    std::optional<uint8_t> switches = payload->u8(kSwitchesOffset);
    if (!switches || *switches > kHighestSwitches) return std::nullopt;

    std::optional<int64_t> x = payload->u16le(kXOffset);
    std::optional<int64_t> y = payload->u16le(kYOffset);
    std::optional<int64_t> pressure = payload->u16le(kPressureOffset);
    std::optional<double> tiltX = payload->tilt(kTiltXOffset);
    std::optional<double> tiltY = payload->tilt(kTiltYOffset);
    if (!x || !y || !pressure || !tiltX || !tiltY) return std::nullopt;

    return PenSample{*switches, *x, *y, *pressure, *tiltX, *tiltY};
}

}  // namespace helper
