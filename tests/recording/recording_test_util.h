#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recording/reader.h"
#include "recording/stream.h"
#include "recording/writer.h"

namespace rec {

// Failures show the recording as text rather than a byte dump.
inline void PrintTo(const Recording& recording, std::ostream* os) {
    *os << "\n" << writeRecording(recording);
}

}  // namespace rec

namespace rec_test {

// The pen interface of the device as its descriptor starts: report ID 4, switches, X/Y, pressure,
// tilt. 74 bytes.
inline constexpr std::string_view kPenDescriptorHex =
    "05 0d 09 02 a1 01 85 04 09 20 a1 00 09 42 09 44 09 32 15 00 25 01 75 01 95 03 81 02 95 05 "
    "81 03 05 01 09 30 09 31 26 ff 7f 75 10 95 02 81 02 05 0d 09 30 26 ff 1f 95 01 81 02 09 3d "
    "09 3e 15 81 25 7f 75 08 95 02 81 02 c0 c0";
inline constexpr std::size_t kPenDescriptorLength = 74;

inline std::vector<std::uint8_t> bytesFromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

inline rec::Device makeDevice(int index, std::string name, std::uint32_t vendor,
                              std::uint32_t product, std::vector<std::uint8_t> descriptor) {
    rec::Device device;
    device.index = index;
    device.name = std::move(name);
    device.bus = 3;
    device.vendor = vendor;
    device.product = product;
    device.descriptor = std::move(descriptor);
    return device;
}

inline rec::Recording parseOrFail(std::string_view text) {
    auto result = rec::readRecording(text);
    if (const auto* error = std::get_if<rec::ReadError>(&result)) {
        ADD_FAILURE() << "unexpected error: " << rec::formatError(*error);
        return {};
    }
    return std::get<rec::Recording>(std::move(result));
}

// The text read the streaming way: a temporary file, its reports taken one by one and kept.
// Also checks what the stream promises about its devices: each report's device is known by the
// time the report is handed over.
inline std::variant<rec::Recording, rec::ReadError> streamAll(std::string_view text) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return rec::ReadError{0, "no temporary file"};
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    auto opened = rec::RecordingStream::open(file, true, "text");
    if (const auto* error = std::get_if<rec::ReadError>(&opened)) return *error;
    rec::RecordingStream& stream = *std::get<std::unique_ptr<rec::RecordingStream>>(opened);
    rec::Recording recording;
    rec::ReportView report;
    while (stream.next(report)) {
        EXPECT_LT(static_cast<std::size_t>(report.device), stream.devices().size());
        recording.addReport(report.time, report.device, report.bytes);
    }
    if (const rec::ReadError* error = stream.error()) return *error;
    recording.devices = stream.devices();
    return recording;
}

}  // namespace rec_test
