// pen-replay's command line: what it accepts, what it refuses with exit status 2, and the
// program itself run the way the README runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "recording/reader.h"
#include "recording/writer.h"
#include "replay/replay_test_util.h"
#include "replay/view.h"
#include "support/desktop_fixture.h"

namespace replaytest {
namespace {

constexpr const char* kDrawing = "examples/drawing.hid";

std::vector<json> parseLines(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::vector<json> parsed;
    while (std::getline(lines, line)) parsed.push_back(json::parse(line));
    return parsed;
}

TEST(ReplayCommandLine, HelpNamesEveryOptionAndExitsZero) {
    CliRun run = runCli({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option :
         {"RECORDING",      "--no-native",        "--deny",           "--floor",
          "--home",         "--save-diagnostics", "--display",        "--realtime",
          "--check",        "--explain",          "--json",           "--max-gap",
          "--native-delay", "--native-drop",      "--native-buttons", "--main-latency",
          "--order",        "--unplug-at",        "--plug-at",        "--help"}) {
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

// The fault options as typed reach the replay: every left press lost natively comes from mouse
// assist, and the account says each click still arrived once.
TEST(ReplayCommandLine, FaultsAskedForOnTheCommandLine) {
    CliRun run = runCli({"--native-drop", "left-down", "--native-drop", "right-up:1",
                         "--native-delay", "0.01", sourcePath("examples/mouse-buttons.hid")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<json> lines = parseLines(run.out);
    ASSERT_FALSE(lines.empty());
    int helperLeftDowns = 0;
    int helperRightUps = 0;
    int nativeLeftDowns = 0;
    for (const json& l : lines) {
        if (l.at("kind") != "event") continue;
        if (l.at("type") == kLeftDown) (l.at("helper") ? helperLeftDowns : nativeLeftDowns)++;
        if (l.at("type") == kRightUp && l.at("helper")) ++helperRightUps;
    }
    EXPECT_EQ(helperLeftDowns, 4);
    EXPECT_EQ(nativeLeftDowns, 0);
    EXPECT_EQ(helperRightUps, 1);
    const json& mouse = lines.back().at("delivery").at("mouse");
    EXPECT_EQ(mouse.at("left").at("delivered"), json::parse("[0,8,0]"));
    EXPECT_EQ(mouse.at("right").at("delivered"), json::parse("[0,2,0]"));
}

// How the system reads the two mouse reports, as typed: read from the relative report alone,
// the press held across both reports is the helper's from its absolute half on, and once.
TEST(ReplayCommandLine, TheSystemsWayWithTheMouseReportsAsTyped) {
    const std::string recording = sourcePath("tests/data/sweep/press-across-reports.hid");
    for (const char* way : {"combined", "relative-only"}) {
        SCOPED_TRACE(way);
        CliRun run = runCli({"--native-buttons", way, recording});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<json> lines = parseLines(run.out);
        ASSERT_FALSE(lines.empty());
        int helperRightDowns = 0;
        for (const json& l : lines) {
            if (l.at("kind") == "event" && l.at("type") == kRightDown && l.at("helper"))
                ++helperRightDowns;
        }
        EXPECT_EQ(helperRightDowns, std::string(way) == "combined" ? 0 : 1);
        EXPECT_EQ(lines.back().at("delivery").at("once"), true);
    }
    // The views name it as typed, and the default not at all.
    replay::Options options;
    EXPECT_EQ(replay::optionsInWords(options), "");
    options.nativeButtons = sim::ButtonSources::RelativeOnly;
    EXPECT_EQ(replay::optionsInWords(options), "--native-buttons relative-only");
}

struct BadArguments {
    std::vector<std::string> args;
    const char* says;
};

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << "pen-replay " << joined(c.args);
}

class ReplayBadArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(ReplayBadArguments, ExitTwoWithAMessage) {
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        if (a == "DRAWING") a = sourcePath(kDrawing);
    }
    CliRun run = runCli(args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
}

const BadArguments kBadArguments[] = {
    {{}, "pen-replay: no RECORDING given"},
    {{"--bogus", "DRAWING"}, "--bogus"},
    {{"DRAWING", "DRAWING"}, "one RECORDING only"},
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
    {{"--native-drop", "left-sideways", "DRAWING"}, "--native-drop"},
    {{"--native-drop", "left-down:0", "DRAWING"}, "--native-drop"},
    {{"--native-drop", "left-down:x", "DRAWING"}, "--native-drop"},
    {{"--native-drop", "all:2", "DRAWING"}, "--native-drop"},
    {{"--native-buttons", "both", "DRAWING"},
     "--native-buttons: expected combined, separate, relative-only, got \"both\""},
    {{"--native-delay", "soon", "DRAWING"}, "--native-delay"},
    {{"--native-delay", "61", "DRAWING"}, "--native-delay"},
    {{"--native-delay", "nan", "DRAWING"}, "--native-delay"},
    {{"--main-latency", "-0.01", "DRAWING"}, "--main-latency"},
    {{"--order", "0", "DRAWING"}, "--order"},
    {{"--order", "1000000001", "DRAWING"}, "--order"},
    {{"--order", "first", "DRAWING"}, "--order"},
    {{"--unplug-at", "-1", "DRAWING"}, "--unplug-at"},
    {{"--unplug-at", "1:256", "DRAWING"}, "--unplug-at"},
    {{"--plug-at", "1:", "DRAWING"}, "--plug-at"},
    {{"--max-gap", "-2", "DRAWING"}, "--max-gap"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, ReplayBadArguments, ::testing::ValuesIn(kBadArguments),
                         [](const auto& info) {
                             std::string args = joined(info.param.args);
                             return caseName(args.empty() ? "no arguments" : args, info.index);
                         });

struct BadRecording {
    const char* text;
    const char* line;  // how the message names the line, after the file's name
    // The fault comes after the first report: the replay has played up to it.
    bool played = false;
};

void PrintTo(const BadRecording& c, std::ostream* os) {
    *os << c.line;
}

class ReplayBadRecording : public ::testing::TestWithParam<BadRecording> {};

// A recording is read as it is played. A fault before the first report is found before anything
// is launched: no output. One found later ends the replay there: the lines so far stand, but no
// summary, so a reader cannot take the output for a whole replay.
TEST_P(ReplayBadRecording, ExitTwoNamingTheLine) {
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "bad.hid";
    std::ofstream(path) << GetParam().text;
    CliRun run = runCli({path.string()});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find("pen-replay: " + path.string() + GetParam().line), std::string::npos)
        << run.err;
    std::vector<json> lines = parseLines(run.out);
    EXPECT_EQ(lines.empty(), !GetParam().played) << run.out;
    for (const json& l : lines) EXPECT_NE(l.at("kind"), "summary") << l.dump();
}

// --check reads the whole recording first: whatever the fault, nothing on standard output.
TEST_P(ReplayBadRecording, CheckRefusesItTooWithoutOutput) {
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "bad.hid";
    std::ofstream(path) << GetParam().text;
    CliRun run = runCli({"--check", path.string()});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(path.string() + GetParam().line), std::string::npos) << run.err;
}

// An unplugging asked for after a refused line is not played: nothing follows the last report
// played, and there is no summary.
TEST(ReplayStream, NothingIsPlayedAfterARefusedLine) {
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "cut.hid";
    std::ifstream drawing(sourcePath(kDrawing));
    std::string text((std::istreambuf_iterator<char>(drawing)), std::istreambuf_iterator<char>());
    std::ofstream(path) << text << "E: not a report\n";
    CliRun run = runCli({"--unplug-at", "5", path.string()});
    EXPECT_EQ(run.status, kExitUsage);
    std::vector<json> lines = parseLines(run.out);
    ASSERT_FALSE(lines.empty());
    for (const json& l : lines) {
        EXPECT_NE(l.at("kind"), "summary");
        EXPECT_LE(l.at("t").get<double>(), 1000.44 + 1e-9) << l.dump();
        if (l.at("kind") == "log") {
            EXPECT_NE(l.at("text"), "[..] Quillon disconnected");
        }
    }
}

const BadRecording kBadRecordings[] = {
    {"# a report before any descriptor\nE: 000000.000000 2 04 02\n", ":2: "},
    {"R: 3 05 0d\nI: 3 2e8a f616\n", ":1: "},  // two bytes, says three
    {"R: 2 05 0d\nI: 3 2e8a f616\nE: 000000.000000 3 04 02\n", ":3: "},
    {"R: 2 05 0d\nI: 3 2e8a\n", ":2: "},                // product missing
    {"R: 2 05 0d\nE: 000000.000000 2 04 0\n", ":2: "},  // odd hex
    {"R: 2 05 0d\nE: 000001.000000 1 04\nE: 000000.500000 1 04\n", ":3: ", true},  // backwards
    {"R: 99999999999 05 0d\n", ":1: "},                                            // huge length
    {"", ": not a recording"},
    {"\x89PNG\r\n\x1a\nIHDR\x01\x02\x03\xff\n", ": not a recording"},  // a binary file
    // A second device named after the reports began, but never described.
    {"R: 2 05 0d\nE: 000000.000000 1 04\nD: 1\nN: Other\n", ":3: ", true},
};
INSTANTIATE_TEST_SUITE_P(Recordings, ReplayBadRecording, ::testing::ValuesIn(kBadRecordings),
                         [](const auto& info) { return caseName(info.param.line, info.index); });

// Read as it is played, a device described after the reports began joins the bus when the
// replay reaches its description: the helper takes it then, not at the start.
TEST(ReplayStream, ADeviceDescribedLateJoinsWhenReached) {
    rec::Recording pen = loadRecording(kDrawing);
    std::string header = rec::writeRecording(rec::Recording{pen.devices, {}, {}});
    rec::Device other = pen.devices.front();
    other.vendor = 0x1234;  // one the helper does not look for
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "late.hid";
    {
        std::ofstream file(path);
        file << "D: 0\n" << rec::writeRecording(rec::Recording{{other}, {}, {}});
        file << "E: 000000.000000 10 04 02 40 1f e0 33 00 00 0c fa\n";
        file << "E: 000000.500000 10 04 02 40 1f e0 33 00 00 0c fa\n";
        file << "D: 1\n" << header;
        file << "E: 000000.700000 10 04 02 40 1f e0 33 00 00 0c fa\n";
    }
    CliRun run = runCli({path.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<json> lines = parseLines(run.out);
    std::optional<double> taken;
    for (const json& l : lines) {
        if (l.at("kind") == "log" && l.at("text") == "[ok] Quillon USB · 8192 levels") {
            taken = l.at("t").get<double>();
        }
    }
    ASSERT_TRUE(taken) << run.out;
    EXPECT_NEAR(*taken, 1000.5, 1e-9);  // after the report before its description
    EXPECT_EQ(lines.back().at("counters").get<std::string>().rfind("HID 1 ", 0), 0u)
        << lines.back().dump();
}

TEST(ReplayCheck, SaysDevicesReportsAndSecondsOfTheExamples) {
    struct Expected {
        const char* example;
        std::size_t devices;
    };
    for (const Expected& e :
         {Expected{"examples/drawing.hid", 1}, Expected{"examples/barrel.hid", 1},
          Expected{"examples/mouse-buttons.hid", 1}, Expected{"examples/product-61456.hid", 1}}) {
        rec::Recording recording = loadRecording(e.example);
        ASSERT_FALSE(recording.reports.empty()) << e.example;
        CliRun run = runCli({"--check", sourcePath(e.example)});
        ASSERT_EQ(run.status, kExitOk) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
        std::vector<json> lines = parseLines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0].at("kind"), "check");
        EXPECT_EQ(lines[0].at("devices"), e.devices);
        EXPECT_EQ(lines[0].at("reports"), recording.reports.size());
        EXPECT_DOUBLE_EQ(lines[0].at("seconds").get<double>(),
                         recording.reports.back().time - recording.reports.front().time);
    }
}

TEST(ReplayCheck, ARecordingWithoutReportsLastsNoTime) {
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "quiet.hid";
    std::ofstream(path) << "D: 0\nR: 1 05\nD: 1\nR: 1 06\n";
    CliRun run = runCli({"--check", path.string()});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.out, "{\"kind\":\"check\",\"devices\":2,\"reports\":0,\"seconds\":0.0}\n");
}

// The size is known before reading: a file whose first line is already bad is refused for its
// size, which it could only be if nothing of it was read.
TEST(ReplayCheck, AnOversizedFileIsRefusedBeforeItIsRead) {
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "huge.hid";
    std::ofstream(path) << "E: not a report\n";
    std::filesystem::resize_file(path, rec::kMaxFileBytes + 1);  // sparse: costs no disk
    for (const char* mode : {"--check", "--no-native"}) {
        CliRun run = runCli({mode, path.string()});
        EXPECT_EQ(run.status, kExitUsage) << mode;
        EXPECT_TRUE(run.out.empty()) << mode;
        EXPECT_NE(run.err.find("is larger than 1024 MiB"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("line 1"), std::string::npos) << run.err;
    }
    auto whole = rec::readRecordingFile(path.string());
    ASSERT_TRUE(std::holds_alternative<rec::ReadError>(whole));
    EXPECT_NE(std::get<rec::ReadError>(whole).message.find("is larger than"), std::string::npos);
}

// What the user typed is echoed, but a control byte in it cannot reach the terminal as such.
TEST(ReplayCommandLine, ControlBytesInMessagesAreEscaped) {
    CliRun run = runCli({"/nonexistent/\x1b[2Jrecording.hid"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/nonexistent/\\x1b[2Jrecording.hid"), std::string::npos) << run.err;
    run = runCli({"--display", "1\x07x2", sourcePath(kDrawing)});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find("1\\x07x2"), std::string::npos) << run.err;
}

std::string pipeOutput(const std::string& command, int& status) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return {};
    }
    std::string out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    status = pclose(pipe);
    return out;
}

std::filesystem::path programPath() {
    return std::filesystem::path(PEN_BINARY_DIR) / "tools/pen-replay";
}

// The program as the README runs it: a fresh process, the drawing example, JSON Lines out.
TEST(ReplayProgram, ReplaysTheDrawingExample) {
    std::filesystem::path program = programPath();
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "tools not built: " << program;
    int status = 0;
    std::string out = pipeOutput(program.string() + " " + sourcePath(kDrawing) + " 2>&1", status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    std::vector<json> parsed = parseLines(out);
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed.front().at("kind"), "log");
    EXPECT_EQ(parsed.back().at("kind"), "summary");
    EXPECT_EQ(parsed.back().at("status"), "USB · 8192 levels");
}

// "-" reads standard input, here a pipe the program cannot measure beforehand: the same output
// as from the file.
TEST(ReplayProgram, ReadsStandardInput) {
    std::filesystem::path program = programPath();
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "tools not built: " << program;
    int fromFile = 0;
    std::string expected = pipeOutput(program.string() + " " + sourcePath(kDrawing), fromFile);
    int fromPipe = 0;
    std::string got =
        pipeOutput("cat " + sourcePath(kDrawing) + " | " + program.string() + " -", fromPipe);
    ASSERT_TRUE(WIFEXITED(fromPipe));
    EXPECT_EQ(WEXITSTATUS(fromPipe), 0);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(got.empty());
    int refused = 0;
    std::string none =
        pipeOutput("printf 'R: 1 05\\nE: x\\n' | " + program.string() + " --check - 2>&1", refused);
    ASSERT_TRUE(WIFEXITED(refused));
    EXPECT_EQ(WEXITSTATUS(refused), kExitUsage);
    EXPECT_NE(none.find("pen-replay: standard input:2: "), std::string::npos) << none;
}

}  // namespace
}  // namespace replaytest
