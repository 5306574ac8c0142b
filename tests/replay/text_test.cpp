// pen-replay --text: the replay for a person to read, in the tools' one vocabulary of events.
#include "replay/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pen/events.h"
#include "replay/replay_test_util.h"
#include "replay/view.h"
#include "support/desktop_fixture.h"
#include "toolkit/event_names.h"

namespace replaytest {
namespace {

// An event as the JSON Lines write it, made again as applications received it: a field that is
// a JSON integer an integer, one with a fraction a double, the helper's marker for "helper".
sim::ReceivedEvent eventFrom(const json& line) {
    sim::EventData e;
    e.type = line.at("type").get<platform::EventType>();
    e.location = {line.at("x").get<double>(), line.at("y").get<double>()};
    for (const auto& [key, value] : line.at("fields").items()) {
        // JSON object keys are strings, so a field number such as "20" goes through std::stoi
        // before the cast; a key that is not a number would throw and fail the test.
        const auto field = static_cast<platform::EventField>(std::stoi(key));
        // The JSON type decides the setter: 1 is stored as an integer, while 1.0 parses as
        // floating point and is stored as a double although its value is whole, as with the
        // pressure in the left-dragged row below.
        if (value.is_number_integer()) {
            e.setInteger(field, value.get<std::int64_t>());
        } else {
            e.setDouble(field, value.get<double>());
        }
    }
    // The marker is only a flag in the JSON, so it is put back into the event's user data.
    // Together with native it settles the source column: helper for a marked event, system for a
    // native one, other when neither flag is set.
    if (line.at("helper").get<bool>()) e.setInteger(platform::kEventSourceUserData, helper::MAGIC);
    return sim::ReceivedEvent(line.at("t").get<double>(), line.at("native").get<bool>(), e);
}

struct EventCase {
    const char* json;
    const char* line;
};

// Time since the launch (here 1000), positions to 0.1 point, pressure and tilt to three places,
// a rounded -0 written as 0.
TEST(ReplayText, AnEventLineNamesAndRoundsWhatItCarries) {
    // Traced through the rows: 1000.02 less the launch at 1000 gives 0.020, and a pressure of
    // 0.06739 gives 0.067. The two proximity rows share type 24, differ in field 38 (1 enter, 0
    // exit) and print no position. Type 26 adds its button number, and type 99 falls back to its
    // number. In the last row the time outgrows its column and is written whole, not cut.
    const EventCase cases[] = {
        {R"({"kind":"event","t":1000.02,"type":1,"x":395.24521622363966,"y":384.10596026490066,
            "fields":{"1":1,"2":0.06739714320595776,"7":1,"20":0.13333333333333333,
            "21":-0.06666666666666667},"helper":true,"native":false})",
         "   0.020  helper  left-down         395.2   384.1  pressure 0.067  tilt  0.133 -0.067"
         "  click 1"},
        {R"({"kind":"event","t":1001.5,"type":24,"x":0.0,"y":0.0,"fields":{"38":0},
            "helper":false,"native":true})",
         "   1.500  system  proximity-exit"},
        {R"({"kind":"event","t":1000.25,"type":24,"x":0.0,"y":0.0,"fields":{"38":1},
            "helper":true,"native":false})",
         "   0.250  helper  proximity-enter"},
        {R"({"kind":"event","t":1000.1,"type":26,"x":-0.04,"y":12.05,"fields":{"1":2,"3":2},
            "helper":false,"native":true})",
         "   0.100  system  other-up            0.0    12.1  button 2  click 2"},
        {R"({"kind":"event","t":1000.1,"type":6,"x":10,"y":20,"fields":{"2":1.0,"20":-0.0004,
            "21":0.9996},"helper":true,"native":false})",
         "   0.100  helper  left-dragged       10.0    20.0  pressure 1.000  tilt  0.000  1.000"},
        {R"({"kind":"event","t":1000.0,"type":99,"x":1,"y":2,"fields":{},"helper":false,
            "native":false})",
         "   0.000  other   type 99             1.0     2.0"},
        {R"({"kind":"event","t":1012345.5,"type":5,"x":123456.78,"y":-2,"fields":{},
            "helper":true,"native":false})",
         "1011345.500  helper  moved            123456.8    -2.0"},
    };
    for (const EventCase& c : cases) {
        EXPECT_EQ(replay::TextView::eventLine(eventFrom(json::parse(c.json)), 1000.0), c.line);
    }
}

// The desk, pen-demo and --text take their names from the one table.
TEST(ReplayText, OneTableNamesEveryEvent) {
    EXPECT_EQ(toolkit::allEventNames(),
              "left-down, left-up, right-down, right-up, moved, left-dragged, right-dragged, "
              "tablet-pointer, proximity-enter, proximity-exit, other-down, other-up, "
              "other-dragged");
    // Enter and exit are one event type, so the second argument picks the name; the calls below
    // for other types leave it out.
    EXPECT_EQ(toolkit::eventName(platform::kEventTabletProximity, true), "proximity-enter");
    EXPECT_EQ(toolkit::eventName(platform::kEventTabletProximity, false), "proximity-exit");
    EXPECT_EQ(toolkit::eventName(platform::kEventLeftMouseDragged), "left-dragged");
    EXPECT_EQ(toolkit::eventName(platform::EventType{8}), "type 8");
    // The device's mouse buttons, as the account, the picture and --native-drop name them.
    EXPECT_EQ(toolkit::mouseButtonName(platform::kMouseButtonLeft), "left");
    EXPECT_EQ(toolkit::mouseButtonName(platform::kMouseButtonRight), "right");
    EXPECT_EQ(toolkit::mouseButtonName(platform::kMouseButtonCenter), "middle");
    // Unlike an unknown event type, which is named by its number, an unknown button number gives
    // an empty string.
    EXPECT_EQ(toolkit::mouseButtonName(3), "");
    EXPECT_EQ(toolkit::mouseButtonName(-1), "");
}

struct Account {
    replay::DeliveryCounts delivery;
    std::vector<std::string> words;
};

replay::DeliveryCounts onePenStroke() {
    replay::DeliveryCounts d;
    d.devices = 1;
    // Filled by position, so reordering the struct's fields could change what these numbers mean
    // without a compile error. In the inner three, the middle one counts the actions that arrived
    // exactly once.
    d.tip = {1, 1, 0, 0, 0, 1, {0, 1, 0}, 0};
    d.proximity[0] = {helper::deviceID, 1, 1, 0, 0, 0};
    // Two enters against one exit: the account calls this device out of step, while the one above,
    // with one of each, is in step.
    d.proximity[1] = {257, 2, 1, 0, 0, 1};
    d.proximityDevices = 2;
    return d;
}

replay::DeliveryCounts brokenLeftButton() {
    replay::DeliveryCounts d;
    d.devices = 1;
    // The user's 8 presses and releases split into 1 + 6 + 1: six arrived exactly once, and the
    // outer two are the one that never arrived and the one that arrived more than once.
    d.mouse[0] = {5, 4, 1, 0, 1, 8, {1, 6, 1}, 0};
    d.proximityUntracked = 2;
    return d;
}

TEST(ReplayText, TheAccountInSentencesNamesWhoseTabletItIs) {
    const Account cases[] = {
        {onePenStroke(),
         {"Not every action of the user reached applications exactly once.",
          "The pen's tip: 1 press by the user; it reached applications exactly once.",
          "The helper's pen (tablet device 1095975473): 1 proximity enter and 1 exit, in step.",
          "The system's tablet (tablet device 257): 2 proximity enters and 1 exit, out of step "
          "(an enter while in range, an exit while out of it, or in range at the end)."}},
        {brokenLeftButton(),
         {"Not every action of the user reached applications exactly once.",
          "The left mouse button: 8 presses and releases by the user; 6 reached applications "
          "exactly once, 1 not at all, 1 more than once.",
          "  Applications saw 1 press while already held and still held when the recording "
          "ended.",
          "2 proximity events of further tablet devices were not followed."}},
        // With no device the helper takes, the account has nothing of the helper's to judge.
        {replay::DeliveryCounts{},
         {"No recorded device is one the helper takes, so there is nothing of its to account for "
          "(pen-replay --explain says why)."}},
    };
    // The vectors are compared whole, so a sentence that is missing, added or out of order fails
    // just as a wrong word does.
    for (const Account& c : cases) {
        EXPECT_EQ(replay::deliveryInWords(c.delivery), c.words);
    }
}

std::string textOf(std::vector<std::string> args) {
    args.insert(args.begin(), "--text");
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The whole replay: one line per event, in the JSON Lines' order, then the log, the status
// line's changes and the summary in words.
TEST(ReplayText, AWholeReplayReadsAsTheJsonLinesSayIt) {
    // The recording is played twice, here for its events and below through the command line with
    // --text, so the comparison relies on both runs giving the same events at the same times.
    Replayed json = replayFile("examples/mouse-buttons.hid");
    const std::string text = textOf({sourcePath("examples/mouse-buttons.hid")});
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "    time  source  event              x       y  pressure, tilt, click");
    for (const nlohmann::json& e : json.events()) {
        // An assertion, because once the text runs out there is no line left to compare with the
        // remaining events.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, replay::TextView::eventLine(eventFrom(e), 1000.0));
    }
    // Takes everything after the last expected event line. A surplus event line would stand at the
    // front of this string and fail the prefix check that follows.
    std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The leading newline is a blank line, since getline already took the one ending the last
    // event.
    EXPECT_EQ(rest.rfind("\nLog (the helper's standard error):\n   0.000  [ok] native tablet "
                         "filter enabled\n",
                         0),
              0u)
        << rest;
    EXPECT_NE(rest.find("\nStatus line:\n   0.000  Quillon USB · 8192 levels\n"),
              std::string::npos);
    EXPECT_NE(rest.find("\nSummary:\n  Applications received " +
                        std::to_string(json.events().size()) + " events.\n"),
              std::string::npos);
    // Must stop here if there is no account, because the next line dereferences the optional.
    ASSERT_TRUE(json.outcome.delivery);
    const std::vector<std::string> account = replay::deliveryInWords(*json.outcome.delivery);
    // An empty account would let the loop below pass without checking anything.
    ASSERT_FALSE(account.empty());
    for (const std::string& sentence : account) {
        EXPECT_NE(rest.find("\n  " + sentence + "\n"), std::string::npos) << sentence << rest;
    }
}

// A replay cut short by a bad line has no summary, and the text says so.
TEST(ReplayText, AReplayCutShortSaysSo) {
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "cut.hid";
    std::ifstream drawing(sourcePath("examples/drawing.hid"));
    std::string text((std::istreambuf_iterator<char>(drawing)), std::istreambuf_iterator<char>());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the replay opens it.
    std::ofstream(path) << text << "E: not a report\n";
    const CliRun run = runCli({"--text", path.string()});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.out.find("  The replay did not complete: there is no summary.\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace replaytest
