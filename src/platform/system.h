// System services: standard error, the system log, permissions, user defaults, the home folder
// and file writes, the workspace, and the login-item service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// One write of the bytes to standard error.
void standardErrorWrite(std::string_view bytes);

// One line in the system log (the caller's text, never used as a format).
void systemLog(std::string_view line);

// --- Permissions ---

// Whether the process is trusted for accessibility; with prompt, the system shows its own
// prompt when it is not (the answer does not change because of it).
bool accessibilityIsProcessTrusted(bool prompt);
// Whether this process may post events.
bool preflightPostEventAccess();

// --- User defaults ---

// A stored object: the kinds a property list holds that matter here.
using DefaultsValue = std::variant<double, int64_t, bool, std::string>;
std::optional<DefaultsValue> userDefaultsObject(const std::string& key);
void userDefaultsSetDouble(const std::string& key, double value);

// --- Files ---

std::filesystem::path homeDirectory();
// The user's documents folder: the home's "Documents" on the real platform; where the user's
// folders say on a Linux desktop.
std::filesystem::path documentsDirectory();
// Writes the bytes to a temporary file beside the target, then replaces the target with it, so
// the target is either the old file or the new one. Returns an error description on failure.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view bytes);

// --- Workspace ---

// Asks the system to open the link; true when it was handed over.
bool workspaceOpenURL(const std::string& url);
void workspaceActivateFileViewerSelecting(const std::vector<std::filesystem::path>& files);

// --- Login item (the application's own) ---

enum class LoginItemStatus : int64_t {
    NotRegistered = 0,
    Enabled = 1,
    RequiresApproval = 2,
    NotFound = 3,
};
LoginItemStatus loginItemStatus();
// True on success; on failure false and an error description.
bool loginItemRegister(std::string* error);
bool loginItemUnregister(std::string* error);

}  // namespace platform
