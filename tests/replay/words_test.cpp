// pen-replay's command line in its own words: every refusal one line, "pen-replay: what is
// wrong", then where to look; meaningless combinations refused; ranges named at both ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replay/replay_test_util.h"
#include "support/desktop_fixture.h"
#include "terminal_text/printable.h"

namespace replaytest {
namespace {

// The drawing example stands in for DRAWING.
CliRun run(std::vector<std::string> args) {
    // Only an argument that is exactly DRAWING is replaced. The loop edits this function's own
    // copy, so the test parameters keep the short placeholder.
    for (std::string& a : args) {
        if (a == "DRAWING") a = sourcePath("examples/drawing.hid");
    }
    return runCli(args);
}

struct Refusal {
    std::vector<std::string> args;
    std::string says;  // the first line of standard error, after "pen-replay: "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Refusal. A failing case is then shown as its command line.
void PrintTo(const Refusal& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << " ";
}

class ReplayRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReplayRefusal, OneLineInTheToolsWords) {
    CliRun r = run(GetParam().args);
    EXPECT_EQ(r.status, kExitUsage);
    // A refused command must leave standard output empty, so that a program reading the replay
    // from it gets nothing at all.
    EXPECT_TRUE(r.out.empty()) << r.out;
    // With no newline in the message, find gives npos and first becomes the whole text; the
    // remainder is then empty and the last expectation fails.
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first, "pen-replay: " + GetParam().says);
    // Compared exactly to the end, so a second complaint or a missing hint fails the case.
    EXPECT_EQ(r.err.substr(first.size()), "\nTry 'pen-replay --help' for more information.\n");
}

// Each row gives the arguments and the one message they must produce. Several values lie just past
// a limit: 1000001 for a count up to 1000000, 61 for a delay up to 60, device 256 where 255 is the
// last, and 0 for an order that starts at 1. In the row with two recordings the expected text
// holds the real path, because run() has replaced the placeholder by then.
const Refusal kRefusals[] = {
    // Combinations that mean nothing.
    {{"--json", "DRAWING"},
     "--json only goes with --explain (the replay's own output is JSON Lines already)"},
    {{"--max-gap", "1", "DRAWING"},
     "--max-gap only goes with --realtime (virtual time does not wait out silences)"},
    {{"--check", "--explain", "DRAWING"},
     "--check and --explain are two ways to read a recording without playing it; choose one"},
    {{"--check", "--text", "DRAWING"}, "--text means nothing with --check, which plays nothing"},
    {{"--explain", "--svg", "x.svg", "DRAWING"},
     "--svg means nothing with --explain, which plays nothing"},
    {{"--check", "--native-drop", "all", "DRAWING"},
     "--native-drop means nothing with --check, which plays nothing"},
    {{"--explain", "--order", "3", "DRAWING"},
     "--order means nothing with --explain, which plays nothing"},
    {{"--svg", "-", "DRAWING"},
     "--svg: give a file to write the picture to (standard output carries the replay)"},
    {{"--no-native", "--native-delay", "0.01", "DRAWING"},
     "--native-delay means nothing with --no-native: the system's own input handling is off"},
    {{"--native-drop", "all", "--no-native", "DRAWING"},
     "--native-drop means nothing with --no-native: the system's own input handling is off"},
    {{"--list-devices", "--explain", "DRAWING"},
     "--check, --explain and --list-devices each read a recording without playing it; choose "
     "one"},
    {{"--list-devices", "--json", "DRAWING"},
     "--json only goes with --explain (the replay's own output is JSON Lines already)"},
    // Structure, before any value is read.
    {{"--bogus", "DRAWING"}, "unknown option \"--bogus\""},
    {{"--deny"}, "--deny needs PERMISSION"},
    {{"--floor", "1", "--floor", "2", "DRAWING"}, "--floor is given twice; it takes one value"},
    {{"--no-native=yes", "DRAWING"}, "--no-native takes no value"},
    {{"DRAWING", "DRAWING"},
     "one RECORDING only, got a second: \"" + sourcePath("examples/drawing.hid") + "\""},
    {{}, "no RECORDING given"},
    // Empty values are not defaults.
    {{"--native-delay", "", "DRAWING"}, "--native-delay: the value is empty"},
    {{"--floor=", "DRAWING"}, "--floor: the value is empty"},
    // Values, in the tools' words, ranges with both ends.
    {{"--floor", "abc", "DRAWING"}, "--floor: expected a number, got \"abc\""},
    {{"--deny", "camera", "DRAWING"},
     "--deny: expected accessibility, post-events, input-monitoring, got \"camera\""},
    {{"--native-drop", "left-down:1000001", "DRAWING"},
     "--native-drop: the count after left-down: is a whole number from 1 to 1000000, got "
     "\"1000001\""},
    {{"--native-delay", "61", "DRAWING"},
     "--native-delay: expected seconds from -60 to 60, got \"61\""},
    {{"--main-latency", "-0.01", "DRAWING"},
     "--main-latency: expected seconds from 0 to 60, got \"-0.01\""},
    {{"--order", "0", "DRAWING"},
     "--order: expected a whole number from 1 to 1000000000, got \"0\""},
    {{"--unplug-at", "1:256", "DRAWING"},
     "--unplug-at: expected SECONDS (from 0 to 1000000000) or SECONDS:DEVICE (a D: index from 0 "
     "to 255), got \"1:256\""},
    {{"--home", "/nonexistent/pen-replay-home", "DRAWING"},
     "--home: \"/nonexistent/pen-replay-home\": there is no such folder"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, ReplayRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) {
                             // Test names are built from the arguments as written in the table,
                             // before DRAWING is replaced, so they do not depend on where the
                             // sources lie. GoogleTest needs each name to be unique and limited to
                             // letters, digits and underscores; caseName gets the index along with
                             // the text.
                             std::string text;
                             for (const std::string& a : info.param.args) text += a + " ";
                             // The row without arguments yields an empty text, so it is given the
                             // word none.
                             return caseName(text.empty() ? "none" : text, info.index);
                         });

// A value that starts with a dash is the option's value, not another option.
TEST(ReplayWords, ANegativeValueIsAValue) {
    CliRun r = run({"--native-delay", "-0.01", "DRAWING"});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    // The joined form is tried with --check so that it ends in a refusal. Getting the message
    // about the combination, and not one about an unknown option or a missing value, shows that
    // -0.01 was taken as the value.
    r = run({"--native-delay=-0.01", "--check", "DRAWING"});
    // Searching backwards from position 0 makes this a prefix test, so the wording after "with
    // --check" is left open.
    EXPECT_EQ(r.err.rfind("pen-replay: --native-delay means nothing with --check", 0), 0u) << r.err;
}

TEST(ReplayWords, HelpSaysEveryValueRangeAndExitStatus) {
    CliRun r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* part :
         {"left-down, left-up, right-down, right-up, middle-down, middle-up", "or all",
          "accessibility, post-events, input-monitoring", "from 1 to 1000000", "from -60 to 60",
          "from 0 to 60", "from 0 to 1000000000", "0 to 255", "from 1 to 100000", "--version",
          "--text", "--svg", "Exit status:", "  0  ", "  1  ", "  2  ",
          "hid-recorder /dev/hidraw0 | pen-replay --realtime"}) {
        // Only the presence of each part is checked, so the help may be laid out anew. The exit
        // statuses are searched with two spaces on either side, as a bare digit would also match
        // inside a range.
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
    r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pen-replay 1.0\n");
}

// What the user typed reaches the terminal only as text: C0 and C1 controls and bytes that are
// not UTF-8 are written \xHH; other UTF-8 stays.
TEST(ReplayWords, ControlsOfEitherSetAreEscaped) {
    struct Case {
        std::string typed;
        std::string shown;
    };
    // Some literals are split before 2J because a hex escape takes in every hex digit that
    // follows: "\x9b2J" would read as the single escape \x9b2. The pair c2 9b is the UTF-8 form of
    // the control U+009B, while 9b alone is not valid UTF-8; both are escaped byte by byte. The
    // last case holds multibyte text that must come through unchanged.
    for (const Case& c : {Case{"\x1b[2J", "\\x1b[2J"},
                          Case{"\xc2\x9b"
                               "2J",
                               "\\xc2\\x9b2J"},
                          Case{"\x9b"
                               "2J",
                               "\\x9b2J"},
                          Case{"\x7f", "\\x7f"}, Case{"退出 · ok", "退出 · ok"}}) {
        EXPECT_EQ(terminal_text::printable(c.typed), c.shown);
        // The same text goes through the command line as a --floor value. None of the cases is a
        // number, so each is refused and quoted back, which shows that the error message uses the
        // escaped form too.
        CliRun r = run({"--floor", c.typed, "DRAWING"});
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_NE(r.err.find("got \"" + c.shown + "\""), std::string::npos) << r.err;
    }
}

// Whole-microsecond stamps give whole-microsecond seconds, without a double's rounding noise.
TEST(ReplayWords, CheckSecondsAreTheStampsDifference) {
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "two.hid";
    // A very small recording: a one-byte descriptor and two one-byte reports. The stamps differ by
    // 3.423924 - 1.100000 = 2.323924 seconds, the figure expected in the output. The stream is a
    // temporary, so the file is closed before the check reads it.
    std::ofstream(path) << "R: 1 05\nE: 000001.100000 1 04\nE: 000003.423924 1 04\n";
    CliRun r = run({"--check", path.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"kind\":\"check\",\"devices\":1,\"reports\":2,\"seconds\":2.323924}\n");
}

// A file that cannot be opened is named once, with what the system said.
TEST(ReplayWords, AMissingFileIsNamedOnce) {
    CliRun r = run({"/nonexistent/missing.hid"});
    EXPECT_EQ(r.status, kExitUsage);
    // The whole of standard error is compared, so the path may appear only once and, unlike the
    // refusals above, no line pointing to --help follows. The ending is the system's own text for
    // a missing file.
    EXPECT_EQ(r.err,
              "pen-replay: /nonexistent/missing.hid: cannot open it: No such file or directory\n");
}

}  // namespace
}  // namespace replaytest
