// The Linux backend's services as a user's files see them.
#include "linux/services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "linux/system.h"
#include "linux/uinput_devices.h"
#include "platform/system.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A fresh home and configuration folder for each test, in the environment as XDG says.
class Home : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/pen-linux-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "config");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST(Defaults, EveryKindOfValueReadsBackAsItWasWritten) {
    const std::map<std::string, platform::DefaultsValue> values = {
        {"lightPressureFloor", 0.05},
        {"whole", 1.0},
        {"tiny", 1e-300},
        {"negative", -0.125},
        {"count", int64_t{-42}},
        {"largest", std::numeric_limits<int64_t>::max()},
        {"on", true},
        {"off", false},
        {"text", std::string("a \"quoted\" back\\slash\nand a new line")},
        {"empty", std::string()},
    };
    EXPECT_EQ(lnx::parseDefaults(lnx::formatDefaults(values)), values);
}

TEST(Defaults, AHandEditedFileLosesOnlyTheLinesItBroke) {
    auto values = lnx::parseDefaults(
        "# a comment\n"
        "lightPressureFloor = 0.02\n"
        "broken line without an equals sign\n"
        "unclosed = \"text\n"
        "trailing = \"closed\" more\n"
        "notANumber = 0.5x\n"
        "  spaced   =   7  \n"
        "bad key = 1\n");
    std::map<std::string, platform::DefaultsValue> expected = {{"lightPressureFloor", 0.02},
                                                               {"spaced", int64_t{7}}};
    EXPECT_EQ(values, expected);
}

TEST(DesktopEntry, ExecRunsExactlyTheProgramWhateverItsPathHolds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/pen-helper", "\"/usr/bin/pen-helper\""},
        {"/opt/my tools/pen-helper", "\"/opt/my tools/pen-helper\""},
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a`b$c", "\"/a\\\\`b\\\\$c\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%/x", "\"/100%%/x\""},
    };
    for (const auto& [path, exec] : cases)
        EXPECT_EQ(lnx::desktopExec(path), std::optional<std::string>(exec)) << path;
    EXPECT_FALSE(lnx::desktopExec("/a\nb").has_value());
}

TEST_F(Home, AReplacedFileIsWholeKeepsItsModeAndItsLink) {
    fs::path file = root_ / "home" / "data.txt";
    EXPECT_EQ(lnx::replaceFile(file, "first", 0600), std::nullopt);
    EXPECT_EQ(readFile(file), "first");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    EXPECT_EQ(lnx::replaceFile(file, "second", 0600), std::nullopt);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // A link at the target is the user's: the file it points at is replaced, the link stays.
    fs::path link = root_ / "home" / "link.txt";
    fs::create_symlink(file, link);
    EXPECT_EQ(lnx::replaceFile(link, "third", 0600), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(file), "third");

    // Nothing but the file is left beside it.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "home")) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST_F(Home, AFailedWriteSaysWhyAndLeavesNothing) {
    fs::path missing = root_ / "home" / "no such folder" / "data.txt";
    auto failure = lnx::replaceFile(missing, "text", 0600);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("No such file"), std::string::npos) << *failure;
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(Home, TheDocumentsFolderIsWhereTheUsersFoldersSay) {
    EXPECT_EQ(lnx::documentsFolder(), root_ / "home" / "Documents");
    writeFile(root_ / "config" / "user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(lnx::documentsFolder(), root_ / "home" / "Dokumente");
    writeFile(root_ / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
    EXPECT_EQ(lnx::documentsFolder(), fs::path("/srv/papers"));
    writeFile(root_ / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=relative/path\n");
    EXPECT_EQ(lnx::documentsFolder(), root_ / "home" / "Documents");
}

TEST_F(Home, TheConfigurationFolderIgnoresAPathThatIsNotFull) {
    EXPECT_EQ(lnx::configHome(), root_ / "config");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(lnx::configHome(), root_ / "home" / ".config");
}

// The platform functions, on a backend made for the test (no device, and no uinput needed).
TEST_F(Home, DefaultsAndTheLoginItemLiveInTheUsersConfiguration) {
    lnx::Config config;
    config.appName = "pen-helper-test";
    config.echoSystemLog = false;
    config.display = platform::Rect{{0, 0}, 800, 600};
    {
        lnx::System system(config);
        EXPECT_FALSE(platform::userDefaultsObject("lightPressureFloor").has_value());
        platform::userDefaultsSetDouble("lightPressureFloor", 0.1);
        fs::path file = root_ / "config" / "pen-helper-test" / "defaults";
        EXPECT_NE(readFile(file).find("lightPressureFloor = 0.1\n"), std::string::npos);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        EXPECT_EQ(platform::loginItemStatus(), platform::LoginItemStatus::NotRegistered);
        std::string error;
        EXPECT_FALSE(platform::loginItemUnregister(&error));
        EXPECT_EQ(error, "not registered");
        EXPECT_TRUE(platform::loginItemRegister(&error)) << error;
        EXPECT_EQ(platform::loginItemStatus(), platform::LoginItemStatus::Enabled);
        fs::path entry = root_ / "config" / "autostart" / "pen-helper-test.desktop";
        std::string text = readFile(entry);
        EXPECT_NE(text.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(platform::loginItemRegister(&error));
        EXPECT_EQ(error, "already registered");
        // Switched off in the desktop's settings: there, and waiting for the user.
        writeFile(entry, text + "Hidden=true\n");
        EXPECT_EQ(platform::loginItemStatus(), platform::LoginItemStatus::RequiresApproval);
        EXPECT_TRUE(platform::loginItemUnregister(&error)) << error;
        EXPECT_EQ(platform::loginItemStatus(), platform::LoginItemStatus::NotRegistered);
        EXPECT_EQ(platform::documentsDirectory(), root_ / "home" / "Documents");
    }
    // A new process reads what the last one stored.
    lnx::System again(config);
    EXPECT_EQ(platform::userDefaultsObject("lightPressureFloor"),
              std::optional<platform::DefaultsValue>(0.1));
}

TEST(Axes, APositionComesBackFromItsAxisValueToAHundredthOfAPoint) {
    constexpr double kWidth = 1440;
    lnx::Axis axis{0, static_cast<int>((kWidth - 1) * lnx::kUnitsPerPoint)};
    for (double x : {0.0, 0.004, 12.345, 719.5, 1438.996, 1439.0}) {
        double back = lnx::axisPosition(lnx::axisValue(x, 0, kWidth, axis), axis, 0, kWidth);
        EXPECT_NEAR(back, x, 0.5 / lnx::kUnitsPerPoint) << x;
    }
    // Off the display is held to its edges.
    EXPECT_EQ(lnx::axisValue(-5, 0, kWidth, axis), axis.minimum);
    EXPECT_EQ(lnx::axisValue(5000, 0, kWidth, axis), axis.maximum);
    EXPECT_EQ(lnx::axisValue(std::numeric_limits<double>::quiet_NaN(), 0, kWidth, axis),
              axis.minimum);
}

}  // namespace
