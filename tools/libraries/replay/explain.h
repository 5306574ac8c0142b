#pragma once

// What the helper makes of a recorded device, and why: its bus, vendor and product against the
// helper's matching; whether its report descriptor parses as the system parses it; every tip
// pressure element with its report ID and logical range, and which one (if any) is the pen
// pressure the helper takes for the product's pen report. It answers "why is my device not
// taken?" without running anything; the replay also uses it to know which device's reports the
// helper takes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/recording.h"

namespace replay {

struct PressureElement {
    std::uint8_t reportID = 0;
    std::int64_t logicalMin = 0;
    std::int64_t logicalMax = 0;
    bool qualifies = false;  // the one the helper uses for the product's pen report
    std::string why;         // plain text: why it qualifies or not
};

struct DeviceVerdict {
    int index = 0;  // the D: number
    std::string name;
    std::uint32_t bus = 0;
    std::string transport;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    bool matches = false;                     // vendor, product and transport the helper looks for
    std::optional<std::uint8_t> penReportID;  // of the product, when it is one the helper knows
    std::size_t descriptorBytes = 0;
    bool parses = false;
    std::string parseError;  // the parser's message, with its byte offset, when it does not
    std::optional<std::size_t> parseErrorOffset;
    std::vector<PressureElement> pressureElements;
    std::optional<std::int64_t> pressureMax;  // of the qualifying element
    bool taken = false;                       // the helper makes it its pen
    std::string why;                          // the verdict in one sentence
};

DeviceVerdict explainDevice(const rec::Device& device);

// True when the device is one the helper's matching looks for (it may still lack pressure).
bool matchesHelper(const rec::Device& device);

// Plain text, a few lines per device.
std::string explanationText(const DeviceVerdict& verdict);
// One JSON object on one line, without its line feed.
std::string explanationJson(const DeviceVerdict& verdict);
// One line naming the device, with its line feed: its D: index, vendor:product in hex as the
// Linux tools write them, its bus, its name, and the verdict in one sentence:
//   0  2e8a:f616  USB  "Quillon USB Pen"  taken: the helper reads its pen report 4 with ...
std::string deviceLine(const DeviceVerdict& verdict);

}  // namespace replay
