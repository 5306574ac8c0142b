/*
 * Handles what the platform layer needs besides input: access checks, stored settings, the login
 * item, logs and starting desktop programs. Settings are read from their file once into a map that
 * getter and setter share, and each accepted change writes the whole map back. Files are written
 * by replaceFile, which fills a temporary neighbour and renames it over the target, so readers
 * find either the old content or the new. For replaceFile and the two login item calls the
 * returned text is the failure, and an empty optional means success.
 */
#include "linux/services.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "linux/hid_system.h"
#include "linux/native_input.h"
#include "linux/system.h"

extern char** environ;

namespace lnx {

namespace fs = std::filesystem;

namespace {

// Shared by the three small text files read here: the defaults, user-dirs.dirs and the autostart
// entry.
constexpr std::size_t kDefaultsLimit = 64 * 1024;
constexpr int kMaxLinkHops = 40;
constexpr int kTemporaryTries = 16;
// These file modes count only for a file that does not exist yet; replaceFile keeps the mode of
// one that does.
constexpr unsigned kPrivateFile = 0600;
constexpr unsigned kSharedFile = 0644;
constexpr unsigned kPrivateFolder = 0700;
constexpr std::string_view kSettingsScheme = "x-apple.systempreferences:";
constexpr const char* kAlreadyRegistered = "already registered";
constexpr const char* kNotRegistered = "not registered";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string reason(int error) {
    return std::strerror(error);
}

// Line feeds are not in the set because callers split the text into lines first; the carriage
// return is, so files with CRLF endings read the same.
std::string trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return "";
    std::size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// One write may take only part of the bytes, so the rest is offered again until nothing is left,
// and a call interrupted by a signal is repeated. On false, errno holds the cause.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, and callers turn errno into their message, so
            // it gets a value here.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A symbolic link is the user's: what it points at is the file, and the link stays.
fs::path followLinks(fs::path path) {
    // The bound ends a circle of links: after 40 hops the path reached so far is returned. A path
    // that does not exist is not a link and comes back as it is, which lets replaceFile create it.
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        fs::path target = fs::read_symlink(path, error);
        if (error) return path;
        // A relative target counts from the link's own folder, not the working directory: /a/b
        // pointing to c/d means /a/c/d.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

std::string randomSuffix() {
    std::array<unsigned char, 6> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::fill(bytes.begin(), bytes.end(), static_cast<unsigned char>(::getpid()));
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    // The size less one leaves out the terminating zero, so 36 characters are in play: byte 200
    // gives index 20, the letter k. Names need not be unique, as replaceFile opens with O_EXCL and
    // tries again.
    for (unsigned char b : bytes) suffix += kDigits[b % (sizeof kDigits - 1)];
    return suffix;
}

std::optional<std::string> readSmall(const fs::path& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from hanging when the path turns out to be a FIFO; fstat then lets
    // only regular files be read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= limit) {
        // Room for one byte more than allowed, so a file that grew after fstat shows itself by
        // filling it and is refused below instead of being cut short.
        text.resize(limit + 1);
        std::size_t have = 0;
        while (have < text.size()) {
            ssize_t n = ::read(fd, text.data() + have, text.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        text.resize(have);
    }
    ::close(fd);
    if (text.size() > limit) return std::nullopt;
    return text;
}

// The form decides the type, tried in order: true or false, quoted text, integer, real. So 3 is an
// integer, 3.0 a real and "3" text. Anything left over after the value, such as a trailing remark,
// makes the line unreadable and gives an empty result.
std::optional<platform::DefaultsValue> parseValue(const std::string& v) {
    if (v == "true") return true;
    if (v == "false") return false;
    if (!v.empty() && v.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i < v.size(); ++i) {
            char c = v[i];
            if (c == '"') {
                // The closing quote has to be the last character; text after it refuses the value.
                if (i + 1 != v.size()) return std::nullopt;
                return out;
            }
            if (c == '\\' && i + 1 < v.size()) {
                char next = v[++i];
                // \n stands for a line feed, and any other escaped character for itself, which
                // undoes what formatValue writes for quotes and backslashes.
                out += next == 'n' ? '\n' : next;
                continue;
            }
            out += c;
        }
        return std::nullopt;  // no closing quote
    }
    const char* begin = v.data();
    const char* end = v.data() + v.size();
    int64_t integer = 0;
    // The whole text has to be used up: for 3.5 the integer parse stops at the point, so the value
    // falls through to the real one.
    if (auto [at, ec] = std::from_chars(begin, end, integer); ec == std::errc{} && at == end)
        return integer;
    double real = 0;
    if (auto [at, ec] = std::from_chars(begin, end, real); ec == std::errc{} && at == end)
        return real;
    return std::nullopt;
}

// The counterpart of parseValue: what is written here has to read back with the same type and
// value, so a change to one needs the same change in the other.
std::string formatValue(const platform::DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                std::array<char, 64> text{};
                // Without a given precision to_chars writes the shortest text that reads back to
                // exactly the same number.
                auto [end, ec] = std::to_chars(text.begin(), text.end(), v);
                std::string s(text.begin(), end);
                // A whole number still reads back as a number with a point.
                if (s.find_first_of(".enai") == std::string::npos) s += ".0";
                return s;
            } else {
                std::string out = "\"";
                for (char c : v) {
                    if (c == '"' || c == '\\') out += '\\';
                    // A raw line feed would split the entry in two, since the file is read line by
                    // line.
                    if (c == '\n') {
                        out += "\\n";
                        continue;
                    }
                    out += c;
                }
                return out + "\"";
            }
        },
        value);
}

// Keys that could not survive the file: = would end the key early, # at the start would make the
// line a comment, and blanks at the ends would be trimmed off.
bool validKey(const std::string& key) {
    return !key.empty() && key.find_first_of("=\n\r \t#") == std::string::npos;
}

// file:// with every byte outside the unreserved ones and "/" percent-encoded.
std::string fileURI(const fs::path& path) {
    std::string out = "file://";
    // The unsigned type matters: isalnum is not defined for negative values, and a byte above 127
    // has to print as two digits. A space becomes %20, and é in UTF-8 becomes %C3%A9.
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
            continue;
        }
        std::array<char, 4> hex{};
        std::snprintf(hex.data(), hex.size(), "%%%02X", c);
        out += hex.data();
    }
    return out;
}

}  // namespace

// HOME comes first, then the user database, then the root folder, so the result is an absolute
// path unless the database itself holds something else. A relative HOME is ignored, since it would
// depend on the working directory.
fs::path homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty() && fs::path(home).is_absolute()) return home;
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
        return user->pw_dir;
    return "/";
}

fs::path configHome() {
    std::string config = environment("XDG_CONFIG_HOME");
    if (!config.empty() && fs::path(config).is_absolute()) return config;
    return homeFolder() / ".config";
}

// user-dirs.dirs holds shell assignments: XDG_DOCUMENTS_DIR="$HOME/Documents", the value either
// a full path or one under $HOME.
fs::path documentsFolder() {
    fs::path fallback = homeFolder() / "Documents";
    auto text = readSmall(configHome() / "user-dirs.dirs", kDefaultsLimit);
    if (!text) return fallback;
    std::istringstream lines(*text);
    std::string line;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (std::getline(lines, line)) {
        line = trim(line);
        // Only a line beginning with the key counts, which passes over comments. The first such
        // line decides: if its value is unusable, the fallback is returned without looking
        // further.
        if (line.rfind(kKey, 0) != 0) continue;
        std::string value = line.substr(kKey.size());
        // The length test keeps a lone quote from passing as both the opening and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return fallback;
        value = value.substr(1, value.size() - 2);
        constexpr std::string_view kHome = "$HOME";
        // With the home folder /home/u, "$HOME/Papers" becomes /home/u/Papers. No other variable
        // is expanded.
        if (value.rfind(kHome, 0) == 0) return homeFolder().string() + value.substr(kHome.size());
        if (fs::path(value).is_absolute()) return value;
        return fallback;
    }
    return fallback;
}

std::optional<std::string> replaceFile(const fs::path& target, std::string_view bytes,
                                       unsigned mode) {
    // Renaming onto a link would replace the link, so the file at its end is found first, and the
    // temporary is made in that file's folder.
    fs::path file = followLinks(target);
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    int fd = -1;
    fs::path temporary;
    // Only a name already taken is worth another try; any other failure would repeat and is
    // returned at once. O_EXCL makes sure an existing file is never opened by mistake.
    for (int attempt = 0; attempt < kTemporaryTries && fd < 0; ++attempt) {
        // In the same folder as the target because rename cannot cross file systems and is atomic
        // within one.
        temporary = file.parent_path() / ("." + file.filename().string() + "." + randomSuffix());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return reason(errno);
    }
    if (fd < 0) return reason(EEXIST);
    // fchmod is needed because the umask may have removed bits from the mode given to open. The
    // content is synced before the rename, so a crash cannot leave the target's name on a file
    // whose data was never stored.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved now, as close and unlink below may overwrite errno. It is used only when ok is false.
    int failure = errno;
    // Some file systems report a failed write only at close, so this counts as a failure too and
    // the target stays untouched.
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
    // Failing to open or sync the folder is not reported: the new content is already in place by
    // then.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

// Blank lines, comments and lines that cannot be read are skipped one by one, so a single bad line
// does not cost the other settings. When a key appears twice, the last readable value stays.
std::map<std::string, platform::DefaultsValue> parseDefaults(std::string_view text) {
    std::map<std::string, platform::DefaultsValue> values;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::string content = trim(line);
        if (content.empty() || content.front() == '#') continue;
        // The first = divides the line, so a quoted value may hold more of them: a = "x=y" gives
        // key a and text x=y.
        std::size_t equals = content.find('=');
        if (equals == std::string::npos) continue;
        std::string key = trim(std::string_view(content).substr(0, equals));
        if (!validKey(key)) continue;
        if (auto value = parseValue(trim(std::string_view(content).substr(equals + 1))))
            values[key] = *value;
    }
    return values;
}

// Writes only what the map holds, in key order, so comments and unreadable lines of an edited file
// are gone after the next save.
std::string formatDefaults(const std::map<std::string, platform::DefaultsValue>& values) {
    std::string text = "# pen-helper's user defaults, written by pen-helper\n";
    for (const auto& [key, value] : values) text += key + " = " + formatValue(value) + "\n";
    return text;
}

std::optional<std::string> desktopExec(const fs::path& program) {
    std::string path = program.string();
    // An entry is one line and a line break in the path would end it, so such a path is refused.
    if (path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    // Inside double quotes ", `, $ and \ take a backslash; then the string rules double every
    // backslash, and % is written %%.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$') {
            // The file gets two backslashes before the character: for /opt/a$b it holds
            // /opt/a\\$b. The string rule turns these into one, and the quoting rule then reads \$
            // as a plain $.
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            // Four backslashes in the file for one in the path: the string rule halves them to
            // two, and the quoting rule makes those one.
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// openlog may keep the pointer it gets instead of a copy, so the application name has to stay in
// place and unchanged until the destructor calls closelog.
Services::Services(System& system) : system_(system) {
    ::openlog(system_.config().appName.c_str(), LOG_PID, LOG_USER);
}

Services::~Services() {
    ::closelog();
    for (;;) {
        // Collects children that have ended without waiting for running ones: 0 means some still
        // run, -1 that none are left.
        if (::waitpid(-1, nullptr, WNOHANG) <= 0) break;
    }
}

void Services::note(std::string_view text) {
    writeStandardError(system_.config().appName + ": " + std::string(text) + "\n");
}

// --- Permissions ---
//
// What the real platform asks of the user, Linux answers with the device nodes' access rights:
// the right to post events is writing /dev/uinput; input monitoring is reading the device's
// hidraw node; the trust an active tap needs is reading (and so grabbing) its event nodes. With
// no such device attached there is nothing to refuse yet.

bool Services::accessibilityTrusted(bool prompt) {
    // The loop goes through every device even after a failure, so the note names the last one that
    // cannot be read.
    bool trusted = true;
    std::string refused;
    for (const auto& device : system_.hid().attachedMatching(system_.config().permissionDevices)) {
        if (system_.native().readable(device->hidSyspath)) continue;
        trusted = false;
        refused = device->product;
    }
    if (!trusted && prompt)
        note("the event nodes of " + refused +
             " cannot be read: install the udev rule of pen-helper's README section");
    return trusted;
}

bool Services::postEventAllowed() {
    return system_.outputsReady();
}

platform::HIDAccessType Services::inputMonitoring(bool ask) {
    // Doubles as the verdict: it stays empty while each attached device can be read, and otherwise
    // names the last hidraw node that cannot.
    std::string refused;
    for (const auto& device : system_.hid().attachedMatching(system_.config().permissionDevices))
        if (!HidSystem::readable(*device)) refused = device->devnode;
    if (refused.empty()) return platform::HIDAccessType::Granted;
    if (ask)
        note(refused + " cannot be read: install the udev rule of pen-helper's README section");
    return platform::HIDAccessType::Denied;
}

// --- User defaults ---

fs::path Services::defaultsFile() const {
    return configHome() / system_.config().appName / "defaults";
}

void Services::loadDefaults() {
    if (defaultsLoaded_) return;
    // Set before reading, so a missing file is not looked for on every call. Changes other
    // programs make to the file later are not noticed.
    defaultsLoaded_ = true;
    if (auto text = readSmall(defaultsFile(), kDefaultsLimit)) defaults_ = parseDefaults(*text);
}

std::optional<platform::DefaultsValue> Services::defaultsObject(const std::string& key) {
    loadDefaults();
    auto found = defaults_.find(key);
    if (found == defaults_.end()) return std::nullopt;
    return found->second;
}

void Services::setDefaultsObject(const std::string& key, platform::DefaultsValue value) {
    // Loading comes first: saving writes the whole map, and without the file's contents in it the
    // other settings would be lost.
    loadDefaults();
    if (!validKey(key)) return;
    // The new value holds for this run even when saving fails below; the failure is only noted.
    defaults_[key] = std::move(value);
    fs::path file = defaultsFile();
    std::error_code error;
    // Errors are left to replaceFile, which fails with a reason if the folder is missing. The
    // chmod after this also narrows a folder that already existed, or one made wider by the umask.
    fs::create_directories(file.parent_path(), error);
    ::chmod(file.parent_path().c_str(), kPrivateFolder);
    if (auto failure = replaceFile(file, formatDefaults(defaults_), kPrivateFile))
        note("the user defaults were not saved in " + file.string() + ": " + *failure);
}

// --- The login item ---

fs::path Services::autostartFile() const {
    return configHome() / "autostart" / (system_.config().appName + ".desktop");
}

// Hidden=true is the desktop's own way of switching an entry off: the entry is there, the user
// has to allow it again.
platform::LoginItemStatus Services::loginItemStatus() const {
    auto text = readSmall(autostartFile(), kDefaultsLimit);
    // An entry that cannot be opened counts as not registered, just like one that is absent.
    if (!text) return platform::LoginItemStatus::NotRegistered;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line))
        if (trim(line) == "Hidden=true") return platform::LoginItemStatus::RequiresApproval;
    return platform::LoginItemStatus::Enabled;
}

std::optional<std::string> Services::registerLoginItem() {
    std::error_code error;
    // symlink_status looks at the link itself, so even a link that leads nowhere counts as
    // registered and is not written through. An entry the user switched off stays as it is too.
    if (fs::exists(fs::symlink_status(autostartFile(), error))) return kAlreadyRegistered;
    // The kernel's link names the running binary's real path, whatever name or relative path it
    // was started by. The call also resets error, which the check above may have set for an absent
    // file.
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return "the program's own path: " + error.message();
    auto exec = desktopExec(program);
    if (!exec) return "the program's path cannot be written in an autostart entry";
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + system_.config().appName +
                        "\nComment=The pen helper for the Quillon drawing device\nExec=" + *exec +
                        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    fs::create_directories(autostartFile().parent_path(), error);
    return replaceFile(autostartFile(), entry, kSharedFile);
}

std::optional<std::string> Services::unregisterLoginItem() {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(autostartFile(), error))) return kNotRegistered;
    // unlink removes the entry itself; if it is a link, the file it points to remains.
    if (::unlink(autostartFile().c_str()) != 0) return reason(errno);
    return std::nullopt;
}

// --- Output ---

void Services::writeStandardError(std::string_view bytes) {
    writeAll(STDERR_FILENO, bytes);
}

// The text goes in as an argument, not as the format, so a % in it is printed as it stands. The
// length is passed because a string_view need not end in a zero.
void Services::writeSystemLog(std::string_view line) {
    ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    if (system_.config().echoSystemLog) note(line);
}

// --- The workspace ---

bool Services::spawn(const std::vector<std::string>& argv) {
    // Children that ended since the last call are collected here, so they do not pile up as
    // zombies. The -1 takes any child of the process, so code that waits for its own child would
    // compete with this loop.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<char*> args;
    // Only pointers are stored, so the strings of argv must stay unchanged until posix_spawnp
    // returns. The cast is there for its parameter type.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets /dev/null for its three standard streams, so its messages do not mix with the
    // helper's own and it cannot read the helper's input.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    pid_t child = 0;
    int rc = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

// The settings panes of the helper's menu are the real platform's; here what grants the same is
// the udev rule, which no program can install for the user.
bool Services::openURL(const std::string& url) {
    // Such an address means nothing to a Linux desktop, so the user gets the instructions instead.
    // It returns true because the request has been answered.
    if (url.rfind(kSettingsScheme, 0) == 0) {
        note(
            "access to the device is given by the udev rule of pen-helper's README section "
            "(/etc/udev/rules.d/70-pen-helper.rules), then unplug and plug the device");
        return true;
    }
    return spawn({"xdg-open", url});
}

void Services::revealFiles(const std::vector<fs::path>& files) {
    if (files.empty()) return;
    std::string uris = "[";
    for (const auto& file : files) {
        // Noted before the file manager is asked, so the user learns the path even on a desktop
        // where that call has no effect.
        note("saved " + file.string());
        // The length is 1 while only the opening bracket is there, so the comma goes between
        // entries and not before the first.
        if (uris.size() > 1) uris += ",";
        uris += "'" + fileURI(file) + "'";
    }
    uris += "]";
    spawn({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
           "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
           uris, ""});
}

}  // namespace lnx
