#include "session_recording.h"

#include <fstream>
#include <system_error>

namespace desk {

namespace {

constexpr std::uint32_t kBusUSB = 3;  // as Linux numbers buses

}  // namespace

SessionRecording::SessionRecording(const sim::DeviceSpec& spec) {
    rec::Device device;
    device.name = spec.product;
    device.bus = kBusUSB;
    device.vendor = static_cast<std::uint32_t>(spec.vendorID);
    device.product = static_cast<std::uint32_t>(spec.productID);
    device.descriptor = spec.descriptor;
    recording_.devices.push_back(std::move(device));
}

void SessionRecording::report(double time, const std::vector<uint8_t>& bytes) {
    if (full_) return;
    full_ = !recording_.addReport(time, 0, bytes);
}

std::optional<std::string> SessionRecording::write(const std::filesystem::path& file) const {
    std::filesystem::path temporary = file;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << rec::writeRecording(recording_);
        if (!out.flush()) return "cannot write " + temporary.string();
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) return "cannot write " + file.string() + ": " + error.message();
    return std::nullopt;
}

}  // namespace desk
