#pragma once

// What the replay saw, in the order it happened, handed to its views (replay/view.h): the
// transcript's findings of each look, interleaved by time, what applications received also told
// to the delivery account, and at the end the summary. Each kind comes from the transcript in
// order already, so the interleaving is a merge as the look goes: an event is handed on as it
// is heard, never copied, and only the few lines of standard error, the system log and the
// status line wait for their turn.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/counters.h"
#include "replay/delivery.h"
#include "replay/view.h"
#include "transcript/transcript.h"

namespace sim {
class Desktop;
}

namespace replay {

// What the summary says besides the account.
struct SummaryFacts {
    std::string status;  // the helper's device status just before Quit
    // Only with --save-diagnostics: where the helper wrote them, or none when its write failed.
    const std::optional<std::filesystem::path>* diagnostics = nullptr;
    // Silences cut to the longest one played, and the seconds left out of them.
    std::size_t silencesCut = 0;
    double secondsCut = 0;
    // How often the system switched one of the helper's taps off for answering too late.
    std::size_t tapsTimedOut = 0;
    // The helper's counters once it has ended.
    helper::CounterValues counters{};
};

class Timeline : private transcript::Listener {
  public:
    // With `flushEachLook` (a replay in real time) the views are told to flush after every
    // look; otherwise only when the replay has to wait for its input.
    Timeline(sim::Desktop& desktop, std::span<View* const> views, bool flushEachLook,
             Delivery& delivery);

    // Takes what the helper showed since the last look, in order.
    void look();
    // The helper has ended: the rest of what it showed, the account's last faults, then the
    // summary.
    void summary(const SummaryFacts& facts);
    // The replay is about to wait for its input.
    void flush();

    // Records handed to the views so far.
    std::size_t records() const { return records_; }
    // A view's output failed (a full disk, a closed pipe): nothing more will reach it.
    bool failed() const;
    // Nothing more is handed on, not even the summary.
    void mute() { muted_ = true; }

  private:
    enum class Rank { Log, SystemLog, Event, Status };
    struct Waiting {
        double time;
        Rank rank;
        std::string text;
    };

    void log(double time, std::string_view text) override;
    void systemLog(double time, std::string_view text) override;
    void received(const sim::ReceivedEvent& event) override;
    void status(double time, std::string_view text) override;

    void wait(double time, Rank rank, std::string_view text);
    // Hands on the waiting lines that come before (time, rank).
    void handUntil(double time, Rank rank);
    void hand(const Waiting& line);
    void fault(const DeliveryFault& fault);

    sim::Desktop& desktop_;
    std::vector<View*> views_;
    Delivery& delivery_;
    transcript::Transcript transcript_;
    bool flushEachLook_;
    std::vector<Waiting> waiting_;  // in order, from waitingHead_ on
    std::size_t waitingHead_ = 0;
    std::size_t records_ = 0;
    bool muted_ = false;
};

}  // namespace replay
