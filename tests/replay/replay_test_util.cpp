/*
 * Replays a recording in memory and turns the text it writes into parsed JSON for tests to query.
 * Loading feeds the replay, which fills the lines in output order; the views filter copies out of
 * them on each call, keeping that order. The command-line run is separate: it starts the program
 * and hands back its result unparsed.
 */
#include "replay/replay_test_util.h"

#include <sstream>
#include <variant>

#include "recording/reader.h"

namespace replaytest {

std::string sourcePath(const std::string& relative) {
    return std::string(PEN_SOURCE_DIR) + "/" + relative;
}

rec::Recording loadRecording(const std::string& relative) {
    auto read = rec::readRecordingFile(sourcePath(relative));
    if (const auto* error = std::get_if<rec::ReadError>(&read)) {
        ADD_FAILURE() << relative << ": " << rec::formatError(*error);
        // The failure recorded above does not stop the test, so a caller goes on with an empty
        // recording.
        return {};
    }
    return std::get<rec::Recording>(std::move(read));
}

Replayed replayRecording(const rec::Recording& recording, const replay::Options& options) {
    std::ostringstream out;
    Replayed replayed;
    replayed.outcome = replay::replayRecording(recording, options, out);
    std::istringstream in(out.str());
    std::string line;
    while (std::getline(in, line)) {
        // The false turns exceptions off: bad text, an empty line included, comes back discarded,
        // and the lines after it are still read.
        json parsed = json::parse(line, nullptr, false);
        if (parsed.is_discarded()) {
            ADD_FAILURE() << "not JSON: " << line;
            continue;
        }
        replayed.lines.push_back(std::move(parsed));
    }
    return replayed;
}

Replayed replayFile(const std::string& relative, const replay::Options& options) {
    return replayRecording(loadRecording(relative), options);
}

std::vector<json> Replayed::ofKind(const std::string& kind) const {
    std::vector<json> found;
    for (const json& line : lines) {
        // An object without a kind reads as "" and is passed over; a line that is not an object
        // throws.
        if (line.value("kind", "") == kind) found.push_back(line);
    }
    return found;
}

std::vector<json> Replayed::helperEvents() const {
    std::vector<json> found;
    for (const json& e : events()) {
        // An event lacking this field throws instead of being skipped.
        if (e.at("helper").get<bool>()) found.push_back(e);
    }
    return found;
}

std::vector<json> Replayed::nativeEvents() const {
    std::vector<json> found;
    for (const json& e : events()) {
        if (e.at("native").get<bool>()) found.push_back(e);
    }
    return found;
}

std::vector<std::string> Replayed::statusTexts() const {
    std::vector<std::string> texts;
    for (const json& s : ofKind("status")) texts.push_back(s.at("text").get<std::string>());
    return texts;
}

std::vector<std::string> Replayed::logTexts() const {
    std::vector<std::string> texts;
    for (const json& s : ofKind("log")) texts.push_back(s.at("text").get<std::string>());
    return texts;
}

std::vector<int> collapsedTypes(const std::vector<json>& events) {
    std::vector<int> types;
    for (const json& e : events) {
        int type = e.at("type").get<int>();
        // Only neighbours are compared: 1, 6, 6, 2 gives 1, 6, 2, while 6, 5, 6 stays whole. The
        // empty test comes first because back() needs an element.
        if (types.empty() || types.back() != type) types.push_back(type);
    }
    return types;
}

CliRun runCli(const std::vector<std::string>& args) {
    return testsupport::runProgram("pen-replay", args);
}

}  // namespace replaytest
