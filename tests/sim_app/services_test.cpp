// The simulated desktop's system services: permissions, the login item, user defaults, files
// and the output sinks, as the helper reaches them through the platform layer.
#include "sim/services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/system.h"
#include "support/desktop_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::HIDAccessType;
using platform::LoginItemStatus;
using sim::LoginRegisterOutcome;

// Reads in binary mode, so the result is byte for byte what was written. A file that cannot be
// opened gives an empty string rather than an error, so a missing file shows up only as a failed
// comparison with the expected text.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns bare file names in the order directory_iterator yields them, which the standard leaves
// unspecified. Callers therefore compare the whole vector only when one entry is expected, and
// just the size when there are two. A folder that does not exist makes the iterator throw.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class SimServices : public testsupport::DesktopTest {
  protected:
    sim::Services& services() { return desk().services(); }
};

// --- Permissions ---

TEST_F(SimServices, AccessibilityPromptShowsOnlyWhenAskedAndNotTrusted) {
    struct Case {
        bool trusted;
        bool prompt;
        int prompts;
    };
    for (Case c : {Case{true, true, 0}, Case{false, true, 1}, Case{false, false, 0}}) {
        SCOPED_TRACE(testing::Message() << "trusted " << c.trusted << " prompt " << c.prompt);
        // Each case gets its own Services so that its prompt count starts at zero. With a shared
        // one, the prompt raised by the second case would still be counted in the third, which
        // expects none.
        sim::Services fresh(desk().scheduler());
        fresh.setAccessibilityTrusted(c.trusted);
        EXPECT_EQ(fresh.checkAccessibility(c.prompt), c.trusted) << "the prompt changes no answer";
        EXPECT_EQ(fresh.accessibilityPrompts(), c.prompts);
    }
}

TEST_F(SimServices, PlatformChecksAnswerWhatTheDesktopHolds) {
    services().setAccessibilityTrusted(false);
    services().setPostEventAllowed(false);
    // The question goes through the platform function while the state and the count are read from
    // the fixture's services, which shows that both sides talk about the same desktop.
    EXPECT_FALSE(platform::accessibilityIsProcessTrusted(true));
    EXPECT_FALSE(platform::preflightPostEventAccess());
    EXPECT_EQ(services().accessibilityPrompts(), 1);

    services().setAccessibilityTrusted(true);
    services().setPostEventAllowed(true);
    EXPECT_TRUE(platform::accessibilityIsProcessTrusted(true));
    EXPECT_TRUE(platform::preflightPostEventAccess());
    // Still one: the second call also asked for a prompt, but a trusted process has nothing to be
    // asked, so only the call made while untrusted counts.
    EXPECT_EQ(services().accessibilityPrompts(), 1);
}

TEST_F(SimServices, InputMonitoringRequestAsksOnlyWhileUnknown) {
    struct Case {
        HIDAccessType before;
        bool userGrants;
        bool result;
        HIDAccessType after;
        int prompts;
    };
    // The user's answer matters only in the two Unknown rows. The Denied and Granted rows set an
    // answer that contradicts the stored state, so a request that listened to it would return the
    // wrong result and change the state.
    const Case cases[] = {
        {HIDAccessType::Unknown, true, true, HIDAccessType::Granted, 1},
        {HIDAccessType::Unknown, false, false, HIDAccessType::Denied, 1},
        {HIDAccessType::Denied, true, false, HIDAccessType::Denied, 0},
        {HIDAccessType::Granted, false, true, HIDAccessType::Granted, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "before " << static_cast<int>(c.before) << " grants " << c.userGrants);
        sim::Services fresh(desk().scheduler());
        fresh.setInputMonitoring(c.before);
        fresh.setInputMonitoringAnswer(c.userGrants);
        EXPECT_EQ(fresh.requestInputMonitoring(), c.result);
        EXPECT_EQ(fresh.checkInputMonitoring(), c.after);
        EXPECT_EQ(fresh.inputMonitoringGranted(), c.after == HIDAccessType::Granted);
        EXPECT_EQ(fresh.inputMonitoringPrompts(), c.prompts);
        // The first request turned Unknown into Granted or Denied, so a second one finds a settled
        // state and must not ask again. The count stays at 1 for the first two rows and at 0 for
        // the others.
        fresh.requestInputMonitoring();
        EXPECT_EQ(fresh.inputMonitoringPrompts(), c.prompts) << "the user is asked once at most";
    }
}

TEST_F(SimServices, InputMonitoringCheckNeverAsks) {
    services().setInputMonitoring(HIDAccessType::Unknown);
    // Reading the state must leave it Unknown and raise no prompt; only a request may settle it.
    EXPECT_EQ(services().checkInputMonitoring(), HIDAccessType::Unknown);
    EXPECT_FALSE(services().inputMonitoringGranted());
    EXPECT_EQ(services().inputMonitoringPrompts(), 0);
}

// --- The login item ---

TEST_F(SimServices, LoginItemStateMachine) {
    enum class Call { Register, Unregister };
    struct Case {
        const char* name;
        LoginItemStatus before;
        LoginRegisterOutcome outcome;
        Call call;
        // No value means the call must succeed and leave the caller's error string alone; a value
        // is the exact text a refused call must store there.
        std::optional<std::string> error;
        LoginItemStatus after;
    };
    const auto NotRegistered = LoginItemStatus::NotRegistered;
    const auto Enabled = LoginItemStatus::Enabled;
    const auto Approval = LoginItemStatus::RequiresApproval;
    const auto NotFound = LoginItemStatus::NotFound;
    const auto Enable = LoginRegisterOutcome::Enable;
    const auto NeedApproval = LoginRegisterOutcome::RequireApproval;
    const auto Deny = LoginRegisterOutcome::Deny;
    // The register outcome decides the result only when there is no item yet. An item that is
    // enabled or awaiting approval is refused as already registered even though the outcome says
    // Enable, and unregistering does not depend on it in these rows. A refused call leaves the
    // status as it was.
    const Case cases[] = {
        {"register enables", NotRegistered, Enable, Call::Register, std::nullopt, Enabled},
        {"register from not found", NotFound, Enable, Call::Register, std::nullopt, Enabled},
        {"register needs approval", NotRegistered, NeedApproval, Call::Register, std::nullopt,
         Approval},
        {"register denied", NotRegistered, Deny, Call::Register, "launch denied by user",
         NotRegistered},
        {"register twice", Enabled, Enable, Call::Register, "already registered", Enabled},
        {"register awaiting approval", Approval, Enable, Call::Register, "already registered",
         Approval},
        {"unregister enabled", Enabled, Enable, Call::Unregister, std::nullopt, NotRegistered},
        {"unregister awaiting approval", Approval, Enable, Call::Unregister, std::nullopt,
         NotRegistered},
        {"unregister unregistered", NotRegistered, Enable, Call::Unregister, "job not found",
         NotRegistered},
        {"unregister not found", NotFound, Enable, Call::Unregister, "job not found", NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's services, so both settings are written before each call.
        // That keeps a row independent of the status the row before it left behind.
        services().setLoginItemStatus(c.before);
        services().setLoginRegisterOutcome(c.outcome);
        // A marker that no call produces. On success it must survive, which proves that the error
        // string is written only on failure: "register enables" has no error, so value_or expects
        // the marker back.
        std::string error = "untouched";
        bool ok = c.call == Call::Register ? platform::loginItemRegister(&error)
                                           : platform::loginItemUnregister(&error);
        EXPECT_EQ(ok, !c.error.has_value());
        EXPECT_EQ(error, c.error.value_or("untouched"));
        EXPECT_EQ(platform::loginItemStatus(), c.after);
    }
}

TEST_F(SimServices, ForcedLoginFailureHitsOnlyTheNextCall) {
    services().setLoginItemStatus(LoginItemStatus::Enabled);
    // The forced failure is used up by the first call that meets it. The same unregister then
    // succeeds on the second try, which works only because the failed one left the item enabled.
    services().failNextLoginCall("Operation not permitted");
    std::string error;
    EXPECT_FALSE(platform::loginItemUnregister(&error));
    EXPECT_EQ(error, "Operation not permitted");
    EXPECT_EQ(platform::loginItemStatus(), LoginItemStatus::Enabled)
        << "a failed call changes nothing";
    EXPECT_TRUE(platform::loginItemUnregister(&error));
    EXPECT_EQ(platform::loginItemStatus(), LoginItemStatus::NotRegistered);
    // The forced failure counts as a call too, so one failed and one successful unregister make
    // two.
    EXPECT_EQ(services().loginItemCalls(), 2);
}

// --- User defaults ---

TEST_F(SimServices, DefaultsOutliveTheProcess) {
    EXPECT_EQ(platform::userDefaultsObject("lightPressureFloor"), std::nullopt);
    platform::userDefaultsSetDouble("lightPressureFloor", 0.02);
    services().setDefaultsObject("note", std::string("hello"));
    // One value was written through the platform layer and one directly into the services; both
    // have to be readable after the restart, each in its own type.
    restartProcess();
    EXPECT_EQ(platform::userDefaultsObject("lightPressureFloor"), platform::DefaultsValue(0.02));
    EXPECT_EQ(platform::userDefaultsObject("note"), platform::DefaultsValue(std::string("hello")));
    platform::userDefaultsSetDouble("note", 1.5);
    EXPECT_EQ(platform::userDefaultsObject("note"), platform::DefaultsValue(1.5))
        << "setting a double replaces an object of another kind";
}

// --- Files ---

TEST_F(SimServices, AtomicWriteCreatesAndReplaces) {
    EXPECT_EQ(platform::homeDirectory(), home());
    fs::path target = home() / "out.txt";
    EXPECT_EQ(platform::writeFileAtomically(target, "first\n"), std::nullopt);
    // The target exists by now, so this write takes the replacing path, while the one before took
    // the creating path. The folder listing below must then show a single entry.
    EXPECT_EQ(platform::writeFileAtomically(target, "second"), std::nullopt);
    EXPECT_EQ(readFile(target), "second");
    EXPECT_EQ(folderEntries(home()), std::vector<std::string>{"out.txt"}) << "no temporary left";
}

TEST_F(SimServices, AtomicWriteFailuresLeaveTheOldFile) {
    fs::path target = home() / "out.txt";
    ASSERT_EQ(platform::writeFileAtomically(target, "old"), std::nullopt);

    // Armed for one write. The new content is longer than the old, so even a partly written target
    // would differ from "old" when it is read back.
    services().failNextWrite("No space left on device");
    EXPECT_EQ(platform::writeFileAtomically(target, "a much longer new content"),
              "No space left on device");
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(folderEntries(home()), std::vector<std::string>{"out.txt"});

    // A real obstacle instead of a forced failure: the target path is a folder. The message has to
    // name it, the folder has to survive, and the two entries counted at the end are out.txt and
    // the folder, so a leftover temporary file would make three.
    fs::create_directory(home() / "taken");
    std::optional<std::string> error = platform::writeFileAtomically(home() / "taken", "x");
    ASSERT_TRUE(error.has_value()) << "a folder in the way cannot be replaced by a file";
    EXPECT_NE(error->find("“taken”"), std::string::npos) << *error;
    EXPECT_TRUE(fs::is_directory(home() / "taken"));
    EXPECT_EQ(folderEntries(home()).size(), 2u);
}

TEST_F(SimServices, AtomicWriteIntoAMissingFolderFails) {
    fs::path target = home() / "Documents" / "out.txt";
    std::optional<std::string> error = platform::writeFileAtomically(target, "x");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "The folder “Documents” doesn’t exist.");
    // The missing parent must not be created as a side effect of the failed write.
    EXPECT_FALSE(fs::exists(home() / "Documents"));
}

TEST_F(SimServices, WritesNeedAHomeFolder) {
    // With an empty home folder the joined path is just "x.txt", which is relative and would
    // resolve against the working directory of the test program. The last check looks in that very
    // place.
    services().setHomeDirectory({});
    EXPECT_TRUE(platform::writeFileAtomically(platform::homeDirectory() / "x.txt", "x").has_value())
        << "a relative path is refused rather than written beside the host";
    EXPECT_FALSE(fs::exists("x.txt"));
}

// --- Sinks ---

TEST_F(SimServices, SinksRecordWhatWasWrittenAndWhen) {
    double t0 = desk().now();
    platform::standardErrorWrite("[ok] one\n");
    desk().advanceBy(0.5);
    // One write that holds a finished line and the start of another. It stays one chunk, but the
    // line view splits it at the newline and also reports the unfinished "part", so two chunks
    // give three lines.
    platform::standardErrorWrite("[warn] two\npart");
    // The placeholder has to arrive in the log literally: the text is stored as a message and not
    // expanded as a format.
    platform::systemLog("login item: denied %@");
    EXPECT_TRUE(platform::workspaceOpenURL("x-apple.systempreferences:pane"));
    platform::workspaceActivateFileViewerSelecting({home() / "a.txt"});

    const auto& chunks = services().standardErrorChunks();
    ASSERT_EQ(chunks.size(), 2u) << "each write is one chunk";
    EXPECT_EQ(chunks[0].time, t0);
    EXPECT_EQ(chunks[1].time, t0 + 0.5);
    EXPECT_EQ(services().standardErrorLines(),
              (std::vector<std::string>{"[ok] one", "[warn] two", "part"}));
    EXPECT_EQ(services().systemLogLines(), std::vector<std::string>{"login item: denied %@"});
    // Time has not moved since the second error write, so the log entry carries the same stamp,
    // half a second after the start.
    EXPECT_EQ(services().systemLog().at(0).time, t0 + 0.5);
    ASSERT_EQ(services().openedURLs().size(), 1u);
    EXPECT_EQ(services().openedURLs()[0].url, "x-apple.systempreferences:pane");
    ASSERT_EQ(services().fileViewerSelections().size(), 1u);
    EXPECT_EQ(services().fileViewerSelections()[0].files, std::vector<fs::path>{home() / "a.txt"});
}

}  // namespace
