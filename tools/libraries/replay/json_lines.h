#pragma once

// The replay's JSON Lines (docs/replay.md has the schema): one object per record, written in
// the order the timeline hands them over, into larger pieces of text before they reach the
// stream, since a stream's write costs more than a line's own append.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "replay/json.h"
#include "replay/view.h"

namespace replay {

class JsonLines final : public View {
  public:
    explicit JsonLines(std::ostream& out) : out_(out) {}

    void log(double time, std::string_view text) override;
    void systemLog(double time, std::string_view text) override;
    void received(const sim::ReceivedEvent& event) override;
    void status(double time, std::string_view text) override;
    void summary(const Summary& summary) override;
    void flush() override;
    bool failed() const override;

  private:
    void writeText(double time, std::string_view kind, std::string_view text);
    void endLine();

    // Lines wait to be written in one piece of about this many bytes.
    static constexpr std::size_t kWaitingBytes = std::size_t{64} << 10;

    std::ostream& out_;
    std::string text_;            // lines not yet written
    json::DoubleWriter doubles_;  // the event lines' doubles
};

}  // namespace replay
