// The replay's JSON Lines as written from what applications received: each event's fields in
// order, with either kind of value, and no field at all; in real time each line is flushed as a
// look writes it, otherwise all of them reach the stream by the summary; nothing taken after a mute
// is written, and nothing taken before it is lost.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "replay/delivery.h"
#include "replay/output.h"
#include "sim/event_system.h"
#include "support/desktop_fixture.h"

namespace {

using nlohmann::json;

std::vector<json> parseLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

class JsonLinesTest : public testsupport::DesktopTest {
  protected:
    void post(double x, const std::vector<std::pair<platform::EventField, double>>& doubles,
              const std::vector<std::pair<platform::EventField, std::int64_t>>& integers) {
        sim::EventData event;
        event.type = platform::kEventMouseMoved;
        event.location = {x, 2.5};
        for (auto [field, value] : doubles) event.setDouble(field, value);
        for (auto [field, value] : integers) event.setInteger(field, value);
        events().postNative(event);
        desk().runUntilIdle();
    }

    std::vector<json> eventsIn(const std::string& text) {
        std::vector<json> found;
        for (json& line : parseLines(text)) {
            if (line.at("kind") == "event") found.push_back(std::move(line));
        }
        return found;
    }

    replay::Delivery delivery_;
    std::ostringstream out_;
};

TEST_F(JsonLinesTest, EventsCarryTheirFieldsInOrderWithEitherKindOfValue) {
    replay::JsonLines lines(desk(), out_, false, delivery_);
    post(1.0, {}, {});
    post(-3.25, {{40, 2.0}, {2, 0.5}}, {{63, -9007199254740993}, {0, 7}, {10, -2}});
    lines.look();
    lines.summary({"status", nullptr});
    std::vector<json> events = eventsIn(out_.str());
    ASSERT_EQ(events.size(), 2u) << out_.str();
    EXPECT_EQ(events[0].at("fields"), json::object());
    EXPECT_EQ(events[0].at("x"), 1.0);
    EXPECT_EQ(events[1].at("x"), -3.25);
    EXPECT_EQ(events[1].at("y"), 2.5);
    EXPECT_EQ(events[1].at("native"), true);
    EXPECT_EQ(events[1].at("helper"), false);
    // Written in field order, doubles as doubles even when whole.
    EXPECT_NE(
        out_.str().find(R"("fields":{"0":7,"2":0.5,"10":-2,"40":2.0,"63":-9007199254740993})"),
        std::string::npos)
        << out_.str();
}

// A stream that keeps what it held at each flush.
class FlushRecorder : public std::stringbuf {
  public:
    std::vector<std::string> atFlush;

  protected:
    int sync() override {
        atFlush.push_back(str());
        return 0;
    }
};

TEST_F(JsonLinesTest, InRealTimeEachLineIsFlushedAsTheLookWritesIt) {
    FlushRecorder recorder;
    std::ostream stream(&recorder);
    replay::JsonLines lines(desk(), stream, true, delivery_);
    post(1.0, {}, {});
    post(2.0, {}, {});
    lines.look();
    ASSERT_EQ(recorder.atFlush.size(), 2u);
    EXPECT_EQ(eventsIn(recorder.atFlush[0]).size(), 1u) << recorder.atFlush[0];
    EXPECT_EQ(eventsIn(recorder.atFlush[1]).size(), 2u) << recorder.atFlush[1];
    post(3.0, {}, {});
    lines.look();
    ASSERT_EQ(recorder.atFlush.size(), 3u);
    EXPECT_EQ(eventsIn(recorder.atFlush[2]).size(), 3u) << recorder.atFlush[2];
}

// Many looks' lines, more than are written in one piece, all come out in order by the summary.
TEST_F(JsonLinesTest, EveryLineTakenIsWrittenInOrderByTheSummary) {
    replay::JsonLines lines(desk(), out_, false, delivery_);
    constexpr int kEvents = 3000;  // about 200 KiB of lines
    for (int i = 0; i < kEvents; ++i) {
        post(i, {{2, i / 7.0}}, {{42, 22893246414606158}});
        lines.look();
    }
    lines.summary({"status", nullptr});
    std::vector<json> all = parseLines(out_.str());
    ASSERT_EQ(all.size(), kEvents + 1u);
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(all[i].at("x"), i) << all[i].dump();
    EXPECT_EQ(all.back().at("kind"), "summary");
    EXPECT_EQ(lines.lines(), kEvents + 1u);
}

TEST_F(JsonLinesTest, AMuteKeepsWhatWasTakenBeforeItAndWritesNothingAfter) {
    replay::JsonLines lines(desk(), out_, false, delivery_);
    post(1.0, {}, {});
    lines.look();
    post(2.0, {}, {});
    lines.mute();
    lines.look();
    post(3.0, {}, {});
    lines.summary({"status", nullptr});
    std::vector<json> all = parseLines(out_.str());
    ASSERT_EQ(all.size(), 1u) << out_.str();
    EXPECT_EQ(all[0].at("x"), 1.0);
}

}  // namespace
