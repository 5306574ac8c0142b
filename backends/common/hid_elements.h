// A device's elements as the platform's HID functions hand them out: those of its parsed
// descriptor that match a dictionary of element keys.
#pragma once

#include <vector>

#include "common/hid_descriptor.h"
#include "platform/hid.h"

namespace hidparse {

// Every element of the descriptor matching each key of the dictionary ("UsagePage", "Usage",
// as numbers); a key an element has no property for matches none. Without a descriptor that
// parsed, the device has no elements.
std::vector<platform::HIDElement> matchingElements(const ReportDescriptor* descriptor,
                                                   const platform::Dictionary& matching);

}  // namespace hidparse
