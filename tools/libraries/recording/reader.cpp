/*
 * Reads a whole recording from memory or from a file by feeding its lines in order to one Reader,
 * which keeps every report, and returns either the recording or the first error.
 */
#include "recording/reader.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "recording/file_lines.h"
#include "recording/parser.h"
#include "recording/text.h"

namespace rec {

std::variant<Recording, ReadError> readRecording(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    Reader reader;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (!readOneLine(reader, text.substr(start, end - start), ++lineNumber)) {
            return reader.error();
        }
        // Steps over the line feed. A text ending in one leaves start at text.size(), so no extra
        // empty line is read; a last line without one is still read.
        start = end + 1;
    }
    if (!reader.finish()) return reader.error();
    return reader.take();
}

// The whole recording, read through the same lines as a stream but keeping every report.
std::variant<Recording, ReadError> readRecordingFile(const std::string& path) {
    const std::string name = quotedPath(path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return systemError("open", name, errno);
    if (regularFileBytes(file.get()) > kMaxFileBytes) return ReadError{0, tooLarge(name)};
    LineReader lines(file.get());
    Reader reader;
    std::string_view line;
    bool overlong = false;
    std::size_t lineNumber = 0;
    while (lines.next(line, overlong)) {
        if (!readFileLine(reader, line, overlong, lineNumber)) return reader.error();
    }
    // Both checks come before finish: when reading stopped early, finish would judge a partial
    // text and could blame a missing device or descriptor instead.
    if (lines.tooLarge()) return ReadError{0, tooLarge(name)};
    if (lines.failed()) return systemError("read", name, errno);
    if (!reader.finish()) return reader.error();
    return reader.take();
}

}  // namespace rec
