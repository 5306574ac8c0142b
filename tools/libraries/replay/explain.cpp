/*
 * Judges one recorded device against the helper's own constants and product profiles, and renders
 * the verdict as text, as a single line or as JSON. explainDevice fills a DeviceVerdict in a fixed
 * order: the match on vendor, transport and product, then the descriptor parse, then the
 * tip-pressure elements, and last the sentence, which reads the earlier fields. The renderers only
 * read a verdict and count on its fields agreeing as explainDevice leaves them. Nothing is kept
 * between calls.
 */
#include "replay/explain.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <variant>

#include "common/hid_descriptor.h"
#include "hid/connection.h"
#include "pen/decode.h"
#include "platform/hid.h"
#include "playback/recorded_device.h"
#include "replay/json.h"
#include "terminal_text/printable.h"

namespace replay {

namespace {

// Takes digits from the low end and puts each in front. The do-while gives zero one digit, and
// width is a minimum, not a limit: 0x1F with width 4 becomes 0x001F, while with width 1 it stays
// 0x1F.
std::string hex(std::uint64_t value, int width) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (digits.size() < static_cast<std::size_t>(width)) digits.insert(digits.begin(), '0');
    return "0x" + digits;
}

std::string supportedMaxima() {
    std::string list;
    for (std::size_t i = 0; i < helper::kSupportedPressureMaxima.size(); ++i) {
        // The last separator differs: three values a, b and c read "a, b or c", and two read "a or
        // b".
        if (i > 0) list += i + 1 == helper::kSupportedPressureMaxima.size() ? " or " : ", ";
        list += std::to_string(helper::kSupportedPressureMaxima[i]);
    }
    return list;
}

std::string helperProducts() {
    std::string list;
    for (std::size_t i = 0; i < std::size(helper::profiles); ++i) {
        if (i > 0) list += " or ";
        // Product IDs are listed in decimal, though the sentences around them give the vendor in
        // hex.
        list += std::to_string(helper::profiles[i].productID);
    }
    return list;
}

// Only an exact match counts; a maximum lying between two supported ones does not qualify.
bool supportedMaximum(std::int64_t maximum) {
    const auto& supported = helper::kSupportedPressureMaxima;
    return std::find(supported.begin(), supported.end(), maximum) != supported.end();
}

// The helper's rule, element by element, in descriptor order: the first tip-pressure element of
// the pen report that starts at 0 and ends at a supported maximum is the pen's pressure.
void judgeElements(const hidparse::ReportDescriptor& descriptor, DeviceVerdict& verdict) {
    // The order of the tests decides which reason is told: an element in the wrong report with a
    // wrong range too hears only about the report.
    for (const hidparse::DescriptorElement& element : descriptor.elements) {
        if (element.usagePage != hidparse::hid_usage::kPageDigitizer ||
            element.usage != hidparse::hid_usage::kTipPressure) {
            continue;
        }
        PressureElement judged{element.reportID, element.logicalMin, element.logicalMax, false, {}};
        // This test also guards the next branch, which dereferences penReportID.
        if (!verdict.penReportID) {
            judged.why = "the product is not one the helper knows, so it has no pen report";
        } else if (element.reportID != *verdict.penReportID) {
            judged.why = "in report " + std::to_string(element.reportID) +
                         ", not the product's pen report " + std::to_string(*verdict.penReportID);
        } else if (element.logicalMin != 0) {
            judged.why = "its range starts at " + std::to_string(element.logicalMin) +
                         "; the helper needs 0";
        } else if (!supportedMaximum(element.logicalMax)) {
            judged.why = "its maximum " + std::to_string(element.logicalMax) + " is not " +
                         supportedMaxima();
        } else if (verdict.pressureMax) {
            // pressureMax doubles as the mark that an element was already chosen, so the first one
            // in descriptor order wins and later equals are listed without qualifying.
            judged.why = "would qualify, but an earlier element already does";
        } else {
            judged.qualifies = true;
            // The range includes its 0, so a maximum of 4095 means 4096 levels.
            judged.why =
                "the pen's pressure: " + std::to_string(element.logicalMax + 1) + " levels";
            verdict.pressureMax = element.logicalMax;
        }
        verdict.pressureElements.push_back(std::move(judged));
    }
}

// Reports the first obstacle in the order match, parse, pressure. A device that does not match is
// "not taken" even when its descriptor would do. The last return may dereference both optionals: a
// match implies a known penReportID, and pressureMax was tested just above.
std::string verdictSentence(const DeviceVerdict& verdict) {
    if (!verdict.matches) {
        return "not taken: the helper looks for vendor " + hex(helper::VID, 4) + ", product " +
               helperProducts() + ", on USB";
    }
    if (!verdict.parses) return "matched, but unusable: its report descriptor does not parse";
    if (!verdict.pressureMax) {
        if (verdict.pressureElements.empty()) {
            return "matched, but unusable: no tip-pressure element in its descriptor";
        }
        return "matched, but unusable: no tip-pressure element qualifies";
    }
    return "taken: the helper reads its pen report " + std::to_string(*verdict.penReportID) +
           " with " + std::to_string(*verdict.pressureMax + 1) + " pressure levels";
}

}  // namespace

bool matchesHelper(const rec::Device& device) {
    if (device.vendor != helper::VID) return false;
    // With a string_view on the left, == compares the characters; two plain character pointers
    // would compare addresses.
    if (std::string_view(playback::transportOf(device.bus)) != platform::kIOHIDTransportUSBValue) {
        return false;
    }
    return helper::penReportID(device.product).has_value();
}

DeviceVerdict explainDevice(const rec::Device& device) {
    DeviceVerdict verdict;
    verdict.index = device.index;
    verdict.name = device.name;
    verdict.bus = device.bus;
    verdict.transport = playback::transportOf(device.bus);
    verdict.vendor = device.vendor;
    verdict.product = device.product;
    verdict.matches = matchesHelper(device);
    // Looked up by product alone, so it can be set for a device whose vendor or bus rules it out.
    // Its elements are then still judged against that report.
    verdict.penReportID = helper::penReportID(device.product);
    verdict.descriptorBytes = device.descriptor.size();
    auto parsed = hidparse::parseReportDescriptor(device.descriptor);
    // On a parse error parses stays false and the element list stays empty, which the sentence and
    // the renderers rely on to stop early.
    if (const auto* error = std::get_if<hidparse::DescriptorError>(&parsed)) {
        verdict.parseError = error->message;
        verdict.parseErrorOffset = error->offset;
    } else {
        verdict.parses = true;
        judgeElements(std::get<hidparse::ReportDescriptor>(parsed), verdict);
    }
    // Both conditions are needed: a known product number under another vendor can have a
    // qualifying element without matching.
    verdict.taken = verdict.matches && verdict.pressureMax.has_value();
    // Must come after the fields above are filled, since the sentence is chosen from them.
    verdict.why = verdictSentence(verdict);
    return verdict;
}

// The device name and the parser's message pass through printable before they join the text. The
// text ends early when the descriptor does not parse or holds no tip-pressure element, so its
// number of lines varies.
std::string explanationText(const DeviceVerdict& v) {
    std::string text = "device " + std::to_string(v.index) + " \"" +
                       terminal_text::printable(v.name) + "\": " + v.why + "\n";
    // The product appears in hex and in decimal, so that it can be compared with the decimal list
    // of helper products.
    text += "  bus " + hex(v.bus, 1) + " (" + v.transport + "), vendor " + hex(v.vendor, 4) +
            ", product " + hex(v.product, 4) + " (" + std::to_string(v.product) + "): ";
    if (v.matches) {
        // Dereferencing penReportID here relies on matches being true only when the product has
        // one.
        text += "one the helper looks for, pen report " + std::to_string(*v.penReportID) + "\n";
    } else {
        text += "the helper looks for vendor " + hex(helper::VID, 4) + ", product " +
                helperProducts() + ", on USB\n";
    }
    text += "  descriptor: " + std::to_string(v.descriptorBytes) + " bytes, ";
    if (!v.parses) return text + "does not parse: " + terminal_text::printable(v.parseError) + "\n";
    text += "parses\n";
    if (v.pressureElements.empty()) return text + "  no tip-pressure element\n";
    for (const PressureElement& e : v.pressureElements) {
        text += "  tip pressure in report " + std::to_string(e.reportID) + ", logical " +
                std::to_string(e.logicalMin) + " to " + std::to_string(e.logicalMax) + ": " +
                (e.qualifies ? "qualifies, " : "does not qualify, ") + e.why + "\n";
    }
    return text;
}

std::string deviceLine(const DeviceVerdict& v) {
    const auto lowerHex = [](std::uint32_t value) {
        // Four digits is a minimum; a 32-bit value takes at most eight and the terminator, so 16
        // bytes are enough.
        char text[16];
        std::snprintf(text, sizeof text, "%04x", value);
        return std::string(text);
    };
    return std::to_string(v.index) + "  " + lowerHex(v.vendor) + ":" + lowerHex(v.product) + "  " +
           v.transport + "  \"" + terminal_text::printable(v.name) + "\"  " + v.why + "\n";
}

// The object, its nested elements and the values appended by hand all write to the same string, so
// the order of the statements is the order of the output. A value must be complete before the next
// key is asked for.
std::string explanationJson(const DeviceVerdict& v) {
    std::string out;
    json::Object object(out);
    object.string("kind", "explain").integer("device", v.index).string("name", v.name);
    object.integer("bus", v.bus).string("transport", v.transport);
    object.integer("vendor", v.vendor).integer("product", v.product);
    object.boolean("matches", v.matches);
    std::string& pen = object.key("penReportID");
    // Both arms of the conditional must have type void, hence the cast around the append of null.
    v.penReportID ? json::appendInteger(pen, *v.penReportID) : void(pen += "null");
    object.integer("descriptorBytes", static_cast<std::int64_t>(v.descriptorBytes));
    object.boolean("parses", v.parses);
    std::string& error = object.key("parseError");
    v.parses ? void(error += "null") : json::appendString(error, v.parseError);
    std::string& offset = object.key("parseErrorOffset");
    if (v.parseErrorOffset) {
        json::appendInteger(offset, static_cast<std::int64_t>(*v.parseErrorOffset));
    } else {
        offset += "null";
    }
    std::string& elements = object.key("pressureElements");
    elements += '[';
    // The array's brackets and commas are written by hand; the commas inside an element are the
    // nested object's own.
    for (std::size_t i = 0; i < v.pressureElements.size(); ++i) {
        const PressureElement& e = v.pressureElements[i];
        if (i > 0) elements += ',';
        json::Object element(elements);
        element.integer("reportID", e.reportID).integer("logicalMin", e.logicalMin);
        element.integer("logicalMax", e.logicalMax).boolean("qualifies", e.qualifies);
        element.string("why", e.why);
        // The element has to be closed before the next comma or the array's bracket goes into the
        // shared string.
        element.close();
    }
    elements += ']';
    std::string& levels = object.key("levels");
    // Levels are the maximum plus one, as in the sentence, and null when no element qualified.
    v.pressureMax ? json::appendInteger(levels, *v.pressureMax + 1) : void(levels += "null");
    object.boolean("taken", v.taken).string("why", v.why);
    object.close();
    return out;
}

}  // namespace replay
