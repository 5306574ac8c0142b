#pragma once

// The replay's JSON Lines: what the transcript shows, written in the order it happened
// (docs/replay.md has the schema). Each look's findings are sorted by time; at the same instant
// standard error and the system log come first (they are written inside the callback that also
// posts), then what applications received (delivered from the run loop after the callback),
// then the status line (its change is applied from the main queue).

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay/delivery.h"
#include "replay/json.h"
#include "transcript/transcript.h"

namespace sim {
class Desktop;
}

namespace replay {

// What the last line says besides the helper's own counters.
struct SummaryFacts {
    std::string status;  // the helper's device status just before Quit
    // Only with --save-diagnostics: where the helper wrote them, or none when its write failed.
    const std::optional<std::filesystem::path>* diagnostics = nullptr;
    // Silences cut to the longest one played, and the seconds left out of them.
    std::size_t silencesCut = 0;
    double secondsCut = 0;
    // How often the system switched one of the helper's taps off for answering too late.
    std::size_t tapsTimedOut = 0;
    // The helper's two counter lines once it has ended.
    std::string counters{};
    std::string penCounters{};
};

class JsonLines : private transcript::Listener {
  public:
    // What applications receive is also told to the delivery account. With `flushEachLine`
    // (a replay in real time) each look's lines reach `out` at once, each flushed; otherwise
    // they are written in larger pieces, and all of them by the summary.
    JsonLines(sim::Desktop& desktop, std::ostream& out, bool flushEachLine, Delivery& delivery);

    // Takes what the helper showed since the last look, in order.
    void look();
    // The helper has ended: the rest of what it showed, then the summary line.
    void summary(const SummaryFacts& facts);

    std::size_t lines() const { return written_; }
    // A write to the output failed (a full disk, a closed pipe): nothing more will reach it.
    bool failed() const { return out_.fail(); }
    // Nothing more is written, not even the summary.
    void mute() { muted_ = true; }

  private:
    enum class Rank { Log, SystemLog, Event, Status, Summary };
    struct Line {
        double time;
        Rank rank;
        std::size_t begin;
        std::size_t end;
    };

    void log(double time, std::string_view text) override;
    void systemLog(double time, std::string_view text) override;
    void received(const sim::ReceivedEvent& event) override;
    void status(double time, std::string_view text) override;

    Line& begin(double time, Rank rank);
    void end(Line& line);
    void writeText(double time, Rank rank, std::string_view kind, std::string_view text);
    void writeSorted();
    void writeWaiting();
    void writeFlushingEachLine();

    // Lines wait to be written in one piece of about this many bytes, unless each line is to
    // be flushed as it is written: a stream's write costs more than the line's own append.
    static constexpr std::size_t kWaitingBytes = std::size_t{64} << 10;

    sim::Desktop& desktop_;
    Delivery& delivery_;
    transcript::Transcript transcript_;
    std::ostream& out_;
    bool flushEachLine_;
    std::string text_;           // lines waiting to be written, then those of this look
    std::size_t lookBegin_ = 0;  // where this look's lines begin in text_
    std::string sorted_;         // this look's lines in order, when they were not
    std::vector<Line> lines_;
    json::DoubleWriter doubles_;  // the event lines' doubles
    std::size_t written_ = 0;
    bool muted_ = false;
};

}  // namespace replay
