// Arbitrary bytes as a report descriptor; when they parse, every input value is read back from a
// report of the length the descriptor gives it (filled with the same arbitrary bytes) and from the
// raw bytes themselves.
#include <cstddef>
#include <cstdint>
#include <map>
#include <variant>
#include <vector>

#include "common/hid_descriptor.h"

namespace {

std::map<uint8_t, std::vector<uint8_t>> inputReports(const hidparse::ReportDescriptor& descriptor,
                                                     const uint8_t* data, std::size_t size) {
    std::map<uint8_t, std::vector<uint8_t>> reports;
    for (const auto& [id, length] : descriptor.inputReportBytes) {
        std::vector<uint8_t>& report = reports[id];
        report.resize(length);
        for (std::size_t i = 0; i < report.size() && size > 0; ++i) report[i] = data[i % size];
    }
    return reports;
}

// A value the descriptor placed inside its report must be readable from a report of that length.
void readEveryInputValue(const hidparse::ReportDescriptor& descriptor, const uint8_t* data,
                         std::size_t size) {
    const auto reports = inputReports(descriptor, data, size);
    for (const auto& element : descriptor.elements) {
        if (element.kind != hidparse::ReportKind::Input) continue;
        const auto report = reports.find(element.reportID);
        if (report == reports.end()) __builtin_trap();
        const std::vector<uint8_t>& bytes = report->second;
        if (!hidparse::extractValue(element, bytes.data(), bytes.size())) __builtin_trap();
        (void)hidparse::extractValue(element, data, size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto result = hidparse::parseReportDescriptor(data, size);
    if (const auto* descriptor = std::get_if<hidparse::ReportDescriptor>(&result)) {
        readEveryInputValue(*descriptor, data, size);
    }
    return 0;
}
