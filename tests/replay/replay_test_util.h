// What the replay tests share: a replay run in-process with its JSON Lines read back, and views
// of the events in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hid/connection.h"
#include "recording/recording.h"
#include "replay/replay.h"
#include "support/programs.h"

namespace replaytest {

using nlohmann::json;

// pen-replay's exit statuses, as its --help says them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Event types and fields as the JSON carries them.
inline constexpr int kLeftDown = 1;
inline constexpr int kLeftUp = 2;
inline constexpr int kRightDown = 3;
inline constexpr int kRightUp = 4;
inline constexpr int kMoved = 5;
inline constexpr int kLeftDragged = 6;
inline constexpr int kRightDragged = 7;
inline constexpr int kProximity = 24;
inline constexpr const char* kClickState = "1";
inline constexpr const char* kPressure = "2";
inline constexpr const char* kTabletID = "29";
inline constexpr const char* kEnterProximity = "38";

inline const std::string kPenUnavailable{helper::kPenUnavailableText};
inline const std::string kWaiting{helper::kWaitingText};

// A test name for the case from a text of it: its letters and digits, each word capitalised,
// and the case's place in its table (which keeps names apart where the texts are alike).
inline std::string caseName(const std::string& text, std::size_t index) {
    std::string name;
    bool wordStart = true;
    for (char c : text) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            wordStart = true;
            continue;
        }
        name += wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        wordStart = false;
    }
    return name + "_" + std::to_string(index);
}

// A file of the source tree.
std::string sourcePath(const std::string& relative);
rec::Recording loadRecording(const std::string& relative);

struct Replayed {
    replay::Outcome outcome;
    std::vector<json> lines;  // every line of the output, parsed

    std::vector<json> ofKind(const std::string& kind) const;
    std::vector<json> events() const { return ofKind("event"); }
    std::vector<json> helperEvents() const;
    std::vector<json> nativeEvents() const;
    std::vector<std::string> statusTexts() const;
    std::vector<std::string> logTexts() const;
    const json& summary() const { return lines.back(); }
};

// Replays in-process and parses every line; a line that is not JSON fails the test.
Replayed replayRecording(const rec::Recording& recording, const replay::Options& options = {});
Replayed replayFile(const std::string& relative, const replay::Options& options = {});

// pen-replay run with these arguments: its exit status and what it wrote.
using CliRun = testsupport::ProgramRun;
CliRun runCli(const std::vector<std::string>& args);

// The event types in order, with runs of one type written once: "drags" stay one entry.
std::vector<int> collapsedTypes(const std::vector<json>& events);

}  // namespace replaytest
