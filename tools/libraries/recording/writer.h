#pragma once

// A recording written as the text recording/reader.h reads.

#include <string>

#include "recording/recording.h"

namespace rec {

// Canonical hid-recorder text: per device (D:), R:, N:, P: (when not empty), I:; then the reports,
// with a D: line whenever the device changes and the recording holds several devices (or its one
// device has an index other than 0). Times are rounded to the microsecond and written as
// %06ld.%06ld; negative or NaN times are written as zero. Line feeds inside names become spaces.
// Reports whose device is not in `devices` are left out. Anything readRecording refuses (an empty
// descriptor, times going backwards, duplicate D: numbers) is written as is and refused on reading.
std::string writeRecording(const Recording& recording);

}  // namespace rec
