// The run loop's modes as a set of bits, for the backends' schedulers: a source or a piece of
// work runs when the loop runs in one of its modes.
#pragma once

#include <cstdint>

#include "platform/run_loop.h"

namespace runloop {

using ModeSet = uint32_t;
inline constexpr ModeSet kModeDefault = 1;
inline constexpr ModeSet kModeEventTracking = 2;
inline constexpr ModeSet kModeModal = 4;
inline constexpr ModeSet kModesCommon = kModeDefault | kModeEventTracking | kModeModal;

constexpr ModeSet modeSet(platform::RunLoopMode mode) {
    switch (mode) {
        case platform::RunLoopMode::Default:
            return kModeDefault;
        case platform::RunLoopMode::EventTracking:
            return kModeEventTracking;
        case platform::RunLoopMode::Modal:
            return kModeModal;
        case platform::RunLoopMode::Common:
            return kModesCommon;
    }
    return 0;
}

}  // namespace runloop
