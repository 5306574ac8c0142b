// The Quillon drawing device as the simulated HID bus presents it: its identifiers and its report
// descriptor.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

inline constexpr int64_t kQuillonVendorID = 0x2E8A;
// The product that also works as a mouse (pen report 4, relative mouse 2, absolute mouse 3).
inline constexpr int64_t kQuillonProductWithMouse = 62998;  // 0xF616
// The pen-only product (pen report 3).
inline constexpr int64_t kQuillonProductPenOnly = 61456;  // 0xF010

inline constexpr uint8_t kQuillonPenReportID = 4;
inline constexpr uint8_t kQuillonPenOnlyReportID = 3;
inline constexpr uint8_t kQuillonRelativeMouseReportID = 2;
inline constexpr uint8_t kQuillonAbsoluteMouseReportID = 3;

// The switch byte that opens the pen report.
inline constexpr uint8_t kQuillonSwitchTip = 0x01;
inline constexpr uint8_t kQuillonSwitchInRange = 0x02;
inline constexpr uint8_t kQuillonSwitchBarrel = 0x04;
// The switch bytes a pen in use sends: away, hovering, touching (the device keeps the in-range bit
// set while the tip is down), and either of the last two with the barrel button held.
inline constexpr uint8_t kQuillonPenAway = 0x00;
inline constexpr uint8_t kQuillonPenHover = kQuillonSwitchInRange;
inline constexpr uint8_t kQuillonPenTip = kQuillonSwitchTip | kQuillonSwitchInRange;
inline constexpr uint8_t kQuillonPenHoverBarrel = kQuillonPenHover | kQuillonSwitchBarrel;
inline constexpr uint8_t kQuillonPenTipBarrel = kQuillonPenTip | kQuillonSwitchBarrel;

// The button byte that opens both mouse reports.
inline constexpr uint8_t kQuillonMouseLeft = 0x01;
inline constexpr uint8_t kQuillonMouseRight = 0x02;
inline constexpr uint8_t kQuillonMouseMiddle = 0x04;

// The device is a full-speed USB device: it reports at most once per millisecond. A pen in use
// reports less often; hosts that send reports faster than this send what the device cannot.
inline constexpr double kQuillonShortestReportInterval = 0.001;  // seconds

// Payload bytes of each report, without the report ID byte.
inline constexpr uint32_t kQuillonPenPayloadBytes = 9;
inline constexpr uint32_t kQuillonRelativeMousePayloadBytes = 4;
inline constexpr uint32_t kQuillonAbsoluteMousePayloadBytes = 5;

// The device's report descriptor. The pen report: a switch byte (tip, in range, barrel, 5 bits of
// padding), X and Y (16 bits, 0..32767), tip pressure (16 bits, 0..pressureMax), X and Y tilt
// (8 bits, -127..127). Product 62998 adds the two mouse reports: 3 buttons and 5 bits of padding,
// then relative X and Y (8 bits, -127..127) and a constant byte, or absolute X and Y (16 bits,
// 0..32767).
// Empty for any other product, and for a pressure maximum that a descriptor with a logical
// minimum of 0 cannot state (below 0 or above 4294967295).
std::vector<uint8_t> quillonDescriptor(int64_t product, int64_t pressureMax);

// One pen report as the device sends it: the report ID, then the switches, x, y and pressure
// (little-endian) and the two signed tilt bytes.
std::vector<uint8_t> quillonPenReport(uint8_t reportID, uint8_t switches, uint16_t x, uint16_t y,
                                      uint16_t pressure, int8_t tiltX, int8_t tiltY);

// The relative mouse report of product 62998: the report ID, the buttons, dx and dy and a
// constant zero byte.
std::vector<uint8_t> quillonRelativeMouseReport(uint8_t buttons, int8_t dx, int8_t dy);

// The absolute mouse report of product 62998: the report ID, the buttons, then x and y
// (little-endian, 0..32767).
std::vector<uint8_t> quillonAbsoluteMouseReport(uint8_t buttons, uint16_t x, uint16_t y);

}  // namespace sim
