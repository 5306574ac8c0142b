/*
 * Answers a process's requests to its system from member state: permissions and the login item
 * change fields, while standard error, log lines, opened URLs and file selections are appended to
 * records stamped with the scheduler's clock. File saving is the exception and works on the real
 * disk. A failure set for the next login call or the next save is used up by the call that meets
 * it, so the one after runs normally. Login and save calls return an error description, or nothing
 * on success.
 */
#include "sim/services.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "sim/scheduler.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// The system's wording for a file that could not be saved.
std::string cannotSave(const fs::path& path, const std::string& reason) {
    // Only last components are shown: /tmp/out/a.json reads as file “a.json” in folder “out”.
    return "The file “" + path.filename().string() + "” couldn’t be saved in the folder “" +
           path.parent_path().filename().string() + "”: " + reason + ".";
}

std::string missingFolder(const fs::path& folder) {
    return "The folder “" + folder.filename().string() + "” doesn’t exist.";
}

std::string reasonOf(int error) {
    return std::generic_category().message(error);
}

// Writes everything and closes the file; the errno of the first failure, or 0.
int writeAndClose(std::FILE* file, std::string_view bytes) {
    // Buffered bytes may reach the disk only at the flush or close, so a full disk can first show
    // there. The close runs even after a failed write, so the file is not leaked.
    int error = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) error = errno;
    if (std::fflush(file) != 0 && error == 0) error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    return error;
}

// A final newline adds no empty line, but an inner one counts: "a\n\nb\n" gives "a", "" and "b".
// Empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Held by reference, so the scheduler must outlive these services.
Services::Services(Scheduler& scheduler) : scheduler_(scheduler) {}

Services::~Services() = default;

// --- Permissions ---

bool Services::checkAccessibility(bool prompt) {
    // Asking only counts a prompt; it never grants trust, so each prompting call counts again
    // while trust is missing.
    if (prompt && !accessibilityTrusted_) ++accessibilityPrompts_;
    return accessibilityTrusted_;
}

bool Services::requestInputMonitoring() {
    // Only the first request prompts; the answer then replaces Unknown and later calls just report
    // it.
    if (inputMonitoring_ == platform::HIDAccessType::Unknown) {
        ++inputMonitoringPrompts_;
        inputMonitoring_ = inputMonitoringAnswer_ ? platform::HIDAccessType::Granted
                                                  : platform::HIDAccessType::Denied;
    }
    return inputMonitoringGranted();
}

// --- The login item ---

bool Services::loginCallFails(std::string* error) {
    ++loginItemCalls_;
    if (!nextLoginFailure_) return false;
    *error = std::move(*nextLoginFailure_);
    // Moving the text out leaves the optional engaged, so without the reset every later call would
    // fail too.
    nextLoginFailure_.reset();
    return true;
}

std::optional<std::string> Services::registerLoginItem() {
    std::string error;
    // Checked before the status, so a planned failure wins over “already registered” and leaves
    // the status alone.
    if (loginCallFails(&error)) return error;
    switch (loginItem_) {
        case platform::LoginItemStatus::Enabled:
        case platform::LoginItemStatus::RequiresApproval:
            return std::string(kErrorAlreadyRegistered);
        case platform::LoginItemStatus::NotRegistered:
        case platform::LoginItemStatus::NotFound:
            break;
    }
    switch (registerOutcome_) {
        case LoginRegisterOutcome::Enable:
            loginItem_ = platform::LoginItemStatus::Enabled;
            return std::nullopt;
        case LoginRegisterOutcome::RequireApproval:
            loginItem_ = platform::LoginItemStatus::RequiresApproval;
            return std::nullopt;
        case LoginRegisterOutcome::Deny:
            // The status stays as it was, so registering can be tried again.
            return std::string(kErrorLaunchDenied);
    }
    return std::nullopt;
}

std::optional<std::string> Services::unregisterLoginItem() {
    std::string error;
    if (loginCallFails(&error)) return error;
    switch (loginItem_) {
        case platform::LoginItemStatus::NotRegistered:
        case platform::LoginItemStatus::NotFound:
            return std::string(kErrorJobNotFound);
        case platform::LoginItemStatus::Enabled:
        case platform::LoginItemStatus::RequiresApproval:
            break;
    }
    // A second unregister therefore gets the job-not-found error.
    loginItem_ = platform::LoginItemStatus::NotRegistered;
    return std::nullopt;
}

// --- User defaults ---

std::optional<platform::DefaultsValue> Services::defaultsObject(const std::string& key) const {
    auto it = defaults_.find(key);
    if (it == defaults_.end()) return std::nullopt;
    return it->second;
}

void Services::setDefaultsObject(const std::string& key, platform::DefaultsValue value) {
    defaults_[key] = std::move(value);
}

// --- Files ---

std::optional<std::string> Services::writeFileAtomically(const fs::path& path,
                                                         std::string_view bytes) {
    // A path ending in a slash has no file name to build the temporary name from.
    if (!path.is_absolute() || !path.has_filename()) return cannotSave(path, "not a full path");
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return missingFolder(folder);

    // A fresh name beside the target, so the rename stays within one file system.
    fs::path temp;
    std::FILE* file = nullptr;
    // Mode "x" refuses an existing file, so a leftover is never overwritten; the counter moves on,
    // say from .a.json.saving-4 to .a.json.saving-5.
    while (file == nullptr) {
        temp =
            folder / ("." + path.filename().string() + ".saving-" + std::to_string(++tempCounter_));
        file = std::fopen(temp.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST) return cannotSave(path, reasonOf(errno));
    }

    // A planned failure writes half the bytes, 4 of 9, to the temporary file only; the target
    // keeps its old contents.
    if (nextWriteFailure_) {
        std::string description = std::move(*nextWriteFailure_);
        nextWriteFailure_.reset();
        writeAndClose(file, bytes.substr(0, bytes.size() / 2));
        fs::remove(temp, ec);
        return description;
    }
    if (int error = writeAndClose(file, bytes); error != 0) {
        fs::remove(temp, ec);
        return cannotSave(path, reasonOf(error));
    }
    fs::rename(temp, path, ec);
    if (ec) {
        // A separate code keeps the rename's error for the message.
        std::error_code ignored;
        fs::remove(temp, ignored);
        return cannotSave(path, ec.message());
    }
    return std::nullopt;
}

// --- Standard error ---

void Services::writeStandardError(std::string_view bytes) {
    stderr_.push_back(OutputChunk{scheduler_.now(), std::string(bytes)});
    if (!echoStderr_) return;
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

std::vector<std::string> Services::standardErrorLines() const {
    std::string all;
    // Joined before splitting, since a line may span writes: "ab" then "c\n" is one line, "abc".
    for (const OutputChunk& chunk : stderr_) all += chunk.bytes;
    return splitLines(all);
}

// --- The system log ---

void Services::writeSystemLog(std::string_view line) {
    // One entry per call, even if the text contains newlines.
    systemLog_.push_back(LogLine{scheduler_.now(), std::string(line)});
}

std::vector<std::string> Services::systemLogLines() const {
    std::vector<std::string> lines;
    lines.reserve(systemLog_.size());
    for (const LogLine& line : systemLog_) lines.push_back(line.text);
    return lines;
}

// --- The workspace ---

bool Services::openURL(const std::string& url) {
    openedURLs_.push_back(OpenedURL{scheduler_.now(), url});
    return true;
}

void Services::activateFileViewer(const std::vector<fs::path>& files) {
    revealed_.push_back(FileViewerSelection{scheduler_.now(), files});
}

}  // namespace sim
