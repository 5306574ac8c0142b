#include "replay/json_lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string_view>
#include <utility>

#include "diagnostics/diagnostics.h"
#include "platform/events.h"
#include "replay/json.h"
#include "toolkit/event_names.h"

namespace replay {

namespace {

// The summary's member for each of the helper's counter lines, in the order the menu shows them.
constexpr std::pair<helper::CounterLine, std::string_view> kCounterLineKeys[] = {
    {helper::CounterLine::Flow, "counters"},
    {helper::CounterLine::Pen, "penCounters"},
};
static_assert(std::size(kCounterLineKeys) == std::size(helper::kCounterLines));

// The field keys as they are written, with the comma before them and their colon (,"42":),
// made once: an event line is written for nearly every report, and each carries a dozen fields
// or more, by number and again by name.
struct FieldKey {
    std::array<char, 24> text;  // copied whole, so that the copy is a single move
    std::size_t size;           // 0: the field has no name
};
static_assert(platform::kEventFieldLimit <= 100, "two digits for every field key");

FieldKey makeKey(std::string_view name) {
    FieldKey key{};
    std::size_t n = 0;
    key.text[n++] = ',';
    key.text[n++] = '"';
    for (char c : name) key.text[n++] = c;
    key.text[n++] = '"';
    key.text[n++] = ':';
    key.size = n;
    return key;
}

std::array<FieldKey, platform::kEventFieldLimit> makeNumberKeys() {
    std::array<FieldKey, platform::kEventFieldLimit> keys{};
    for (std::size_t f = 0; f < keys.size(); ++f) keys[f] = makeKey(std::to_string(f));
    return keys;
}

std::array<FieldKey, platform::kEventFieldLimit> makeNameKeys() {
    std::array<FieldKey, platform::kEventFieldLimit> keys{};
    for (std::size_t f = 0; f < keys.size(); ++f) {
        const std::string_view name = toolkit::fieldName(static_cast<platform::EventField>(f));
        if (name.size() + 4 > keys[f].text.size()) continue;
        if (!name.empty()) keys[f] = makeKey(name);
    }
    return keys;
}

const std::array<FieldKey, platform::kEventFieldLimit> kNumberKeys = makeNumberKeys();
const std::array<FieldKey, platform::kEventFieldLimit> kNameKeys = makeNameKeys();

// The longest event line: every field present twice, each with the longest value either kind
// has, and the longest name.
constexpr std::size_t kFieldRoom =
    sizeof(FieldKey::text) + std::max(json::kDoubleRoom, json::kIntegerRoom);
constexpr std::size_t kEventLineRoom = 256 + 2 * platform::kEventFieldLimit * kFieldRoom;
static_assert(kEventLineRoom <= 0xFFFF, "a value's place in the line fits 16 bits");

template <std::size_t N>
char* put(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

char* putBool(char* out, bool value) {
    return value ? put(out, "true") : put(out, "false");
}

}  // namespace

void JsonLines::log(double time, std::string_view text) {
    writeText(time, "log", text);
}

void JsonLines::systemLog(double time, std::string_view text) {
    writeText(time, "syslog", text);
}

void JsonLines::status(double time, std::string_view text) {
    writeText(time, "status", text);
}

void JsonLines::writeText(double time, std::string_view kind, std::string_view text) {
    json::Object object(text_);
    object.string("kind", kind).real("t", time).string("text", text);
    object.close();
    endLine();
}

// The event object written straight out, in the same form json::Object gives, built in a
// buffer on the stack and appended at once: its fields by number, then what is new beside them,
// its name and its fields by name.
void JsonLines::received(const sim::ReceivedEvent& received) {
    const sim::EventData& e = received.event;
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
    static_assert(platform::kEventFieldLimit <= 64, "the present fields walked as one word");
    // Each value's text as the fields by number have it, for the fields by name to copy.
    struct Span {
        std::uint16_t begin;
        std::uint16_t size;
    };
    std::array<Span, platform::kEventFieldLimit> values;
    out = put(out, R"(,"fields":)");
    char* const numbered = out;
    for (std::uint64_t left = e.present.to_ullong(); left != 0; left &= left - 1) {
        const auto f = static_cast<platform::EventField>(std::countr_zero(left));
        std::memcpy(out, kNumberKeys[f].text.data(), kNumberKeys[f].text.size());
        out += kNumberKeys[f].size;
        char* const value = out;
        out = e.isDouble[f] ? doubles_.write(out, e.storedDouble(f))
                            : json::writeInteger(out, e.storedInteger(f));
        values[f] = {static_cast<std::uint16_t>(value - buffer.data()),
                     static_cast<std::uint16_t>(out - value)};
    }
    // The first key's comma opens the object.
    if (out == numbered) *out++ = ',';
    *numbered = '{';
    *out++ = '}';
    out = put(out, R"(,"helper":)");
    out = putBool(out, madeByHelper(e));
    out = put(out, R"(,"native":)");
    out = putBool(out, received.native);
    const std::string_view name = toolkit::knownEventName(e.type, entersProximity(e));
    if (!name.empty()) {
        out = put(out, R"(,"name":")");
        std::memcpy(out, name.data(), name.size());
        out += name.size();
        *out++ = '"';
    }
    out = put(out, R"(,"named":)");
    char* const named = out;
    for (std::uint64_t left = e.present.to_ullong(); left != 0; left &= left - 1) {
        const auto f = static_cast<platform::EventField>(std::countr_zero(left));
        if (kNameKeys[f].size == 0) continue;
        std::memcpy(out, kNameKeys[f].text.data(), kNameKeys[f].text.size());
        out += kNameKeys[f].size;
        std::memmove(out, buffer.data() + values[f].begin, values[f].size);
        out += values[f].size;
    }
    if (out == named) *out++ = ',';
    *named = '{';
    *out++ = '}';
    *out++ = '}';
    text_.append(buffer.data(), out);
    endLine();
}

void JsonLines::summary(const Summary& s) {
    json::Object object(text_);
    object.string("kind", "summary").real("t", s.time).string("status", s.status);
    for (const auto& [line, key] : kCounterLineKeys) {
        object.string(key, helper::counterLine(line, s.counters));
    }
    object.key("delivery") += Delivery::json(s.delivery);
    if (s.diagnostics != nullptr) {
        std::string& value = object.key("diagnostics");
        if (*s.diagnostics) {
            json::appendString(value, (*s.diagnostics)->string());
        } else {
            value += "null";
        }
    }
    if (s.silencesCut > 0) {
        std::string& cut = object.key("cut");
        json::Object(cut)
            .integer("silences", static_cast<std::int64_t>(s.silencesCut))
            .real("seconds", s.secondsCut)
            .close();
    }
    if (s.tapsTimedOut > 0) {
        object.integer("tapsTimedOut", static_cast<std::int64_t>(s.tapsTimedOut));
    }
    object.close();
    endLine();
}

void JsonLines::endLine() {
    text_ += '\n';
    if (text_.size() >= kWaitingBytes) {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
}

void JsonLines::flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
    out_.flush();
}

bool JsonLines::failed() const {
    return out_.fail();
}

}  // namespace replay
