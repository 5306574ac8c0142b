// Arbitrary bytes as a mouse report: the first byte is the report ID the connection routed it
// by, the rest the report. Only reports 2 and 3 of their two lengths decode; the buttons are the
// device's three; relative movement is a signed byte and absolute positions are 16 bits; and the
// payload encoded again decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "mouse/mouse_reports.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "mouse_decode: %s\n", what);
    std::abort();
}

int64_t payloadLength(uint8_t reportID) {
    return reportID == helper::kRelativeMouseReportID ? 4 : 5;
}

std::vector<uint8_t> encode(const helper::MouseReport& r) {
    if (r.relative) {
        return {r.buttons, static_cast<uint8_t>(r.x), static_cast<uint8_t>(r.y), 0};
    }
    return {r.buttons, static_cast<uint8_t>(r.x & 0xFF), static_cast<uint8_t>(r.x >> 8),
            static_cast<uint8_t>(r.y & 0xFF), static_cast<uint8_t>(r.y >> 8)};
}

bool same(const helper::MouseReport& a, const helper::MouseReport& b) {
    return a.buttons == b.buttons && a.x == b.x && a.y == b.y && a.relative == b.relative;
}

void checkReport(const helper::MouseReport& r, uint8_t reportID) {
    check(r.buttons <= helper::kMouseButtonBits, "buttons the device does not have");
    check(r.relative == (reportID == helper::kRelativeMouseReportID), "wrong kind of report");
    if (r.relative) {
        check(r.x >= -128 && r.x <= 127 && r.y >= -128 && r.y <= 127, "movement beyond a byte");
    } else {
        check(r.x >= 0 && r.x <= 0xFFFF && r.y >= 0 && r.y <= 0xFFFF, "position out of 16 bits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t reportID = data[0];
    const auto length = static_cast<int64_t>(size - 1);
    // A copy of exactly the report's length, so a read past it is a finding.
    std::vector<uint8_t> exact(data + 1, data + size);
    std::optional<helper::MouseReport> report = helper::decodeMouse(exact.data(), length, reportID);
    if (!report) return 0;

    check(reportID == helper::kRelativeMouseReportID || reportID == helper::kAbsoluteMouseReportID,
          "decoded a report that is not a mouse report");
    const int64_t payload = payloadLength(reportID);
    check(length == payload || length == payload + 1, "decoded a report of another length");
    if (length == payload + 1) check(exact[0] == reportID, "decoded behind the wrong report ID");
    checkReport(*report, reportID);

    std::vector<uint8_t> again = encode(*report);
    std::optional<helper::MouseReport> reread =
        helper::decodeMouse(again.data(), static_cast<int64_t>(again.size()), reportID);
    check(reread && same(*reread, *report), "encoding the report again changes it");
    return 0;
}
