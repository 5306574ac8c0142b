/*
 * Reads the device and inode of a path or an open descriptor; a failed stat and anything but a
 * regular file give the same empty result, so callers cannot tell them apart.
 */
#include "toolkit/file_identity.h"

#include <sys/stat.h>

namespace toolkit {

namespace {

std::optional<FileIdentity> identity(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace

std::optional<FileIdentity> regularFileAt(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return identity(info);
}

std::optional<FileIdentity> regularFileOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return identity(info);
}

}  // namespace toolkit
