/*
 * Stores reports in one flat byte vector, finds their bytes again by offset and length, and
 * compares recordings by content rather than by layout.
 */
#include "recording/recording.h"

#include <algorithm>

namespace rec {

std::span<const std::uint8_t> Recording::reportBytes(const Report& report) const {
    // Subtracting after the first test avoids a sum that could wrap: with 10 bytes stored, offset
    // 8 allows a length of at most 2.
    if (report.offset > bytes.size() || report.length > bytes.size() - report.offset) return {};
    return {bytes.data() + report.offset, report.length};
}

bool Recording::addReport(double time, int device, std::span<const std::uint8_t> data) {
    const std::size_t offset = bytes.size();
    if (data.size() > kMaxStoredBytes - offset) return false;
    bytes.insert(bytes.end(), data.begin(), data.end());
    reports.push_back(Report{time, device, static_cast<std::uint32_t>(offset),
                             static_cast<std::uint32_t>(data.size())});
    return true;
}

bool operator==(const Recording& a, const Recording& b) {
    if (a.devices != b.devices || a.reports.size() != b.reports.size()) return false;
    for (std::size_t i = 0; i < a.reports.size(); ++i) {
        const Report& x = a.reports[i];
        const Report& y = b.reports[i];
        // Times must match exactly, without tolerance. Offsets are left out, so the same reports
        // stored in another order of bytes still compare equal.
        if (x.time != y.time || x.device != y.device) return false;
        const auto xBytes = a.reportBytes(x);
        const auto yBytes = b.reportBytes(y);
        if (!std::equal(xBytes.begin(), xBytes.end(), yBytes.begin(), yBytes.end())) return false;
    }
    return true;
}

}  // namespace rec
