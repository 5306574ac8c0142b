// The pen state machine: from pen reports to the synthetic event stream.
#pragma once

#include <cstdint>

namespace helper {

// One pen report of the active device, with the pen report ID of its product.
void handle(const uint8_t* bytes, int64_t length, uint8_t reportID);

// The pressure applications see: 0 while the tip is up, else linear from the floor (clamped to
// 0..0.2) at no pressure to 1.0 at full pressure.
double mappedPressure(double pressure, bool down, double floor);

// Ends whatever stroke and proximity are open and clears the pen state.
void resetPen();

}  // namespace helper
