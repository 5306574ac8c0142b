// Reads arbitrary text as a recording. Whatever is accepted must survive a write and a second
// read unchanged, and writing it again must give the same text: the writer's output is the
// canonical form.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "recording/reader.h"
#include "recording/writer.h"

namespace {

// Aborting is what makes libFuzzer report the input as a crash and keep it; returning quietly
// would lose the finding.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "recording_reader: %s\n", what);
    std::abort();
}

// One more than the newlines, so an empty text has 1 line and "a\n" has 2. An error placed after
// the final newline is therefore still within the bound.
std::size_t lineCount(std::string_view text) {
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines + 1;
}

// With no reports nothing is tested, so an empty recording passes; once there is a report, its
// device must index the device list, which then cannot be empty.
void checkBytesInside(const rec::Recording& recording) {
    for (const rec::Report& report : recording.reports) {
        check(recording.reportBytes(report).size() == report.length, "report outside its bytes");
        check(report.length > 0 && report.length <= rec::kMaxReportBytes, "report length limit");
        check(report.device >= 0 &&
                  static_cast<std::size_t>(report.device) < recording.devices.size(),
              "report of an unknown device");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto first = rec::readRecording(text);
    if (const auto* error = std::get_if<rec::ReadError>(&first)) {
        check(!error->message.empty(), "error without a message");
        check(error->line <= lineCount(text), "error line past the end of the text");
        return 0;
    }
    const auto& recording = std::get<rec::Recording>(first);
    checkBytesInside(recording);
    const std::string written = rec::writeRecording(recording);
    const auto second = rec::readRecording(written);
    const auto* reread = std::get_if<rec::Recording>(&second);
    // The reader's error is printed first because the check below aborts with a fixed text only.
    // That abort also guards the dereferences of reread after it.
    if (reread == nullptr) {
        std::fprintf(stderr, "%s\n", rec::formatError(std::get<rec::ReadError>(second)).c_str());
    }
    check(reread != nullptr, "written recording does not read back");
    check(*reread == recording, "written recording reads back different");
    // Compared with the first written text, not with the input, which may spell the same recording
    // in another way.
    check(rec::writeRecording(*reread) == written, "writing is not stable");
    return 0;
}
