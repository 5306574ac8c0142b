#include "home.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/system.h"
#include "sim/services.h"

namespace desk {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The desk's folder in the home, one name at a time, so that no link is followed on the way.
constexpr const char* kFolderNames[] = {"Library", "pen-desk"};
constexpr const char* kFolder = "Library/pen-desk";
constexpr const char* kStateName = "system.json";
constexpr const char* kLockName = "lock";
constexpr const char* kDefaultsKey = "defaults";
constexpr const char* kLoginItemKey = "loginItem";
constexpr int kIndent = 2;
// New files and folders as the umask leaves them.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;
// A temporary file is the state file's name, a dot and this many letters or digits, as mkstemp
// names them; one that is there when a desk takes the lock was left by a desk that died writing.
constexpr std::size_t kTemporarySuffix = 6;
constexpr int kTemporaryTries = 100;
constexpr std::string_view kTemporaryLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string reason(int error) {
    return std::generic_category().message(error);
}

std::string inFolder(const char* name) {
    return std::string(kFolder) + "/" + name;
}

// Each value with its kind, so that a whole-number double reads back as a double.
ordered_json valueToJson(const platform::DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> ordered_json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) return {{"double", v}};
            if constexpr (std::is_same_v<T, int64_t>) return {{"integer", v}};
            if constexpr (std::is_same_v<T, bool>) return {{"bool", v}};
            if constexpr (std::is_same_v<T, std::string>) return {{"string", v}};
        },
        value);
}

std::optional<platform::DefaultsValue> valueFromJson(const ordered_json& j) {
    if (!j.is_object() || j.size() != 1) return std::nullopt;
    auto only = j.begin();
    const std::string& kind = only.key();
    const ordered_json& v = only.value();
    if (kind == "double" && v.is_number()) return platform::DefaultsValue{v.get<double>()};
    if (kind == "integer" && v.is_number_integer()) {
        return platform::DefaultsValue{v.get<int64_t>()};
    }
    if (kind == "bool" && v.is_boolean()) return platform::DefaultsValue{v.get<bool>()};
    if (kind == "string" && v.is_string()) return platform::DefaultsValue{v.get<std::string>()};
    return std::nullopt;
}

bool knownLoginStatus(int64_t value) {
    return value >= static_cast<int64_t>(platform::LoginItemStatus::NotRegistered) &&
           value <= static_cast<int64_t>(platform::LoginItemStatus::NotFound);
}

// What a state file holds, all of it understood, or nothing: a file read in part would be
// overwritten by the next write with what was understood, and the rest lost. Members the desk
// does not know are not its to judge: they are kept as they are.
struct State {
    std::vector<std::pair<std::string, platform::DefaultsValue>> defaults;
    std::optional<platform::LoginItemStatus> loginItem;
};

std::optional<State> understand(const ordered_json& state) {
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
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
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

bool writeAll(int fd, const std::string& text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool isLink(int folder, const char* name) {
    struct stat info;
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

bool isTemporaryName(std::string_view name) {
    std::string prefix = std::string(kStateName) + ".";
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kTemporarySuffix) return false;
    return name.substr(prefix.size()).find_first_not_of(kTemporaryLetters) == std::string::npos;
}

std::string temporaryName() {
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, kTemporaryLetters.size() - 1);
    std::string name = std::string(kStateName) + ".";
    for (std::size_t i = 0; i < kTemporarySuffix; ++i) name += kTemporaryLetters[letter(random)];
    return name;
}

// A fresh temporary file of its own in the folder (so that two writers never share one), made
// without following a link and as the umask says; the descriptor and its name, or the errno.
std::variant<std::pair<int, std::string>, int> createTemporary(int folder) {
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
        std::string name = temporaryName();
        int fd = ::openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
        if (fd >= 0) return std::pair{fd, std::move(name)};
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Replaces the name `file` in the folder whole: the temporary file is synced before it is
// renamed over the name, so that a crash or a power cut leaves either the old state or the new
// one. The rename replaces the name itself, never what a link there points at. A file that was
// there keeps its permissions; a new one has what the umask leaves. Nothing stays behind when it
// fails; the reason when it does.
std::optional<std::string> replaceFile(int folder, const char* file, const std::string& text) {
    auto made = createTemporary(folder);
    if (const int* error = std::get_if<int>(&made)) return reason(*error);
    auto [fd, temporary] = std::get<std::pair<int, std::string>>(made);
    struct stat existing;
    bool keepMode =
        ::fstatat(folder, file, &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
    bool ok = (!keepMode || ::fchmod(fd, existing.st_mode & 07777) == 0) && writeAll(fd, text) &&
              ::fsync(fd) == 0;
    int failure = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::renameat(folder, temporary.c_str(), folder, file) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return reason(failure);
    }
    // The rename itself is kept only once the folder is synced.
    ::fsync(folder);
    return std::nullopt;
}

// The state file as found: missing, its text (and the link it was read through), or why it is
// to be moved aside, or why it is to be left alone.
struct Missing {};
struct Found {
    std::string text;
    bool link = false;  // read through a symbolic link
};
struct NotTheDesks {
    std::string why;
};
struct Unreadable {
    std::string why;
};
using Read = std::variant<Missing, Found, NotTheDesks, Unreadable>;

Read unreadable(int error) {
    return Unreadable{"cannot be read (" + reason(error) + ")"};
}

// Read no further than the limit. Only a regular file is opened at all: a FIFO or a device put
// where the state belongs, or a link to one, is never opened (opening some has effects).
Read readState(int folder, std::size_t limit) {
    struct stat named;
    if (::fstatat(folder, kStateName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Read(Missing{}) : unreadable(errno);
    }
    bool link = S_ISLNK(named.st_mode);
    if (link) {
        if (::fstatat(folder, kStateName, &named, 0) != 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
                return NotTheDesks{"is a link to nothing"};
            }
            return unreadable(errno);
        }
        if (!S_ISREG(named.st_mode)) {
            return NotTheDesks{"is a link to what is not a regular file"};
        }
    } else if (!S_ISREG(named.st_mode)) {
        return NotTheDesks{"is not a regular file"};
    }
    std::string tooLarge = "is larger than " + std::to_string(limit) + " bytes";
    if (static_cast<std::uint64_t>(named.st_size) > limit) return NotTheDesks{tooLarge};
    int fd = ::openat(folder, kStateName,
                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
    if (fd < 0) return unreadable(errno);
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        ::close(fd);
        return Unreadable{"changed while it was opened"};
    }
    std::string text(limit + 1, '\0');
    std::size_t have = 0;
    int error = 0;
    while (have < text.size()) {
        ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (error != 0) return unreadable(error);
    if (have > limit) return NotTheDesks{tooLarge};
    text.resize(have);
    return Found{std::move(text), link};
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Renames without replacing anything already there; false with errno EEXIST when that name is
// taken.
bool renameAside(int folder, const char* from, const std::string& to) {
    if (::renameat2(folder, from, folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: look first.
    struct stat taken;
    if (::fstatat(folder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(folder, from, folder, to.c_str()) == 0;
}

}  // namespace

DefaultHome defaultHome() {
    DefaultHome found;
    std::string state = environment("XDG_STATE_HOME");
    if (!state.empty() && fs::path(state).is_absolute()) {
        found.dir = fs::path(state) / "pen-desk";
        return found;
    }
    if (!state.empty()) {
        found.note =
            "XDG_STATE_HOME (" + state + ") is not a full path: ignored, as the XDG rules say";
    }
    std::string home = environment("HOME");
    if (!home.empty()) found.dir = fs::absolute(fs::path(home) / ".local" / "state" / "pen-desk");
    return found;
}

namespace {

// As realpath resolves it, when it exists; as written, made full, when it does not yet.
fs::path resolved(const fs::path& dir) {
    std::error_code error;
    fs::path real = fs::canonical(dir, error);
    return error ? fs::absolute(dir).lexically_normal() : real;
}

}  // namespace

Home::Home(const fs::path& dir) : dir_(resolved(dir)) {}

Home::~Home() = default;

Home::Home(Home&& other) noexcept = default;

fs::path Home::stateFile() const {
    return dir_ / kFolder / kStateName;
}

fs::path Home::lockFile() const {
    return dir_ / kFolder / kLockName;
}

std::optional<std::string> Home::create() {
    std::error_code error;
    fs::create_directories(dir_ / "Documents", error);
    if (error) return "cannot create " + (dir_ / "Documents").string() + ": " + error.message();
    dir_ = resolved(dir_);
    return std::nullopt;
}

void Home::readOnlyBecause(const std::string& why) {
    if (readOnly_) {
        note("desk    " + why);  // read-only already, for another reason said before
        return;
    }
    readOnly_ = true;
    readOnlyEnding_ = "this session's changes were not kept: " + why;
    note("desk    READ-ONLY: " + why + "; changes are not kept");
}

// Library/pen-desk, made where it is missing; a link on the way is not followed, since what it
// points at is outside the home, or may be.
std::optional<std::string> Home::openFolder() {
    int at = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return "the home cannot be opened (" + reason(errno) + ")";
    std::string path;
    for (const char* name : kFolderNames) {
        path += (path.empty() ? "" : "/") + std::string(name);
        int next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(at, name, kNewFolderMode) != 0 && errno != EEXIST) {
                int error = errno;
                ::close(at);
                return path + " cannot be made (" + reason(error) + ")";
            }
            next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int error = errno;
            bool link = isLink(at, name);
            ::close(at);
            if (link) return path + " is a symbolic link, not followed";
            if (error == ENOTDIR) return path + " is not a folder";
            return path + " cannot be opened (" + reason(error) + ")";
        }
        ::close(at);
        at = next;
    }
    folderFd_.reset(at);
    return std::nullopt;
}

// The lock file holds the process ID of the desk that has the home, for the other's notice. It
// is never removed: a desk that removed it could let two others lock two different files. It is
// opened without following a link, and only a regular file is taken for it: truncating what a
// link there points at would destroy someone else's file.
void Home::lock() {
    const std::string name = inFolder(kLockName);
    lockFd_.reset(::openat(folderFd_.get(), kLockName,
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                           kNewFileMode));
    if (!lockFd_.valid()) {
        int error = errno;
        if (isLink(folderFd_.get(), kLockName)) {
            readOnlyBecause(name + " is a symbolic link, not followed");
        } else {
            readOnlyBecause(name + " cannot be opened (" + reason(error) + ")");
        }
        return;
    }
    struct stat info;
    if (::fstat(lockFd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        lockFd_.reset();
        readOnlyBecause(name + " is not a regular file");
        return;
    }
    if (::flock(lockFd_.get(), LOCK_EX | LOCK_NB) == 0) {
        std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(lockFd_.get(), 0) == 0)
            (void)::pwrite(lockFd_.get(), pid.data(), pid.size(), 0);
        removeStaleTemporaries();
        return;
    }
    int failure = errno;
    if (failure != EWOULDBLOCK) {
        lockFd_.reset();
        readOnlyBecause(name + " cannot be locked (" + reason(failure) + ")");
        return;
    }
    char holder[32] = {};
    ssize_t n = ::pread(lockFd_.get(), holder, sizeof holder - 1, 0);
    std::string pid(holder, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    lockFd_.reset();
    readOnly_ = true;
    readOnlyEnding_ =
        "the home " + dir_.string() + " was another desk's: this session's changes were not kept";
    note("desk    READ-ONLY: another pen-desk" + (pid.empty() ? "" : " (process " + pid + ")") +
         " has this home; this session's changes are not kept");
}

void Home::claim() {
    if (auto problem = openFolder()) {
        readOnlyBecause(*problem);
        return;
    }
    lock();
}

// With the lock held no other desk is writing: a temporary file here is one a desk left when it
// was killed while writing, and nobody's any more.
void Home::removeStaleTemporaries() {
    int listing = ::dup(folderFd_.get());
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        if (isTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    std::string removed;
    for (const std::string& name : names) {
        struct stat info;
        if (::fstatat(folderFd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
        if (::unlinkat(folderFd_.get(), name.c_str(), 0) != 0) continue;
        removed += (removed.empty() ? "" : ", ") + name;
    }
    if (!removed.empty()) {
        note("desk    removed " + removed + ": left by a desk that ended while writing " +
             kStateName);
    }
}

// The name in the home is moved, never what a link there points at.
void Home::moveAside(const std::string& why) {
    if (readOnly_) {
        note(std::string("desk    ") + kStateName + " " + why +
             ": starting without it, the file left as it is");
        return;
    }
    std::string stamp = timestamp();
    std::string aside = std::string(kStateName) + ".bad-" + stamp;
    bool moved = false;
    for (int n = 2; !(moved = renameAside(folderFd_.get(), kStateName, aside)) && errno == EEXIST;
         ++n) {
        aside = std::string(kStateName) + ".bad-" + stamp + "-" + std::to_string(n);
    }
    if (!moved) {
        // Left where it is, it would be overwritten by the first write: this session keeps
        // nothing rather than destroy it.
        readOnlyBecause(std::string(kStateName) + " " + why + " and cannot be moved aside (" +
                        reason(errno) + ")");
        return;
    }
    note(std::string("desk    ") + kStateName + " " + why + ": moved aside to " + aside);
}

void Home::restore(sim::Services& services) {
    Read read = folderFd_.valid() ? readState(folderFd_.get(), kMaxStateBytes) : Read(Missing{});
    if (const auto* notTheDesks = std::get_if<NotTheDesks>(&read)) moveAside(notTheDesks->why);
    if (const auto* unreadable = std::get_if<Unreadable>(&read)) {
        readOnlyBecause(std::string(kStateName) + " " + unreadable->why + ", left as it is");
    }
    if (const auto* found = std::get_if<Found>(&read)) {
        std::optional<State> state;
        ordered_json parsed;
        if (nesting(found->text, kMaxStateDepth) <= kMaxStateDepth) {
            parsed = ordered_json::parse(found->text, nullptr, false);
            if (!parsed.is_discarded()) state = understand(parsed);
        }
        if (!state) {
            moveAside("is not the desk's state");
        } else {
            for (const auto& [key, value] : state->defaults) services.setDefaultsObject(key, value);
            if (state->loginItem) services.setLoginItemStatus(*state->loginItem);
            kept_ = std::make_unique<ordered_json>(std::move(parsed));
            if (found->link) {
                readOnlyBecause(std::string(kStateName) +
                                " is a symbolic link, read but never written through");
            }
        }
    }
    written_ = attempted_ = serialise(services);
}

void Home::startFresh(const sim::Services& services) {
    fresh_ = true;
    written_ = attempted_ = serialise(services);
}

// The state as the services hold it, over the members the file had.
std::string Home::serialise(const sim::Services& services) const {
    ordered_json state = kept_ ? *kept_ : ordered_json::object();
    ordered_json defaults = ordered_json::object();
    for (const auto& [key, value] : services.defaults()) defaults[key] = valueToJson(value);
    state[kDefaultsKey] = std::move(defaults);
    state[kLoginItemKey] = static_cast<int64_t>(services.loginItemStatus());
    return state.dump(kIndent) + "\n";
}

std::optional<std::string> Home::write(const std::string& text) const {
    if (!folderFd_.valid()) return std::string("its folder is not open");
    return replaceFile(folderFd_.get(), kStateName, text);
}

void Home::keep(const sim::Services& services) {
    std::string text = serialise(services);
    if (text == attempted_) return;  // no change since the last try
    attempted_ = text;
    if (text == written_) {
        failing_ = false;
        return;
    }
    if (readOnly_) {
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
    if (text == written_) return std::nullopt;
    if (readOnly_) return Ending{readOnlyEnding_, false};
    if (auto error = write(text)) {
        return Ending{"cannot write " + stateFile().string() + ": " + *error +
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
