// The small hosts' command lines: --help and --version, and every other argument refused in the
// tools' words, as their programs answer them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "replay/replay_test_util.h"

namespace replaytest {
namespace {

// Runs built programs from the tools directory as child processes and checks their exit status and
// everything they print. The checks go through runProgram, which hands a shell command to popen
// and returns a Ran with the merged output, so the table-driven test and the single tests judge
// programs as a shell user would. The tests share no state, and they skip themselves when a
// program or device they need is absent.
struct Ran {
    int status = -1;
    std::string out;  // standard output and standard error together
};

// The arguments reach the shell unquoted, so "a b" arrives as two words and ">/dev/full" acts as a
// redirection. If popen fails, the returned status stays -1, which no test expects.
Ran runProgram(const std::string& program, const std::string& args) {
    const std::filesystem::path path = std::filesystem::path(PEN_BINARY_DIR) / "tools" / program;
    Ran ran;
    // The order of redirections matters: standard error is tied to the pipe before the arguments
    // may send standard output elsewhere. With "2>&1" after ">/dev/full", the error message would
    // go to the full device too and never be read.
    FILE* pipe = popen((path.string() + " 2>&1 " + args).c_str(), "r");
    if (pipe == nullptr) return ran;
    std::array<char, 4096> buffer{};
    // Reads until end of file before pclose, so a program with much output is neither blocked on a
    // full pipe nor cut off by a closed one.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        ran.out.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    // A shell ended by a signal has no exit code and is reported as -1.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

struct HostCase {
    const char* program;
    const char* args;
    int status;
    const char* output;  // the whole output, or its start when it ends in "..."
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in HostCase's namespace;
// failures then show the command instead of raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.program << " " << c.args;
}

class SmallHosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(SmallHosts, AnswerAsTheToolsDo) {
    const HostCase& c = GetParam();
    if (!std::filesystem::exists(std::filesystem::path(PEN_BINARY_DIR) / "tools" / c.program)) {
        GTEST_SKIP() << "tools not built";
    }
    Ran ran = runProgram(c.program, c.args);
    EXPECT_EQ(ran.status, c.status) << ran.out;
    std::string expected = c.output;
    // A trailing "..." asks for a prefix match: the three dots are dropped and only that many
    // leading characters are compared. Output shorter than the prefix fails normally, because
    // substr clamps the length.
    if (expected.ends_with("...")) {
        expected.resize(expected.size() - 3);
        EXPECT_EQ(ran.out.substr(0, expected.size()), expected);
    } else {
        EXPECT_EQ(ran.out, expected);
    }
}

// The refused command lines here expect status 2 and two lines, the complaint and a pointer to
// --help.
const HostCase kHostCases[] = {
    {"pen-demo", "--version", 0, "pen-demo 1.0\n"},
    {"pen-demo", "--bogus", 2,
     "pen-demo: unknown option \"--bogus\"\nTry 'pen-demo --help' for more information.\n"},
    {"pen-demo", "stroke", 2,
     "pen-demo: takes no arguments, got \"stroke\"\nTry 'pen-demo --help' for more "
     "information.\n"},
    {"pen-demo", "--help", 0, "Plays a built-in pen stroke..."},
    {"mouse-assist-table", "--version", 0, "mouse-assist-table 1.0\n"},
    {"mouse-assist-table", "-x", 2,
     "mouse-assist-table: unknown option \"-x\"\nTry 'mouse-assist-table --help' for more "
     "information.\n"},
    {"make-examples", "--version", 0, "make-examples 1.0\n"},
    {"make-examples", "a b", 2,
     "make-examples: one ROOT only, got a second: \"b\"\nTry 'make-examples --help' for more "
     "information.\n"},
    {"pen-replay", "--version", 0, "pen-replay 1.0\n"},
};
INSTANTIATE_TEST_SUITE_P(Hosts, SmallHosts, ::testing::ValuesIn(kHostCases), [](const auto& info) {
    return caseName(std::string(info.param.program) + " " + info.param.args, info.index);
});

// Every host's --help ends with its exit statuses.
TEST(SmallHosts, HelpEndsWithTheExitStatuses) {
    for (const char* program : {"pen-demo", "mouse-assist-table", "make-examples"}) {
        if (!std::filesystem::exists(std::filesystem::path(PEN_BINARY_DIR) / "tools" / program)) {
            // GTEST_SKIP returns from the whole test, so the first absent program also ends the
            // loop for those after it.
            GTEST_SKIP() << "tools not built";
        }
        Ran ran = runProgram(program, "--help");
        EXPECT_EQ(ran.status, 0);
        EXPECT_NE(ran.out.find("Exit status: 0 "), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("--version"), std::string::npos) << ran.out;
    }
}

// pen-demo names the events as the desk and pen-replay --text do.
TEST(SmallHosts, PenDemoSpeaksTheSharedVocabulary) {
    if (!std::filesystem::exists(std::filesystem::path(PEN_BINARY_DIR) / "tools/pen-demo")) {
        GTEST_SKIP() << "tools not built";
    }
    Ran ran = runProgram("pen-demo", "");
    ASSERT_EQ(ran.status, 0) << ran.out;
    // The surrounding spaces make each name match as a whole word: "mouse-moved" would not satisfy
    // "  moved ".
    for (const char* name : {"  proximity-enter ", "  moved ", "  left-down ", "  left-dragged ",
                             "  left-up ", "  proximity-exit "}) {
        EXPECT_NE(ran.out.find(name), std::string::npos) << name;
    }
    // "proximity-enter" does not contain "prox-enter", so this rejects only the short spelling.
    EXPECT_EQ(ran.out.find("prox-enter"), std::string::npos);
}

// A full output device is a failure, not a success.
TEST(SmallHosts, AFullOutputIsAFailure) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* program : {"pen-demo", "mouse-assist-table"}) {
        Ran ran = runProgram(program, ">/dev/full");
        EXPECT_EQ(ran.status, 1) << program;
        EXPECT_NE(ran.out.find(std::string(program) + ": cannot write standard output"),
                  std::string::npos)
            << ran.out;
    }
}

}  // namespace
}  // namespace replaytest
