#pragma once

// Which file a name or a descriptor stands for, so that a host can refuse to write an output
// over one of its inputs: two names are one file when they lead to the same device and inode,
// whatever links, hard links or /proc/self/fd names lie between.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace toolkit {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Only regular files: writing to a terminal, a pipe or a device replaces nothing, and one
// terminal may well be both a host's input and its output.
std::optional<FileIdentity> regularFileAt(const std::filesystem::path& path);  // links followed
std::optional<FileIdentity> regularFileOf(int fd);

}  // namespace toolkit
