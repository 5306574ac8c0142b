// Every signal that ends pen-desk gives the terminal back as it was: out of raw mode, the
// alternate screen, mouse tracking and bracketed paste off, the cursor shown.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk_session.h"
#include "support/desktop_fixture.h"
#include "tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using desktest::Screen;
using desktest::TmuxDesk;

struct SignalCase {
    const char* name;
    int signal;
    const char* key;  // sent as this key from the terminal instead, when there is one
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DeskSignal, EndsTheSessionAndRestoresTheTerminal) {
    if (!desktest::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    const SignalCase& c = GetParam();
    testsupport::TempDir temp;
    fs::path home = temp.path() / "home";
    fs::create_directories(home / "Documents");
    fs::path work = temp.path() / "work";
    fs::create_directories(work);
    TmuxDesk desk({"--home", home.string()}, work);
    desktest::waitUntilRunning(desk);
    ASSERT_EQ(desk.paneFormat("#{mouse_any_flag}#{mouse_sgr_flag}#{alternate_on}#{cursor_flag}"),
              "1110");
    if (c.key != nullptr) {
        desk.keys({c.key});
    } else {
        ASSERT_GT(desk.pid(), 0);
        ASSERT_EQ(::kill(desk.pid(), c.signal), 0);
    }
    std::optional<int> status = desk.waitForExit();
    ASSERT_TRUE(status) << desk.capture().text();
    EXPECT_EQ(*status, 128 + c.signal);
    EXPECT_EQ(desk.modesAfter(), desk.modesBefore()) << "out of raw mode";
    EXPECT_EQ(desk.paneFormat("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}"
                              "#{mouse_sgr_flag}#{alternate_on}#{cursor_flag}"),
              "000001");
    // Bracketed paste off: text pasted into the shell's terminal comes without the markers that
    // the terminal echoes as ^[[200~.
    desk.paste("pasted-after", true);
    Screen screen = desk.waitForText("pasted-after");
    EXPECT_TRUE(screen.contains("pasted-after")) << screen.text();
    EXPECT_FALSE(screen.contains("200~")) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(Signals, DeskSignal,
                         ::testing::Values(SignalCase{"QuitKey", SIGQUIT, "C-\\"},
                                           SignalCase{"Interrupt", SIGINT, nullptr},
                                           SignalCase{"Terminate", SIGTERM, nullptr},
                                           SignalCase{"HangUp", SIGHUP, nullptr},
                                           SignalCase{"User1", SIGUSR1, nullptr},
                                           SignalCase{"User2", SIGUSR2, nullptr},
                                           SignalCase{"Alarm", SIGALRM, nullptr},
                                           SignalCase{"BrokenPipe", SIGPIPE, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
