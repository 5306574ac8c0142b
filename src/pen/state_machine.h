// The pen state machine: from pen reports to the synthetic event stream.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"
#include "pen/pen.h"

namespace helper {

// One pen report of the active device, with the pen report ID of its product. False when it
// was refused (the caller counts the refusal).
bool handle(Pen& pen, const uint8_t* bytes, int64_t length, uint8_t reportID);

// The pressure applications see: 0 while the tip is up, else linear from the floor (clamped to
// 0..0.2) at no pressure to 1.0 at full pressure.
double mappedPressure(double pressure, bool down, double floor);

// Ends whatever stroke and proximity are open and clears the pen state.
void resetPen(Pen& pen);

// The system's presses for reports the helper never had (the device went before they came),
// posted as the helper's own where they were made, in proximity, so that the strokes do not
// vanish; resetPen lets go of them.
void postMissedPresses(Pen& pen, const std::vector<TrustedDrop>& missed);

}  // namespace helper
