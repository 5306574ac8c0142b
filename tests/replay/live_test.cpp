// pen-replay reading a recording as it is written: a capture tool's output piped in is played
// line by line, each report as soon as its line has arrived.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "replay/replay_test_util.h"

namespace replaytest {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path programPath() {
    return std::filesystem::path(PEN_BINARY_DIR) / "tools/pen-replay";
}

// pen-replay with its standard input and output on pipes the test holds.
class Piped {
  public:
    explicit Piped(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            std::string program = programPath().string();
            argv.push_back(program.data());
            std::vector<std::string> copies = args;
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Piped() {
        closeInput();
        if (fromChild_ >= 0) close(fromChild_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void write(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(toChild_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void closeInput() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
    }
    // The next whole line of output, or none when nothing came within `timeout`.
    std::optional<std::string> line(std::chrono::milliseconds timeout) {
        const Clock::time_point until = Clock::now() + timeout;
        while (true) {
            std::size_t feed = held_.find('\n');
            if (feed != std::string::npos) {
                std::string text = held_.substr(0, feed);
                held_.erase(0, feed + 1);
                return text;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd wanted{fromChild_, POLLIN, 0};
            if (left.count() <= 0 || poll(&wanted, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[4096];
            ssize_t n = read(fromChild_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            held_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string held_;
};

// Under valgrind (scripts/memcheck) this test's own reading runs many times slower than the
// replay it measures, so the time it takes says nothing about the replay.
bool underValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::string_view(preload).find("vgpreload") != std::string::npos;
}

std::string hex2(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

// A hovering pen report of product 62998 at device x `x`, its stamp `seconds` in.
std::string hoverLine(int seconds, unsigned x) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%06d.000000", seconds);
    return std::string("E: ") + stamp + " 10 04 02 " + hex2(x) + " " + hex2(x >> 8) +
           " e0 33 00 00 0c fa\n";
}

// Each report is written on its own, and the time from its write to the output line of the
// event it made is measured. That bounds from above when it was played, since the event line is
// written right after the report is played. The recorded stamps are a second apart while the
// lines come every 20 ms: played at the stamps' pace, each report would wait up to a second; held
// for a buffer to fill, none would come out before the input ends. The median is asked to be
// under 1 ms, so that a few reports slowed by a busy machine's scheduling do not decide.
TEST(ReplayLive, EachReportIsPlayedAsItsLineArrives) {
    if (!std::filesystem::exists(programPath())) GTEST_SKIP() << "tools not built";
    std::ifstream drawing(sourcePath("examples/drawing.hid"));
    std::string header;
    for (std::string line; std::getline(drawing, line) && !line.starts_with("E:");) {
        header += line + "\n";
    }
    Piped replay({"--realtime", "--no-native", "-"});
    ASSERT_TRUE(replay.started());
    replay.write(header);

    constexpr int kReports = 40;
    std::vector<double> delays;
    std::optional<double> lastX;
    for (int i = 0; i < kReports; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Clock::time_point written = Clock::now();
        replay.write(hoverLine(i, 8000 + 100 * static_cast<unsigned>(i)));
        // The first report also brings the pen into range; the moved event is the one to wait
        // for, at a new place.
        while (true) {
            std::optional<std::string> line = replay.line(std::chrono::seconds(5));
            ASSERT_TRUE(line) << "no event for report " << i;
            json parsed = json::parse(*line);
            if (parsed.at("kind") != "event" || parsed.at("type") != kMoved) continue;
            const double x = parsed.at("x").get<double>();
            if (lastX && x == *lastX) continue;
            lastX = x;
            break;
        }
        delays.push_back(std::chrono::duration<double>(Clock::now() - written).count());
    }
    replay.closeInput();
    std::optional<std::string> last;
    while (std::optional<std::string> line = replay.line(std::chrono::seconds(10))) last = line;
    ASSERT_TRUE(last);
    EXPECT_EQ(json::parse(*last).at("kind"), "summary");
    const int status = replay.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    std::printf("live replay: from a line's write to its event, median %.3f ms, slowest %.3f ms\n",
                median * 1000, delays.back() * 1000);
    if (underValgrind()) GTEST_SKIP() << "timed under valgrind: every report came, not timed";
    EXPECT_LT(median, 0.001);
}

}  // namespace
}  // namespace replaytest
