// pen-replay's command line: what it accepts, what it refuses with exit status 2, and the
// program itself run the way the README runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replay/replay_test_util.h"
#include "support/desktop_fixture.h"

namespace replaytest {
namespace {

constexpr const char* kDrawing = "examples/drawing.hid";

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun runCli(std::vector<std::string> args) {
    args.insert(args.begin(), "pen-replay");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    std::ostringstream err;
    int status = replay::replayMain(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

TEST(ReplayCommandLine, HelpNamesEveryOptionAndExitsZero) {
    CliRun run = runCli({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"RECORDING", "--no-native", "--deny", "--floor", "--home",
                               "--save-diagnostics", "--display", "--realtime", "--help"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

TEST(ReplayCommandLine, ReplaysAnExampleWithOptions) {
    testsupport::TempDir home;
    CliRun run = runCli({"--no-native", "--deny", "post-events", "--floor", "0.02", "--display",
                         "1920x1080", "--home", home.path().string(), sourcePath(kDrawing)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<json> parsed;
    while (std::getline(lines, line)) parsed.push_back(json::parse(line));
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed.back().at("kind"), "summary");
    for (const json& l : parsed) {
        EXPECT_NE(l.at("kind"), "event") << "no native input and no permission: " << l.dump();
    }
}

struct BadArguments {
    std::vector<std::string> args;
    const char* says;
};

class ReplayBadArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(ReplayBadArguments, ExitTwoWithAMessage) {
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        if (a == "DRAWING") a = sourcePath(kDrawing);
    }
    CliRun run = runCli(args);
    EXPECT_EQ(run.status, replay::kExitUsage);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
}

const BadArguments kBadArguments[] = {
    {{}, "RECORDING is required"},
    {{"--bogus", "DRAWING"}, "--bogus"},
    {{"DRAWING", "DRAWING"}, "not expected"},
    {{"--deny", "camera", "DRAWING"}, "camera"},
    {{"--deny"}, "--deny"},
    {{"--floor", "light", "DRAWING"}, "light"},
    {{"--home", "/nonexistent/pen-replay-home", "DRAWING"}, "/nonexistent/pen-replay-home"},
    {{"--display", "1440", "DRAWING"}, "--display"},
    {{"--display", "0x900", "DRAWING"}, "--display"},
    {{"--display", "1440x-9", "DRAWING"}, "--display"},
    {{"--display", "1440x900x2", "DRAWING"}, "--display"},
    {{"--display", "100001x900", "DRAWING"}, "--display"},
    {{"/nonexistent/recording.hid"}, "/nonexistent/recording.hid"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, ReplayBadArguments, ::testing::ValuesIn(kBadArguments));

struct BadRecording {
    const char* text;
    const char* line;  // how the message names the line
};

class ReplayBadRecording : public ::testing::TestWithParam<BadRecording> {};

// The recording is refused before anything is launched: no output, a message naming the line.
TEST_P(ReplayBadRecording, ExitTwoNamingTheLine) {
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "bad.hid";
    std::ofstream(path) << GetParam().text;
    CliRun run = runCli({path.string()});
    EXPECT_EQ(run.status, replay::kExitUsage);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(path.string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().line), std::string::npos) << run.err;
}

const BadRecording kBadRecordings[] = {
    {"# a report before any descriptor\nE: 000000.000000 2 04 02\n", "line 2"},
    {"R: 3 05 0d\nI: 3 2e8a f616\n", "line 1"},  // two bytes, says three
    {"R: 2 05 0d\nI: 3 2e8a f616\nE: 000000.000000 3 04 02\n", "line 3"},
    {"R: 2 05 0d\nI: 3 2e8a\n", "line 2"},                                     // product missing
    {"R: 2 05 0d\nE: 000000.000000 2 04 0\n", "line 2"},                       // odd hex
    {"R: 2 05 0d\nE: 000001.000000 1 04\nE: 000000.500000 1 04\n", "line 3"},  // backwards
    {"R: 99999999999 05 0d\n", "line 1"},                                      // huge length
    {"", "no device"},
};
INSTANTIATE_TEST_SUITE_P(Recordings, ReplayBadRecording, ::testing::ValuesIn(kBadRecordings));

// The program as the README runs it: a fresh process, the drawing example, JSON Lines out.
TEST(ReplayProgram, ReplaysTheDrawingExample) {
    std::filesystem::path program = std::filesystem::path(PEN_BINARY_DIR) / "tools/pen-replay";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "tools not built: " << program;
    std::string command = program.string() + " " + sourcePath(kDrawing) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    std::istringstream lines(out);
    std::string line;
    std::vector<json> parsed;
    while (std::getline(lines, line)) parsed.push_back(json::parse(line));
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed.front().at("kind"), "log");
    EXPECT_EQ(parsed.back().at("kind"), "summary");
    EXPECT_EQ(parsed.back().at("status"), "USB · 8192 levels");
}

}  // namespace
}  // namespace replaytest
