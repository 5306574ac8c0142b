// --record: the built-in device's reports of a session, kept as a hid-recorder recording that
// pen-replay plays back through the helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/recording.h"
#include "sim/hid_bus.h"

namespace desk {

class SessionRecording {
  public:
    explicit SessionRecording(const sim::DeviceSpec& device);

    void report(double time, const std::vector<uint8_t>& bytes);
    std::size_t reports() const { return recording_.reports.size(); }
    // Written beside the file and renamed over it; a message when that fails.
    std::optional<std::string> write(const std::filesystem::path& file) const;

  private:
    rec::Recording recording_;
    bool full_ = false;
};

}  // namespace desk
