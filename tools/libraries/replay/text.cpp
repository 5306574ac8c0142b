/*
 * Turns a replay into text for a person to read. Event lines go to the stream as they arrive,
 * while log, system log and status lines are kept with their times and written by finish(), after
 * the last event. start() has to come before the first event, because the printed times are
 * counted from the launch time it stores. summary() converts and stores the ending without
 * printing it; finish() then prints it, or says that there is none.
 */
#include "replay/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "diagnostics/diagnostics.h"
#include "platform/event_kinds.h"
#include "platform/events.h"
#include "terminal_text/printable.h"
#include "toolkit/event_names.h"

namespace replay {

namespace {

// What the summary calls each of the helper's counter lines, in the order the menu shows them.
constexpr std::pair<helper::CounterLine, std::string_view> kCounterLineTitles[] = {
    {helper::CounterLine::Flow, "Counters"},
    {helper::CounterLine::Pen, "Pen counters"},
};
// Compares the number of entries alone: a counter line added to the helper without a title here
// stops the build, but which lines the entries name is not checked.
static_assert(std::size(kCounterLineTitles) == std::size(helper::kCounterLines));

constexpr const char* kEventHeading =
    "    time  source  event              x       y  pressure, tilt, click";

// -0.0 reads as 0.0: a rounding to three places is not a sign.
double unsigned0(double value, double unit) {
    // Half a unit is the limit: with a unit of 0.001, -0.0004 would print as -0.000 and becomes
    // 0.0, while -0.0006 is kept and prints as -0.001.
    return std::abs(value) < unit / 2 ? 0.0 : value;
}

// A number to a fixed count of places, right-aligned in `width` characters (wider when it
// needs more), as printf's "%*.*f" writes it.
void appendFixed(std::string& out, double value, int places, int width) {
    // The widest a double can be at three places: 309 digits, a sign, a point, the places.
    std::array<char, 320> text;
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed, places);
    // A failed conversion counts as length zero, so the column is filled with blanks and the ones
    // after it keep their places.
    const auto size = ec == std::errc{} ? static_cast<std::size_t>(end - text.data()) : 0;
    // The comparison comes before the subtraction, which would wrap around in size_t for a number
    // wider than `width`.
    if (static_cast<int>(size) < width) out.append(static_cast<std::size_t>(width) - size, ' ');
    out.append(text.data(), size);
}

void appendPadded(std::string& out, std::string_view text, std::size_t width) {
    out.append(text);
    if (text.size() < width) out.append(width - text.size(), ' ');
}

void appendInteger(std::string& out, std::int64_t value) {
    // Twenty characters hold the longest 64-bit integer with its sign, so the conversion cannot
    // run out of room and its error code is not looked at.
    std::array<char, 24> text;
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
    out.append(text.data(), end);
}

// Builds the line from left to right, then strips blanks from the end of `out`: a proximity line
// can stop at the name, which is padded to 15. The column widths and the spacing of kEventHeading
// have to change together.
void appendEventLine(std::string& out, const sim::ReceivedEvent& received, double launched) {
    const sim::EventData& e = received.event;
    appendFixed(out, unsigned0(received.time - launched, 0.001), 3, 8);
    out += "  ";
    appendPadded(out, sourceName(received), 6);
    out += "  ";
    const std::string_view name = toolkit::knownEventName(e.type, entersProximity(e));
    // An empty name marks a type the lookup does not know; eventName() then supplies the text for
    // the same column.
    if (name.empty()) {
        appendPadded(out, toolkit::eventName(e.type), 15);
    } else {
        appendPadded(out, name, 15);
    }
    // A proximity event is about the pen, not about a place on the display.
    const bool proximity = e.type == platform::kEventTabletProximity;
    if (!proximity) {
        out += "  ";
        appendFixed(out, unsigned0(e.location.x, 0.1), 1, 6);
        out += "  ";
        appendFixed(out, unsigned0(e.location.y, 0.1), 1, 6);
    }
    // Pressure is left out of a proximity line even when the event carries it. The width of 0
    // means no padding, as no column follows that must line up.
    if (std::optional<double> p = pressureOf(e); p && !proximity) {
        out += "  pressure ";
        appendFixed(out, unsigned0(*p, 0.001), 3, 0);
    }
    // Both axes must be present; an event with only one of them shows no tilt.
    if (e.has(platform::kTabletEventTiltX) && e.has(platform::kTabletEventTiltY)) {
        out += "  tilt ";
        appendFixed(out, unsigned0(e.real(platform::kTabletEventTiltX), 0.001), 3, 6);
        out += ' ';
        appendFixed(out, unsigned0(e.real(platform::kTabletEventTiltY), 0.001), 3, 6);
    }
    if (platform::isOtherButton(e.type)) {
        out += "  button ";
        // A missing number prints as 0, so the label is never left without a value.
        appendInteger(out, e.has(platform::kMouseEventButtonNumber)
                               ? e.integer(platform::kMouseEventButtonNumber)
                               : 0);
    }
    if (platform::isButtonEdge(e.type)) {
        out += "  click ";
        appendInteger(out, e.has(platform::kMouseEventClickState)
                               ? e.integer(platform::kMouseEventClickState)
                               : 0);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
}

}  // namespace

std::string TextView::eventLine(const sim::ReceivedEvent& event, double launched) {
    std::string line;
    appendEventLine(line, event, launched);
    return line;
}

void TextView::received(const sim::ReceivedEvent& event) {
    // The heading waits for the first event, so `headed_` also tells finish() whether applications
    // received anything.
    if (!headed_) out_ << kEventHeading << "\n";
    headed_ = true;
    ++events_;
    line_.clear();
    appendEventLine(line_, event, launched_);
    line_ += '\n';
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

void TextView::log(double time, std::string_view text) {
    // The text is copied because it is printed only in finish(), when the characters behind the
    // caller's view may be gone.
    log_.push_back({time, std::string(text)});
}

void TextView::systemLog(double time, std::string_view text) {
    systemLog_.push_back({time, std::string(text)});
}

void TextView::status(double time, std::string_view text) {
    status_.push_back({time, std::string(text)});
}

void TextView::summary(const Summary& s) {
    Ending ending;
    ending.status = s.status;
    ending.counters = s.counters;
    ending.account = deliveryInWords(s.delivery);
    ending.tapsTimedOut = s.tapsTimedOut;
    // Three cases are kept apart: a null pointer leaves the outer optional empty (nothing was
    // asked for), a pointer to an empty optional leaves only the inner one empty (the write
    // failed), and otherwise the inner one holds the path.
    if (s.diagnostics != nullptr) {
        ending.diagnostics.emplace();
        if (*s.diagnostics) *ending.diagnostics = (*s.diagnostics)->string();
    }
    ending_ = std::move(ending);
}

void TextView::section(const char* title, const std::vector<Timed>& lines) {
    // A section without lines leaves out its title too.
    if (lines.empty()) return;
    out_ << "\n" << title << "\n";
    for (const Timed& l : lines) {
        std::string time;
        appendFixed(time, unsigned0(l.t - launched_, 0.001), 3, 8);
        out_ << time << "  " << terminal_text::printable(l.text) << "\n";
    }
}

void TextView::finish() {
    if (!headed_) out_ << "Applications received no event.\n";
    section("Log (the helper's standard error):", log_);
    section("System log:", systemLog_);
    section("Status line:", status_);
    out_ << "\nSummary:\n";
    // A replay cut short still gets its log, system log and status sections above; only the
    // figures that come from the summary are missing.
    if (!ending_) {
        out_ << "  The replay did not complete: there is no summary.\n";
        out_.flush();
        return;
    }
    const Ending& s = *ending_;
    out_ << "  Applications received " << counted(events_, "event", "events") << ".\n";
    out_ << "  Before quitting, the helper's status was \"" << s.status << "\".\n";
    for (const auto& [line, title] : kCounterLineTitles) {
        out_ << "  " << title << ": " << helper::counterLine(line, s.counters) << "\n";
    }
    for (const std::string& sentence : s.account) out_ << "  " << sentence << "\n";
    if (s.tapsTimedOut > 0) out_ << "  " << tapsTimedOutInWords(s.tapsTimedOut) << "\n";
    if (s.diagnostics) {
        out_ << (*s.diagnostics ? "  The diagnostics were saved to " +
                                      terminal_text::printable(**s.diagnostics) + ".\n"
                                : std::string("  The helper could not save the diagnostics.\n"));
    }
    out_.flush();
}

}  // namespace replay
