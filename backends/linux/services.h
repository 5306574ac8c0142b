// System services on Linux: the XDG folders, user defaults in a file, atomic file writes, the
// login item as an XDG autostart entry, the system log (syslog), the workspace (xdg-open and
// the file manager's D-Bus interface) and the permissions as the device nodes' access rights.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid.h"
#include "platform/system.h"

namespace lnx {

class System;

// $XDG_CONFIG_HOME, or ~/.config where it is unset or not a full path, as the XDG rules say.
std::filesystem::path configHome();
// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
std::filesystem::path documentsFolder();
std::filesystem::path homeFolder();

// Replaces `path` whole: a temporary file of its own beside it (O_CREAT | O_EXCL | O_NOFOLLOW,
// so that nothing placed there beforehand is written through), synced, renamed over the target
// and the folder synced, so that a crash leaves the old file or the new one. A symbolic link at
// the target is the user's: the file it points at is replaced and the link stays. Nothing is
// left behind on failure; the reason then. `mode` is for a new file; an existing one keeps its.
std::optional<std::string> replaceFile(const std::filesystem::path& path, std::string_view bytes,
                                       unsigned mode);

// The user defaults' file format: one `key = value` line per key; a value is `true` or
// `false`, an integer, a number with a point or an exponent, or a string in double quotes
// (with \" \\ and \n). Lines that do not read are skipped, so a hand-edited file loses only
// what it broke.
std::map<std::string, platform::DefaultsValue> parseDefaults(std::string_view text);
std::string formatDefaults(const std::map<std::string, platform::DefaultsValue>& values);

// An Exec value of a desktop entry that runs exactly `program` (quoted and escaped as the
// Desktop Entry Specification asks); none for a path no entry can hold (a line break).
std::optional<std::string> desktopExec(const std::filesystem::path& program);

class Services {
  public:
    explicit Services(System& system);
    ~Services();

    // --- Permissions ---
    bool accessibilityTrusted(bool prompt);
    bool postEventAllowed();
    platform::HIDAccessType inputMonitoring(bool ask);

    // --- User defaults ---
    std::optional<platform::DefaultsValue> defaultsObject(const std::string& key);
    void setDefaultsObject(const std::string& key, platform::DefaultsValue value);
    std::filesystem::path defaultsFile() const;

    // --- The login item ---
    std::filesystem::path autostartFile() const;
    platform::LoginItemStatus loginItemStatus() const;
    std::optional<std::string> registerLoginItem();
    std::optional<std::string> unregisterLoginItem();

    // --- Output ---
    void writeStandardError(std::string_view bytes);
    void writeSystemLog(std::string_view line);

    // --- The workspace ---
    bool openURL(const std::string& url);
    void revealFiles(const std::vector<std::filesystem::path>& files);

  private:
    void loadDefaults();
    bool spawn(const std::vector<std::string>& argv);
    void note(std::string_view text);

    System& system_;
    bool defaultsLoaded_ = false;
    std::map<std::string, platform::DefaultsValue> defaults_;
};

}  // namespace lnx
