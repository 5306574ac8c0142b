/*
 * Keeps a simulated user's settings between sessions in one JSON file, with a lock file in the
 * same home. claim() belongs before restore(), because a file that cannot be used is moved aside
 * only when this session may write. restore() or startFresh() sets the baseline in written_;
 * keep() compares the services' serialised state with it and writes changes, and finish() makes
 * the last attempt. Input is bounded in size and depth before it is parsed. Log lines gather in
 * notes_ until takeNotes() hands them over.
 */
#include "home.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/system.h"
#include "sim/services.h"

namespace desk {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Both paths must stay relative: joined to dir_, an absolute one would replace it.
constexpr const char* kStateFile = "Library/pen-desk/system.json";
constexpr const char* kLockFile = "Library/pen-desk/lock";
constexpr const char* kDefaultsKey = "defaults";
constexpr const char* kLoginItemKey = "loginItem";
constexpr int kIndent = 2;
constexpr int kMaxLinkHops = 40;  // as the kernel allows
constexpr mode_t kNewFileMode = 0644;

// An unset variable and one set to nothing both give an empty string, which defaultHome() treats
// as not given.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Takes the error number as an argument, so that a caller can save errno before another call
// changes it.
std::string reason(int error) {
    return std::generic_category().message(error);
}

// Each value with its kind, so that a whole-number double reads back as a double.
json valueToJson(const platform::DefaultsValue& value) {
    // The branch is chosen by the exact type held: 3.0 becomes {"double": 3.0}, true becomes
    // {"bool": true}. A type added to the variant needs a branch here and one in valueFromJson().
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) return {{"double", v}};
            if constexpr (std::is_same_v<T, int64_t>) return {{"integer", v}};
            if constexpr (std::is_same_v<T, bool>) return {{"bool", v}};
            if constexpr (std::is_same_v<T, std::string>) return {{"string", v}};
        },
        value);
}

std::optional<platform::DefaultsValue> valueFromJson(const json& j) {
    // The single key names the kind, so an empty object or one with two kinds gives nothing.
    if (!j.is_object() || j.size() != 1) return std::nullopt;
    auto only = j.begin();
    const std::string& kind = only.key();
    const json& v = only.value();
    // Any JSON number will do here, so {"double": 3} reads as 3.0; the integer branch refuses 3.5.
    if (kind == "double" && v.is_number()) return platform::DefaultsValue{v.get<double>()};
    if (kind == "integer" && v.is_number_integer()) {
        return platform::DefaultsValue{v.get<int64_t>()};
    }
    if (kind == "bool" && v.is_boolean()) return platform::DefaultsValue{v.get<bool>()};
    if (kind == "string" && v.is_string()) return platform::DefaultsValue{v.get<std::string>()};
    return std::nullopt;
}

// Also the test for change: the JSON library keeps object keys sorted, so equal states give equal
// text and keep() and finish() can compare strings.
std::string serialise(const sim::Services& services) {
    json defaults = json::object();
    for (const auto& [key, value] : services.defaults()) defaults[key] = valueToJson(value);
    json state = {{kDefaultsKey, defaults},
                  {kLoginItemKey, static_cast<int64_t>(services.loginItemStatus())}};
    return state.dump(kIndent) + "\n";
}

// A range test, so it relies on NotRegistered and NotFound being the lowest and highest values of
// the enum.
bool knownLoginStatus(int64_t value) {
    return value >= static_cast<int64_t>(platform::LoginItemStatus::NotRegistered) &&
           value <= static_cast<int64_t>(platform::LoginItemStatus::NotFound);
}

// What a state file holds, all of it understood, or nothing: a file read in part would be
// overwritten by the next write with what was understood, and the rest lost.
struct State {
    std::vector<std::pair<std::string, platform::DefaultsValue>> defaults;
    // Empty when the file has no such entry; restore() then leaves the service's status alone.
    std::optional<platform::LoginItemStatus> loginItem;
};

// A missing section is accepted, but one of the wrong type, or a single bad value, refuses the
// whole file: nine good defaults and one bad restore nothing.
std::optional<State> understand(const json& state) {
    if (!state.is_object()) return std::nullopt;
    State out;
    if (auto defaults = state.find(kDefaultsKey); defaults != state.end()) {
        if (!defaults->is_object()) return std::nullopt;
        for (const auto& [key, value] : defaults->items()) {
            auto restored = valueFromJson(value);
            if (!restored) return std::nullopt;
            out.defaults.emplace_back(key, *restored);
        }
    }
    if (auto login = state.find(kLoginItemKey); login != state.end()) {
        if (!login->is_number_integer() || !knownLoginStatus(login->get<int64_t>())) {
            return std::nullopt;
        }
        out.loginItem = static_cast<platform::LoginItemStatus>(login->get<int64_t>());
    }
    return out;
}

// How deep arrays and objects go, strings skipped; stops counting past `limit`.
int nesting(const std::string& text, int limit) {
    // With a limit of 16, the seventeenth open bracket makes deepest 17 and ends the loop.
    // Brackets inside strings do not count: {"a":"[["} is one deep.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that an escaped quote does not end the
                // string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// A symbolic link is the user's: what it points at is the file, and the link stays.
fs::path followLinks(fs::path path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code error;
        // A path that does not exist is no link either, and is returned for the caller to deal
        // with.
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        fs::path target = fs::read_symlink(path, error);
        if (error) return path;
        // A relative target counts from the link's folder, not the current one: /h/a/s.json
        // pointing at ../b/s.json becomes /h/a/../b/s.json.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// write() may take only part of the text: after 300 of 500 bytes the next round offers the other
// 200. On false, errno holds the reason for replaceFile().
bool writeAll(int fd, const std::string& text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so the reason reported would otherwise be left
            // over from an earlier call.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces `file` whole: a temporary file of its own beside it (so that two writers never share
// one), synced before it is renamed over the file, so that a crash or a power cut leaves either
// the old state or the new one. Nothing stays behind when it fails; the reason when it does.
std::optional<std::string> replaceFile(const fs::path& file, const std::string& text) {
    std::error_code error;
    // The error is not looked at here: without the folder mkostemp() fails, and its reason is
    // returned.
    fs::create_directories(file.parent_path(), error);
    std::string temporary = (file.parent_path() / (file.filename().string() + ".XXXXXX")).string();
    // The six X's are replaced in place, hence the writable buffer.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return reason(errno);
    struct stat existing;
    // The rename puts a new file in the old one's place, so the old permissions have to be copied;
    // mkostemp() gives access to the owner only.
    mode_t mode = ::stat(file.c_str(), &existing) == 0 ? existing.st_mode & 07777 : kNewFileMode;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    // Saved at once, because close() may change errno.
    int failure = errno;
    // close() can report a late write error, which counts as a failure but does not replace an
    // earlier reason.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return reason(failure);
    }
    // The rename itself is kept only once the folder is synced.
    int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a folder that cannot be opened or synced does not make
    // the write a failure.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

// The file's text, read no further than the limit; an error text when it cannot be read.
std::variant<std::string, std::string> readLimited(const fs::path& file, std::size_t limit) {
    // Non-blocking: a FIFO put where the state belongs must not hang the start.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Both alternatives are strings, so only the index tells them apart: 0 is the text, 1 the
        // problem.
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "cannot be read (" + reason(errno) + ")");
    }
    struct stat info;
    std::string problem;
    // Asks about the open descriptor, not the path, so the answer holds for the very file read
    // below.
    if (::fstat(fd, &info) != 0) {
        problem = "cannot be read (" + reason(errno) + ")";
    } else if (!S_ISREG(info.st_mode)) {
        problem = "is not a regular file";
    } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
        problem = "is larger than " + std::to_string(limit) + " bytes";
    }
    std::string text;
    if (problem.empty()) {
        // One byte over the limit, to notice a file that grew after fstat(): with a limit of 10,
        // getting 11 bytes shows it is too large, while 10 is accepted.
        text.resize(limit + 1);
        std::size_t have = 0;
        while (have < text.size()) {
            ssize_t n = ::read(fd, text.data() + have, text.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) problem = "cannot be read (" + reason(errno) + ")";
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        text.resize(have);
        if (have > limit) problem = "is larger than " + std::to_string(limit) + " bytes";
    }
    ::close(fd);
    if (!problem.empty()) {
        return std::variant<std::string, std::string>(std::in_place_index<1>, problem);
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(text));
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

DefaultHome defaultHome() {
    DefaultHome found;
    std::string state = environment("XDG_STATE_HOME");
    if (!state.empty() && fs::path(state).is_absolute()) {
        found.dir = fs::path(state) / "pen-desk";
        return found;
    }
    // A relative path earns a note and HOME is tried next; with HOME empty too, dir stays empty.
    if (!state.empty()) {
        found.note =
            "XDG_STATE_HOME (" + state + ") is not a full path: ignored, as the XDG rules say";
    }
    std::string home = environment("HOME");
    if (!home.empty()) found.dir = fs::absolute(fs::path(home) / ".local" / "state" / "pen-desk");
    return found;
}

Home::Home(const fs::path& dir) : dir_(fs::absolute(dir).lexically_normal()) {}

// Closing the descriptor releases the lock, so the home stays claimed as long as this object
// lives.
Home::~Home() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

// Leaves -1 behind, so that the moved-from object's destructor does not close the descriptor and
// drop the lock.
Home::Home(Home&& other) noexcept
    : dir_(std::move(other.dir_)),
      lockFd_(std::exchange(other.lockFd_, -1)),
      readOnly_(other.readOnly_),
      fresh_(other.fresh_),
      failing_(other.failing_),
      written_(std::move(other.written_)),
      attempted_(std::move(other.attempted_)),
      notes_(std::move(other.notes_)) {}

fs::path Home::stateFile() const {
    return dir_ / kStateFile;
}

fs::path Home::lockFile() const {
    return dir_ / kLockFile;
}

std::optional<std::string> Home::create() const {
    std::error_code error;
    fs::create_directories(dir_ / "Documents", error);
    if (error) return "cannot create " + (dir_ / "Documents").string() + ": " + error.message();
    return std::nullopt;
}

// The lock file holds the process ID of the desk that has the home, for the other's notice. It
// is never removed: a desk that removed it could let two others lock two different files.
void Home::claim() {
    fs::path file = lockFile();
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    // Opened without O_TRUNC, which would wipe the process ID of the desk that holds the lock.
    lockFd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (lockFd_ < 0) {
        note("desk    cannot lock the home (" + file.string() + ": " + reason(errno) +
             "); going on without the lock");
        return;
    }
    // LOCK_NB returns at once with EWOULDBLOCK instead of waiting for the other session to end.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        std::string pid = std::to_string(::getpid()) + "\n";
        // Emptied first, so that a longer old number leaves no tail: 678 written over 12345 would
        // leave a 5 on a second line. A failure here costs the number, not the lock.
        if (::ftruncate(lockFd_, 0) == 0) (void)::pwrite(lockFd_, pid.data(), pid.size(), 0);
        return;
    }
    int failure = errno;
    if (failure != EWOULDBLOCK) {
        note("desk    cannot lock the home (" + file.string() + ": " + reason(failure) +
             "); going on without the lock");
        return;
    }
    char holder[32] = {};
    ssize_t n = ::pread(lockFd_, holder, sizeof holder - 1, 0);
    // When nothing could be read this is empty, and the notice leaves the process out.
    std::string pid(holder, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    readOnly_ = true;
    ::close(lockFd_);
    lockFd_ = -1;
    note("desk    READ-ONLY: another pen-desk" + (pid.empty() ? "" : " (process " + pid + ")") +
         " has this home; this session's changes are not kept");
}

void Home::moveAside(const fs::path& file, const std::string& why) {
    // The state's own folder is known from the home line; a linked-to file is named in full.
    std::string name = file == stateFile() ? file.filename().string() : file.string();
    if (readOnly_) {
        note("desk    " + name + " " + why + ": starting without it, the file left as it is");
        return;
    }
    fs::path aside = file;
    aside += ".bad-" + timestamp();
    std::error_code error;
    // rename() would silently replace an existing file, so a free name is found first;
    // symlink_status() makes a dangling link count as taken.
    for (int n = 2; fs::exists(fs::symlink_status(aside, error)); ++n) {
        aside = file;
        aside += ".bad-" + timestamp() + "-" + std::to_string(n);
    }
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        // Left where it is, it would be overwritten by the first write: this session keeps
        // nothing rather than destroy it.
        readOnly_ = true;
        note("desk    READ-ONLY: " + name + " " + why + " and cannot be moved aside (" +
             reason(errno) + "); this session's changes are not kept");
        return;
    }
    note("desk    " + name + " " + why + ": moved aside to " + aside.filename().string());
}

void Home::restore(sim::Services& services) {
    // Resolved first, so that moving aside takes the file itself and leaves the user's link.
    fs::path file = followLinks(stateFile());
    auto read = readLimited(file, kMaxStateBytes);
    if (read.index() == 1) {
        std::error_code error;
        bool missing = !fs::exists(fs::symlink_status(file, error));
        if (!missing) moveAside(file, std::get<1>(read));
        written_ = attempted_ = serialise(services);
        return;
    }
    const std::string& text = std::get<0>(read);
    std::optional<State> state;
    if (nesting(text, kMaxStateDepth) <= kMaxStateDepth) {
        // With exceptions off, bad JSON comes back as a discarded value and state stays empty.
        json parsed = json::parse(text, nullptr, false);
        if (!parsed.is_discarded()) state = understand(parsed);
    }
    if (!state) {
        moveAside(file, "is not the desk's state");
        written_ = attempted_ = serialise(services);
        return;
    }
    for (const auto& [key, value] : state->defaults) services.setDefaultsObject(key, value);
    if (state->loginItem) services.setLoginItemStatus(*state->loginItem);
    // Taken from the services, not the file's text, so a difference in spacing or key order is no
    // change at the first keep().
    written_ = attempted_ = serialise(services);
}

void Home::startFresh(const sim::Services& services) {
    fresh_ = true;
    written_ = attempted_ = serialise(services);
}

std::optional<std::string> Home::write(const std::string& text) const {
    return replaceFile(followLinks(stateFile()), text);
}

void Home::keep(const sim::Services& services) {
    std::string text = serialise(services);
    if (text == attempted_) return;  // no change since the last try
    attempted_ = text;
    // Reached when the state returns to the baseline: with A on disk and a failed write of B,
    // going back to A needs no write and clears the failure.
    if (text == written_) {
        failing_ = false;
        return;
    }
    if (readOnly_) {
        // attempted_ is already updated, so repeated calls with the same state log this once.
        note("desk    READ-ONLY home: this change is not kept");
        return;
    }
    if (auto error = write(text)) {
        failing_ = true;
        note("desk    system.json not written (" + *error +
             "): tried again at the next change and at Quit");
        return;
    }
    if (failing_) note("desk    system.json written after all");
    if (fresh_) note("desk    fresh session: its settings now replace what the home kept");
    failing_ = false;
    fresh_ = false;
    written_ = text;
}

std::optional<Home::Ending> Home::finish(const sim::Services& services) {
    std::string text = serialise(services);
    // Compared with written_, not attempted_, so a state whose write failed is tried again, and a
    // change since undone needs nothing.
    if (text == written_) return std::nullopt;
    if (readOnly_) {
        return Ending{"the home " + dir_.string() +
                          " was another desk's: this session's changes were not kept",
                      false};
    }
    if (auto error = write(text)) {
        return Ending{"cannot write " + followLinks(stateFile()).string() + ": " + *error +
                          " (this session's changes are lost)",
                      true};
    }
    written_ = attempted_ = text;
    failing_ = false;
    return std::nullopt;
}

std::vector<std::string> Home::takeNotes() {
    return std::exchange(notes_, {});
}

}  // namespace desk
