// What pen-desk does with the user's files: the home's state under --fresh, two desks, files it
// cannot read, a full disk and links; --record onto links, FIFOs, folders and a full disk; and
// relative homes in both hosts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk_session.h"
#include "diagnostics/diagnostics.h"
#include "support/desktop_fixture.h"
#include "tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using desktest::Screen;
using desktest::TmuxDesk;

// The desk's state as it writes it: defaults by kind, the login item's status (1: enabled).
constexpr const char* kKeptState =
    "{\n  \"defaults\": {\n    \"lightPressureFloor\": {\n      \"double\": 0.05\n    }\n  },\n"
    "  \"loginItem\": 1\n}\n";
// The 0.05 in kKeptState does not match this text, so finding it in a state file means that the
// session's new choice was written there.
constexpr const char* kTenPercent = "\"double\": 0.1";

// Gives an empty string for a file that cannot be opened, so a test can poll for a file that is
// not there yet. On a FIFO the open waits for a writer and the read goes on until the writer
// closes, which RecordIntoAFifoWritesInPlaceAndTheFifoStays relies on.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the parent folders first, as an ofstream makes none. The unnamed stream closes at the end
// of its statement, so the whole text is in the file before a desk is launched on it.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Names in a folder other than the ones given.
std::vector<std::string> othersIn(const fs::path& dir, const std::vector<std::string>& known) {
    // The order of a directory walk is unspecified, so callers expect at most one name here. The
    // folder must exist: the iterator throws otherwise.
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

// A small filesystem of its own, so that the disk can be filled; needs root.
class SmallDisk {
  public:
    // Mounting hides whatever the folder held before, so anything a test needs on the small disk
    // has to be made after this constructor has run.
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        // A failed mount is only noted, not thrown, so that the test can ask mounted() and skip
        // where it has no right to mount.
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree even while a process still has files open on
        // it; a plain unmount would fail as busy.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Writes a filler until the disk refuses more.
    void fill() const {
        // Each block is flushed, so a full disk shows up at that block instead of staying hidden
        // in the stream's buffer; the stream then turns false and ends the loop. At most 64 blocks
        // of 4096 bytes fit in 256k.
        std::ofstream out(at_ / "filler", std::ios::binary);
        std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    // The filler's stream was closed when fill() returned, so removing the name gives the space
    // back at once.
    void free() const { fs::remove(at_ / "filler"); }

  private:
    fs::path at_;
    bool mounted_ = false;
};

// Gives each test its own home and work folder under one temporary folder. The home is what the
// desk keeps its state in; the work folder takes the files by which TmuxDesk follows the process.
class DeskFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the tests of this fixture
        // need no check of their own.
        if (!desktest::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        fs::create_directories(home() / "Documents");
        fs::create_directories(work());
    }
    fs::path home() const { return temp_.path() / "home"; }
    fs::path work() const { return temp_.path() / "work"; }
    fs::path state() const { return home() / "Library" / "pen-desk" / "system.json"; }

    // Starts a desk on the fixture's home with the given arguments in front. Two desks alive at
    // once need different work folders, because each TmuxDesk writes its pid, modes and status
    // files there under fixed names; without workDir they all go to work().
    std::unique_ptr<TmuxDesk> launch(std::vector<std::string> args = {},
                                     const fs::path& workDir = {}) {
        args.push_back("--home");
        args.push_back(home().string());
        fs::path dir = workDir.empty() ? work() : workDir;
        fs::create_directories(dir);
        return std::make_unique<TmuxDesk>(args, dir);
    }

    testsupport::TempDir temp_;
};

// --- --fresh ---

TEST_F(DeskFiles, FreshWritesNothingUntilASettingChangesThenThatSessionsState) {
    writeFile(state(), kKeptState);
    {
        // The inner scope ends this desk and its tmux server before the next desk starts on the
        // same home.
        auto desk = launch({"--fresh"});
        desktest::waitUntilRunning(*desk);
        // Nothing is expected to happen, so there is no condition to wait for; the pause gives an
        // unasked write time to show itself in the comparison below.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    }
    EXPECT_EQ(readFile(state()), kKeptState) << "a fresh session that changed nothing";

    auto desk = launch({"--fresh"});
    desktest::waitUntilRunning(*desk);
    desktest::chooseTenPercent(*desk);
    Screen screen = desk->waitForText("fresh session: its settings now replace");
    EXPECT_TRUE(screen.contains("fresh session: its settings now replace what the home kept"))
        << screen.text();
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    std::string kept = readFile(state());
    EXPECT_NE(kept.find(kTenPercent), std::string::npos) << kept;
    // The kept state had login item 1. A 0 shows that the fresh session's state replaced the old
    // one as a whole, rather than the one changed setting being merged into it.
    EXPECT_NE(kept.find("\"loginItem\": 0"), std::string::npos) << "the fresh session's own\n"
                                                                << kept;
}

// --- Two desks on one home ---

TEST_F(DeskFiles, SecondDeskOnAHomeIsReadOnlyAndTheFirstKeepsItsChanges) {
    // A leftover where the old fixed temporary name was: a writer of its own name passes it by.
    fs::create_directories(state().parent_path() / "system.json.new");
    auto first = launch({}, work() / "first");
    // The first desk must be up before the second is launched, or either of them could be the one
    // that gets the home.
    desktest::waitUntilRunning(*first);
    auto second = launch({}, work() / "second");
    Screen screen = desktest::waitUntilRunning(*second);
    screen = second->waitForText("READ-ONLY");
    EXPECT_TRUE(screen.contains("READ-ONLY: another pen-desk (process " +
                                std::to_string(first->pid()) + ") has this home"))
        << screen.text();

    desktest::switchLoginItem(*first);
    // Polls the state file, not the screen. waitFor also returns when its time is up, so the
    // condition is checked once more afterwards.
    first->waitFor([&](const Screen&) {
        return readFile(state()).find("\"loginItem\": 1") != std::string::npos;
    });
    EXPECT_NE(readFile(state()).find("\"loginItem\": 1"), std::string::npos) << readFile(state());

    desktest::chooseTenPercent(*second);
    screen = second->waitForText("READ-ONLY home: this change is not kept");
    EXPECT_TRUE(screen.contains("READ-ONLY home: this change is not kept")) << screen.text();
    EXPECT_EQ(desktest::quitFromMenu(*second), 0);
    // The script in the terminal prints this line after the desk has ended, so by then the desk's
    // parting message is on the screen too.
    screen = second->waitForText("pen-desk exited");
    EXPECT_TRUE(screen.contains("was another desk's: this session's changes were not kept"))
        << screen.text();

    ASSERT_EQ(desktest::quitFromMenu(*first), 0);
    std::string kept = readFile(state());
    EXPECT_NE(kept.find("\"loginItem\": 1"), std::string::npos) << kept;
    // Checked after both desks have quit, so a late write by the second at its own exit would show
    // here as well.
    EXPECT_EQ(kept.find(kTenPercent), std::string::npos) << "the read-only desk's change\n" << kept;
    // The folder planted at the start and the lock may stay; any other name would be a leftover of
    // a write.
    EXPECT_EQ(othersIn(state().parent_path(), {"system.json", "system.json.new", "lock"}),
              std::vector<std::string>{})
        << "no temporary file stays";

    // Once the first has gone, the home is free again.
    auto third = launch({}, work() / "third");
    desktest::waitUntilRunning(*third);
    desktest::chooseTenPercent(*third);
    ASSERT_EQ(desktest::quitFromMenu(*third), 0);
    EXPECT_NE(readFile(state()).find(kTenPercent), std::string::npos) << readFile(state());
}

// --- A state that cannot be read ---

struct UnreadableCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string text;
    // The words that the log puts between the file's name and ": moved aside to".
    const char* why;
};

// GoogleTest finds this by the argument's namespace and prints the name; without it a failing case
// would show the raw bytes of the struct.
void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskUnreadable : public DeskFiles, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(DeskUnreadable, IsMovedAsideNamedInTheLogAndTheSessionStartsWithout) {
    const UnreadableCase& c = GetParam();
    writeFile(state(), c.text);
    // Taken before the launch, so the eight seconds below cover the desk's start, its look at the
    // state and the polling of the screen. A desk that parsed the deeply nested case in full would
    // overrun them.
    auto started = std::chrono::steady_clock::now();
    auto desk = launch();
    Screen screen = desk->waitForText("moved aside to ");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    std::vector<std::string> aside = othersIn(state().parent_path(), {"system.json", "lock"});
    // An ASSERT, because aside[0] is used from here on.
    ASSERT_EQ(aside.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a test for the prefix; what
    // follows the prefix is left open.
    EXPECT_EQ(aside[0].rfind("system.json.bad-", 0), 0u) << aside[0];
    EXPECT_TRUE(
        screen.contains("system.json " + std::string(c.why) + ": moved aside to " + aside[0]))
        << screen.text();
    EXPECT_EQ(readFile(state().parent_path() / aside[0]), c.text) << "kept as it was";

    // The session must be able to save under the usual name again, and that save must leave the
    // file that was moved aside untouched.
    desktest::waitUntilRunning(*desk);
    desktest::chooseTenPercent(*desk);
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    EXPECT_NE(readFile(state()).find(kTenPercent), std::string::npos) << readFile(state());
    EXPECT_EQ(readFile(state().parent_path() / aside[0]), c.text) << "still kept";
}

// Each case starts from a state the desk must refuse. The last one is valid JSON: 32 characters of
// object and 1048576 spaces make 1048608 bytes, so only its size can be the reason.
INSTANTIATE_TEST_SUITE_P(
    States, DeskUnreadable,
    ::testing::Values(
        UnreadableCase{"CutOff",
                       "{\"defaults\": {\"lightPressureFloor\": ", "is not the desk's state"},
        UnreadableCase{"NotAnObject", "[1, 2, 3]\n", "is not the desk's state"},
        UnreadableCase{"UnknownLoginStatus", "{\"defaults\": {}, \"loginItem\": 99}\n",
                       "is not the desk's state"},
        UnreadableCase{"ValueOfNoKind",
                       "{\"defaults\": {\"lightPressureFloor\": 0.1}, \"loginItem\": 1}\n",
                       "is not the desk's state"},
        // Parsed, nesting this deep would take seconds and a lot of memory.
        UnreadableCase{"DeeplyNested", std::string(500'000, '[') + std::string(500'000, ']'),
                       "is not the desk's state"},
        // Valid, but past the limit.
        UnreadableCase{
            "LargerThanTheLimit",
            std::string("{\"defaults\": {}, \"loginItem\": 1}") + std::string(1u << 20, ' '),
            "is larger than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening a FIFO for reading waits until someone opens it for writing, and nobody does here. A
// desk that simply opened its state would never reach the log line awaited below.
TEST_F(DeskFiles, StateThatIsAFifoDoesNotHoldUpTheStartAndIsMovedAside) {
    fs::create_directories(state().parent_path());
    ASSERT_EQ(::mkfifo(state().c_str(), 0600), 0);
    auto desk = launch();
    Screen screen = desk->waitForText("is not a regular file: moved aside to ");
    std::vector<std::string> aside = othersIn(state().parent_path(), {"system.json", "lock"});
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(screen.contains("system.json is not a regular file: moved aside to " + aside[0]))
        << screen.text();
    // lstat looks at the name itself. Still being a FIFO shows that it was renamed, not copied
    // into a regular file.
    struct stat info;
    ASSERT_EQ(::lstat((state().parent_path() / aside[0]).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    desktest::waitUntilRunning(*desk);
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
}

// Saving by renaming a temporary file onto the state's own path would replace the link with a
// regular file and leave the target stale, so the test checks the link, the target's content and
// the target's folder.
TEST_F(DeskFiles, StateThatIsALinkIsWrittenThroughItAndTheLinkStays) {
    fs::path target = temp_.path() / "elsewhere" / "my-state.json";
    writeFile(target, kKeptState);
    fs::create_directories(state().parent_path());
    fs::create_symlink(target, state());
    auto desk = launch();
    desktest::waitUntilRunning(*desk);
    desktest::chooseTenPercent(*desk);
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    EXPECT_TRUE(fs::is_symlink(state()));
    std::string kept = readFile(target);
    EXPECT_NE(kept.find(kTenPercent), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"loginItem\": 1"), std::string::npos) << "read through the link\n"
                                                                << kept;
    // A temporary file used beside the target must be gone as well.
    EXPECT_EQ(othersIn(target.parent_path(), {"my-state.json"}), std::vector<std::string>{});
}

// --- A full disk ---

struct FullDiskCase {
    const char* name;
    // Whether the filler is removed between the failed write and Quit, so that the second try
    // finds room.
    bool freedBeforeQuit;
    // The exit status the desk must end with.
    int status;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskFullDisk : public DeskFiles, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(DeskFullDisk, FailedStateWriteIsTriedAgainAtQuitAndAFinalFailureEndsNonZero) {
    // The disk is mounted over the home before the desk starts, and is declared before it so that
    // the desk is destroyed first. The mount hides the Documents folder made in SetUp, which is
    // why it is made again below.
    SmallDisk disk(home());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    fs::create_directories(home() / "Documents");
    auto desk = launch();
    desktest::waitUntilRunning(*desk);
    // Filled only once the desk runs, so that what it writes at its start, such as the lock, still
    // finds room.
    disk.fill();
    desktest::chooseTenPercent(*desk);
    Screen screen = desk->waitForText("tried again at the next change and at Quit");
    EXPECT_TRUE(screen.contains("system.json not written (No space left on device): tried again"))
        << screen.text();
    // No state existed before, so after the failed write the lock must be alone: neither a
    // temporary file nor a partial system.json.
    EXPECT_EQ(othersIn(state().parent_path(), {"lock"}), std::vector<std::string>{})
        << "no temporary file stays";
    if (GetParam().freedBeforeQuit) disk.free();
    EXPECT_EQ(desktest::quitFromMenu(*desk), GetParam().status);
    screen = desk->waitForText("pen-desk exited");
    if (GetParam().freedBeforeQuit) {
        EXPECT_NE(readFile(state()).find(kTenPercent), std::string::npos) << readFile(state());
    } else {
        EXPECT_TRUE(screen.contains("pen-desk: cannot write " + state().string() +
                                    ": No space left on device"))
            << screen.text();
        // The failed last try must not leave a cut-off state, which the next start would have to
        // move aside.
        EXPECT_FALSE(fs::exists(state()));
    }
    // The filler does not show up here, since it lies in the home itself and not in the state's
    // folder.
    EXPECT_EQ(othersIn(state().parent_path(), {"lock", "system.json"}), std::vector<std::string>{});
}

// With room again, the try at Quit succeeds and the desk ends with 0; with the disk still full,
// the change is lost and the status is 1.
INSTANTIATE_TEST_SUITE_P(Disks, DeskFullDisk,
                         ::testing::Values(FullDiskCase{"FreedBeforeQuit", true, 0},
                                           FullDiskCase{"StillFullAtQuit", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- --record ---

// Reads a recording the way pen-replay's --check does; its output, or the failure.
desktest::RunResult checkRecording(const fs::path& file) {
    // Standard error is captured too, so that a refusal's reason appears in the test's failure
    // message.
    return desktest::runProgram(
        {(fs::path(PEN_BINARY_DIR) / "tools" / "pen-replay").string(), "--check", file.string()},
        true);
}

// Hovering in range makes the built-in device report.
void hoverAWhile(const TmuxDesk& desk) {
    // Twenty moves 30 ms apart take about 600 ms. The column goes from 10 to 29 and the row cycles
    // through 8 to 12, so each move lands on a new cell.
    for (int i = 0; i < 20; ++i) {
        desk.mouseMove(desktest::Spot{8 + i % 5, 10 + i});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

TEST_F(DeskFiles, RecordThroughALinkWritesItsTargetAndTheLinkStays) {
    fs::path target = temp_.path() / "elsewhere" / "take.hid";
    // Only the folder is made, so the link points at nothing when the desk starts and the
    // recording has to create the target through it.
    fs::create_directories(target.parent_path());
    fs::path link = work() / "session.hid";
    fs::create_symlink(target, link);
    auto desk = launch({"--record", link.string()});
    desktest::waitUntilRunning(*desk);
    hoverAWhile(*desk);
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    desktest::RunResult check = checkRecording(target);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(othersIn(target.parent_path(), {"take.hid"}), std::vector<std::string>{});
}

TEST_F(DeskFiles, RecordIntoAFifoWritesInPlaceAndTheFifoStays) {
    fs::path fifo = work() / "live.hid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // The reader has to be there before the desk: opening a FIFO for writing waits for a reader.
    // It ends when the desk closes its end.
    std::thread reader([&] { received = readFile(fifo); });
    auto desk = launch({"--record", fifo.string()});
    desktest::waitUntilRunning(*desk);
    hoverAWhile(*desk);
    // An EXPECT, not an ASSERT: an ASSERT would return with the thread still joinable, and
    // destroying a joinable std::thread ends the whole test program.
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
    // `received` belongs to the reader thread until this join; it is read only afterwards.
    reader.join();
    struct stat info;
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // What went through the FIFO is used up by reading, so the check gets a regular file with the
    // same bytes.
    fs::path copy = work() / "copy.hid";
    writeFile(copy, received);
    desktest::RunResult check = checkRecording(copy);
    EXPECT_EQ(check.status, 0) << check.output << received.substr(0, 400);
    EXPECT_NE(received.find("\nE: "), std::string::npos) << received.substr(0, 400);
}

TEST_F(DeskFiles, RecordIntoAFolderIsRefusedAtStart) {
    // Needs no terminal: runProgram returns only when the child has ended, which it does because
    // the folder is refused before a session begins.
    desktest::RunResult result = desktest::runProgram(
        {desktest::penDeskBinary().string(), "--record", work().string()}, true);
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_NE(result.output.find(work().string() + ": is a folder"), std::string::npos)
        << result.output;
    EXPECT_TRUE(fs::is_directory(work()));
}

// SIGKILL cannot be caught, so no code of the desk runs at the end. Whatever the file holds was
// written while drawing went on.
TEST_F(DeskFiles, RecordKilledOutrightKeepsWhatWasDrawnUpToThen) {
    fs::path file = work() / "session.hid";
    auto desk = launch({"--record", file.string()});
    desktest::waitUntilRunning(*desk);
    hoverAWhile(*desk);
    // Waits until an event line is in the file while the desk still runs, so the kill cannot come
    // before there is something to keep.
    desk->waitFor([&](const Screen&) { return readFile(file).find("\nE: ") != std::string::npos; });
    // pid() gives 0 when the pid file is missing or empty, and kill with 0 would signal the test's
    // own process group.
    ASSERT_GT(desk->pid(), 0);
    ::kill(desk->pid(), SIGKILL);
    // The status file appears only once the desk has ended, so the recording no longer changes
    // when it is read.
    desk->waitForExit();
    std::string kept = readFile(file);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n');
    desktest::RunResult check = checkRecording(file);
    EXPECT_EQ(check.status, 0) << check.output;
    // A recording with a header but no reports would pass the check too; this asks for at least
    // one report.
    EXPECT_EQ(check.output.find("\"reports\":0,"), std::string::npos) << check.output;
}

TEST_F(DeskFiles, RecordOnAFullDiskSaysSoWhenItHappensAndKeepsWholeLines) {
    fs::path disk = temp_.path() / "disk";
    // Only the recording lies on the small disk. The home stays on the normal one, so the failure
    // under test is the recording's alone.
    SmallDisk small(disk);
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    fs::path file = disk / "session.hid";
    auto desk = launch({"--record", file.string()});
    desktest::waitUntilRunning(*desk);
    small.fill();
    Screen screen = desk->capture();
    // The recording's last, partly used block may still take some lines after the fill, so
    // hovering goes on until the message appears, for at most 20 rounds of about 600 ms.
    for (int i = 0; i < 20 && !screen.contains("recording stopped"); ++i) {
        hoverAWhile(*desk);
        screen = desk->capture();
    }
    EXPECT_TRUE(screen.contains("recording stopped (No space left on device): session.hid holds"))
        << screen.text();
    // The session itself goes on after the recording has stopped; the loss shows in the exit
    // status and in the message after the end.
    EXPECT_EQ(desktest::quitFromMenu(*desk), 1);
    screen = desk->waitForText("pen-desk exited");
    EXPECT_TRUE(screen.contains("pen-desk: cannot write " + file.string())) << screen.text();
    std::string kept = readFile(file);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n') << "the last whole line";
    small.free();
    desktest::RunResult check = checkRecording(file);
    EXPECT_EQ(check.status, 0) << check.output;
}

// --- Relative homes ---

TEST_F(DeskFiles, RelativeHomeIsMadeFullAndDiagnosticsSaveThere) {
    // The path is relative to the test's current folder. The tmux session starts there as well,
    // since TmuxDesk gives new-session no start folder, so the desk resolves it to the same home.
    fs::path relative = fs::relative(home(), fs::current_path());
    ASSERT_FALSE(relative.is_absolute());
    auto desk =
        std::make_unique<TmuxDesk>(std::vector<std::string>{"--home", relative.string()}, work());
    Screen screen = desktest::waitUntilRunning(*desk);
    EXPECT_TRUE(screen.contains("desk    home " + home().string())) << screen.text();
    desk->keys({"m"});
    desk->waitFor(desktest::menuOpen);
    // The entry is chosen by its position, seven steps down, so adding or moving menu entries
    // changes what Enter picks here.
    desk->keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
    fs::path file = home() / helper::kDiagnosticsFile;
    screen = desk->waitForText("shows   " + file.string());
    EXPECT_TRUE(screen.contains("shows   " + file.string())) << screen.text();
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(DeskFiles, RelativeStateHomeIsIgnoredAsTheXdgRulesSay) {
    fs::path base = temp_.path() / "base";
    fs::create_directories(base);
    // No --home, so the home comes from the environment. This string goes into the shell command
    // unquoted, which lets it carry two assignments.
    auto desk = std::make_unique<TmuxDesk>(std::vector<std::string>{}, work(),
                                           "XDG_STATE_HOME=relative/state HOME=" + base.string());
    Screen screen = desktest::waitUntilRunning(*desk);
    fs::path expected = base / ".local" / "state" / "pen-desk";
    EXPECT_TRUE(screen.contains("desk    home " + expected.string())) << screen.text();
    EXPECT_TRUE(screen.contains("XDG_STATE_HOME (relative/state) is not a full path: ignored"))
        << screen.text();
    // The test made only `base`, so the desk itself must have created the whole path below it.
    EXPECT_TRUE(fs::is_directory(expected / "Documents"));
    // Had the relative value been used, it would have been resolved from the folder the session
    // starts in, which is the test's own.
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

// A plain TEST without the fixture, as pen-replay needs no terminal and so no tmux.
TEST(ReplayHome, RelativeHomeSavesDiagnosticsIntoIt) {
    testsupport::TempDir temp;
    fs::path home = temp.path() / "home";
    fs::create_directories(home / "Documents");
    fs::path relative = fs::relative(home, fs::current_path());
    ASSERT_FALSE(relative.is_absolute());
    desktest::RunResult result = desktest::runProgram(
        {(fs::path(PEN_BINARY_DIR) / "tools" / "pen-replay").string(), "--home", relative.string(),
         "--save-diagnostics",
         (fs::path(PEN_TEST_DATA_DIR) / "replay" / "pressure-0-2047.hid").string()},
        true);
    EXPECT_EQ(result.status, 0) << result.output;
    // The relative home must be made full before it reaches the code that saves, or that code
    // would refuse it with this message.
    EXPECT_EQ(result.output.find("not a full path"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::exists(home / helper::kDiagnosticsFile)) << result.output;
}

}  // namespace
