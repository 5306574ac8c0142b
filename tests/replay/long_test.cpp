// Long recordings: the picture's size and the replay's memory stay bounded whatever the length,
// and the picture still reads as the strokes it holds. pen-replay runs as a program, with the
// text and the picture both asked for, and its peak memory read from the system.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "examples/examples.h"
#include "recording/writer.h"
#include "replay/replay_test_util.h"
#include "sim/quillon_device.h"
#include "support/desktop_fixture.h"

namespace replaytest {
namespace {

// Writes the recording from a child of its own: a program started later is a copy of this
// process until it runs, and would count the recording's memory as its own.
void writeApart(const std::filesystem::path& file, std::size_t reports) {
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream(file) << rec::writeRecording(examples::longRecording(reports));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct Ran {
    int status = -1;
    long peakKilobytes = 0;
    std::uintmax_t pictureBytes = 0;
};

// pen-replay --text --svg PICTURE RECORDING, its output thrown away, its peak memory kept.
Ran replayProgram(const std::filesystem::path& recording, const std::filesystem::path& picture) {
    const std::string program = std::string(PEN_BINARY_DIR) + "/tools/pen-replay";
    Ran ran;
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execl(program.c_str(), program.c_str(), "--text", "--svg", picture.c_str(),
              recording.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.peakKilobytes = usage.ru_maxrss;
    std::error_code ec;
    ran.pictureBytes = std::filesystem::file_size(picture, ec);
    return ran;
}

// Under valgrind (scripts/memcheck) making a recording of a million reports takes too long, and
// the program it runs is not the one under test there anyway.
bool underValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::string_view(preload).find("vgpreload") != std::string::npos;
}

// A million reports, then twice as many: the same memory (the picture's points have filled
// their budget by then), and a picture of a few hundred kilobytes, which a renderer draws in
// well under a second.
TEST(ReplayLong, PictureAndMemoryStayBoundedWhateverTheLength) {
    if (!std::filesystem::exists(std::string(PEN_BINARY_DIR) + "/tools/pen-replay")) {
        GTEST_SKIP() << "tools not built";
    }
    if (underValgrind()) GTEST_SKIP() << "a million reports are too many under valgrind";
    testsupport::TempDir dir;
    std::vector<Ran> runs;
    for (std::size_t reports : {std::size_t{1000000}, std::size_t{2000000}}) {
        const std::filesystem::path recording = dir.path() / (std::to_string(reports) + ".hid");
        writeApart(recording, reports);
        runs.push_back(replayProgram(recording, dir.path() / (std::to_string(reports) + ".svg")));
        ASSERT_EQ(runs.back().status, 0) << reports;
    }
    std::printf("peak memory %ld KB and %ld KB, pictures %ju and %ju bytes\n",
                runs[0].peakKilobytes, runs[1].peakKilobytes, runs[0].pictureBytes,
                runs[1].pictureBytes);
    EXPECT_LT(runs[1].peakKilobytes, runs[0].peakKilobytes + 1024) << "memory grows with length";
    EXPECT_LT(runs[1].pictureBytes, std::uintmax_t{2} << 20);

    const std::filesystem::path png = dir.path() / "long.png";
    const auto started = std::chrono::steady_clock::now();
    const std::string render =
        "rsvg-convert -o '" + png.string() + "' '" + (dir.path() / "2000000.svg").string() + "'";
    ASSERT_EQ(std::system(render.c_str()), 0) << render;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("rsvg-convert drew it in %.2f s\n", seconds);
    EXPECT_LT(seconds, 5.0);  // about one on a quiet machine
    std::ifstream picture(dir.path() / "2000000.svg");
    std::string text((std::istreambuf_iterator<char>(picture)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("earlier strokes are drawn faint"), std::string::npos);
    EXPECT_NE(text.find("stroke 8000: 0.20 s"), std::string::npos) << "the last stroke's strip";
    EXPECT_NE(text.find("other strokes left out"), std::string::npos);
}

}  // namespace
}  // namespace replaytest
