#include "toolkit/checked_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace toolkit {

bool DescriptorOutput::writeAll(const char* data, std::size_t size) {
    while (size > 0 && error_ == 0) {
        ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else if (written == 0) {
            error_ = EIO;  // nothing written and no reason given: it will not get better
        } else {
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    return error_ == 0;
}

bool DescriptorOutput::drain() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    bool ok = writeAll(pbase(), size);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int DescriptorOutput::sync() {
    return drain() ? 0 : -1;
}

// A piece larger than the buffer goes out directly, after what waits before it.
std::streamsize DescriptorOutput::xsputn(const char* data, std::streamsize size) {
    if (error_ != 0) return 0;
    const auto wanted = static_cast<std::size_t>(size);
    if (wanted <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), data, wanted);
        pbump(static_cast<int>(wanted));
        return size;
    }
    if (!drain()) return 0;
    if (wanted < buffer_.size()) {
        std::memcpy(pptr(), data, wanted);
        pbump(static_cast<int>(wanted));
        return size;
    }
    return writeAll(data, wanted) ? size : 0;
}

void holdClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one: the lower ones are open now.
        int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

int outputFailed(std::string_view program, std::string_view output, int error) {
    if (error == EPIPE) {
        // The reader has gone: end as writing to it would have ended us, had SIGPIPE not been
        // ignored (by this host, to clean up first, or by whoever started it).
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
        raise(SIGPIPE);
    }
    std::string message = std::string(program) + ": cannot write " + std::string(output) + ": " +
                          std::strerror(error) + "\n";
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

int finishStandardOutput(std::string_view program) {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
    // A write that failed earlier left its reason in errno unless something since replaced it.
    return outputFailed(program, "standard output", errno != 0 ? errno : EIO);
}

}  // namespace toolkit
