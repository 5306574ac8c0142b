// System services of the simulated desktop: permissions, user defaults, the home folder and
// file writes, standard error, the system log, the workspace and the login-item service.
//
// All of it belongs to the desktop, not to a helper process: permissions, defaults, the login
// item and files are still there when the helper is launched again, and the sinks (standard
// error, the system log, the workspace) keep what every run wrote so a host can read it after
// the helper quit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/hid.h"
#include "platform/system.h"

namespace sim {

class Scheduler;

// One write to standard error, as it was made.
struct OutputChunk {
    double time = 0;
    std::string bytes;
};

// One line of the system log.
struct LogLine {
    double time = 0;
    std::string text;
};

// A link the workspace was asked to open.
struct OpenedURL {
    double time = 0;
    std::string url;
};

// A file-viewer request: the files to show selected.
struct FileViewerSelection {
    double time = 0;
    std::vector<std::filesystem::path> files;
};

// What registering the login item does when nothing else stands in the way.
enum class LoginRegisterOutcome {
    Enable,           // the item is enabled at once
    RequireApproval,  // registered, but the user has to allow it in the system settings
    Deny,             // the call fails: the user denied the launch
};

class Services {
  public:
    explicit Services(Scheduler& scheduler);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // --- Permissions ---
    // A new desktop is one on which the user has already allowed everything; hosts withdraw
    // what a case needs withdrawn.

    bool accessibilityTrusted() const { return accessibilityTrusted_; }
    void setAccessibilityTrusted(bool trusted) { accessibilityTrusted_ = trusted; }
    // The check with the prompt option: shows the system's prompt when not trusted, and
    // answers the trust as it is (the prompt does not change it).
    bool checkAccessibility(bool prompt);
    // How often the system's accessibility prompt was shown.
    int accessibilityPrompts() const { return accessibilityPrompts_; }

    bool postEventAllowed() const { return postEventAllowed_; }
    void setPostEventAllowed(bool allowed) { postEventAllowed_ = allowed; }

    bool inputMonitoringGranted() const {
        return inputMonitoring_ == platform::HIDAccessType::Granted;
    }
    platform::HIDAccessType inputMonitoring() const { return inputMonitoring_; }
    void setInputMonitoring(platform::HIDAccessType access) { inputMonitoring_ = access; }
    // What the user answers when the system asks (grant by default).
    void setInputMonitoringAnswer(bool grant) { inputMonitoringAnswer_ = grant; }
    // The request asks the user only while the answer is unknown; true when granted after it.
    bool requestInputMonitoring();
    // Never asks.
    platform::HIDAccessType checkInputMonitoring() const { return inputMonitoring_; }
    // How often the user was asked about input monitoring.
    int inputMonitoringPrompts() const { return inputMonitoringPrompts_; }

    // --- The login item ---

    platform::LoginItemStatus loginItemStatus() const { return loginItem_; }
    // A change made outside the application, in the system settings.
    void setLoginItemStatus(platform::LoginItemStatus status) { loginItem_ = status; }
    void setLoginRegisterOutcome(LoginRegisterOutcome outcome) { registerOutcome_ = outcome; }
    // The next register or unregister call fails with this error and changes nothing.
    void failNextLoginCall(std::string error) { nextLoginFailure_ = std::move(error); }
    std::optional<std::string> registerLoginItem();
    std::optional<std::string> unregisterLoginItem();
    int loginItemCalls() const { return loginItemCalls_; }

    static constexpr std::string_view kErrorAlreadyRegistered = "already registered";
    static constexpr std::string_view kErrorLaunchDenied = "launch denied by user";
    static constexpr std::string_view kErrorJobNotFound = "job not found";

    // --- User defaults ---

    std::optional<platform::DefaultsValue> defaultsObject(const std::string& key) const;
    void setDefaultsObject(const std::string& key, platform::DefaultsValue value);
    void removeDefaultsObject(const std::string& key) { defaults_.erase(key); }
    const std::map<std::string, platform::DefaultsValue>& defaults() const { return defaults_; }

    // --- Files ---

    // The user's home folder; empty until a host sets one, and then no write succeeds.
    const std::filesystem::path& homeDirectory() const { return home_; }
    void setHomeDirectory(std::filesystem::path home) { home_ = std::move(home); }
    // Into a temporary file in the target's folder, then renamed over the target. On failure
    // the target is as it was and no temporary file is left; the result is the description.
    std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                                   std::string_view bytes);
    // The next write fails as a full disk makes it fail: part of the temporary file is written,
    // then the write gives up with this description.
    void failNextWrite(std::string description) { nextWriteFailure_ = std::move(description); }

    // --- Standard error ---

    void writeStandardError(std::string_view bytes);
    const std::vector<OutputChunk>& standardErrorChunks() const { return stderr_; }
    // Everything written, split at line feeds; a last line without its line feed counts.
    std::vector<std::string> standardErrorLines() const;
    // Also copy each write to the real standard error.
    void setEchoStandardError(bool echo) { echoStderr_ = echo; }

    // --- The system log ---

    void writeSystemLog(std::string_view line);
    const std::vector<LogLine>& systemLog() const { return systemLog_; }
    std::vector<std::string> systemLogLines() const;

    // --- The workspace ---

    bool openURL(const std::string& url);
    void activateFileViewer(const std::vector<std::filesystem::path>& files);
    const std::vector<OpenedURL>& openedURLs() const { return openedURLs_; }
    const std::vector<FileViewerSelection>& fileViewerSelections() const { return revealed_; }

    // Nothing here belongs to the process: see the comment at the top of this file.
    void endProcess() {}

  private:
    bool loginCallFails(std::string* error);

    Scheduler& scheduler_;

    bool accessibilityTrusted_ = true;
    int accessibilityPrompts_ = 0;
    bool postEventAllowed_ = true;
    platform::HIDAccessType inputMonitoring_ = platform::HIDAccessType::Granted;
    bool inputMonitoringAnswer_ = true;
    int inputMonitoringPrompts_ = 0;

    platform::LoginItemStatus loginItem_ = platform::LoginItemStatus::NotRegistered;
    LoginRegisterOutcome registerOutcome_ = LoginRegisterOutcome::Enable;
    std::optional<std::string> nextLoginFailure_;
    int loginItemCalls_ = 0;

    std::map<std::string, platform::DefaultsValue> defaults_;

    std::filesystem::path home_;
    std::optional<std::string> nextWriteFailure_;
    uint64_t tempCounter_ = 0;

    std::vector<OutputChunk> stderr_;
    bool echoStderr_ = false;
    std::vector<LogLine> systemLog_;
    std::vector<OpenedURL> openedURLs_;
    std::vector<FileViewerSelection> revealed_;
};

}  // namespace sim
