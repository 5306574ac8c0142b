#pragma once

// hid-recorder text recordings: the capture format of the Linux input tools, one item per line.
//
//   # comment                      ignored, as are blank lines and lines with an unknown prefix
//   D: <index>                     starts or selects the device that the following lines describe
//                                  and whose reports follow; only needed with several devices
//   R: <length> <hex bytes>        report descriptor, length in decimal
//   N: <name>                      device name, rest of the line
//   P: <phys>                      physical path, optional
//   I: <bus> <vendor> <product>    three hex numbers of any width, each at most 32 bits
//   E: <sec>.<usec> <length> <hex bytes>   one input report, report ID byte included
//
// Reading is lenient about layout and strict about content:
// - CRLF line endings, a leading UTF-8 byte order mark, leading and trailing spaces or tabs, runs
//   of spaces between fields and lower or upper case hex are all accepted. N: and P: values are
//   trimmed of surrounding blanks.
// - Hex bytes are exactly two digits each; a length must match the number of bytes on its line.
// - Sizes are checked before anything is allocated: a descriptor holds 0..kMaxDescriptorBytes
//   bytes (0: a device without elements), a report 1..kMaxReportBytes bytes, a D: index is
//   0..kMaxDeviceIndex.
// - A timestamp is <seconds>.<exactly six digits of microseconds>, seconds at most kMaxSeconds.
//   The first report need not be at zero, but timestamps never go backwards (across all devices):
//   replaying such a recording would be meaningless, so it is refused.
// - Without D: lines the header lines describe one device, index 0. A second R:, N:, P: or I:
//   for the same device is refused as ambiguous (several devices need D: lines).
// - Refused: a report before any device or before its device's R: line, a device without an R:
//   line, and a recording without any device. A device without reports is fine.
//
// Errors carry the 1-based line number; line 0 means the recording as a whole (no device) or a
// file that could not be read.
//
// A recording can be read whole (here) or as it is played (recording/stream.h): the stream
// holds the devices and one report at a time, so its memory does not grow with the recording's
// length. Both accept and refuse exactly the same texts; the stream finds a fault only when it
// reaches its line.

#include <string>
#include <string_view>
#include <variant>

#include "recording/error.h"
#include "recording/recording.h"

namespace rec {

std::variant<Recording, ReadError> readRecording(std::string_view text);
// A file larger than kMaxFileBytes is refused before it is read.
std::variant<Recording, ReadError> readRecordingFile(const std::string& path);

}  // namespace rec
