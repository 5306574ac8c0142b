// The replay's JSON Lines as written from what applications received: each event's fields in
// order, with either kind of value, and no field at all, by number and by name; in real time
// each look's lines are flushed as the look ends, otherwise all of them reach the stream by the
// summary; nothing taken after a mute is written, and nothing taken before it is lost.
#include "replay/json_lines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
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

// The timeline over one JSON Lines view.
struct Written {
    Written(sim::Desktop& desk, std::ostream& out, bool realtime, replay::Delivery& delivery)
        : json(out), timeline(desk, std::span<replay::View* const>(views), realtime, delivery) {}
    replay::JsonLines json;
    replay::View* views[1] = {&json};
    replay::Timeline timeline;
};

TEST_F(JsonLinesTest, EventsCarryTheirFieldsInOrderWithEitherKindOfValue) {
    Written lines(desk(), out_, false, delivery_);
    post(1.0, {}, {});
    post(-3.25, {{40, 2.0}, {2, 0.5}}, {{63, -9007199254740993}, {0, 7}, {10, -2}, {1, 2}});
    lines.timeline.look();
    lines.timeline.summary({"status", nullptr});
    std::vector<json> events = eventsIn(out_.str());
    ASSERT_EQ(events.size(), 2u) << out_.str();
    EXPECT_EQ(events[0].at("fields"), json::object());
    EXPECT_EQ(events[0].at("x"), 1.0);
    EXPECT_EQ(events[1].at("x"), -3.25);
    EXPECT_EQ(events[1].at("y"), 2.5);
    EXPECT_EQ(events[1].at("native"), true);
    EXPECT_EQ(events[1].at("helper"), false);
    // Written in field order, doubles as doubles even when whole; then, after the members
    // scripts already read, the event's name and the fields the platform names, by name.
    EXPECT_NE(
        out_.str().find(R"("fields":{"0":7,"1":2,"2":0.5,"10":-2,"40":2.0,"63":-9007199254740993},)"
                        R"("helper":false,"native":true,"name":"moved",)"
                        R"("named":{"eventNumber":7,"clickState":2,"pressure":0.5}})"),
        std::string::npos)
        << out_.str();
    EXPECT_EQ(events[0].at("named"), json::object());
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

// In real time every look's lines are out, flushed, when the look ends; in virtual time they
// wait, unless the replay is about to wait for its input.
TEST_F(JsonLinesTest, InRealTimeEachLookIsFlushedAsItEnds) {
    for (bool realtime : {true, false}) {
        SCOPED_TRACE(realtime);
        FlushRecorder recorder;
        std::ostream stream(&recorder);
        Written lines(desk(), stream, realtime, delivery_);
        post(1.0, {}, {});
        post(2.0, {}, {});
        lines.timeline.look();
        ASSERT_EQ(recorder.atFlush.size(), realtime ? 1u : 0u);
        if (realtime) {
            EXPECT_EQ(eventsIn(recorder.atFlush[0]).size(), 2u) << recorder.atFlush[0];
        }
        post(3.0, {}, {});
        lines.timeline.look();
        lines.timeline.flush();
        ASSERT_EQ(recorder.atFlush.size(), realtime ? 3u : 1u);
        EXPECT_EQ(eventsIn(recorder.atFlush.back()).size(), 3u) << recorder.atFlush.back();
    }
}

// Many looks' lines, more than are written in one piece, all come out in order by the summary.
TEST_F(JsonLinesTest, EveryLineTakenIsWrittenInOrderByTheSummary) {
    Written lines(desk(), out_, false, delivery_);
    constexpr int kEvents = 3000;  // about 200 KiB of lines
    for (int i = 0; i < kEvents; ++i) {
        post(i, {{2, i / 7.0}}, {{42, 22893246414606158}});
        lines.timeline.look();
    }
    lines.timeline.summary({"status", nullptr});
    std::vector<json> all = parseLines(out_.str());
    ASSERT_EQ(all.size(), kEvents + 1u);
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(all[i].at("x"), i) << all[i].dump();
    EXPECT_EQ(all.back().at("kind"), "summary");
    EXPECT_EQ(lines.timeline.records(), kEvents + 1u);
}

TEST_F(JsonLinesTest, AMuteKeepsWhatWasTakenBeforeItAndWritesNothingAfter) {
    Written lines(desk(), out_, false, delivery_);
    post(1.0, {}, {});
    lines.timeline.look();
    post(2.0, {}, {});
    lines.timeline.mute();
    lines.timeline.look();
    post(3.0, {}, {});
    lines.timeline.summary({"status", nullptr});
    std::vector<json> all = parseLines(out_.str());
    ASSERT_EQ(all.size(), 1u) << out_.str();
    EXPECT_EQ(all[0].at("x"), 1.0);
}

}  // namespace
