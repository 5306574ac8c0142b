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

#include "playback/live_pace.h"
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

// The header of the drawing example: one Quillon device, no reports.
std::string drawingHeader() {
    std::ifstream drawing(sourcePath("examples/drawing.hid"));
    std::string header;
    for (std::string line; std::getline(drawing, line) && !line.starts_with("E:");) {
        header += line + "\n";
    }
    return header;
}

// A hovering report `micros` in, moving right with each one, as a capture tool writes it.
std::string hoverLineAt(std::int64_t micros, unsigned x) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%06lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    return std::string("E: ") + stamp + " 10 04 02 " + hex2(x) + " " + hex2(x >> 8) +
           " e0 33 00 00 0c fa\n";
}

struct Delays {
    double median = 0;
    double p99 = 0;
    std::size_t seen = 0;
};

// Feeds `lines` hovering reports at `rate` a second, stamped as they are written, each
// written on its own at its time (held from the first one, so that a late write does not move
// the ones after it); `stallAt` lines in, the writer stops for `stall` seconds and then writes
// what it held at once, as a capture tool whose pipe was stuck does. A reader on another thread
// takes each output line as it comes: the helper's k-th move answers the k-th report. The delay
// of each is from its line's write to its event's line; those of `from` on are kept.
Delays measure(const std::vector<std::string>& args, bool text, double rate, int lines,
               int stallAt = -1, double stall = 0, int from = 0) {
    Piped replay(args);
    EXPECT_TRUE(replay.started());
    replay.write(drawingHeader());
    std::vector<Clock::time_point> written(static_cast<std::size_t>(lines));
    std::vector<Clock::time_point> shown;
    std::thread reader([&] {
        while (std::optional<std::string> line = replay.line(std::chrono::seconds(10))) {
            const bool move = text ? line->find("  helper  moved") != std::string::npos
                                   : line->find(R"("type":5,)") != std::string::npos &&
                                         line->find(R"("helper":true)") != std::string::npos;
            if (move) shown.push_back(Clock::now());
            if (static_cast<int>(shown.size()) == lines) return;
        }
    });
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    const Clock::time_point start = Clock::now();
    std::string held;
    for (int i = 0; i < lines; ++i) {
        const auto micros = static_cast<std::int64_t>(std::llround(i * 1e6 / rate));
        const std::string line = hoverLineAt(micros, 8000 + 3 * static_cast<unsigned>(i));
        const bool stalled = stallAt >= 0 && i >= stallAt && i < stallAt + stall * rate;
        if (stalled) {
            held += line;
            continue;
        }
        std::this_thread::sleep_until(start +
                                      std::chrono::duration_cast<Clock::duration>(interval * i));
        const Clock::time_point now = Clock::now();
        if (!held.empty()) {
            replay.write(held + line);
            for (int k = stallAt; k <= i; ++k) written[static_cast<std::size_t>(k)] = now;
            held.clear();
        } else {
            replay.write(line);
            written[static_cast<std::size_t>(i)] = now;
        }
    }
    reader.join();
    replay.closeInput();
    while (replay.line(std::chrono::seconds(10))) {
    }
    const int status = replay.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Delays d;
    d.seen = shown.size();
    std::vector<double> delays;
    for (std::size_t k = static_cast<std::size_t>(from); k < shown.size(); ++k) {
        delays.push_back(std::chrono::duration<double>(shown[k] - written[k]).count());
    }
    if (delays.empty()) return d;
    std::sort(delays.begin(), delays.end());
    d.median = delays[delays.size() / 2];
    d.p99 = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    return d;
}

struct LiveCase {
    const char* name;
    std::vector<std::string> args;
    bool text;
    double rate;
    int lines;
};

class ReplayLivePace : public ::testing::TestWithParam<LiveCase> {};

// In every mode, in virtual time as in real time, as JSON Lines or as text, a report reaches the
// output within a millisecond of its line, at the device's full rate too: the output is flushed
// whenever the replay has to wait for its input, and in real time the pace is the writer's.
TEST_P(ReplayLivePace, EachReportIsShownWithinAMillisecondOfItsLine) {
    if (!std::filesystem::exists(programPath())) GTEST_SKIP() << "tools not built";
    const LiveCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("-");
    Delays d = measure(args, c.text, c.rate, c.lines);
    ASSERT_EQ(d.seen, static_cast<std::size_t>(c.lines)) << "every report made its event";
    std::printf("live %s at %.0f a second: median %.3f ms, p99 %.3f ms\n", c.name, c.rate,
                d.median * 1000, d.p99 * 1000);
    if (underValgrind()) GTEST_SKIP() << "timed under valgrind: every report came, not timed";
    EXPECT_LT(d.median, 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReplayLivePace,
    ::testing::Values(
        LiveCase{"JsonLines100", {"--no-native"}, false, 100, 100},
        LiveCase{"Text100", {"--no-native", "--text"}, true, 100, 100},
        LiveCase{"RealTime100", {"--no-native", "--realtime"}, false, 100, 100},
        LiveCase{"RealTimeText100", {"--no-native", "--realtime", "--text"}, true, 100, 100},
        LiveCase{"JsonLines1000", {"--no-native"}, false, 1000, 1000},
        LiveCase{"Text1000", {"--no-native", "--text"}, true, 1000, 1000},
        LiveCase{"RealTime1000", {"--no-native", "--realtime"}, false, 1000, 1000},
        LiveCase{"RealTimeText1000", {"--no-native", "--realtime", "--text"}, true, 1000, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer stalls for 50 ms at the device's full rate, then writes what it held at once:
// in real time the held reports are late, so they are played at once, and the pace stays the
// writer's, so those written after the burst are shown as they come, not 50 ms late.
TEST(ReplayLive, AfterAStallTheLagReturnsToZero) {
    if (!std::filesystem::exists(programPath())) GTEST_SKIP() << "tools not built";
    constexpr int kStallAt = 300;
    Delays after = measure({"--no-native", "--realtime", "-"}, false, 1000, 800, kStallAt, 0.05,
                           kStallAt + 100);
    ASSERT_EQ(after.seen, 800u);
    std::printf("live after a 50 ms stall: median %.3f ms, p99 %.3f ms\n", after.median * 1000,
                after.p99 * 1000);
    if (underValgrind()) GTEST_SKIP() << "timed under valgrind: every report came, not timed";
    EXPECT_LT(after.median, 0.001);
}

// A recording piped in whole (cat file | pen-replay --realtime -) is not a writer's clock: its
// lines are there long before their time, and it keeps its recorded pace, bar the first few
// hundredths of a second that a live writer's lines could have been kept waiting.
TEST(ReplayLive, ARecordingPipedInWholeKeepsItsRecordedPace) {
    if (!std::filesystem::exists(programPath())) GTEST_SKIP() << "tools not built";
    Piped replay({"--realtime", "--no-native", "-"});
    ASSERT_TRUE(replay.started());
    constexpr int kReports = 60;  // 0.6 s at 100 a second
    std::string whole = drawingHeader();
    for (int i = 0; i < kReports; ++i) {
        whole += hoverLineAt(i * 10000, 8000 + 3 * static_cast<unsigned>(i));
    }
    replay.write(whole);
    replay.closeInput();
    std::vector<Clock::time_point> shown;
    while (std::optional<std::string> line = replay.line(std::chrono::seconds(10))) {
        if (line->find(R"("type":5,)") != std::string::npos) shown.push_back(Clock::now());
    }
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kReports));
    const double spread = std::chrono::duration<double>(shown.back() - shown.front()).count();
    EXPECT_GT(spread, 0.59 - playback::LivePace::kMostCatchUp - 0.01)
        << "played faster than recorded";
    EXPECT_EQ(WEXITSTATUS(replay.wait()), 0);
}

}  // namespace
}  // namespace replaytest
