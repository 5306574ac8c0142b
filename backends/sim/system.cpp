// The system services of the platform layer, answered by the current simulated desktop.
#include "platform/system.h"

#include "sim/desktop.h"
#include "sim/services.h"

namespace platform {

namespace {

// Looks the desktop up afresh on each call, so a call reaches whichever desktop is current at that
// moment; a reference kept from an earlier call could belong to another desktop.
sim::Services& services() {
    return sim::Desktop::current().services();
}

}  // namespace

void standardErrorWrite(std::string_view bytes) {
    services().writeStandardError(bytes);
}

void systemLog(std::string_view line) {
    services().writeSystemLog(line);
}

bool accessibilityIsProcessTrusted(bool prompt) {
    return services().checkAccessibility(prompt);
}

bool preflightPostEventAccess() {
    return services().postEventAllowed();
}

std::optional<DefaultsValue> userDefaultsObject(const std::string& key) {
    return services().defaultsObject(key);
}

void userDefaultsSetDouble(const std::string& key, double value) {
    services().setDefaultsObject(key, value);
}

// Returns a copy of the path, so a later change of the home folder does not alter what a caller
// holds.
std::filesystem::path homeDirectory() {
    return services().homeDirectory();
}

// Only joins paths and does not look at the disk. While no home is set, the empty path joined with
// the name gives the relative path "Documents".
std::filesystem::path documentsDirectory() {
    return services().homeDirectory() / "Documents";
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view bytes) {
    return services().writeFileAtomically(path, bytes);
}

bool workspaceOpenURL(const std::string& url) {
    return services().openURL(url);
}

void workspaceActivateFileViewerSelecting(const std::vector<std::filesystem::path>& files) {
    services().activateFileViewer(files);
}

LoginItemStatus loginItemStatus() {
    return services().loginItemStatus();
}

// Turns the service's optional failure text into a bool: no text means success and leaves `error`
// untouched.
bool loginItemRegister(std::string* error) {
    std::optional<std::string> failure = services().registerLoginItem();
    if (!failure) return true;
    if (error != nullptr) *error = std::move(*failure);
    return false;
}

bool loginItemUnregister(std::string* error) {
    std::optional<std::string> failure = services().unregisterLoginItem();
    if (!failure) return true;
    // A caller that passes null still learns of the failure from the false result.
    if (error != nullptr) *error = std::move(*failure);
    return false;
}

}  // namespace platform
