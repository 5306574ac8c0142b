#pragma once

// pen-replay --text: the replay for a person to read. One line for each event applications
// received, as it happens:
//
//     1000.020  helper  left-down         395.2   384.1  pressure 0.067  tilt  0.133 -0.067  click
//     1
//
// (the helper's uptime in seconds, who made it: the helper or the system, its name from the
// shared table, the position in points to 0.1, the pressure and tilt to three places where the
// event carries them, the click count of a press or release), then the helper's log, its system
// log lines, the status line's changes, and a summary in words.

#include <ostream>
#include <string>
#include <vector>

#include "common/replay_view.h"

namespace replay {

class TextView final : public View {
  public:
    explicit TextView(std::ostream& out) : out_(out) {}
    void line(const nlohmann::json& line) override;
    void finish() override;

    // The event's line, without its line feed.
    static std::string eventLine(const SeenEvent& event);

  private:
    struct Timed {
        double t;
        std::string text;
    };
    void section(const char* title, const std::vector<Timed>& lines);

    std::ostream& out_;
    bool headed_ = false;
    std::uint64_t events_ = 0;
    std::vector<Timed> log_;
    std::vector<Timed> systemLog_;
    std::vector<Timed> status_;
    std::optional<nlohmann::json> summary_;
};

}  // namespace replay
