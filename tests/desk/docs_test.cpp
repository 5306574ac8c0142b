// The screens the README and docs/pen-desk-screen.txt show are what pen-desk draws now: each is
// played again in a real terminal of its size, from the same recording, and compared cell for
// cell. Only what a run cannot hold still is set aside: the events panel's times (the replay
// starts when the desk's loop says, to within a few milliseconds, and the pressure strip's
// slices with them) and the temporary home's
// folder, which the documents write as the home a user of the name "you" would have.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_fixture.h"
#include "tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using desktest::Screen;
using desktest::TmuxDesk;

struct ScreenDoc {
    const char* name;
    const char* file;
    // The screen is the fenced block after the line holding this, or with none the lines after
    // the file's first blank line.
    const char* after;
    int cols;
    int rows;
    const char* recording;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t feed = text.find('\n', from);
        if (feed == std::string::npos) feed = text.size();
        lines.push_back(text.substr(from, feed - from));
        from = feed + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::vector<std::string> documentedScreen(const ScreenDoc& doc) {
    std::ifstream in(fs::path(PEN_SOURCE_DIR) / doc.file);
    std::vector<std::string> lines = linesOf(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::vector<std::string> screen;
    std::size_t at = 0;
    if (std::string(doc.after).empty()) {
        while (at < lines.size() && !lines[at].empty()) ++at;
        screen.assign(lines.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, lines.size())),
                      lines.end());
        return screen;
    }
    while (at < lines.size() && lines[at].find(doc.after) == std::string::npos) ++at;
    while (at < lines.size() && lines[at].rfind("```", 0) != 0) ++at;
    for (++at; at < lines.size() && lines[at].rfind("```", 0) != 0; ++at) {
        screen.push_back(lines[at]);
    }
    return screen;
}

// What a run cannot hold still, set aside alike in both.
std::string steady(std::string line, const std::string& home) {
    if (!home.empty()) {
        for (std::size_t at; (at = line.find(home)) != std::string::npos;)
            line.erase(at, home.size());
    }
    static const std::regex kTime("│( +)[0-9]+\\.[0-9]{2} (helper|system|other) ");
    // The strip: the stroke's length and its slices come from the events' times as delivered,
    // and the examples' reports fall on the slices' edges.
    static const std::regex kStroke("stroke +[0-9]+\\.[0-9]{2} s [▁▂▃▄▅▆▇█ ]*");
    return std::regex_replace(std::regex_replace(line, kTime, "│$1t $2 "), kStroke, "stroke t ");
}

class DeskDocs : public ::testing::TestWithParam<ScreenDoc> {};

TEST_P(DeskDocs, TheScreenShownIsTheScreenDrawnNow) {
    if (!desktest::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    const ScreenDoc& doc = GetParam();
    const std::vector<std::string> documented = documentedScreen(doc);
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "work");
    // The home a user named "you" has, inside the temporary folder.
    const fs::path state = dir.path() / "home" / "you" / ".local" / "state";
    fs::create_directories(state);
    TmuxDesk desk({"--fresh", "--replay", (fs::path(PEN_SOURCE_DIR) / doc.recording).string()},
                  dir.path() / "work", "XDG_STATE_HOME=" + state.string());
    desk.resize(doc.cols, doc.rows);
    Screen screen = desk.waitFor([&](const Screen& s) {
        return s.lines().size() == static_cast<std::size_t>(doc.rows) &&
               s.contains("replay  finished");
    });
    // A frame more, for the last report's counters.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen = desk.capture();
    ASSERT_EQ(screen.lines().size(), static_cast<std::size_t>(doc.rows)) << screen.text();
    std::string drawn;
    for (int row = 0; row < doc.rows; ++row) drawn += screen.line(row) + "\n";
    ASSERT_EQ(static_cast<int>(documented.size()), doc.rows)
        << doc.file << ": no screen of " << doc.rows << " rows found; pen-desk draws now:\n"
        << drawn;
    for (int row = 0; row < doc.rows; ++row) {
        const std::string got = steady(screen.line(row), dir.path().string());
        const std::string want = steady(documented[static_cast<std::size_t>(row)], "");
        EXPECT_EQ(got, want) << doc.file << " row " << row;
    }
    if (HasFailure()) ADD_FAILURE() << "the screen pen-desk draws now:\n" << drawn;
}

// docs/pen-desk.md quotes an event line: one of the README's screen, which is checked above.
TEST(DeskDocsEventLine, IsALineOfTheCheckedScreen) {
    std::ifstream in(fs::path(PEN_SOURCE_DIR) / "docs" / "pen-desk.md");
    const std::vector<std::string> lines = linesOf(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != "### An event line") ++at;
    while (at < lines.size() && lines[at].rfind("```", 0) != 0) ++at;
    ASSERT_LT(at + 1, lines.size()) << "docs/pen-desk.md has no event line";
    const std::string quoted = lines[at + 1];
    std::ifstream readme(fs::path(PEN_SOURCE_DIR) / "README.md");
    const std::string text((std::istreambuf_iterator<char>(readme)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("│ │" + quoted), std::string::npos) << quoted;
}

INSTANTIATE_TEST_SUITE_P(Screens, DeskDocs,
                         ::testing::Values(ScreenDoc{"Readme", "README.md", "in a 120×36 terminal",
                                                     120, 36, "examples/barrel.hid"},
                                           ScreenDoc{"Narrow", "docs/pen-desk-screen.txt", "", 80,
                                                     24, "examples/barrel.hid"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
