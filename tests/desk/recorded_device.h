// The built-in kind of device as the desk tests' recordings name it.
#pragma once

#include <cstdint>

#include "recording/recording.h"
#include "sim/quillon_device.h"

namespace desktest {

// The product with mouse reports, pressure up to 8191: what pen-desk's own device is.
inline rec::Device recordedQuillon() {
    rec::Device device;
    device.name = "Quillon USB";
    device.bus = 3;
    device.vendor = static_cast<std::uint32_t>(sim::kQuillonVendorID);
    device.product = static_cast<std::uint32_t>(sim::kQuillonProductWithMouse);
    device.descriptor = sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191);
    return device;
}

}  // namespace desktest
