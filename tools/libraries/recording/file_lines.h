#pragma once

// A recording file read line by line, for the whole reader and the stream alike, and what a
// message says when the file cannot be read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/error.h"

namespace rec {

// The system's reason, as a message about the file named before it.
ReadError systemError(const std::string& what, const std::string& name, int code);
// The message for a file larger than kMaxFileBytes.
std::string tooLarge(const std::string& name);

// A regular file's size, known before it is read; 0 for anything else (a pipe, a terminal).
std::uint64_t regularFileBytes(std::FILE* file);

// The lines of a file, read in chunks into one buffer that never grows past a line's limit: a
// longer line is handed over as its first kMaxLineBytes bytes and the rest is skipped.
//
// A regular file is read a whole chunk at a time. Anything else (a pipe, a terminal, a socket)
// is read for what has arrived, so that a line is handed over as soon as its line feed is there:
// a capture tool's output piped in is played as it is written, not once a chunk has filled.
class LineReader {
  public:
    explicit LineReader(std::FILE* file);

    // While the reader waits for a live input, `tick` runs every `interval` seconds.
    void whileWaiting(std::function<void()> tick, double interval);
    // Before the reader waits for a live input, `waiting` runs once.
    void beforeWaiting(std::function<void()> waiting) { beforeWait_ = std::move(waiting); }
    // Whether a read since the last call had to wait for its input to arrive.
    bool takeWaited();
    // When a live input's latest read took what had arrived: each line it held had arrived by
    // then, and a line that had to be waited for arrived then.
    std::chrono::steady_clock::time_point lastReadAt() const { return readAt_; }
    bool live() const { return live_; }

    // False at the end of the file or on a read error (failed() tells which).
    bool next(std::string_view& line, bool& overlong);
    bool failed() const { return failed_; }
    bool tooLarge() const;

  private:
    bool hand(std::string_view text, std::size_t used, std::string_view& line);

    // The line's start goes to the reader, which decides; what follows up to the line feed is
    // read and dropped.
    bool handOverlong(std::string_view& line, bool& overlong);

    // Moves what is held to the front and reads the next chunk after it.
    void fill();

    std::size_t readChunk(std::size_t room, bool& ended);

    // What has arrived, at least one byte; nothing at the end of the input or on an error.
    std::size_t readArrived(char* into, std::size_t room, bool& ended);

    static bool isLive(std::FILE* file);

    std::FILE* file_;
    std::vector<char> buffer_;
    std::string overlongStart_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t bytesRead_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    bool live_ = false;
    bool waited_ = false;
    std::chrono::steady_clock::time_point readAt_{};
    std::function<void()> tick_;
    std::function<void()> beforeWait_;
    int tickMillis_ = 10;
};

}  // namespace rec
