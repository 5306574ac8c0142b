#include "desk.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "drawing.h"
#include "home.h"
#include "session_recording.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/scheduler.h"
#include "wording.h"

namespace desk {

namespace {

// Changes are drawn at most this often; without changes the screen is still redrawn now and
// then, for the menu's lines that the helper's refresh renews.
constexpr double kFrameInterval = 1.0 / 30;   // s
constexpr double kIdleRedrawInterval = 0.25;  // s
constexpr int kMaxWaitMs = 50;
// An ESC with nothing after it for this long is the Escape key, not the start of a sequence.
constexpr double kEscapeWait = 0.03;  // s
// The helper's device arrives from the run loop after launch; a recording starts after that.
constexpr double kReplaySettle = 0.5;  // s
// While a recording plays the loop wakes at least this often to hand over its reports.
constexpr double kReplayWake = 0.01;  // s
// A bracketed paste whose end marker has not come after this long is taken as ended.
constexpr double kPasteGiveUp = 1.0;  // s
// More typed characters than this in one read, not all the same key repeating, are pasted
// text from a terminal that does not bracket pastes: a hand does not type that fast.
constexpr std::size_t kMaxTypedBurst = 3;

bool isTyped(const Input& in) {
    return !in.isMouse && (in.key == Key::Char || in.key == Key::Enter || in.key == Key::Tab);
}

}  // namespace

Desk::Desk(sim::Desktop& desktop, const helper::Process& helper, term::Session& terminal,
           Source source, Home* home, SessionRecording* recording)
    : terminal_(terminal),
      home_(home),
      recording_(recording),
      state_(desktop, helper, std::move(source)),
      controls_(state_),
      observer_(state_) {}

void Desk::run() {
    state_.start = state_.now();
    replayAt_ = state_.start + kReplaySettle;
    while (!state_.desktop.apps().terminated() && term::pendingSignal() == 0) step();
}

void Desk::step() {
    if (term::suspendRequested()) suspend();
    tickSources();
    state_.desktop.scheduler().runUntilIdle();
    readInput(waitTime());
    state_.desktop.scheduler().runUntilIdle();
    observer_.look();
    watchCounters();
    keepHome();
    keepRecording();
    if (terminal_.resized()) state_.dirty = true;
    if (state_.now() >= nextDraw()) redraw();
}

// The pen cannot stay on the surface while the desk is stopped: nothing would lift it.
void Desk::suspend() {
    controls_.letGo();
    state_.desktop.scheduler().runUntilIdle();
    observer_.look();
    terminal_.suspend();
    state_.note("desk    continued after Ctrl-Z; the pen had left");
    state_.dirty = true;
}

// The counter lines show the helper's counters as they stand, so a change is drawn within a
// frame rather than at the next idle redraw.
void Desk::watchCounters() {
    const helper::CounterValues now = helper::counterValues(state_.helper);
    if (now == counters_) return;
    counters_ = now;
    state_.dirty = true;
}

void Desk::keepHome() {
    if (home_ == nullptr) return;
    home_->keep(state_.desktop.services());
    for (std::string& line : home_->takeNotes()) state_.note(std::move(line));
}

// A FIFO's reader may have come, or read again: what waits goes on to it.
void Desk::keepRecording() {
    if (recording_ == nullptr) return;
    recording_->pump();
    for (std::string& line : recording_->takeNotes()) state_.note(std::move(line));
}

void Desk::tickSources() {
    Source& source = state_.source;
    double t = state_.now();
    if (source.pen) source.pen->tick(t);
    if (source.live) tickLive(*source.live, t);
    if (!source.replay) return;
    if (!source.replay->started() && t >= replayAt_) {
        source.replay->start(t);
        state_.note("replay  " + source.replayName + ": " +
                    counted(source.replay->total(), "report"));
    }
    source.replay->tick(t);
    // Said once the last report has arrived, so that the counters beside it are complete.
    bool finished = source.replay->started() && source.replay->played(t);
    if (finished && !replayWasFinished_)
        state_.note("replay  finished (r plays it from the start)");
    replayWasFinished_ = finished;
}

void Desk::tickLive(LiveReplayer& live, double now) {
    bool wasFinished = live.finished();
    bool refused = live.error().has_value();
    std::size_t before = live.sent();
    live.tick(now);
    if (live.sent() != before) state_.dirty = true;
    // Said when the refused line is read, while the reports before it may still be playing.
    if (live.error() && !refused) state_.note("replay  standard input: " + *live.error());
    if (live.finished() && !wasFinished) {
        state_.note("replay  standard input ended after " + counted(live.sent(), "report"));
    }
}

double Desk::nextDraw() const {
    return lastDraw_ + (state_.dirty ? kFrameInterval : kIdleRedrawInterval);
}

int Desk::waitTime() const {
    const Source& source = state_.source;
    double t = state_.now();
    double until = nextDraw();
    if (source.pen && source.pen->streaming()) {
        until = std::min(until, source.pen->nextReportTime());
    }
    if (source.replay && !source.replay->finished() && !source.replay->paused()) {
        until = std::min(until, t + kReplayWake);
    }
    if (auto due = state_.desktop.scheduler().nextDue()) until = std::min(until, *due);
    if (source.live) {
        if (auto due = source.live->nextDue()) until = std::min(until, *due);
    }
    if (escapeSince_ >= 0) until = std::min(until, escapeSince_ + kEscapeWait);
    int ms = static_cast<int>(std::ceil((until - t) * 1000));
    return std::clamp(ms, 0, kMaxWaitMs);
}

void Desk::readInput(int timeoutMs) {
    const Source& source = state_.source;
    std::string bytes = terminal_.read(timeoutMs, source.live ? source.live->wakeDescriptor() : -1);
    if (!bytes.empty()) {
        parser_.feed(bytes);
        lastBytes_ = state_.now();
    }
    std::vector<Input> inputs = parser_.take();
    if (parser_.inPaste()) {
        // A paste's own bytes never wait as an Escape key would.
        escapeSince_ = -1;
        if (state_.now() - lastBytes_ >= kPasteGiveUp) {
            std::vector<Input> rest = parser_.endPaste();
            inputs.insert(inputs.end(), rest.begin(), rest.end());
        }
    } else if (parser_.pending()) {
        if (escapeSince_ < 0) escapeSince_ = state_.now();
        if (state_.now() - escapeSince_ >= kEscapeWait) {
            std::vector<Input> rest = parser_.flush();
            inputs.insert(inputs.end(), rest.begin(), rest.end());
        }
    }
    if (!parser_.pending()) escapeSince_ = -1;
    ignoreTypedBurst(inputs, terminal_.moreWaiting());
    for (const Input& in : inputs) controls_.handle(in);
}

void Desk::ignoreTypedBurst(std::vector<Input>& inputs, bool moreWaiting) {
    std::size_t typed = 0;
    bool allSame = true;
    const Input* first = nullptr;
    for (const Input& in : inputs) {
        if (!isTyped(in)) continue;
        ++typed;
        if (first == nullptr) first = &in;
        allSame = allSame && in.key == first->key && in.ch == first->ch;
    }
    bool burst = typed > kMaxTypedBurst && !allSame;
    if (burst) {
        std::erase_if(inputs, isTyped);
        burstTyped_ += typed;
    }
    // A paste larger than one read comes in pieces: said once, when its last piece is in.
    if (burstTyped_ == 0 || (burst && moreWaiting)) return;
    state_.note("desk    " + std::to_string(burstTyped_) +
                " characters came at once, as pasted text does: ignored");
    burstTyped_ = 0;
}

void Desk::redraw() {
    draw(state_);
    lastDraw_ = state_.now();
    // Without a canvas there is nothing for the pen to be over.
    if (state_.layout.tooSmall && state_.source.pen && state_.source.pen->inRange()) {
        controls_.letGo();
    }
}

}  // namespace desk
