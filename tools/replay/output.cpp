#include "replay/output.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "core/event_outlet.h"
#include "platform/events.h"
#include "replay/json.h"
#include "sim/desktop.h"

namespace replay {

namespace {

// The field keys as they are written, with the comma before them and their colon (,"42":),
// made once: an event line is written for nearly every report, and each carries a dozen fields
// or more.
struct FieldKey {
    std::array<char, 8> text;  // copied whole, so that the copy is a single move
    std::size_t size;
};
static_assert(platform::kEventFieldLimit <= 100, "two digits for every field key");

constexpr std::array<FieldKey, platform::kEventFieldLimit> makeFieldKeys() {
    std::array<FieldKey, platform::kEventFieldLimit> keys{};
    for (std::size_t f = 0; f < keys.size(); ++f) {
        std::size_t n = 0;
        keys[f].text[n++] = ',';
        keys[f].text[n++] = '"';
        if (f >= 10) keys[f].text[n++] = static_cast<char>('0' + f / 10);
        keys[f].text[n++] = static_cast<char>('0' + f % 10);
        keys[f].text[n++] = '"';
        keys[f].text[n++] = ':';
        keys[f].size = n;
    }
    return keys;
}
constexpr std::array<FieldKey, platform::kEventFieldLimit> kFieldKeys = makeFieldKeys();

// The longest event line: every field present, each with the longest value either kind has.
constexpr std::size_t kFieldRoom = 1 + 8 + std::max(json::kDoubleRoom, json::kIntegerRoom);
constexpr std::size_t kEventLineRoom = 256 + platform::kEventFieldLimit * kFieldRoom;

template <std::size_t N>
char* put(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

char* putBool(char* out, bool value) {
    return value ? put(out, "true") : put(out, "false");
}

bool markedByHelper(const sim::EventData& event) {
    return event.has(platform::kEventSourceUserData) &&
           event.integer(platform::kEventSourceUserData) == helper::MAGIC;
}

}  // namespace

JsonLines::JsonLines(sim::Desktop& desktop, std::ostream& out, bool flushEachLine,
                     Delivery& delivery)
    : desktop_(desktop),
      delivery_(delivery),
      transcript_(desktop),
      out_(out),
      flushEachLine_(flushEachLine) {}

void JsonLines::look() {
    transcript_.look(*this);
    writeSorted();
}

void JsonLines::summary(const SummaryFacts& facts) {
    transcript_.finish(*this);
    writeSorted();
    Line& line = begin(desktop_.now(), Rank::Summary);
    json::Object object(text_);
    object.string("kind", "summary").real("t", line.time).string("status", facts.status);
    object.string("counters", facts.counters);
    object.string("penCounters", facts.penCounters);
    object.key("delivery") += Delivery::json(delivery_.finish());
    if (facts.diagnostics != nullptr) {
        std::string& value = object.key("diagnostics");
        if (*facts.diagnostics) {
            json::appendString(value, (*facts.diagnostics)->string());
        } else {
            value += "null";
        }
    }
    if (facts.silencesCut > 0) {
        std::string& cut = object.key("cut");
        json::Object(cut)
            .integer("silences", static_cast<std::int64_t>(facts.silencesCut))
            .real("seconds", facts.secondsCut)
            .close();
    }
    if (facts.tapsTimedOut > 0) {
        object.integer("tapsTimedOut", static_cast<std::int64_t>(facts.tapsTimedOut));
    }
    object.close();
    end(line);
    writeSorted();
    writeWaiting();
    out_.flush();
}

JsonLines::Line& JsonLines::begin(double time, Rank rank) {
    lines_.push_back(Line{time, rank, text_.size(), 0});
    return lines_.back();
}

void JsonLines::end(Line& line) {
    text_ += '\n';
    line.end = text_.size();
}

void JsonLines::log(double time, std::string_view text) {
    writeText(time, Rank::Log, "log", text);
}

void JsonLines::systemLog(double time, std::string_view text) {
    writeText(time, Rank::SystemLog, "syslog", text);
}

void JsonLines::status(double time, std::string_view text) {
    writeText(time, Rank::Status, "status", text);
}

// The event object written straight out, in the same form json::Object gives, built in a
// buffer on the stack and appended at once.
void JsonLines::received(const sim::ReceivedEvent& received) {
    delivery_.received(received);
    const sim::EventData& e = received.event;
    Line& line = begin(received.time, Rank::Event);
    std::array<char, kEventLineRoom> buffer;
    char* out = buffer.data();
    out = put(out, R"({"kind":"event","t":)");
    out = doubles_.write(out, received.time);
    out = put(out, R"(,"type":)");
    out = json::writeInteger(out, e.type);
    out = put(out, R"(,"x":)");
    out = doubles_.write(out, e.location.x);
    out = put(out, R"(,"y":)");
    out = doubles_.write(out, e.location.y);
    out = put(out, R"(,"fields":)");
    static_assert(platform::kEventFieldLimit <= 64, "the present fields walked as one word");
    char* const fields = out;
    for (std::uint64_t left = e.present.to_ullong(); left != 0; left &= left - 1) {
        const auto f = static_cast<platform::EventField>(std::countr_zero(left));
        std::memcpy(out, kFieldKeys[f].text.data(), kFieldKeys[f].text.size());
        out += kFieldKeys[f].size;
        out = e.isDouble[f] ? doubles_.write(out, e.storedDouble(f))
                            : json::writeInteger(out, e.storedInteger(f));
    }
    // The first key's comma opens the object.
    if (out == fields) *out++ = ',';
    *fields = '{';
    out = put(out, R"(},"helper":)");
    out = putBool(out, markedByHelper(e));
    out = put(out, R"(,"native":)");
    out = putBool(out, received.native);
    *out++ = '}';
    text_.append(buffer.data(), out);
    end(line);
}

void JsonLines::writeText(double time, Rank rank, std::string_view kind, std::string_view text) {
    Line& line = begin(time, rank);
    json::Object object(text_);
    object.string("kind", kind).real("t", time).string("text", text);
    object.close();
    end(line);
}

void JsonLines::writeSorted() {
    if (muted_) {
        lines_.clear();
        text_.resize(lookBegin_);
    }
    if (lines_.empty()) return;
    // Each source is in order already; the sort only interleaves them, and most looks find
    // nothing to interleave (a stable sort would still ask for a buffer).
    const auto earlier = [](const Line& a, const Line& b) {
        return a.time != b.time ? a.time < b.time : a.rank < b.rank;
    };
    if (!std::is_sorted(lines_.begin(), lines_.end(), earlier)) {
        std::stable_sort(lines_.begin(), lines_.end(), earlier);
        sorted_.clear();
        for (const Line& line : lines_) sorted_.append(text_, line.begin, line.end - line.begin);
        text_.replace(lookBegin_, std::string::npos, sorted_);
    }
    written_ += lines_.size();
    lines_.clear();
    if (flushEachLine_) {
        writeFlushingEachLine();
    } else if (text_.size() >= kWaitingBytes) {
        writeWaiting();
    }
    lookBegin_ = text_.size();
}

// Every line ends in a line feed, and only there: JSON escapes the ones inside strings.
void JsonLines::writeFlushingEachLine() {
    std::string_view waiting(text_);
    for (std::size_t feed; (feed = waiting.find('\n')) != std::string_view::npos;) {
        out_.write(waiting.data(), static_cast<std::streamsize>(feed + 1));
        out_.flush();
        waiting.remove_prefix(feed + 1);
    }
    text_.clear();
    lookBegin_ = 0;
}

void JsonLines::writeWaiting() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
    lookBegin_ = 0;
}

}  // namespace replay
