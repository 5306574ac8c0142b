// Arbitrary bytes as a pen report: the first byte is the report ID the caller expects, the rest
// the report as it came. Whatever decodes must be a report of one of the two lengths, with switch
// bits the device has, and must come out the same when encoded again; the pressure normalised by
// any usable maximum stays within 0 to 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "pen/decode.h"
#include "sim/quillon_device.h"

namespace {

constexpr std::size_t kPayload = sim::kQuillonPenPayloadBytes;
constexpr uint8_t kHighestSwitches = sim::kQuillonPenTipBarrel;
constexpr double kTiltDegrees = 90.0;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "pen_decode: %s\n", what);
    std::abort();
}

// The sample as the device would send it, behind the report ID.
std::vector<uint8_t> encode(const helper::PenSample& s, uint8_t reportID) {
    auto tilt = [](double t) { return static_cast<int8_t>(std::lround(t * kTiltDegrees)); };
    return sim::quillonPenReport(reportID, s.buttons, static_cast<uint16_t>(s.x),
                                 static_cast<uint16_t>(s.y), static_cast<uint16_t>(s.pressure),
                                 tilt(s.tiltX), tilt(s.tiltY));
}

bool same(const helper::PenSample& a, const helper::PenSample& b) {
    return a.buttons == b.buttons && a.x == b.x && a.y == b.y && a.pressure == b.pressure &&
           a.tiltX == b.tiltX && a.tiltY == b.tiltY;
}

void checkSample(const helper::PenSample& s) {
    check(s.buttons <= kHighestSwitches, "switch bits the device does not have");
    check(s.x >= 0 && s.x <= 0xFFFF && s.y >= 0 && s.y <= 0xFFFF, "position out of 16 bits");
    check(s.pressure >= 0 && s.pressure <= 0xFFFF, "pressure out of 16 bits");
    check(std::abs(s.tiltX) <= 128 / kTiltDegrees && std::abs(s.tiltY) <= 128 / kTiltDegrees,
          "tilt beyond a signed byte");
    for (int64_t maximum : {int64_t{1}, int64_t{1023}, int64_t{4095}, int64_t{8191}, int64_t{16383},
                            int64_t{65535}}) {
        double n = s.normalized(maximum);
        check(n >= 0.0 && n <= 1.0, "normalised pressure outside 0..1");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t reportID = data[0];
    const uint8_t* report = data + 1;
    const auto length = static_cast<int64_t>(size - 1);
    // A copy of exactly the report's length, so a read past it is a finding.
    std::vector<uint8_t> exact(report, report + length);
    std::optional<helper::PenSample> sample = helper::decodePen(exact.data(), length, reportID);
    if (!sample) return 0;

    check(length == kPayload || length == kPayload + 1, "decoded a report of another length");
    if (length == kPayload + 1) check(exact[0] == reportID, "decoded behind the wrong report ID");
    checkSample(*sample);

    // The payload alone decodes the same, and so does the payload encoded again.
    const uint8_t* payload = length == kPayload ? exact.data() : exact.data() + 1;
    std::vector<uint8_t> alone(payload, payload + kPayload);
    std::optional<helper::PenSample> bare =
        helper::decodePen(alone.data(), static_cast<int64_t>(kPayload), reportID);
    check(bare && same(*bare, *sample), "the payload alone decodes differently");
    std::vector<uint8_t> again = encode(*sample, reportID);
    std::optional<helper::PenSample> reread =
        helper::decodePen(again.data(), static_cast<int64_t>(again.size()), reportID);
    check(reread && same(*reread, *sample), "encoding the sample again changes it");
    return 0;
}
