#pragma once

// pen-replay --text: the replay for a person to read. One line for each event applications
// received, as it happens:
//
//        0.020  helper  left-down         395.2   384.1  pressure 0.067  tilt  0.133 -0.067  click
//        1
//
// (seconds since the helper was launched, who made it: the helper or the system, its name from
// the shared table, the position in points to 0.1, the pressure and tilt to three places where
// the event carries them, the click count of a press or release), then the helper's log, its
// system log lines, the status line's changes, and a summary in words.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "replay/view.h"

namespace replay {

class TextView final : public View {
  public:
    explicit TextView(std::ostream& out) : out_(out) {}

    void start(double launched) override { launched_ = launched; }
    void log(double time, std::string_view text) override;
    void systemLog(double time, std::string_view text) override;
    void received(const sim::ReceivedEvent& event) override;
    void status(double time, std::string_view text) override;
    void summary(const Summary& summary) override;
    void flush() override { out_.flush(); }
    void finish() override;
    bool failed() const override { return out_.fail(); }

    // The event's line, without its line feed, its time counted from `launched`.
    static std::string eventLine(const sim::ReceivedEvent& event, double launched);

  private:
    struct Timed {
        double t;
        std::string text;
    };
    struct Ending {
        std::string status;
        helper::CounterValues counters{};
        std::vector<std::string> account;
        std::size_t tapsTimedOut = 0;
        std::optional<std::optional<std::string>> diagnostics;
    };
    void section(const char* title, const std::vector<Timed>& lines);

    std::ostream& out_;
    double launched_ = 0;
    bool headed_ = false;
    std::uint64_t events_ = 0;
    std::string line_;  // the event line being written, its storage kept
    std::vector<Timed> log_;
    std::vector<Timed> systemLog_;
    std::vector<Timed> status_;
    std::optional<Ending> ending_;
};

}  // namespace replay
