// Nothing outside the desk holds it up: a --record FIFO with no reader yet, a reader that stops
// reading or goes away, a live stream written faster than it plays, a refused line far ahead of
// what plays, a paste of megabytes. The desk answers throughout, and memory stays bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk_session.h"
#include "recorded_device.h"
#include "recording/writer.h"
#include "sim/quillon_device.h"
#include "support/desktop_fixture.h"
#include "tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using desktest::Screen;
using desktest::TmuxDesk;

constexpr desktest::Spot kOverTheCanvas{10, 12};

// A recording's text reads as pen-replay reads it.
desktest::RunResult check(const fs::path& scratch, const std::string& text) {
    fs::path copy = scratch / "received.hid";
    std::ofstream(copy, std::ios::binary) << text;
    return desktest::runProgram({desktest::penReplayBinary().string(), "--check", copy.string()},
                                true);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Kilobytes from /proc/PID/status ("VmHWM", the most it ever held).
long statusKilobytes(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// The reading end of a --record FIFO, on a thread of its own: it reads what the desk writes, or
// stops reading when told, or goes away.
class FifoReader {
  public:
    enum class Then { ReadOn, Stall, GoAway };

    // Once the first `first` bytes have come, it does what `then` says.
    FifoReader(const fs::path& fifo, std::size_t first, Then then)
        : thread_([this, fifo, first, then] { run(fifo, first, then); }) {}
    ~FifoReader() {
        resume();
        if (thread_.joinable()) thread_.join();
    }

    // A stalled reader reads on, to the end.
    void resume() {
        std::lock_guard<std::mutex> lock(mutex_);
        resumed_ = true;
        changed_.notify_all();
    }
    bool stalled() const { return stalled_; }
    // What came, once the reader is done.
    std::string received() {
        resume();
        if (thread_.joinable()) thread_.join();
        return received_;
    }

  private:
    void run(const fs::path& fifo, std::size_t first, Then then) {
        int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        // The smallest pipe there is, so that it fills at once.
        ::fcntl(fd, F_SETPIPE_SZ, 4096);
        char chunk[4096];
        while (received_.size() < first) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            received_.append(chunk, static_cast<std::size_t>(n));
        }
        if (then == Then::GoAway) {
            ::close(fd);
            return;
        }
        if (then == Then::Stall) {
            stalled_ = true;
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return resumed_; });
        }
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
            received_.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }

    std::string received_;
    std::atomic<bool> stalled_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool resumed_ = false;
    std::thread thread_;
};

class DeskStalls : public desktest::DeskFolders {
  protected:
    fs::path fifo() const { return work() / "live.hid"; }

    std::unique_ptr<TmuxDesk> launch(std::vector<std::string> args,
                                     const desktest::Launch& how = {}) {
        args.push_back("--home");
        args.push_back(home().string());
        return std::make_unique<TmuxDesk>(args, work(), how);
    }
};

// The device's lines of a recording: what a reader has before the first report.
constexpr std::size_t kHeaderBytes = 500;

TEST_F(DeskStalls, RecordReaderThatStopsReadingLosesLinesNeverTheSession) {
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    FifoReader reader(fifo(), kHeaderBytes, FifoReader::Then::Stall);
    auto desk = launch({"--record", fifo().string()});
    desktest::waitUntilRunning(*desk);
    // In range the pen reports every 8 ms: the pipe and the desk's 64 KiB fill in seconds.
    desk->mouseMove(kOverTheCanvas);
    Screen screen = desk->waitFor(
        [](const Screen& s) { return s.contains("is not being read; its reports are lost"); },
        std::chrono::seconds(40));
    ASSERT_TRUE(screen.contains("recording: live.hid is not being read; its reports are lost"))
        << screen.text();
    ASSERT_TRUE(reader.stalled());
    // The desk answers: its menu opens and closes.
    desk->keys({"m"});
    screen = desk->waitFor(desktest::menuOpen);
    ASSERT_TRUE(desktest::menuOpen(screen)) << screen.text();
    desk->keys({"Escape"});
    screen = desk->waitFor([](const Screen& s) { return !desktest::menuOpen(s); });
    EXPECT_FALSE(desktest::menuOpen(screen)) << screen.text();
    EXPECT_EQ(occurrences(screen.text(), "is not being read"), 1u) << screen.text();
    // A signal ends it at once.
    auto signalled = Clock::now();
    ASSERT_EQ(::kill(desk->pid(), SIGTERM), 0);
    EXPECT_EQ(desk->waitForExit(), 128 + SIGTERM);
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(3));
    screen = desk->waitForText("pen-desk exited");
    EXPECT_TRUE(screen.contains("reports lost, its reader did not read them in time"))
        << screen.text();
    std::string received = reader.received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), '\n') << "only whole lines reach a pipe";
    desktest::RunResult checked = check(temp_.path(), received);
    EXPECT_EQ(checked.status, 0) << checked.output;
}

// A reader that goes away stops the recording as a full disk does: the session goes on, and
// ends saying so.
TEST_F(DeskStalls, RecordReaderThatGoesAwayStopsTheRecordingNotTheSession) {
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    FifoReader reader(fifo(), kHeaderBytes, FifoReader::Then::GoAway);
    auto desk = launch({"--record", fifo().string()});
    desktest::waitUntilRunning(*desk);
    desk->mouseMove(kOverTheCanvas);
    Screen screen = desk->waitForText("recording stopped (Broken pipe)");
    ASSERT_TRUE(screen.contains("recording stopped (Broken pipe): live.hid holds"))
        << screen.text();
    desktest::chooseTenPercent(*desk);
    EXPECT_EQ(desktest::quitFromMenu(*desk), 1);
    screen = desk->waitForText("pen-desk exited");
    EXPECT_TRUE(screen.contains("pen-desk: cannot write " + fifo().string() + ": Broken pipe"))
        << screen.text();
}

// No reader yet: the desk runs meanwhile, and the reader that comes gets the whole recording.
TEST_F(DeskStalls, RecordFifoWithoutAReaderYetDoesNotHoldUpTheDesk) {
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    auto desk = launch({"--record", fifo().string()});
    Screen screen = desktest::waitUntilRunning(*desk);
    EXPECT_TRUE(screen.contains("recording: waiting for something to read " + fifo().string()))
        << screen.text();
    desk->mouseMove(kOverTheCanvas);
    desk->waitForText("helper moved");
    FifoReader reader(fifo(), 0, FifoReader::Then::ReadOn);
    screen = desk->waitForText("recording: something reads it now");
    EXPECT_TRUE(screen.contains("recording: something reads it now")) << screen.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
    std::string received = reader.received();
    desktest::RunResult checked = check(temp_.path(), received);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output.find("\"reports\":0,"), std::string::npos) << checked.output;
}

// --- A live stream ---

// A recording of the built-in kind of device whose reports are `apart` seconds from each other.
std::string spacedRecording(int reports, double apart) {
    rec::Recording recording;
    recording.devices.push_back(desktest::recordedQuillon());
    for (int i = 0; i < reports; ++i) {
        auto x = static_cast<uint16_t>(4000 + (i * 97) % 24000);
        std::vector<uint8_t> bytes = testsupport::penReport(sim::kQuillonPenHover, x, 8000, 0);
        EXPECT_TRUE(recording.addReport(apart * i, 0, bytes));
    }
    return rec::writeRecording(recording);
}

// The write end of a FIFO that is the desk's standard input, opened for reading and writing so
// that opening does not wait for the desk; not inherited by tmux, or the stream would never end.
class Feed {
  public:
    explicit Feed(const fs::path& fifo) : fd_(::open(fifo.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~Feed() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    void write(const std::string& text) const {
        ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Writes lines without waiting while the reader takes them; the bytes it took, once it took
    // nothing for `patience`.
    std::size_t writeWhileTaken(const std::string& text, std::chrono::milliseconds patience) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        std::size_t taken = 0;
        auto lastTaken = Clock::now();
        while (taken < text.size() && Clock::now() - lastTaken < patience) {
            std::size_t line = text.find('\n', taken) + 1 - taken;
            ssize_t n = ::write(fd_, text.data() + taken, line);
            if (n > 0) {
                taken += static_cast<std::size_t>(n);
                lastTaken = Clock::now();
            } else {
                pollfd out{fd_, POLLOUT, 0};
                ::poll(&out, 1, 20);
            }
        }
        return taken;
    }

  private:
    int fd_;
};

// A writer much faster than its stamps: the desk reads 4096 reports ahead and no more, so the
// writer waits (with a pipe's and one read's worth in between), however much more it has.
TEST_F(DeskStalls, LiveStreamIsReadAtMostFourThousandReportsAhead) {
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    Feed feed(fifo());
    ASSERT_TRUE(feed.open());
    const int reports = 40000;
    std::string text = spacedRecording(reports, 10.0);
    std::size_t header = text.find("\nE: ") + 1;
    const std::size_t lineBytes = text.find('\n', header) + 1 - header;
    feed.write(text.substr(0, header + lineBytes));
    auto desk = launch({"--replay", "-"}, desktest::Launch{"", fifo(), "", {}});
    Screen screen = desk->waitForText("live standard input · 1 report");
    ASSERT_TRUE(screen.contains("live standard input · 1 report")) << screen.text();
    std::size_t taken =
        feed.writeWhileTaken(text.substr(header + lineBytes), std::chrono::seconds(3));
    std::size_t reportsTaken = taken / lineBytes + 1;
    // 4096 waiting, the pipe's 64 KiB and the reader's 64 KiB chunk, and a line in hand.
    std::size_t most = 4096 + (2 * (std::size_t{64} << 10)) / lineBytes + 2;
    EXPECT_LE(reportsTaken, most) << "of " << reports;
    EXPECT_GE(reportsTaken, std::size_t{4096}) << "it reads ahead that far";
    // Still the desk's own: it quits from its menu.
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
}

// The refused line is said when it is read, while the reports before it still wait to play.
TEST_F(DeskStalls, LiveStreamErrorIsShownWhenTheLineIsRead) {
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    Feed feed(fifo());
    ASSERT_TRUE(feed.open());
    std::string text = spacedRecording(20, 10.0);
    const auto refused = std::count(text.begin(), text.end(), '\n') + 1;
    feed.write(text + "E: nonsense\n");
    auto desk = launch({"--replay", "-"}, desktest::Launch{"", fifo(), "", {}});
    Screen screen =
        desk->waitFor([](const Screen& s) { return s.contains("replay  standard input: line "); },
                      std::chrono::seconds(5));
    EXPECT_TRUE(screen.contains("replay  standard input: line " + std::to_string(refused) +
                                ": E: bad timestamp 'nonsense'"))
        << screen.text();
    EXPECT_FALSE(screen.contains("standard input ended")) << "reports still wait to play\n"
                                                          << screen.text();
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
}

// --- A paste without brackets ---

// Megabytes pasted as typed keys are read and thrown away a piece at a time: the desk's memory
// does not grow with the paste.
TEST_F(DeskStalls, LargePasteIsReadInBoundedPieces) {
    // A desk built with AddressSanitizer keeps what it frees for a while (its quarantine, up to
    // 256 MiB): without it, what it holds is what it uses, as without the sanitizer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0";
    auto desk = launch({}, desktest::Launch{"ASAN_OPTIONS='" + options + "'", {}, "", {}});
    desktest::waitUntilRunning(*desk);
    const int pid = desk->pid();
    const long before = statusKilobytes(pid, "VmHWM");
    ASSERT_GT(before, 0);
    std::string line = "the quick brown fox jumps over the lazy dog, menu m, quit q, erase e\n";
    std::string text;
    while (text.size() < (std::size_t{4} << 20)) text += line;
    fs::path file = work() / "paste.txt";
    std::ofstream(file, std::ios::binary) << text;
    desk->pasteFile(file, false);
    Screen screen = desk->waitFor([](const Screen& s) { return s.contains("came at once"); },
                                  std::chrono::seconds(30));
    ASSERT_TRUE(screen.contains("characters came at once, as pasted text does: ignored"))
        << screen.text();
    // A busy machine hands the paste over in many pieces: it is all in once the log stays still
    // (the keys that quit would otherwise be read as part of it).
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (Screen last = screen; Clock::now() < deadline; last = screen) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        screen = desk->capture();
        if (screen.text() == last.text()) break;
    }
    const long after = statusKilobytes(pid, "VmHWM");
    EXPECT_LT(after - before, 64 * 1024) << "kilobytes: before " << before << ", after " << after;
    EXPECT_FALSE(desktest::menuOpen(screen)) << screen.text();
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
}

}  // namespace
