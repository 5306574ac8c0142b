/*
 * Merges what the transcript finds into one sequence ordered by time and hands it to the views.
 * During a look or the final summary the transcript calls back: log, systemLog and status put
 * their lines into waiting_, while received first hands on the lines due before its event, then
 * passes the event straight through. waitingHead_ marks the first line not yet handed on, and look
 * and summary drain the queue once the transcript returns.
 */
#include "replay/output.h"

#include <algorithm>
#include <limits>

#include "sim/desktop.h"

namespace replay {

Timeline::Timeline(sim::Desktop& desktop, std::span<View* const> views, bool flushEachLook,
                   Delivery& delivery)
    : desktop_(desktop),
      views_(views.begin(), views.end()),
      delivery_(delivery),
      transcript_(desktop),
      flushEachLook_(flushEachLook) {
    delivery_.onFault([this](const DeliveryFault& found) { fault(found); });
    for (View* view : views_) view->start(desktop_.now());
}

void Timeline::look() {
    transcript_.look(*this);
    // No later event will push out the lines still waiting, so infinity lets through each one with
    // a finite time.
    handUntil(std::numeric_limits<double>::infinity(), Rank::Status);
    waiting_.clear();
    waitingHead_ = 0;
    if (flushEachLook_) flush();
}

void Timeline::flush() {
    for (View* view : views_) view->flush();
}

bool Timeline::failed() const {
    return std::any_of(views_.begin(), views_.end(), [](const View* v) { return v->failed(); });
}

void Timeline::summary(const SummaryFacts& facts) {
    transcript_.finish(*this);
    handUntil(std::numeric_limits<double>::infinity(), Rank::Status);
    waiting_.clear();
    waitingHead_ = 0;
    Summary summary;
    summary.time = desktop_.now();
    summary.status = facts.status;
    summary.counters = facts.counters;
    summary.delivery = delivery_.finish();  // its last faults are handed on first
    summary.diagnostics = facts.diagnostics;
    summary.silencesCut = facts.silencesCut;
    summary.secondsCut = facts.secondsCut;
    summary.tapsTimedOut = facts.tapsTimedOut;
    if (!muted_) {
        ++records_;
        for (View* view : views_) view->summary(summary);
    }
    flush();
}

void Timeline::log(double time, std::string_view text) {
    wait(time, Rank::Log, text);
}

void Timeline::systemLog(double time, std::string_view text) {
    wait(time, Rank::SystemLog, text);
}

void Timeline::status(double time, std::string_view text) {
    wait(time, Rank::Status, text);
}

// The kinds come one after another, each in order; a line waits in its place among the others
// that wait until what comes after it is heard.
void Timeline::wait(double time, Rank rank, std::string_view text) {
    const auto later = [](double t, Rank r, const Waiting& w) {
        return t != w.time ? t < w.time : r < w.rank;
    };
    // A line equal in time and rank goes behind those already there, which keeps arrival order. At
    // one time the rank decides: a log at 2.0 goes in front of a waiting status at 2.0. The search
    // starts at waitingHead_, so a new line cannot land among those already handed on.
    const auto at = std::upper_bound(waiting_.begin() + static_cast<std::ptrdiff_t>(waitingHead_),
                                     waiting_.end(), time,
                                     [&](double t, const Waiting& w) { return later(t, rank, w); });
    waiting_.insert(at, Waiting{time, rank, std::string(text)});
}

void Timeline::received(const sim::ReceivedEvent& event) {
    // For an event at 2.0, a log at 2.0 is handed on now, while a status at 2.0 stays until after
    // the event.
    handUntil(event.time, Rank::Event);
    if (!muted_) {
        ++records_;
        for (View* view : views_) view->received(event);
    }
    // The account hears the event after the views do, and also when muted.
    delivery_.received(event);
}

void Timeline::handUntil(double time, Rank rank) {
    for (; waitingHead_ < waiting_.size(); ++waitingHead_) {
        const Waiting& next = waiting_[waitingHead_];
        if (next.time > time || (next.time == time && next.rank >= rank)) return;
        hand(next);
    }
}

void Timeline::hand(const Waiting& line) {
    if (muted_) return;
    // Counted once per line, however many views take it; faults are not counted.
    ++records_;
    for (View* view : views_) {
        switch (line.rank) {
            case Rank::Log:
                view->log(line.time, line.text);
                break;
            case Rank::SystemLog:
                view->systemLog(line.time, line.text);
                break;
            case Rank::Status:
                view->status(line.time, line.text);
                break;
            case Rank::Event:
                break;  // events are handed on as they are heard, never kept
        }
    }
}

void Timeline::fault(const DeliveryFault& found) {
    if (muted_) return;
    for (View* view : views_) view->fault(found);
}

}  // namespace replay
