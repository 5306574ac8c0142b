#pragma once

// A file descriptor with one owner, which closes it: moving hands it over, and the one moved
// from holds none. What holds one moves with the default move constructor.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace toolkit {

class UniqueFd {
  public:
    static constexpr int kNone = -1;

    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, kNone); }
    // Closes what it holds, if anything, and holds `fd` instead.
    void reset(int fd = kNone) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes it now: 0, or the errno of a close that failed (the data written may not have
    // reached the file). Holds none afterwards either way.
    int close() {
        if (!valid()) return 0;
        return ::close(release()) == 0 ? 0 : errno;
    }

  private:
    int fd_ = kNone;
};

}  // namespace toolkit
