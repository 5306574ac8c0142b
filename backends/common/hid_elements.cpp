/*
 * Tests each element of a parsed descriptor against a dictionary of usage keys and copies the
 * matches, in descriptor order, into the platform's element type.
 */
#include "common/hid_elements.h"

#include <variant>

namespace hidparse {

namespace {

bool elementMatches(const DescriptorElement& element, const platform::Dictionary& matching) {
    for (const auto& [key, value] : matching) {
        // A value held as any type but int64_t rejects the element, even under a known key.
        const auto* number = std::get_if<int64_t>(&value);
        if (number == nullptr) return false;
        if (key == platform::kIOHIDElementUsagePageKey) {
            if (*number != element.usagePage) return false;
        } else if (key == platform::kIOHIDElementUsageKey) {
            // Array values and padding keep usage 0, so asking for 0x30 finds only variable
            // elements.
            if (*number != element.usage) return false;
        } else {
            return false;
        }
    }
    // An empty dictionary gets here untested, so it matches every element, padding included.
    return true;
}

}  // namespace

std::vector<platform::HIDElement> matchingElements(const ReportDescriptor* descriptor,
                                                   const platform::Dictionary& matching) {
    std::vector<platform::HIDElement> elements;
    if (descriptor == nullptr) return elements;
    for (const DescriptorElement& e : descriptor->elements) {
        if (!elementMatches(e, matching)) continue;
        elements.push_back(
            platform::HIDElement{e.usagePage, e.usage, e.reportID, e.logicalMin, e.logicalMax});
    }
    return elements;
}

}  // namespace hidparse
