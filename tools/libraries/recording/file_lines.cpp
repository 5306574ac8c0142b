/*
 * Splits a file into lines through one buffer of fixed size, and words the errors for files that
 * cannot be read or are too large. next() looks for a line feed in the bytes between begin_ and
 * end_ and calls fill() while there is none; fill() reads chunks of a regular file through stdio,
 * or takes what has arrived on a live input straight from its descriptor. A line handed out is a
 * view into the reader's own storage, so it holds only until the following call to next().
 */
#include "recording/file_lines.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include "recording/recording.h"

namespace rec {

namespace {

constexpr std::size_t kReadChunkBytes = std::size_t{1} << 16;

}  // namespace

// The message goes after the file's name, so it does not name the file again.
ReadError systemError(const std::string& what, const std::string& /*name*/, int code) {
    return ReadError{0, "cannot " + what + " it: " + std::generic_category().message(code)};
}

std::string tooLarge(const std::string& /*name*/) {
    return "the file is larger than " + std::to_string(kMaxFileBytes >> 20) +
           " MiB, more than a recording may be";
}

std::uint64_t regularFileBytes(std::FILE* file) {
    struct stat status {};
    // A failed fstat() gives 0 too, as does an empty file, so 0 means only that no size is known
    // beforehand.
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

// The chunk's worth of space beyond the longest line leaves fill() room for a full read, since
// next() calls it only while fewer than kMaxLineBytes are held.
LineReader::LineReader(std::FILE* file)
    : file_(file), buffer_(kMaxLineBytes + kReadChunkBytes), live_(isLive(file)) {}

void LineReader::whileWaiting(std::function<void()> tick, double interval) {
    tick_ = std::move(tick);
    // At least 1 ms: a timeout of 0 would make poll() return at once, and the waiting loop would
    // spin.
    tickMillis_ = std::max(1, static_cast<int>(std::lround(interval * 1000)));
}

bool LineReader::takeWaited() {
    return std::exchange(waited_, false);
}

bool LineReader::next(std::string_view& line, bool& overlong) {
    overlong = false;
    while (true) {
        const std::string_view held(buffer_.data() + begin_, end_ - begin_);
        const std::size_t feed = held.find('\n');
        if (feed != std::string_view::npos) return hand(held.substr(0, feed), feed + 1, line);
        if (held.size() >= kMaxLineBytes) return handOverlong(line, overlong);
        // A last line without a line feed still counts, unless reading stopped at the size limit,
        // which may have cut it short.
        if (atEnd_) return held.empty() || tooLarge() ? false : hand(held, held.size(), line);
        fill();
    }
}

bool LineReader::tooLarge() const {
    return bytesRead_ > kMaxFileBytes;
}

bool LineReader::hand(std::string_view text, std::size_t used, std::string_view& line) {
    line = text;
    begin_ += used;
    return true;
}

bool LineReader::handOverlong(std::string_view& line, bool& overlong) {
    overlong = true;
    // Copied out before the buffer is emptied, because the rest of the line is read over it.
    overlongStart_.assign(buffer_.data() + begin_, kMaxLineBytes);
    begin_ = end_ = 0;
    while (true) {
        fill();
        const std::string_view held(buffer_.data() + begin_, end_ - begin_);
        const std::size_t feed = held.find('\n');
        if (feed != std::string_view::npos) {
            begin_ += feed + 1;
            break;
        }
        begin_ = end_ = 0;
        if (atEnd_) break;
    }
    line = overlongStart_;
    return true;
}

void LineReader::fill() {
    if (atEnd_) return;
    if (begin_ > 0) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t room = std::min(kReadChunkBytes, buffer_.size() - end_);
    bool ended = false;
    const std::size_t got =
        live_ ? readArrived(buffer_.data() + end_, room, ended) : readChunk(room, ended);
    end_ += got;
    bytesRead_ += got;
    atEnd_ = ended || tooLarge();
}

std::size_t LineReader::readChunk(std::size_t room, bool& ended) {
    const std::size_t got = std::fread(buffer_.data() + end_, 1, room, file_);
    if (got < room && std::ferror(file_)) failed_ = true;
    // fread() comes up short only at the end or on an error, so either one ends the input.
    ended = got < room;
    return got;
}

std::size_t LineReader::readArrived(char* into, std::size_t room, bool& ended) {
    const int fd = fileno(file_);
    pollfd wanted{fd, POLLIN, 0};
    // A timeout of 0 only asks whether input is already there; if it is not, the coming read
    // counts as waited for. Without a tick the loop below is skipped and read() itself blocks.
    if (poll(&wanted, 1, 0) == 0) {
        waited_ = true;
        if (beforeWait_) beforeWait_();
        while (tick_ && poll(&wanted, 1, tickMillis_) == 0) tick_();
    }
    while (true) {
        const ssize_t got = ::read(fd, into, room);
        if (got > 0) {
            readAt_ = std::chrono::steady_clock::now();
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR) continue;
        ended = true;
        if (got < 0) failed_ = true;
        return 0;
    }
}

bool LineReader::isLive(std::FILE* file) {
    struct stat status {};
    const int fd = fileno(file);
    return fd >= 0 && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode);
}

}  // namespace rec
