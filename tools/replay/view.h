#pragma once

// Views of a replay for people: the replay's JSON Lines, as they are written, turned into
// something to read (replay/text.h) or to look at (replay/svg.h). They are made from the JSON
// Lines, the replay's one account of what happened, so that they show nothing it does not say.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "common/wording.h"

namespace replay {

// One event applications received, as the JSON Lines carry it.
struct SeenEvent {
    double t = 0;
    std::uint32_t type = 0;
    double x = 0;
    double y = 0;
    bool helper = false;
    bool native = false;
    nlohmann::json fields;  // keyed by field number as text

    static SeenEvent from(const nlohmann::json& line);
    std::optional<double> real(int field) const;
    std::optional<std::int64_t> integer(int field) const;
    // The pen's pressure, 0 to 1: the mouse event's pressure, or the tablet event's.
    std::optional<double> pressure() const;
    bool enters() const;  // a proximity event for a pen that comes into range
    // One of the pen's own events (the tablet-point or tablet-proximity subtype, or a tablet
    // event), not a plain mouse event.
    bool pen() const;
    bool buttonDown() const;  // left, right or other button down
};

// Hears each JSON line of a replay, parsed, as it is written.
class View {
  public:
    virtual ~View() = default;
    virtual void line(const nlohmann::json& line) = 0;
    // The replay has ended (with a summary line or without one, when it was cut short).
    virtual void finish() = 0;
};

// The stream a replay writes its JSON Lines to when views are wanted: each complete line is
// handed to every view, and with `passThrough` written on to `out` as well. The views write to
// `out` (or to files of their own); a failure of `out` is this stream's failure.
class ViewStream final : private std::streambuf {
  public:
    ViewStream(std::vector<View*> views, std::ostream& out, bool passThrough)
        : views_(std::move(views)), out_(out), passThrough_(passThrough), stream_(this) {}
    std::ostream& stream() { return stream_; }
    // The views are told the replay has ended.
    void finish();

  private:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;
    void take(std::size_t from);

    std::vector<View*> views_;
    std::ostream& out_;
    bool passThrough_;
    std::string held_;
    std::ostream stream_;
};

// The delivery account (the summary's "delivery" member) in sentences.
std::vector<std::string> deliveryInWords(const nlohmann::json& delivery);

using toolkit::counted;

}  // namespace replay
