// The small hosts' command lines: --help and --version, and every other argument refused in the
// tools' words, as their programs answer them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "replay/replay_test_util.h"
#include "support/desktop_fixture.h"

namespace replaytest {
namespace {

// Runs the built command-line programs through the shell and checks what they print, how they exit
// and what the build and install make for them. Most tests go through runProgram, which returns
// one program's exit status and captured output; the parameterised suite compares these with a
// table of cases, while other tests search the output for phrases. The man page test takes option
// names from a program's live help and looks for them in its page. Tests that need a built program
// or a device skip when it is absent, but a missing man page or a failed install is a failure.
struct Ran {
    int status = -1;
    std::string out;  // standard output and standard error together
};

Ran runProgram(const std::string& program, const std::string& args) {
    // The arguments reach the shell unquoted, so "a b" arrives as two arguments and a redirection
    // works as one.
    const std::filesystem::path path = std::filesystem::path(PEN_BINARY_DIR) / "tools" / program;
    Ran ran;
    // The order of redirections matters: 2>&1 comes first and ties standard error to the pipe, so
    // a later >/dev/full in args moves standard output alone and the error message is still
    // captured.
    FILE* pipe = popen((path.string() + " 2>&1 " + args).c_str(), "r");
    if (pipe == nullptr) return ran;
    std::array<char, 4096> buffer{};
    // Reading to the end before pclose keeps a program with much output from blocking on a full
    // pipe or dying from a closed one.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        ran.out.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    // An exit status is 0 to 255, so -1 can't be mistaken for one; it also stands for a pipe that
    // could not be opened.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

struct HostCase {
    const char* program;
    const char* args;
    int status;
    const char* output;  // the whole output, or its start when it ends in "..."
};

// GoogleTest finds this by argument-dependent lookup and shows the command line in place of the
// struct's raw bytes.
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
    if (expected.ends_with("...")) {
        // Drops the three dots and compares only that many characters; substr clamps, so output
        // shorter than the expected start fails the comparison instead of throwing.
        expected.resize(expected.size() - 3);
        EXPECT_EQ(ran.out.substr(0, expected.size()), expected);
    } else {
        EXPECT_EQ(ran.out, expected);
    }
}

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
// GoogleTest needs each name in a suite to be unique, so the index is passed along with the
// command line.
INSTANTIATE_TEST_SUITE_P(Hosts, SmallHosts, ::testing::ValuesIn(kHostCases), [](const auto& info) {
    return caseName(std::string(info.param.program) + " " + info.param.args, info.index);
});

// Every host's --help ends with its exit statuses.
TEST(SmallHosts, HelpEndsWithTheExitStatuses) {
    for (const char* program : {"pen-demo", "mouse-assist-table", "make-examples"}) {
        if (!std::filesystem::exists(std::filesystem::path(PEN_BINARY_DIR) / "tools" / program)) {
            // The skip returns from the whole test, not just from this turn of the loop.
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
    // The spaces around each name make it match as a whole column: "  moved " is not found inside
    // a longer hyphenated word.
    for (const char* name : {"  proximity-enter ", "  moved ", "  left-down ", "  left-dragged ",
                             "  left-up ", "  proximity-exit "}) {
        EXPECT_NE(ran.out.find(name), std::string::npos) << name;
    }
    // The short form is not a substring of "proximity-enter", so the right name can't trip this
    // check.
    EXPECT_EQ(ran.out.find("prox-enter"), std::string::npos);
}

// A full output device is a failure, not a success.
TEST(SmallHosts, AFullOutputIsAFailure) {
    // Every write to this device fails as if the disk were full.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* program : {"pen-demo", "mouse-assist-table"}) {
        Ran ran = runProgram(program, ">/dev/full");
        EXPECT_EQ(ran.status, 1) << program;
        EXPECT_NE(ran.out.find(std::string(program) + ": cannot write standard output"),
                  std::string::npos)
            << ran.out;
    }
}

std::string fileText(const std::filesystem::path& file) {
    // A file that can't be opened gives an empty string, not an error.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The man page and install tests both walk this list, so a host added here needs a page and an
// install rule. Keep the size in step: too small won't compile, too large leaves null pointers.
constexpr std::array<const char*, 6> kHosts = {"make-examples", "mouse-assist-table", "pen-demo",
                                               "pen-desk",      "pen-replay",         "pen-sweep"};

// Each host's man page is made at build time from its own --help: its name line, and every
// option its help names, there (in roff, where a dash is "\-").
TEST(HostManPages, AreMadeFromEachHostsHelp) {
    for (const char* host : kHosts) {
        SCOPED_TRACE(host);
        const std::filesystem::path page =
            std::filesystem::path(PEN_BINARY_DIR) / "man" / "man1" / (std::string(host) + ".1");
        ASSERT_TRUE(std::filesystem::exists(page))
            << page << " (help2man makes it; scripts/install-deps installs help2man)";
        const std::string text = fileText(page);
        EXPECT_NE(text.find(".SH NAME\n" + std::string(host) + " \\- "), std::string::npos)
            << text.substr(0, 400);
        Ran help = runProgram(host, "--help");
        ASSERT_EQ(help.status, 0);
        std::size_t options = 0;
        for (std::size_t at = help.out.find("--"); at != std::string::npos;
             at = help.out.find("--", at + 2)) {
            std::size_t end = at + 2;
            // An option name runs over letters, digits and dashes, so "--text," ends before the
            // comma. The cast is needed because isalnum is undefined for negative char values.
            while (
                end < help.out.size() &&
                (std::isalnum(static_cast<unsigned char>(help.out[end])) || help.out[end] == '-')) {
                ++end;
            }
            // Fewer than two characters after the dashes is not taken as an option, which passes
            // over a bare "--".
            if (end - at < 4) continue;
            std::string roff;
            // Each dash gains a backslash, so "--version" is looked for as "\-\-version".
            for (char c : help.out.substr(at, end - at))
                roff += c == '-' ? "\\-" : std::string(1, c);
            EXPECT_NE(text.find(roff), std::string::npos) << help.out.substr(at, end - at);
            ++options;
        }
        // Guards against a scan that finds nothing and so checks nothing; repeated mentions count
        // again.
        EXPECT_GE(options, 2u);
    }
}

// `cmake --install` puts the hosts and their man pages in place.
TEST(HostManPages, TheInstallPutsHostsAndPagesInPlace) {
    testsupport::TempDir dir;
    // The quotes keep a path with spaces in one piece, and only standard output is discarded, so
    // cmake's errors still show.
    const std::string command = "cmake --install '" + std::string(PEN_BINARY_DIR) + "' --prefix '" +
                                dir.path().string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* host : kHosts) {
        const std::filesystem::path program = dir.path() / "bin" / host;
        EXPECT_TRUE(std::filesystem::exists(program)) << program;
        // Existence alone would pass for a file installed without its execute permission.
        EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "share" / "man" / "man1" /
                                            (std::string(host) + ".1")))
            << host;
    }
    // The installed program runs from where it was put.
    FILE* pipe =
        popen(("'" + (dir.path() / "bin" / "pen-replay").string() + "' --version").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 64> said{};
    const std::size_t n = std::fread(said.data(), 1, said.size() - 1, pipe);
    // pclose gives the raw wait status, which is 0 only for a normal exit with status 0.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(std::string(said.data(), n), "pen-replay 1.0\n");
}

}  // namespace
}  // namespace replaytest
