// Output that fails is failure, and the signals that end pen-replay end it cleanly: the hosts run
// as programs with their standard output on a full device, closed, cut short or a pipe whose
// reader has gone, and pen-replay sent the signals a user or the system sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "examples/examples.h"
#include "recording/writer.h"
#include "replay/replay_test_util.h"
#include "support/desktop_fixture.h"

extern char** environ;

namespace replaytest {
namespace {

using examples::detail::kHover;

std::filesystem::path toolPath(const std::string& name) {
    return std::filesystem::path(PEN_BINARY_DIR) / "tools" / name;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isEmptyFolder(const std::filesystem::path& path) {
    return std::filesystem::is_empty(path);
}

// Enough pen reports that the output is far larger than a pipe holds.
rec::Recording longHover(int reports) {
    examples::detail::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    for (int i = 0; i < reports; ++i) b.pen(kHover, 8000 + i % 500, 9000, 0, 0, 0);
    return b.take();
}

// A shell command with its own temporary folder (where pen-replay makes its home), standard
// error caught, and its exit status.
struct Shell {
    testsupport::TempDir scratch{"pen-output-test-"};
    std::filesystem::path tmp = scratch.path() / "tmp";
    std::filesystem::path err = scratch.path() / "err";

    Shell() { std::filesystem::create_directory(tmp); }

    int run(const std::string& command) {
        std::string line =
            "TMPDIR=" + tmp.string() + " /bin/sh -c '" + command + "' 2>" + err.string();
        return std::system(line.c_str());
    }
    std::string errText() const { return readFile(err); }
};

struct Failing {
    std::string program;
    std::string arguments;
    std::string redirect;
    std::string reason;
};

std::vector<Failing> failingOutputs() {
    const std::string drawing = sourcePath("examples/drawing.hid");
    std::vector<Failing> cases;
    for (const auto& [redirect, reason] :
         {std::pair{std::string(">/dev/full"), std::string("No space left on device")},
          std::pair{std::string(">&-"), std::string("Bad file descriptor")}}) {
        cases.push_back({"pen-replay", drawing, redirect, reason});
        cases.push_back({"pen-replay", "--check " + drawing, redirect, reason});
        cases.push_back({"pen-replay", "--explain " + drawing, redirect, reason});
        cases.push_back({"pen-replay", "--explain --json " + drawing, redirect, reason});
        cases.push_back({"pen-demo", "", redirect, reason});
        cases.push_back({"mouse-assist-table", "", redirect, reason});
    }
    return cases;
}

// Every host, every mode: the write fails, the host says so with the reason and fails, and a
// replay leaves no temporary home behind.
TEST(HostOutput, AnOutputThatCannotBeWrittenIsReportedAndFails) {
    for (const Failing& c : failingOutputs()) {
        const std::filesystem::path program = toolPath(c.program);
        if (!std::filesystem::exists(program)) GTEST_SKIP() << "tools not built: " << program;
        Shell shell;
        int status = shell.run("exec " + program.string() + " " + c.arguments + " " + c.redirect);
        const std::string what = c.program + " " + c.arguments + " " + c.redirect;
        ASSERT_TRUE(WIFEXITED(status)) << what;
        EXPECT_EQ(WEXITSTATUS(status), 1) << what;
        EXPECT_EQ(shell.errText(), c.program + ": cannot write standard output: " + c.reason + "\n")
            << what;
        EXPECT_TRUE(isEmptyFolder(shell.tmp)) << what;
    }
}

// make-examples writes its files, then fails on its report of them.
TEST(HostOutput, MakeExamplesReportsAFailedStandardOutput) {
    const std::filesystem::path program = toolPath("make-examples");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "tools not built: " << program;
    Shell shell;
    const std::filesystem::path root = shell.scratch.path() / "root";
    int status = shell.run("exec " + program.string() + " " + root.string() + " >/dev/full");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(shell.errText(),
              "make-examples: cannot write standard output: No space left on device\n");
    EXPECT_TRUE(std::filesystem::exists(root / "examples/drawing.hid"));
}

// A file that refuses to grow past a few blocks, as a full disk does part-way: the JSON Lines
// stop mid-line, so the host must not end as if they were whole.
TEST(HostOutput, AReplayCutShortByTheDiskFails) {
    const std::filesystem::path program = toolPath("pen-replay");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "tools not built: " << program;
    Shell shell;
    const std::filesystem::path recording = shell.scratch.path() / "long.hid";
    std::ofstream(recording) << rec::writeRecording(longHover(2000));
    const std::filesystem::path out = shell.scratch.path() / "out.jsonl";
    // A file-size limit, with the signal it raises left as the shell has it: pen-replay takes it
    // for what it is, a write past the limit, which fails with EFBIG.
    int status = shell.run("ulimit -f 64; exec " + program.string() + " " + recording.string() +
                           " >" + out.string());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(shell.errText(), "pen-replay: cannot write standard output: File too large\n");
    const std::string written = readFile(out);
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written.find("\"kind\":\"summary\""), std::string::npos);
    EXPECT_TRUE(isEmptyFolder(shell.tmp));
}

// The picture past the limit: said with the reason, and the temporary home still goes.
TEST(HostOutput, APictureCutShortByAFileSizeLimitFails) {
    const std::filesystem::path program = toolPath("pen-replay");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "tools not built: " << program;
    Shell shell;
    const std::filesystem::path recording = shell.scratch.path() / "long.hid";
    std::ofstream(recording) << rec::writeRecording(longHover(2000));
    const std::filesystem::path picture = shell.scratch.path() / "long.svg";
    int status = shell.run("ulimit -f 8; exec " + program.string() + " --svg " + picture.string() +
                           " " + recording.string() + " >/dev/null");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(shell.errText(),
              "pen-replay: cannot write " + picture.string() + ": File too large\n");
    EXPECT_TRUE(isEmptyFolder(shell.tmp));
}

// `pen-replay x | head -1`: the reader has gone; the replay ends quietly by SIGPIPE, as any
// program writing to it would, and still takes its temporary home with it.
TEST(HostOutput, AClosedPipeEndsTheReplayQuietlyBySigpipe) {
    const std::filesystem::path program = toolPath("pen-replay");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "tools not built: " << program;
    Shell shell;
    const std::filesystem::path recording = shell.scratch.path() / "long.hid";
    std::ofstream(recording) << rec::writeRecording(longHover(3000));
    const std::filesystem::path statusFile = shell.scratch.path() / "status";
    int status = shell.run("{ " + program.string() + " " + recording.string() + "; echo $? >" +
                           statusFile.string() + "; } | head -n 1 >/dev/null");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(readFile(statusFile), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(shell.errText(), "");
    EXPECT_TRUE(isEmptyFolder(shell.tmp));
}

// An output stream that takes a few bytes and then refuses everything, as a full disk does.
class FullAfter : public std::streambuf {
  public:
    explicit FullAfter(std::size_t room) : room_(room) {}

  protected:
    int_type overflow(int_type c) override {
        if (room_ == 0) return traits_type::eof();
        --room_;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize size) override {
        const auto taken = std::min(static_cast<std::size_t>(size), room_);
        room_ -= taken;
        return static_cast<std::streamsize>(taken);
    }

  private:
    std::size_t room_;
};

// Once the output refuses, the replay stops playing rather than working on for no one, and
// says it did not complete.
TEST(HostOutput, TheReplayStopsOnceItsOutputRefuses) {
    const rec::Recording recording = longHover(2000);
    std::ostringstream whole;
    replay::Outcome full = replay::replayRecording(recording, {}, whole);
    ASSERT_TRUE(full.ok) << full.error;
    FullAfter refusing(1000);
    std::ostream out(&refusing);
    replay::Outcome cut = replay::replayRecording(recording, {}, out);
    EXPECT_FALSE(cut.ok);
    EXPECT_TRUE(cut.stopped);
    EXPECT_EQ(cut.error, "the output could not be written");
    EXPECT_LT(cut.lines, full.lines / 2);
}

// pen-replay started as a child with its own temporary folder, its output in files.
struct Child {
    testsupport::TempDir scratch{"pen-signal-test-"};
    std::filesystem::path tmp = scratch.path() / "tmp";
    std::filesystem::path out = scratch.path() / "out.jsonl";
    std::filesystem::path err = scratch.path() / "err";
    pid_t pid = -1;
    int input = -1;  // the write end of its standard input, with `pipedInput`

    ~Child() {
        if (input >= 0) close(input);
    }

    bool start(const std::vector<std::string>& arguments, bool pipedInput = false) {
        std::filesystem::create_directory(tmp);
        std::vector<std::string> env{"TMPDIR=" + tmp.string()};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).substr(0, 7) != "TMPDIR=") env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{toolPath("pen-replay").string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::array<int, 2> ends{-1, -1};
        if (pipedInput) {
            if (pipe(ends.data()) != 0) return false;
            posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
            posix_spawn_file_actions_addclose(&actions, ends[0]);
            posix_spawn_file_actions_addclose(&actions, ends[1]);
        }
        int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipedInput) {
            close(ends[0]);
            input = ends[1];
        }
        return failed == 0;
    }

    // Waits (a minute at most) until the child has written a whole line.
    bool wroteALine() const {
        for (int i = 0; i < 6000; ++i) {
            if (readFile(out).find('\n') != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits (a minute at most) until the child catches `signal` (Linux shows what a process
    // catches in /proc).
    bool catches(int signal) const {
        const unsigned long long bit = 1ULL << (signal - 1);
        for (int i = 0; i < 6000; ++i) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("SigCgt:", 0) == 0 &&
                    (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool running() {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    }

    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

// The signals whose default action dumps core leave no core file behind in the tests.
void noCoreFiles() {
    struct rlimit core {};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
}

class ReplaySignal : public ::testing::TestWithParam<int> {};

// In the middle of a long silence played in real time: the signal ends the replay, what it had
// written stays, whole lines and no summary, its temporary home goes, and it ends by the signal.
TEST_P(ReplaySignal, EndsTheReplayCleanlyWithTheSignalsStatus) {
    if (!std::filesystem::exists(toolPath("pen-replay"))) GTEST_SKIP() << "tools not built";
    const int signal = GetParam();
    Child child;
    examples::detail::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    b.pen(kHover, 8000, 9000, 0, 0, 0);
    b.wait(120000);
    b.pen(kHover, 8100, 9000, 0, 0, 0);
    const std::filesystem::path recording = child.scratch.path() / "silent.hid";
    std::ofstream(recording) << rec::writeRecording(b.take());
    noCoreFiles();
    ASSERT_TRUE(child.start({"--realtime", "--max-gap", "600", recording.string()}));
    ASSERT_TRUE(child.wroteALine());
    ASSERT_FALSE(isEmptyFolder(child.tmp));  // its home is there while it runs
    // From another process: under valgrind the test itself may not send the last real-time
    // signals, which valgrind keeps for its own use.
    const std::string sender = "kill -" + std::to_string(signal) + " " + std::to_string(child.pid);
    ASSERT_EQ(std::system(sender.c_str()), 0);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    const std::string written = readFile(child.out);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(written.find("\"kind\":\"summary\""), std::string::npos);
    EXPECT_NE(written.find("\"kind\":\"log\""), std::string::npos);
    EXPECT_EQ(readFile(child.err), "");
    EXPECT_TRUE(isEmptyFolder(child.tmp));
}

// --check of a recording still arriving on standard input: the signal ends it at the next report
// read, with nothing written, by the signal.
TEST(ReplaySignalDuringCheck, EndsAtTheNextLineWritingNothing) {
    if (!std::filesystem::exists(toolPath("pen-replay"))) GTEST_SKIP() << "tools not built";
    Child child;
    ASSERT_TRUE(child.start({"--check", "-"}, true));
    const std::string text = rec::writeRecording(longHover(3));
    const std::size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
    ASSERT_EQ(write(child.input, text.data(), lastLine), static_cast<ssize_t>(lastLine));
    ASSERT_TRUE(child.catches(SIGTERM));
    kill(child.pid, SIGTERM);
    // The check may still be working through the lines already written, and then ends at the
    // next one; or it has taken them all and waits for the last line, which must not end it in
    // the middle of a read. Either way the rest is offered, and a pipe already closed by the
    // ending check refuses it without ending the test by SIGPIPE.
    const std::size_t rest = text.size() - lastLine;
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const ssize_t wrote = write(child.input, text.data() + lastLine, rest);
    EXPECT_TRUE(wrote == static_cast<ssize_t>(rest) || (wrote < 0 && errno == EPIPE)) << wrote;
    close(std::exchange(child.input, -1));
    sigaction(SIGPIPE, &previous, nullptr);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(readFile(child.out), "");
    EXPECT_EQ(readFile(child.err), "");
}

// Every signal whose default action ends a process; those a fault raises are sent by another
// process here, which is no fault of the replay's. SIGPIPE and SIGXFSZ too: sent, they are not
// the replay's own write failing.
INSTANTIATE_TEST_SUITE_P(Signals, ReplaySignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGPIPE, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF,
                                           SIGIO, SIGPWR, SIGSYS, SIGTRAP, SIGSTKFLT, SIGSEGV,
                                           SIGABRT, SIGBUS, SIGRTMIN, SIGRTMAX),
                         [](const ::testing::TestParamInfo<int>& info) {
                             if (info.param >= SIGRTMIN) {
                                 return "RealTime" + std::to_string(info.param - SIGRTMIN);
                             }
                             return std::string(sigabbrev_np(info.param));
                         });

// A FIFO with nothing writing to it yet holds the replay in its open: a signal ends it there.
TEST(ReplaySignalDuringOpen, EndsTheReplayWaitingForAFifosWriter) {
    if (!std::filesystem::exists(toolPath("pen-replay"))) GTEST_SKIP() << "tools not built";
    Child child;
    const std::filesystem::path fifo = child.scratch.path() / "live.hid";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(child.start({fifo.string()}));
    ASSERT_TRUE(child.catches(SIGTERM));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the open
    kill(child.pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(child.pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child.running()) {
        kill(child.pid, SIGKILL);
        child.wait();
        FAIL() << "still waiting for a writer after SIGTERM";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(readFile(child.out), "");
    EXPECT_EQ(readFile(child.err), "");
    EXPECT_TRUE(isEmptyFolder(child.tmp));
}

// --- An output over an input ---

struct OverInput {
    const char* name;
    // The command after the program, RECORDING, LINK, HARD and HOME standing for their paths.
    const char* command;
    const char* said;  // standard error's first line, the same names standing in it
};

void PrintTo(const OverInput& c, std::ostream* os) {
    *os << c.name;
}

class ReplayOutputOverInput : public ::testing::TestWithParam<OverInput> {};

// Every output that is the recording itself, by any name, is refused before anything is
// written: the recording stays as it was and standard output gets nothing.
TEST_P(ReplayOutputOverInput, IsRefusedAndTheRecordingStaysAsItWas) {
    const std::filesystem::path program = toolPath("pen-replay");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "tools not built: " << program;
    Shell shell;
    const std::filesystem::path home = shell.scratch.path() / "home";
    std::filesystem::create_directories(home / "Documents");
    const std::filesystem::path recording = home / helper::kDiagnosticsFile;
    std::filesystem::copy_file(sourcePath("examples/drawing.hid"), recording);
    const std::string original = readFile(recording);
    std::filesystem::create_symlink(recording, shell.scratch.path() / "link.hid");
    std::filesystem::create_hard_link(recording, shell.scratch.path() / "hard.hid");
    auto named = [&](std::string text) {
        for (const auto& [word, path] :
             {std::pair{"RECORDING", recording},
              std::pair{"LINK", shell.scratch.path() / "link.hid"},
              std::pair{"HARD", shell.scratch.path() / "hard.hid"}, std::pair{"HOME", home}}) {
            for (std::size_t at; (at = text.find(word)) != std::string::npos;) {
                text.replace(at, std::string_view(word).size(), path.string());
            }
        }
        return text;
    };
    const std::filesystem::path out = shell.scratch.path() / "out";
    std::string command = named(GetParam().command);
    int status = shell.run("exec " + program.string() + " " + command);
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 2) << command;
    std::string err = shell.errText();
    EXPECT_EQ(err.substr(0, err.find('\n')), named(GetParam().said)) << command;
    EXPECT_EQ(readFile(recording), original) << command;
    EXPECT_TRUE(isEmptyFolder(shell.tmp));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ReplayOutputOverInput,
    ::testing::Values(
        OverInput{"PictureThroughALink", "--svg LINK RECORDING >/dev/null",
                  "pen-replay: --svg LINK is the recording RECORDING itself: the picture would "
                  "replace it (give another file)"},
        OverInput{"PictureIntoAHardLink", "--svg HARD RECORDING >/dev/null",
                  "pen-replay: --svg HARD is the recording RECORDING itself: the picture would "
                  "replace it (give another file)"},
        OverInput{"PictureOfStandardInput", "--svg LINK - <RECORDING >/dev/null",
                  "pen-replay: --svg LINK is the recording standard input itself: the picture "
                  "would replace it (give another file)"},
        OverInput{"StandardOutputAppended", "RECORDING >>LINK",
                  "pen-replay: standard output is the recording RECORDING itself: writing the "
                  "replay would replace what it reads (write it elsewhere)"},
        OverInput{"CheckAppended", "--check LINK 1<>HARD",
                  "pen-replay: standard output is the recording LINK itself: writing the replay "
                  "would replace what it reads (write it elsewhere)"},
        OverInput{"DiagnosticsOverTheRecording", "--home HOME --save-diagnostics LINK >/dev/null",
                  "pen-replay: --save-diagnostics: HOME/Documents/Quillon-024-pen-diagnostics.txt "
                  "is the recording LINK itself, which saving would replace"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace replaytest
