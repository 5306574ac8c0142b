/*
 * Turns the replay's JSON lines into text for a person to read. Event lines are printed as they
 * come, under a heading written before the first one; log, system log, status and summary lines
 * are held in memory until finish() prints them after the events. So finish() has to come last,
 * once line() has been given everything.
 */
#include "replay/text.h"

#include <cstdio>

#include "common/event_names.h"
#include "platform/events.h"
#include "recording/text.h"

namespace replay {

namespace {

// The columns follow the widths in eventLine(), so the two change together: the time fills the
// first 8 places, the source starts at the 11th and the event at the 19th.
constexpr const char* kEventHeading =
    "    time  source  event              x       y  pressure, tilt, click";

// snprintf returns the length it wanted, not the length it wrote. A result of 200 characters gives
// n = 200, and the minimum keeps the 159 that fit before the terminator; a negative n, an encoding
// error, gives an empty string.
std::string format(const char* pattern, auto... values) {
    char text[160];
    const int n = std::snprintf(text, sizeof text, pattern, values...);
    if (n < 0) return {};
    return std::string(text, static_cast<std::size_t>(std::min<int>(n, sizeof text - 1)));
}

// -0.0 reads as 0.0: a rounding to three places is not a sign.
double unsigned0(double value, double unit) {
    // With a unit of 0.001, -0.0004 becomes 0.0 and prints as 0.000, while -0.0006 is kept and
    // prints as -0.001.
    return std::abs(value) < unit / 2 ? 0.0 : value;
}

}  // namespace

std::string TextView::eventLine(const SeenEvent& e) {
    // The helper's mark is tested first, so an event that is both marked and native shows as
    // "helper".
    const char* source = e.helper ? "helper" : e.native ? "system" : "other";
    std::string text =
        format("%8.3f  %-6s  %-15s", e.t, source, toolkit::eventName(e.type, e.enters()).c_str());
    // A proximity event is about the pen, not about a place on the display.
    if (e.type != platform::kEventTabletProximity) {
        text += format("  %6.1f  %6.1f", unsigned0(e.x, 0.1), unsigned0(e.y, 0.1));
    }
    if (std::optional<double> p = e.pressure(); p && e.type != platform::kEventTabletProximity) {
        text += format("  pressure %.3f", unsigned0(*p, 0.001));
    }
    std::optional<double> tiltX = e.real(platform::kTabletEventTiltX);
    std::optional<double> tiltY = e.real(platform::kTabletEventTiltY);
    if (tiltX && tiltY) {
        text += format("  tilt %6.3f %6.3f", unsigned0(*tiltX, 0.001), unsigned0(*tiltY, 0.001));
    }
    if (toolkit::isOtherButton(e.type)) {
        text += format(
            "  button %lld",
            static_cast<long long>(e.integer(platform::kMouseEventButtonNumber).value_or(0)));
    }
    if (toolkit::isButtonEdge(e.type)) {
        text +=
            format("  click %lld",
                   static_cast<long long>(e.integer(platform::kMouseEventClickState).value_or(0)));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The line must be a JSON object, since value() throws on any other type. A kind not named here is
// ignored, and a later summary replaces an earlier one.
void TextView::line(const nlohmann::json& line) {
    const std::string kind = line.value("kind", "");
    const double t = line.value("t", 0.0);
    if (kind == "event") {
        if (!headed_) out_ << kEventHeading << "\n";
        headed_ = true;
        ++events_;
        out_ << eventLine(SeenEvent::from(line)) << "\n";
    } else if (kind == "log") {
        log_.push_back({t, line.value("text", "")});
    } else if (kind == "syslog") {
        systemLog_.push_back({t, line.value("text", "")});
    } else if (kind == "status") {
        status_.push_back({t, line.value("text", "")});
    } else if (kind == "summary") {
        summary_ = line;
    }
}

void TextView::section(const char* title, const std::vector<Timed>& lines) {
    if (lines.empty()) return;
    out_ << "\n" << title << "\n";
    // Only the time goes through format(); the text is streamed directly, so the buffer's limit
    // does not cut it.
    for (const Timed& l : lines) out_ << format("%8.3f  ", l.t) << rec::printable(l.text) << "\n";
}

void TextView::finish() {
    if (!headed_) out_ << "Applications received no event.\n";
    section("Log (the helper's standard error):", log_);
    section("System log:", systemLog_);
    section("Status line:", status_);
    out_ << "\nSummary:\n";
    if (!summary_) {
        out_ << "  The replay did not complete: there is no summary.\n";
        out_.flush();
        return;
    }
    const nlohmann::json& s = *summary_;
    out_ << "  Applications received " << counted(events_, "event", "events") << ".\n";
    out_ << "  Before quitting, the helper's status was \"" << s.value("status", "") << "\".\n";
    out_ << "  Counters: " << s.value("counters", "") << "\n";
    out_ << "  Pen counters: " << s.value("penCounters", "") << "\n";
    if (s.contains("delivery")) {
        for (const std::string& sentence : deliveryInWords(s.at("delivery"))) {
            out_ << "  " << sentence << "\n";
        }
    }
    if (const auto timedOut = s.value("tapsTimedOut", std::uint64_t{0}); timedOut > 0) {
        out_ << "  The system switched the helper's taps off " << counted(timedOut, "time", "times")
             << ": it waited for an answer longer than it allows.\n";
    }
    // Three cases: no member when no diagnostics were asked for, a string with the path when they
    // were saved, and null when the write failed.
    if (s.contains("diagnostics")) {
        const nlohmann::json& saved = s.at("diagnostics");
        out_ << (saved.is_string() ? "  The diagnostics were saved to " +
                                         rec::printable(saved.get<std::string>()) + ".\n"
                                   : std::string("  The helper could not save the diagnostics.\n"));
    }
    out_.flush();
}

}  // namespace replay
