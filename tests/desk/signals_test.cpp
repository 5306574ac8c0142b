// Every signal that ends a process by default ends pen-desk cleanly: the terminal given back as
// it was (out of raw mode, the alternate screen, mouse tracking and bracketed paste off, the
// cursor shown) and the recording whole. So do a file-size limit and a terminal that goes away.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk_session.h"
#include "tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using desktest::Screen;
using desktest::TmuxDesk;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The recording reads as pen-replay reads it, with reports in it, and ends with a whole line.
void expectWholeRecording(const fs::path& file) {
    std::string kept = readFile(file);
    ASSERT_FALSE(kept.empty()) << file;
    EXPECT_EQ(kept.back(), '\n') << "the last line whole";
    desktest::RunResult check = desktest::runProgram(
        {desktest::penReplayBinary().string(), "--check", file.string()}, true);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("\"reports\":0,"), std::string::npos) << check.output;
}

// The pen hovers over the canvas until the recording has reports.
void hoverUntilRecorded(const TmuxDesk& desk, const fs::path& file) {
    desk.waitFor([&](const Screen&) {
        desk.mouseMove(desktest::Spot{10, 12});
        return readFile(file).find("\nE: ") != std::string::npos;
    });
}

struct SignalCase {
    const char* name;
    int signal;
    const char* key;  // sent as this key from the terminal instead, when there is one
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DeskSignal, EndsTheSessionRestoresTheTerminalAndKeepsTheRecordingWhole) {
    if (!desktest::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    const SignalCase& c = GetParam();
    desktest::ScratchDir temp;
    fs::path home = temp.path() / "home";
    fs::create_directories(home / "Documents");
    fs::path work = temp.path() / "work";
    fs::create_directories(work);
    fs::path recording = work / "session.hid";
    TmuxDesk desk({"--home", home.string(), "--record", recording.string()}, work);
    desktest::waitUntilRunning(desk);
    ASSERT_EQ(desk.paneFormat("#{mouse_any_flag}#{mouse_sgr_flag}#{alternate_on}#{cursor_flag}"),
              "1110");
    hoverUntilRecorded(desk, recording);
    if (c.key != nullptr) {
        desk.keys({c.key});
    } else {
        ASSERT_GT(desk.pid(), 0);
        // From another process: under valgrind the test itself may not send the last real-time
        // signals, which valgrind keeps for its own use.
        desktest::RunResult sent = desktest::runProgram(
            {"sh", "-c", "kill -" + std::to_string(c.signal) + " " + std::to_string(desk.pid())},
            true);
        ASSERT_EQ(sent.status, 0) << sent.output;
    }
    std::optional<int> status = desk.waitForExit();
    ASSERT_TRUE(status) << desk.capture().text();
    EXPECT_EQ(*status, 128 + c.signal);
    EXPECT_EQ(desk.modesAfter(), desk.modesBefore()) << "out of raw mode";
    EXPECT_EQ(desk.paneFormat("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}"
                              "#{mouse_sgr_flag}#{alternate_on}#{cursor_flag}"),
              "000001");
    expectWholeRecording(recording);
    // Bracketed paste off: text pasted into the shell's terminal comes without the markers that
    // the terminal echoes as ^[[200~.
    desk.paste("pasted-after", true);
    Screen screen = desk.waitForText("pasted-after");
    EXPECT_TRUE(screen.contains("pasted-after")) << screen.text();
    EXPECT_FALSE(screen.contains("200~")) << screen.text();
}

// Every signal whose default action ends a process: the ones a person or a program sends, the
// ones the system sends (a CPU or file-size limit, timers, I/O, power), and the ones a fault
// raises, sent here by another process, which is not a fault of the desk's.
INSTANTIATE_TEST_SUITE_P(
    Signals, DeskSignal,
    ::testing::Values(
        SignalCase{"QuitKey", SIGQUIT, "C-\\"}, SignalCase{"Interrupt", SIGINT, nullptr},
        SignalCase{"Terminate", SIGTERM, nullptr}, SignalCase{"HangUp", SIGHUP, nullptr},
        SignalCase{"User1", SIGUSR1, nullptr}, SignalCase{"User2", SIGUSR2, nullptr},
        SignalCase{"Alarm", SIGALRM, nullptr}, SignalCase{"BrokenPipe", SIGPIPE, nullptr},
        SignalCase{"FileSizeLimit", SIGXFSZ, nullptr}, SignalCase{"CpuLimit", SIGXCPU, nullptr},
        SignalCase{"VirtualAlarm", SIGVTALRM, nullptr}, SignalCase{"Profiling", SIGPROF, nullptr},
        SignalCase{"InputOutput", SIGIO, nullptr}, SignalCase{"Power", SIGPWR, nullptr},
        SignalCase{"BadSystemCall", SIGSYS, nullptr}, SignalCase{"Trap", SIGTRAP, nullptr},
        SignalCase{"StackFault", SIGSTKFLT, nullptr},
        SignalCase{"SegmentationFault", SIGSEGV, nullptr}, SignalCase{"Abort", SIGABRT, nullptr},
        SignalCase{"FirstRealTime", SIGRTMIN, nullptr},
        SignalCase{"LastRealTime", SIGRTMAX, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

class DeskEnding : public desktest::DeskFolders {};

// `ulimit -f` with the signal it raises left as it is: the recording stops as on a full disk,
// with its last whole line, and so does a state file grown past the limit (kept members of its
// own make it so), its temporary file removed; the desk goes on, then says so and fails.
TEST_F(DeskEnding, FileSizeLimitStopsTheWritesAndTheSessionGoesOnToFail) {
    fs::path state = home() / "Library/pen-desk/system.json";
    fs::create_directories(state.parent_path());
    const std::string large =
        "{\"defaults\": {}, \"loginItem\": 0, \"notes\": \"" + std::string(16 << 10, 'n') + "\"}\n";
    std::ofstream(state, std::ios::binary) << large;
    fs::path recording = work() / "session.hid";
    TmuxDesk desk({"--home", home().string(), "--record", recording.string()}, work(),
                  desktest::Launch{"", {}, "ulimit -f 4", {}});
    desktest::waitUntilRunning(desk);
    Screen screen = desk.waitFor(
        [&](const Screen& s) {
            desk.mouseMove(desktest::Spot{10, 12});
            return s.contains("recording stopped (File too large)");
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(screen.contains("recording stopped (File too large): session.hid holds"))
        << screen.text();
    desktest::chooseTenPercent(desk);  // the menu still answers
    screen = desk.waitForText("system.json not written (File too large)");
    EXPECT_TRUE(screen.contains("system.json not written (File too large)")) << screen.text();
    EXPECT_EQ(desktest::quitFromMenu(desk), 1);
    EXPECT_EQ(desk.modesAfter(), desk.modesBefore()) << "out of raw mode";
    screen = desk.waitForText("pen-desk exited");
    EXPECT_TRUE(
        screen.contains("pen-desk: cannot write " + recording.string() + ": File too large"))
        << screen.text();
    EXPECT_TRUE(screen.contains("system.json: File too large")) << screen.text();
    expectWholeRecording(recording);
    EXPECT_EQ(readFile(state), large) << "the old state as it was";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(state.parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"lock", "system.json"})) << "no temporary file";
}

// Ends, by SIGKILL, the processes this one started (a desk that failed to end by itself).
void killChildren(int pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (int child; children >> child;) ::kill(child, SIGKILL);
}

// A terminal that goes away without a hang-up signal (the desk runs in a session of its own, so
// the kernel sends it none): its input ends, and that ends the session as SIGHUP would, with
// the recording and the settings kept, instead of reading the end over and over.
TEST_F(DeskEnding, TerminalThatGoesAwayEndsTheSessionAsAHangUpDoes) {
    fs::path recording = work() / "session.hid";
    fs::path status = work() / "detached-status";
    fs::path errors = work() / "detached-errors";
    // A shell of the desk's own session writes down how it ended: the terminal's shell goes with
    // the terminal.
    std::vector<std::string> through = {"setsid", "sh", "-c",
                                        "\"$0\" \"$@\" 2>" + errors.string() + "; echo $? >" +
                                            status.string() + ".tmp; mv " + status.string() +
                                            ".tmp " + status.string()};
    TmuxDesk desk({"--home", home().string(), "--record", recording.string()}, work(),
                  desktest::Launch{"", {}, "", through});
    desktest::waitUntilRunning(desk);
    hoverUntilRecorded(desk, recording);
    desktest::switchLoginItem(desk);
    const int shell = desk.pid();
    desk.closeTerminal();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(status) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!fs::exists(status)) killChildren(shell);
    ASSERT_TRUE(fs::exists(status)) << "the desk is still running with its terminal gone";
    EXPECT_EQ(readFile(status), std::to_string(128 + SIGHUP) + "\n");
    std::string said = readFile(errors);
    EXPECT_NE(said.find("pen-desk: recorded "), std::string::npos) << said;
    expectWholeRecording(recording);
    EXPECT_NE(readFile(home() / "Library/pen-desk/system.json").find("\"loginItem\": 1"),
              std::string::npos);
}

}  // namespace
