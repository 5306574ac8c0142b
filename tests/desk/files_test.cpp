// What pen-desk does with the user's files: the home's state under --fresh, two desks, files it
// cannot read, a full disk and links; --record onto links, FIFOs, folders and a full disk; and
// relative homes in both hosts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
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
// Looked for as a substring of the state file. kKeptState holds "double": 0.05, which does not
// contain it, so finding it after a session shows that the 10% choice reached the disk.
constexpr const char* kTenPercent = "\"double\": 0.1";

// A file that is missing or cannot be opened gives an empty string, not an error: a search in it
// finds nothing, and a test that needs the difference checks for the file itself. On a FIFO the
// open waits for a writer and the read ends when the last writer closes.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, closed at the end of its statement, so the text is written out before
// a desk is started on it. A file already there is replaced.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Names in a folder other than the ones given.
std::vector<std::string> othersIn(const fs::path& dir, const std::vector<std::string>& known) {
    // Looks at the folder itself, not below it, and counts folders and links as well as files. A
    // known name that is absent goes unnoticed. The order is the filesystem's own, so callers
    // compare with an empty list or make sure there is exactly one name before they use the first.
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

// Everything under a folder, by its path there, with each file's text: what a test compares
// before and after.
std::vector<std::string> everythingIn(const fs::path& dir) {
    // One entry per name: "precious: " and its text for a file, "take.hid -> " and its target for
    // a link, the bare path for a folder. A FIFO also gives its bare path and is not opened, as
    // reading it would block.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string line = fs::relative(entry.path(), dir).string();
        // Links are asked about first because is_regular_file follows them: a link to a file would
        // otherwise be listed as a file, and a link swapped for a copy of its target would go
        // unseen.
        if (entry.is_symlink()) {
            line += " -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            line += ": " + readFile(entry.path());
        }
        found.push_back(line);
    }
    // Directory iteration has no promised order; sorted, two listings of the same tree compare
    // equal.
    std::sort(found.begin(), found.end());
    return found;
}

// A small filesystem of its own, so that the disk can be filled; needs root.
class SmallDisk {
  public:
    // The mount hides whatever the folder held before, so a test makes its folders there after
    // this. Without the right to mount, mounted() stays false and the folder is an ordinary one: a
    // test must then skip, or fill() would write to the real disk.
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    // MNT_DETACH takes the mount away even while a process still has files open on it; a plain
    // unmount would fail as busy and leave it for the removal of the temporary folder to trip
    // over.
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Writes a filler until the disk refuses more.
    void fill() const {
        // Each block is flushed at once, so that the refusal shows in the loop's own condition and
        // not later in the stream's buffer. With 256k of space and blocks of 4096 bytes that is at
        // most 64 rounds.
        std::ofstream out(at_ / "filler", std::ios::binary);
        std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    // Gives the space back without unmounting, so that files the desk left there can still be
    // read.
    void free() const { fs::remove(at_ / "filler"); }

  private:
    fs::path at_;
    bool mounted_ = false;
};

// The folders come from the base fixture; this adds where the desk keeps its state in the home and
// a way to start a desk on that home. Several tests start their desks directly instead, when they
// need another environment, umask, user or form of the home's path.
class DeskFiles : public desktest::DeskFolders {
  protected:
    fs::path state() const { return home() / "Library" / "pen-desk" / "system.json"; }

    // The home is appended after the test's own arguments. An empty workDir means the fixture's
    // work folder; the test that runs two desks side by side gives each a folder of its own.
    std::unique_ptr<TmuxDesk> launch(std::vector<std::string> args = {},
                                     const fs::path& workDir = {}) {
        args.push_back("--home");
        args.push_back(home().string());
        fs::path dir = workDir.empty() ? work() : workDir;
        fs::create_directories(dir);
        return std::make_unique<TmuxDesk>(args, dir);
    }
};

// --- --fresh ---

TEST_F(DeskFiles, FreshWritesNothingUntilASettingChangesThenThatSessionsState) {
    // The old state has 0.05 and a login item of 1, values that differ from what the fresh session
    // will write, so the end of the test can tell whose state is in the file.
    writeFile(state(), kKeptState);
    {
        // The inner block ends the first desk's life before the second is started on the same
        // home.
        auto desk = launch({"--fresh"});
        desktest::waitUntilRunning(*desk);
        // Time for a write that no change asked for to happen, if there were one; the file is
        // compared after Quit, so a write on the way out would show as well.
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
    // Both parts matter: 0.1 shows that the change was kept, and a login item of 0 where the home
    // had 1 shows that the old state was replaced as a whole, not merged with the new setting.
    EXPECT_NE(kept.find(kTenPercent), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"loginItem\": 0"), std::string::npos) << "the fresh session's own\n"
                                                                << kept;
}

// --- Two desks on one home ---

TEST_F(DeskFiles, SecondDeskOnAHomeIsReadOnlyAndTheFirstKeepsItsChanges) {
    // A leftover where the old fixed temporary name was: a writer of its own name passes it by.
    fs::create_directories(state().parent_path() / "system.json.new");
    // The first desk must be up before the second starts: whichever takes the lock first is the
    // one that may write, and the notice below names the first one's process.
    auto first = launch({}, work() / "first");
    desktest::waitUntilRunning(*first);
    auto second = launch({}, work() / "second");
    Screen screen = desktest::waitUntilRunning(*second);
    screen = second->waitForText("READ-ONLY");
    EXPECT_TRUE(screen.contains("READ-ONLY: another pen-desk (process " +
                                std::to_string(first->pid()) + ") has this home"))
        << screen.text();

    // The two desks change different settings, the login item here and the light pressure in the
    // second, so the file shows which desk a change came from.
    desktest::switchLoginItem(*first);
    // The condition looks at the file and not at the screen: the first desk must write while the
    // second is still open, and the write need not be done when the menu closes.
    first->waitFor([&](const Screen&) {
        return readFile(state()).find("\"loginItem\": 1") != std::string::npos;
    });
    EXPECT_NE(readFile(state()).find("\"loginItem\": 1"), std::string::npos) << readFile(state());

    desktest::chooseTenPercent(*second);
    screen = second->waitForText("READ-ONLY home: this change is not kept");
    EXPECT_TRUE(screen.contains("READ-ONLY home: this change is not kept")) << screen.text();
    // A change not kept because the home is read-only is not a failed write: the status is still
    // 0, and the notice on the way out carries the news. A full disk at Quit ends with 1 instead.
    EXPECT_EQ(desktest::quitFromMenu(*second), 0);
    screen = second->waitForText("pen-desk exited");
    EXPECT_TRUE(screen.contains("was another desk's: this session's changes were not kept"))
        << screen.text();

    // The first desk quits after the second, so the file read here is the final one. It must have
    // the first's login item and not the second's 10%.
    ASSERT_EQ(desktest::quitFromMenu(*first), 0);
    std::string kept = readFile(state());
    EXPECT_NE(kept.find("\"loginItem\": 1"), std::string::npos) << kept;
    EXPECT_EQ(kept.find(kTenPercent), std::string::npos) << "the read-only desk's change\n" << kept;
    EXPECT_EQ(othersIn(state().parent_path(), {"system.json", "system.json.new", "lock"}),
              std::vector<std::string>{})
        << "no temporary file stays";

    // Once the first has gone, the home is free again.
    auto third = launch({}, work() / "third");
    // The third desk makes the very choice that the second was refused, so finding it in the file
    // shows that the lock went with the process that held it.
    desktest::waitUntilRunning(*third);
    desktest::chooseTenPercent(*third);
    ASSERT_EQ(desktest::quitFromMenu(*third), 0);
    EXPECT_NE(readFile(state()).find(kTenPercent), std::string::npos) << readFile(state());
}

// --- A state that cannot be read ---

struct UnreadableCase {
    // Also the end of the test's name, so it has to be unique within its list and made of letters,
    // digits or underscores.
    const char* name;
    // A std::string and not a literal, since two of the cases are built to a length of about a
    // megabyte.
    std::string text;
    // The words the log puts between the file's name and ": moved aside to".
    const char* why;
};

// Googletest finds this by the type's namespace and prints the case's name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

// DeskFiles already is a googletest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class DeskUnreadable : public DeskFiles, public ::testing::WithParamInterface<UnreadableCase> {};

// Follows a state the desk cannot use from start to Quit: it must be renamed unchanged, the log
// must give the new name and the reason, and the session must then be able to write a state of its
// own beside it.
TEST_P(DeskUnreadable, IsMovedAsideNamedInTheLogAndTheSessionStartsWithout) {
    const UnreadableCase& c = GetParam();
    writeFile(state(), c.text);
    // Taken before the launch, so that the 8 seconds cover the desk's whole way to the message. A
    // desk that worked through the deeply nested case would be the one to miss it.
    auto started = std::chrono::steady_clock::now();
    auto desk = launch();
    Screen screen = desk->waitForText("moved aside to ");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    // Whether system.json and the lock are there at this moment is left open; one other name must
    // be, and it is the file moved aside. The count is asserted because the lines below use the
    // first name.
    std::vector<std::string> aside = othersIn(state().parent_path(), {"system.json", "lock"});
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].rfind("system.json.bad-", 0), 0u) << aside[0];
    // For the case CutOff the line is "system.json is not the desk's state: moved aside to
    // system.json.bad-" and the rest of the name found in the folder, so log and folder must
    // agree.
    EXPECT_TRUE(
        screen.contains("system.json " + std::string(c.why) + ": moved aside to " + aside[0]))
        << screen.text();
    EXPECT_EQ(readFile(state().parent_path() / aside[0]), c.text) << "kept as it was";

    desktest::waitUntilRunning(*desk);
    // A change makes the session write, which must put a new system.json in place and leave the
    // file moved aside alone.
    desktest::chooseTenPercent(*desk);
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    EXPECT_NE(readFile(state()).find(kTenPercent), std::string::npos) << readFile(state());
    EXPECT_EQ(readFile(state().parent_path() / aside[0]), c.text) << "still kept";
}

// The sizes are chosen around the limit of 1048576 bytes. DeeplyNested has 500000 + 500000 =
// 1000000 characters, below it, so the size alone does not turn it away. LargerThanTheLimit has 32
// bytes of valid JSON and 1048576 spaces, 1048608 in all, so nothing but the size can.
// ValueOfNoKind has a bare 0.1 where kKeptState has an object that names the value's kind.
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

// Nobody writes to this FIFO, so a plain open for reading would wait for ever. That the message
// appears at all shows that the desk did not wait.
TEST_F(DeskFiles, StateThatIsAFifoDoesNotHoldUpTheStartAndIsMovedAside) {
    fs::create_directories(state().parent_path());
    ASSERT_EQ(::mkfifo(state().c_str(), 0600), 0);
    auto desk = launch();
    Screen screen = desk->waitForText("is not a regular file: moved aside to ");
    std::vector<std::string> aside = othersIn(state().parent_path(), {"system.json", "lock"});
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(screen.contains("system.json is not a regular file: moved aside to " + aside[0]))
        << screen.text();
    // Asked with lstat and not by reading, which would block the test as it would the desk. The
    // FIFO kept its kind, so it was renamed and not copied.
    struct stat info;
    ASSERT_EQ(::lstat((state().parent_path() / aside[0]).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    desktest::waitUntilRunning(*desk);
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
}

// --- Links in the home ---

constexpr const char* kTenPercentState =
    "{\n  \"defaults\": {\n    \"lightPressureFloor\": {\n      \"double\": 0.1\n    }\n  },\n"
    "  \"loginItem\": 1\n}\n";

// A state file that is a link to a file of the desk's state, outside the home: read through it,
// written through it never (nor is the link replaced), and the session says it keeps nothing.
TEST_F(DeskFiles, StateThatIsALinkIsReadThroughItAndNothingIsWrittenThroughIt) {
    // Both the target's folder and its text are checked at the end, so the file lies in a folder
    // where nothing else is expected.
    fs::path target = temp_.path() / "elsewhere" / "my-state.json";
    writeFile(target, kTenPercentState);
    fs::create_directories(state().parent_path());
    fs::create_symlink(target, state());
    auto desk = launch();
    desktest::waitUntilRunning(*desk);
    Screen screen = desk->waitForText("READ-ONLY: ");
    EXPECT_TRUE(screen.contains(
        "READ-ONLY: system.json is a symbolic link, read but never written through; changes are "
        "not kept"))
        << screen.text();
    // The check mark beside 10% has to come from the target's 0.1: the link is refused for
    // writing, but its settings still count for the session.
    screen = desktest::lightPressureMenu(*desk);
    EXPECT_NE(desktest::rowWith(screen, " 10% ").find("✓ 10%"), std::string::npos)
        << "read through the link\n"
        << screen.text();
    // The login item is the setting to change here, because the light pressure already is 10%:
    // written through, the 1 in the target would turn into another value and the comparison below
    // would fail.
    desktest::switchLoginItem(*desk);
    desk->waitForText("READ-ONLY home: this change is not kept");
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    screen = desk->waitForText("pen-desk exited");
    EXPECT_TRUE(screen.contains("this session's changes were not kept: system.json is a symbolic"))
        << screen.text();
    // Three ways of writing are ruled out: replacing the link by a file, writing into the target,
    // and leaving a temporary file beside the target.
    EXPECT_TRUE(fs::is_symlink(state()));
    EXPECT_EQ(readFile(target), kTenPercentState);
    EXPECT_EQ(othersIn(target.parent_path(), {"my-state.json"}), std::vector<std::string>{});
}

// The maker is a plain function pointer, so the lambdas in the list below cannot capture anything;
// all they need comes in as the outside folder.
struct LinkedCase {
    const char* name;
    // Makes what the link in the home points at, outside it; the link's target.
    fs::path (*make)(const fs::path& outside);
    const char* why;  // the log's reason for moving it aside
};

void PrintTo(const LinkedCase& c, std::ostream* os) {
    *os << c.name;
}

// Same double base as DeskUnreadable, for the same reason: the fixture from one, the parameter
// from the other.
class DeskLinkedState : public DeskFiles, public ::testing::WithParamInterface<LinkedCase> {};

// Moved aside is the link, the name in the home; what it points at stays as it was, where it
// was, and the session then keeps its own state in a file of its own.
TEST_P(DeskLinkedState, ThatIsNotTheDesksIsMovedAsideAsTheLinkAndItsTargetStays) {
    const LinkedCase& c = GetParam();
    fs::path outside = temp_.path() / "elsewhere";
    fs::create_directories(outside);
    // The path is returned even where nothing was made: for ToNothing it names a file that does
    // not exist, and the test goes on to check that it still does not.
    fs::path target = c.make(outside);
    struct stat before {};
    bool targetExists = ::lstat(target.c_str(), &before) == 0;
    // Only a regular file is read: a FIFO would block here and a folder has no text. With no
    // target the first test fails and the zeroed struct is not looked at.
    std::string targetText = targetExists && S_ISREG(before.st_mode) ? readFile(target) : "";
    fs::create_directories(state().parent_path());
    fs::create_symlink(target, state());

    auto desk = launch();
    Screen screen = desk->waitForText("moved aside to ");
    // Unlike in DeskUnreadable, system.json is not among the known names: at this point the link
    // must be gone from its old name, and the renamed link is the one entry beside the lock.
    std::vector<std::string> aside = othersIn(state().parent_path(), {"lock"});
    ASSERT_EQ(aside.size(), 1u) << screen.text();
    EXPECT_TRUE(screen.contains("system.json " + std::string(c.why))) << screen.text();
    EXPECT_TRUE(screen.contains("moved aside to " + aside[0])) << screen.text();
    EXPECT_TRUE(fs::is_symlink(state().parent_path() / aside[0])) << "the link itself moved";
    // The link must still hold the same path, letter for letter, which a rename keeps.
    EXPECT_EQ(fs::read_symlink(state().parent_path() / aside[0]), target);

    desktest::waitUntilRunning(*desk);
    desktest::chooseTenPercent(*desk);
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    // The name was freed by the rename, so the session's state is a file made in the home. Had the
    // link still been there, the write would have gone to the target or been refused.
    EXPECT_FALSE(fs::is_symlink(state()));
    EXPECT_NE(readFile(state()).find(kTenPercent), std::string::npos) << readFile(state());
    struct stat after {};
    // For ToNothing both sides are false: a desk that opened the dangling link to create its file
    // would have made the target, and this would fail.
    EXPECT_EQ(::lstat(target.c_str(), &after) == 0, targetExists) << target;
    if (targetExists) {
        // The same inode means that no new file was renamed over the target; the mode holds the
        // kind of file as well as its permissions.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the target is where it was";
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(readFile(target), targetText);
        }
    }
    EXPECT_EQ(othersIn(outside, {target.filename().string()}), std::vector<std::string>{})
        << "nothing made beside the target";
}

INSTANTIATE_TEST_SUITE_P(
    Links, DeskLinkedState,
    ::testing::Values(
        // Where a link to a device node would have had it renamed and replaced.
        LinkedCase{"ToAFifo",
                   [](const fs::path& outside) {
                       fs::path fifo = outside / "pipe";
                       // EXPECT and not ASSERT, because a failed ASSERT returns without a value
                       // and this lambda has to return a path.
                       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                       return fifo;
                   },
                   "is a link to what is not a regular file"},
        LinkedCase{"ToAFileThatIsNotState",
                   [](const fs::path& outside) {
                       fs::path file = outside / "notes.txt";
                       // A regular file that can be read, so it is the content that has to give it
                       // away, not the kind of file as in the cases around it.
                       writeFile(file, "the user's own notes\n");
                       return file;
                   },
                   "is not the desk's state"},
        LinkedCase{"ToAFolder",
                   [](const fs::path& outside) {
                       fs::path folder = outside / "folder";
                       fs::create_directories(folder);
                       return folder;
                   },
                   "is a link to what is not a regular file"},
        LinkedCase{"ToNothing", [](const fs::path& outside) { return outside / "none.json"; },
                   "is a link to nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- No lock, no writes ---

struct LockCase {
    const char* name;
    // Spoils the lock (or the home) before the desk starts; `outside` is a folder beside the home.
    void (*spoil)(const fs::path& home, const fs::path& outside);
    // Starts with the path inside the home. The test looks for it three times: after "READ-ONLY:
    // ", before "; changes are not kept" and in the words printed at exit.
    const char* why;    // the reason the notice gives
    // Root passes permission checks, so cases that rest on mode bits would find a desk able to
    // write if it ran as root.
    bool unprivileged;  // the desk runs as a user the permission checks bind
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

// The folder is the same as in DeskFiles::state(): the lock lies beside the state it guards. A
// free function, since the cases' lambdas have no fixture to ask.
fs::path lockIn(const fs::path& home) {
    return home / "Library" / "pen-desk" / "lock";
}

class DeskWithoutLock : public DeskFiles, public ::testing::WithParamInterface<LockCase> {};

// Whatever keeps the desk from its lock, it runs read-only with the notice another desk's lock
// gives and the reason: it reads the settings, writes nothing, touches nothing the lock's name
// points at, and says at the end that the changes were not kept.
TEST_P(DeskWithoutLock, RunsReadOnlyWithTheNoticeAndTheReasonAndWritesNothing) {
    const LockCase& c = GetParam();
    if (c.unprivileged) {
        // The reason, when there is one, is why no desk can be run here as another user; the test
        // is then skipped with it.
        if (auto why = desktest::noUnprivilegedRun()) GTEST_SKIP() << *why;
    }
    fs::path outside = temp_.path() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "precious", "precious\n");
    // Made before the case is spoiled, so that a case can put something at the lock's name at
    // once; FolderIsALink and ReadOnlyHome take the folder away again.
    fs::create_directories(lockIn(home()).parent_path());
    c.spoil(home(), outside);
    // Taken after the spoiling and not before: FolderIsALink makes folders in here itself, and
    // those must not count as the desk's doing.
    const std::vector<std::string> outsideBefore = everythingIn(outside);
    std::vector<std::string> through;
    if (c.unprivileged) {
        // The other user has to pass through the temporary folder to reach the home. Execute alone
        // allows that, without the right to list the folder or write in it.
        fs::permissions(temp_.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        through = desktest::unprivileged();
    }
    // Started directly and not by launch(), which has no way to pass on the words that run the
    // desk as another user. For the other cases that list stays empty.
    auto desk = std::make_unique<TmuxDesk>(std::vector<std::string>{"--home", home().string()},
                                           work(), desktest::Launch{"", {}, "", through});
    Screen screen = desk->waitForText("READ-ONLY: ");
    EXPECT_TRUE(screen.contains("READ-ONLY: " + std::string(c.why))) << screen.text();
    EXPECT_TRUE(screen.contains(std::string(c.why) + "; changes are not kept")) << screen.text();
    desktest::waitUntilRunning(*desk);
    // Without a change there would be nothing to write, and the checks that nothing was written
    // would prove little.
    desktest::chooseTenPercent(*desk);
    screen = desk->waitForText("READ-ONLY home: this change is not kept");
    EXPECT_TRUE(screen.contains("READ-ONLY home: this change is not kept")) << screen.text();
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
    screen = desk->waitForText("pen-desk exited");
    EXPECT_TRUE(screen.contains("this session's changes were not kept: " + std::string(c.why)))
        << screen.text();
    // In FolderIsALink this path leads through the link to the outside folder, so there it is the
    // same check as the next one; elsewhere it is about the home itself.
    EXPECT_FALSE(fs::exists(state())) << readFile(state());
    EXPECT_EQ(everythingIn(outside), outsideBefore) << "nothing outside the home touched";
}

INSTANTIATE_TEST_SUITE_P(
    Locks, DeskWithoutLock,
    ::testing::Values(
        // It was truncated to the desk's process number.
        LockCase{"LinkToAFile",
                 [](const fs::path& home, const fs::path& outside) {
                     // The target holds text, so a desk that followed the link and wrote its
                     // process number would change the listing of the outside folder.
                     fs::create_symlink(outside / "precious", lockIn(home));
                 },
                 "Library/pen-desk/lock is a symbolic link, not followed", false},
        // It was made, outside the home.
        LockCase{"LinkToNothing",
                 [](const fs::path& home, const fs::path& outside) {
                     // An open that creates would follow this link and make the file. The name is
                     // new to the outside folder, so the listing would show it.
                     fs::create_symlink(outside / "made-by-the-desk", lockIn(home));
                 },
                 "Library/pen-desk/lock is a symbolic link, not followed", false},
        LockCase{
            "Folder",
            [](const fs::path& home, const fs::path&) { fs::create_directories(lockIn(home)); },
            "Library/pen-desk/lock cannot be opened (Is a directory)", false},
        // The desk's folder itself reached through a link out of the home.
        LockCase{"FolderIsALink",
                 [](const fs::path& home, const fs::path& outside) {
                     // The real folder has to go first, or the link could not take its name. Its
                     // replacement has the full path down to pen-desk and can be written to, so
                     // nothing but the link itself stands in the desk's way.
                     fs::remove_all(home / "Library");
                     fs::create_directories(outside / "Library" / "pen-desk");
                     fs::create_directory_symlink(outside / "Library", home / "Library");
                 },
                 "Library is a symbolic link, not followed", false},
        // Another user's lock, which this one may not write.
        LockCase{"AnotherUsersLock",
                 [](const fs::path& home, const fs::path&) {
                     writeFile(lockIn(home), "");
                     // The order matters: the home is handed over with all in it, and then the
                     // lock alone goes back to root. The other way round the lock would end up as
                     // the desk's own.
                     desktest::giveToTheDesk(home);
                     // Changing the owner takes root. A test run by an ordinary user leaves the
                     // lock as that user's, and the read-only mode set below is what refuses the
                     // write.
                     if (desktest::runningAsRoot()) {
                         EXPECT_EQ(::chown(lockIn(home).c_str(), 0, 0), 0);
                     }
                     fs::permissions(lockIn(home), fs::perms::owner_read | fs::perms::group_read |
                                                       fs::perms::others_read);
                 },
                 "Library/pen-desk/lock cannot be opened (Permission denied)", true},
        // A home this user may not write in: no lock can be made.
        LockCase{"ReadOnlyHome",
                 [](const fs::path& home, const fs::path&) {
                     // With the folder gone the desk has to make it, and the home's mode of 0555
                     // refuses that. The mode is set last, as the steps before still change the
                     // home.
                     fs::remove_all(home / "Library");
                     desktest::giveToTheDesk(home);
                     fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec |
                                               fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
                 },
                 "Library cannot be made (Permission denied)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Permissions, kept members, stale files, the umask ---

// A state file this user may not read is not the desk's to move: it is left where it is, and the
// session, which could not read it, does not overwrite it either.
TEST_F(DeskFiles, StateThatCannotBeReadForLackOfPermissionIsLeftWhereItIsAndNothingIsWritten) {
    if (auto why = desktest::noUnprivilegedRun()) GTEST_SKIP() << *why;
    writeFile(state(), kTenPercentState);
    desktest::giveToTheDesk(home());
    // Handed over first, then closed: the desk's user may use the folder around the file but has
    // no permission on the file itself, and as root the test also takes the ownership back. So the
    // folder would allow a rename, and leaving the file in place is the desk's own choice.
    fs::permissions(state(), fs::perms::none);
    if (desktest::runningAsRoot()) {
        ASSERT_EQ(::chown(state().c_str(), 0, 0), 0);
    }
    fs::permissions(temp_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto desk =
        std::make_unique<TmuxDesk>(std::vector<std::string>{"--home", home().string()}, work(),
                                   desktest::Launch{"", {}, "", desktest::unprivileged()});
    Screen screen = desk->waitForText("READ-ONLY: ");
    EXPECT_TRUE(
        screen.contains("READ-ONLY: system.json cannot be read (Permission denied), left as it is"))
        << screen.text();
    desktest::waitUntilRunning(*desk);
    // A change and a Quit are the two moments at which a state is written; neither may replace the
    // file that could not be read.
    desktest::chooseTenPercent(*desk);
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
    // The mode was nothing at all, so an ordinary user's test has to give itself the right to read
    // before it can compare. The desk has ended by now and does not see this.
    fs::permissions(state(), fs::perms::owner_read);
    EXPECT_EQ(readFile(state()), kTenPercentState);
    EXPECT_EQ(othersIn(state().parent_path(), {"system.json", "lock"}), std::vector<std::string>{})
        << "not moved aside";
}

TEST_F(DeskFiles, MembersOfTheStateTheDeskDoesNotKnowAreKeptWhenItIsWritten) {
    // Written in the layout the desk itself uses, with unknown members before and after the known
    // ones and one of them nested, so that the result can be compared as a whole text.
    const std::string withMore =
        "{\n  \"theme\": \"dark\",\n  \"defaults\": {},\n  \"loginItem\": 0,\n"
        "  \"window\": {\n    \"x\": 10,\n    \"y\": [\n      1,\n      2\n    ]\n  }\n}\n";
    writeFile(state(), withMore);
    auto desk = launch();
    desktest::waitUntilRunning(*desk);
    desktest::chooseTenPercent(*desk);
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    // Just the empty "defaults" may differ from the text above: the unknown members keep their
    // place, their order and their nested values.
    EXPECT_EQ(readFile(state()),
              "{\n  \"theme\": \"dark\",\n  \"defaults\": {\n    \"lightPressureFloor\": {\n"
              "      \"double\": 0.1\n    }\n  },\n  \"loginItem\": 0,\n"
              "  \"window\": {\n    \"x\": 10,\n    \"y\": [\n      1,\n      2\n    ]\n  }\n}\n");
}

// A desk killed while it wrote left its temporary file; the next desk that has the lock removes
// it, and nothing else.
TEST_F(DeskFiles, TemporaryFilesOfADeadWriterAreRemovedAtTheNextStart) {
    writeFile(state(), kKeptState);
    // Cut off in the middle, as a write that was broken off would leave it. The entries below are
    // the near misses: a file moved aside, a name with another ending, and a folder whose name has
    // the same shape as this one.
    writeFile(state().parent_path() / "system.json.Ab12Cd", "{\"defaults\": {");
    writeFile(state().parent_path() / "system.json.bad-20240101T000000Z", "kept");
    writeFile(state().parent_path() / "system.json.old", "kept");
    fs::create_directories(state().parent_path() / "system.json.Zz99Yy");  // a folder: not one
    auto desk = launch();
    // The line in the log is waited for before the folder is looked at, so the checks do not run
    // ahead of the clean-up.
    Screen screen = desk->waitForText("removed ");
    EXPECT_TRUE(screen.contains(
        "desk    removed system.json.Ab12Cd: left by a desk that ended while writing system.json"))
        << screen.text();
    EXPECT_FALSE(fs::exists(state().parent_path() / "system.json.Ab12Cd"));
    EXPECT_EQ(readFile(state().parent_path() / "system.json.bad-20240101T000000Z"), "kept");
    EXPECT_EQ(readFile(state().parent_path() / "system.json.old"), "kept");
    EXPECT_TRUE(fs::is_directory(state().parent_path() / "system.json.Zz99Yy"));
    // The complete state beside the leftover is the one that counts; the broken text is neither
    // read in its place nor merged into it.
    EXPECT_EQ(readFile(state()), kKeptState);
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
}

struct UmaskCase {
    // Octal digits as the shell's umask takes them; they also end the test's name.
    const char* umask;
    fs::perms state;  // of a state file made new
    fs::perms lock;
};

void PrintTo(const UmaskCase& c, std::ostream* os) {
    *os << "umask " << c.umask;
}

class DeskUmask : public DeskFiles, public ::testing::WithParamInterface<UmaskCase> {};

// Two desks run one after the other under the same umask. The first makes the state and the lock;
// the second rewrites a state whose mode was changed in between and must not go back to what the
// umask would give.
TEST_P(DeskUmask, NewFilesHaveWhatTheUmaskLeavesAndAnOldOneKeepsItsOwn) {
    const UmaskCase& c = GetParam();
    auto desk =
        std::make_unique<TmuxDesk>(std::vector<std::string>{"--home", home().string()}, work(),
                                   desktest::Launch{"", {}, "umask " + std::string(c.umask), {}});
    desktest::waitUntilRunning(*desk);
    desktest::chooseTenPercent(*desk);
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    EXPECT_EQ(fs::status(state()).permissions(), c.state);
    EXPECT_EQ(fs::status(lockIn(home())).permissions(), c.lock);

    // The mode is 0640, which none of the three umasks gives a new file: they leave 0600, 0664 and
    // 0644. So a rewrite that took its mode from the umask would show in each case.
    fs::permissions(state(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(work() / "again");
    auto again = std::make_unique<TmuxDesk>(
        std::vector<std::string>{"--home", home().string()}, work() / "again",
        desktest::Launch{"", {}, "umask " + std::string(c.umask), {}});
    desktest::waitUntilRunning(*again);
    // Another setting than in the first run, so that there is something to write; the check of the
    // login item shows that the file really was rewritten before its mode is compared.
    desktest::switchLoginItem(*again);
    ASSERT_EQ(desktest::quitFromMenu(*again), 0);
    EXPECT_NE(readFile(state()).find("\"loginItem\": 1"), std::string::npos) << readFile(state());
    EXPECT_EQ(fs::status(state()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Mode 0666, what a new file is commonly asked for with before the umask takes bits away.
constexpr fs::perms kReadWriteAll = fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::group_write |
                                    fs::perms::others_read | fs::perms::others_write;

// The umask's bits are cleared from 0666: 077 leaves 0600, 002 leaves 0664 and 022 leaves 0644.
// State and lock are expected alike.
INSTANTIATE_TEST_SUITE_P(
    Umasks, DeskUmask,
    ::testing::Values(
        UmaskCase{"077", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perms::owner_read | fs::perms::owner_write},
        UmaskCase{"002", kReadWriteAll & ~fs::perms::others_write,
                  kReadWriteAll & ~fs::perms::others_write},
        UmaskCase{"022", kReadWriteAll & ~(fs::perms::group_write | fs::perms::others_write),
                  kReadWriteAll & ~(fs::perms::group_write | fs::perms::others_write)}),
    [](const auto& info) { return std::string("Umask") + info.param.umask; });

// --- A full disk ---

struct FullDiskCase {
    const char* name;
    bool freedBeforeQuit;
    // The desk's exit status: 0 when the write at Quit succeeded, 1 when the last try failed too.
    int status;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskFullDisk : public DeskFiles, public ::testing::WithParamInterface<FullDiskCase> {};

// The change fails on the full disk, the desk says so and goes on, and Quit tries once more. The
// two cases part there: with the space freed the setting is in the file, and without it the status
// and the message tell of the loss.
TEST_P(DeskFullDisk, FailedStateWriteIsTriedAgainAtQuitAndAFinalFailureEndsNonZero) {
    // The whole home is the small disk, and it is mounted before anything is made in it, Documents
    // included, since the mount would hide it. Declared before the desk, it is unmounted after the
    // desk object has gone.
    SmallDisk disk(home());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    fs::create_directories(home() / "Documents");
    auto desk = launch();
    desktest::waitUntilRunning(*desk);
    // Not before the desk is running, so that its folder and its lock are already made and the
    // state is the write that meets the full disk.
    disk.fill();
    desktest::chooseTenPercent(*desk);
    Screen screen = desk->waitForText("tried again at the next change and at Quit");
    EXPECT_TRUE(screen.contains("system.json not written (No space left on device): tried again"))
        << screen.text();
    // The state is not among the known names either: after the failed write there is neither a
    // temporary file nor a half-written system.json.
    EXPECT_EQ(othersIn(state().parent_path(), {"lock"}), std::vector<std::string>{})
        << "no temporary file stays";
    if (GetParam().freedBeforeQuit) disk.free();
    EXPECT_EQ(desktest::quitFromMenu(*desk), GetParam().status);
    screen = desk->waitForText("pen-desk exited");
    if (GetParam().freedBeforeQuit) {
        EXPECT_NE(readFile(state()).find(kTenPercent), std::string::npos) << readFile(state());
    } else {
        // Printed after the session's screen has closed, with the full path, where the line in the
        // log gave just the file's name.
        EXPECT_TRUE(screen.contains("pen-desk: cannot write " + state().string() +
                                    ": No space left on device"))
            << screen.text();
        EXPECT_FALSE(fs::exists(state()));
    }
    EXPECT_EQ(othersIn(state().parent_path(), {"lock", "system.json"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Disks, DeskFullDisk,
                         ::testing::Values(FullDiskCase{"FreedBeforeQuit", true, 0},
                                           FullDiskCase{"StillFullAtQuit", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- --record ---

// Reads a recording the way pen-replay's --check does; its output, or the failure.
desktest::RunResult checkRecording(const fs::path& file) {
    // A status of 0 means that the whole file was accepted as a recording; the output goes into
    // the failure message and also holds the count of reports.
    return desktest::runProgram(
        {(fs::path(PEN_BINARY_DIR) / "tools" / "pen-replay").string(), "--check", file.string()},
        true);
}

// Hovering in range makes the built-in device report.
void hoverAWhile(const TmuxDesk& desk) {
    // The first number runs through 8 to 12 again and again and the second from 10 to 29, so no
    // move repeats the spot before it. Twenty moves with 30 ms between them take a little over
    // half a second.
    for (int i = 0; i < 20; ++i) {
        desk.mouseMove(desktest::Spot{8 + i % 5, 10 + i});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

// The link's target does not exist yet, only its folder: the recording has to be made there, at
// the far end of the link. A writer that renamed a finished file over the given name would replace
// the link instead.
TEST_F(DeskFiles, RecordThroughALinkWritesItsTargetAndTheLinkStays) {
    fs::path target = temp_.path() / "elsewhere" / "take.hid";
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
    // Opening a FIFO waits for the other end, so the reader has to be under way in a thread of its
    // own before the desk opens it to write. It returns when the desk closes its end.
    std::thread reader([&] { received = readFile(fifo); });
    auto desk = launch({"--record", fifo.string()});
    desktest::waitUntilRunning(*desk);
    hoverAWhile(*desk);
    // EXPECT and not ASSERT: leaving the test here with the thread not joined would end the whole
    // test program in std::terminate.
    EXPECT_EQ(desktest::quitFromMenu(*desk), 0);
    // After this the text belongs to this thread alone, so it can be read without a race.
    reader.join();
    struct stat info;
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // What came through the FIFO is used up by reading, so the checker gets a regular file with
    // the same bytes.
    fs::path copy = work() / "copy.hid";
    writeFile(copy, received);
    desktest::RunResult check = checkRecording(copy);
    EXPECT_EQ(check.status, 0) << check.output << received.substr(0, 400);
    // The line break in front ties the match to the start of a line. It shows that reports
    // arrived, not just the recording's opening lines.
    EXPECT_NE(received.find("\nE: "), std::string::npos) << received.substr(0, 400);
}

TEST_F(DeskFiles, RecordIntoAFolderIsRefusedAtStart) {
    // Run without a terminal of its own: the argument is refused before a screen is needed. The
    // status is 2 as for the other refused arguments, where a failed write gives 1.
    desktest::RunResult result = desktest::runProgram(
        {desktest::penDeskBinary().string(), "--record", work().string()}, true);
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_NE(result.output.find(work().string() + ": is a folder"), std::string::npos)
        << result.output;
    EXPECT_TRUE(fs::is_directory(work()));
}

TEST_F(DeskFiles, RecordKilledOutrightKeepsWhatWasDrawnUpToThen) {
    fs::path file = work() / "session.hid";
    auto desk = launch({"--record", file.string()});
    desktest::waitUntilRunning(*desk);
    hoverAWhile(*desk);
    // Waits until a report is in the file itself while the desk still runs. Killed earlier, the
    // desk might have drawn nothing yet, and the test would say nothing about what is kept.
    desk->waitFor([&](const Screen&) { return readFile(file).find("\nE: ") != std::string::npos; });
    // Zero or a negative number would make kill() signal a whole group of processes, the test's
    // own among them, so the number is checked first.
    ASSERT_GT(desk->pid(), 0);
    ::kill(desk->pid(), SIGKILL);
    desk->waitForExit();
    std::string kept = readFile(file);
    ASSERT_FALSE(kept.empty());
    // SIGKILL gives the desk no chance to finish a line, so a line break at the end means that
    // lines reach the file whole.
    EXPECT_EQ(kept.back(), '\n');
    desktest::RunResult check = checkRecording(file);
    EXPECT_EQ(check.status, 0) << check.output;
    // The comma makes this match a count of exactly zero; the recording must hold at least one
    // report to pass.
    EXPECT_EQ(check.output.find("\"reports\":0,"), std::string::npos) << check.output;
}

TEST_F(DeskFiles, RecordOnAFullDiskSaysSoWhenItHappensAndKeepsWholeLines) {
    // The recording alone lies on the small disk and the home does not, so the state can still be
    // written and the failure can come from nothing but the recording.
    fs::path disk = temp_.path() / "disk";
    SmallDisk small(disk);
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    fs::path file = disk / "session.hid";
    auto desk = launch({"--record", file.string()});
    desktest::waitUntilRunning(*desk);
    small.fill();
    Screen screen = desk->capture();
    // The recording's last page may still have room after the disk is full, so the first reports
    // can succeed. Up to 20 rounds of hovering, about 12 seconds, use it up; the loop ends as soon
    // as the message is on the screen.
    for (int i = 0; i < 20 && !screen.contains("recording stopped"); ++i) {
        hoverAWhile(*desk);
        screen = desk->capture();
    }
    EXPECT_TRUE(screen.contains("recording stopped (No space left on device): session.hid holds"))
        << screen.text();
    EXPECT_EQ(desktest::quitFromMenu(*desk), 1);
    screen = desk->waitForText("pen-desk exited");
    EXPECT_TRUE(screen.contains("pen-desk: cannot write " + file.string())) << screen.text();
    // Read while the disk is still full, so this is what the failed write left. The part of a line
    // that did fit must have been taken off again.
    std::string kept = readFile(file);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n') << "the last whole line";
    small.free();
    desktest::RunResult check = checkRecording(file);
    EXPECT_EQ(check.status, 0) << check.output;
}

// An unknown TERM ends the desk before its session: the file named for --record is not opened
// before the terminal was, and stays as it was.
TEST_F(DeskFiles, RecordFileIsLeftAsItWasWhenTheTerminalCannotBeSetUp) {
    fs::path file = work() / "earlier.hid";
    writeFile(file, "an earlier recording\n");
    // Started directly, since the unknown terminal has to be put into the desk's environment.
    auto desk = std::make_unique<TmuxDesk>(
        std::vector<std::string>{"--home", home().string(), "--record", file.string()}, work(),
        "TERM=no-such-terminal");
    EXPECT_EQ(desk->waitForExit(), 1);
    Screen screen = desk->waitForText("pen-desk exited");
    EXPECT_TRUE(screen.contains("this terminal (TERM) is not one curses knows")) << screen.text();
    // Opening the file for writing would have emptied it, so the unchanged text shows that the
    // desk ended before it came to that.
    EXPECT_EQ(readFile(file), "an earlier recording\n");
}

struct OverCase {
    const char* name;
    // The option's file, made in the home or linked to one of its files; the argument to give.
    std::vector<std::string> (*make)(const fs::path& home, const fs::path& work);
    const char* said;  // the refusal, FILE and HOME standing for the paths
};

void PrintTo(const OverCase& c, std::ostream* os) {
    *os << c.name;
}

// No terminal is needed here: the refusal comes from the arguments, so the program is run directly
// and its output compared whole.
class DeskOutputOverInput : public DeskFiles, public ::testing::WithParamInterface<OverCase> {};

// The home's files are the desk's input and output both: a recording written over one, or one
// played from a file the desk writes, would replace it. Refused before anything is written.
TEST_P(DeskOutputOverInput, IsRefusedBeforeAnythingIsWritten) {
    const OverCase& c = GetParam();
    writeFile(state(), kKeptState);
    std::vector<std::string> args = {desktest::penDeskBinary().string(), "--home", home().string()};
    // The case's arguments come after --home, and the last of them is the path that FILE stands
    // for below.
    std::vector<std::string> made = c.make(home(), work());
    args.insert(args.end(), made.begin(), made.end());
    // Taken after the case has made its files, since two of them add one to the home; what is
    // compared is what the desk alone did.
    const std::vector<std::string> before = everythingIn(home());
    desktest::RunResult result = desktest::runProgram(args, true);
    EXPECT_EQ(result.status, 2) << result.output;
    // The words are replaced in capitals only, so "home's" and "file" in the sentence stay. In the
    // diagnostics case FILE occurs twice, and both become the path that was given.
    std::string said = std::regex_replace(c.said, std::regex("HOME"), home().string());
    said = std::regex_replace(said, std::regex("FILE"), made.back());
    // The whole output is compared: one line with the reason, and nothing drawn before or after
    // it.
    EXPECT_EQ(result.output, "pen-desk: " + said + "\n");
    EXPECT_EQ(everythingIn(home()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DeskOutputOverInput,
    ::testing::Values(
        OverCase{"RecordThroughALinkToTheState",
                 [](const fs::path& home, const fs::path& work) {
                     fs::create_symlink(home / "Library/pen-desk/system.json", work / "take.hid");
                     return std::vector<std::string>{"--record", (work / "take.hid").string()};
                 },
                 "--record FILE is the home's state file HOME/Library/pen-desk/system.json, which "
                 "recording would replace"},
        OverCase{"RecordIntoAHardLinkOfTheLock",
                 [](const fs::path& home, const fs::path& work) {
                     // A hard link has no target to resolve and its path lies outside the home, so
                     // comparing paths would miss it; the two names have to be recognised as one
                     // file.
                     writeFile(home / "Library/pen-desk/lock", "");
                     fs::create_hard_link(home / "Library/pen-desk/lock", work / "take.hid");
                     return std::vector<std::string>{"--record", (work / "take.hid").string()};
                 },
                 "--record FILE is the home's lock HOME/Library/pen-desk/lock, which recording "
                 "would replace"},
        OverCase{"ReplayOfTheDiagnosticsFile",
                 [](const fs::path& home, const fs::path&) {
                     // A proper recording, so there is nothing wrong with its content: it is
                     // refused for its place, where the desk saves its diagnostics.
                     fs::path file = home / helper::kDiagnosticsFile;
                     fs::copy_file(fs::path(PEN_SOURCE_DIR) / "examples" / "drawing.hid", file);
                     return std::vector<std::string>{"--replay", file.string()};
                 },
                 "--replay FILE is the home's diagnostics file FILE, which the desk would "
                 "replace"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Relative homes ---

// "a/.." where a is a link is, for the kernel, the folder above the link's target: that is the
// home checked, and the one used.
TEST_F(DeskFiles, HomeIsTheFolderTheKernelFindsThroughALink) {
    // The link work/a leads to real/inner, so for the kernel a/.. is real. Worked out from the
    // text alone, a/.. would be the work folder, which is why that one is checked to have stayed
    // empty of the desk's files at the end.
    fs::path real = temp_.path() / "real";
    fs::create_directories(real / "inner");
    fs::create_directories(real / "Documents");
    fs::create_directory_symlink(real / "inner", work() / "a");
    // The desk is started after a cd into the work folder, since "a/.." means something only from
    // there.
    auto desk = std::make_unique<TmuxDesk>(std::vector<std::string>{"--home", "a/.."}, work(),
                                           desktest::Launch{"", {}, "cd " + work().string(), {}});
    Screen screen = desktest::waitUntilRunning(*desk);
    // The path must be followed by the end of the line or a space. Otherwise a longer path that
    // begins the same way, such as real/inner, would pass.
    EXPECT_TRUE(screen.contains("desk    home " + real.string() + "\n") ||
                desktest::rowWith(screen, "desk    home ").find(real.string() + " ") !=
                    std::string::npos)
        << screen.text();
    desktest::chooseTenPercent(*desk);
    ASSERT_EQ(desktest::quitFromMenu(*desk), 0);
    EXPECT_NE(readFile(real / "Library/pen-desk/system.json").find(kTenPercent), std::string::npos);
    EXPECT_FALSE(fs::exists(work() / "Library"));
}

TEST_F(DeskFiles, RelativeHomeIsMadeFullAndDiagnosticsSaveThere) {
    // Relative to the test program's current folder; the desk must show the full path made from
    // it, and the diagnostics must land under that.
    fs::path relative = fs::relative(home(), fs::current_path());
    ASSERT_FALSE(relative.is_absolute());
    auto desk =
        std::make_unique<TmuxDesk>(std::vector<std::string>{"--home", relative.string()}, work());
    Screen screen = desktest::waitUntilRunning(*desk);
    EXPECT_TRUE(screen.contains("desk    home " + home().string())) << screen.text();
    // The menu has to be open before the arrow keys are sent, or they would go to whatever has the
    // keyboard until then.
    desk->keys({"m"});
    desk->waitFor(desktest::menuOpen);
    // The entry is chosen by its place, seven steps down, so a change in the menu's order has to
    // be followed here.
    desk->keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
    fs::path file = home() / helper::kDiagnosticsFile;
    screen = desk->waitForText("shows   " + file.string());
    EXPECT_TRUE(screen.contains("shows   " + file.string())) << screen.text();
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(DeskFiles, RelativeStateHomeIsIgnoredAsTheXdgRulesSay) {
    fs::path base = temp_.path() / "base";
    fs::create_directories(base);
    // Without --home, so the desk has to find its home from the environment: the relative
    // XDG_STATE_HOME is passed over and the home comes from HOME, as .local/state/pen-desk under
    // it.
    auto desk = std::make_unique<TmuxDesk>(std::vector<std::string>{}, work(),
                                           "XDG_STATE_HOME=relative/state HOME=" + base.string());
    Screen screen = desktest::waitUntilRunning(*desk);
    fs::path expected = base / ".local" / "state" / "pen-desk";
    EXPECT_TRUE(screen.contains("desk    home " + expected.string())) << screen.text();
    EXPECT_TRUE(screen.contains("XDG_STATE_HOME (relative/state) is not a full path: ignored"))
        << screen.text();
    // The test made just the base folder, so Documents and the path down to it are the desk's
    // work.
    EXPECT_TRUE(fs::is_directory(expected / "Documents"));
    // Nor may the ignored value have been used on the way: no folder of that name in the test's
    // current folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

// The same promise as for pen-desk, kept by pen-replay, which takes a relative --home too. It
// plays a recording and saves without a terminal, so its status and output are enough.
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
    // The relative path must be accepted without a word; the complaint looked for here is the one
    // pen-desk gives for a relative XDG_STATE_HOME.
    EXPECT_EQ(result.output.find("not a full path"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::exists(home / helper::kDiagnosticsFile)) << result.output;
}

}  // namespace
