// How the device's input reports come and how their fields are read: the same for every report
// the helper decodes.
#pragma once

#include <cstdint>

namespace helper {

// A report's payload comes alone or behind its report ID byte, as the device's descriptor and
// the system decide: where the payload of `payloadLength` bytes starts, or null when the report
// is of neither form (or of another report ID).
inline const uint8_t* reportPayload(const uint8_t* bytes, int64_t length, int64_t payloadLength,
                                    uint8_t reportID) {
    constexpr int64_t kReportIDLength = 1;
    if (bytes == nullptr) return nullptr;
    if (length == payloadLength) return bytes;
    if (length != kReportIDLength + payloadLength) return nullptr;
    if (bytes[0] != reportID) return nullptr;
    return bytes + kReportIDLength;
}

// An unsigned 16-bit field, low byte first, at `field`.
inline int64_t u16le(const uint8_t* field) {
    return int64_t{field[0]} | (int64_t{field[1]} << 8);
}

}  // namespace helper
