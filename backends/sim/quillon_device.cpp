/*
 * Builds the byte strings of a simulated USB HID drawing tablet: a report descriptor and the input
 * reports that must match it. A writer object collects descriptor items, and small functions add
 * one part of a report each, so the order of their calls fixes the order of the fields in the
 * payload. Usage page, logical range, report size and report ID stay in force until written again,
 * while usages are used up by the next field or collection, so some parts lean on what an earlier
 * part left set. The report builders pack values by hand in that same layout, so the two sides
 * change together.
 */
#include "sim/quillon_device.h"

#include <limits>
#include <utility>

#include "common/hid_descriptor.h"

namespace sim {
namespace {

namespace usage = hidparse::hid_usage;

// Short item prefixes: tag in bits 4-7, type in bits 2-3; the data size code is added on write.
constexpr uint8_t kItemUsagePage = 0x04;
constexpr uint8_t kItemLogicalMinimum = 0x14;
constexpr uint8_t kItemLogicalMaximum = 0x24;
constexpr uint8_t kItemReportSize = 0x74;
constexpr uint8_t kItemReportID = 0x84;
constexpr uint8_t kItemReportCount = 0x94;
constexpr uint8_t kItemUsage = 0x08;
constexpr uint8_t kItemUsageMinimum = 0x18;
constexpr uint8_t kItemUsageMaximum = 0x28;
constexpr uint8_t kItemInput = 0x80;
constexpr uint8_t kItemCollection = 0xA0;
constexpr uint8_t kItemEndCollection = 0xC0;

constexpr uint8_t kCollectionPhysical = 0x00;
constexpr uint8_t kCollectionApplication = 0x01;

constexpr uint8_t kInputData = 0x02;      // data, variable, absolute
constexpr uint8_t kInputRelative = 0x06;  // data, variable, relative
constexpr uint8_t kInputPadding = 0x03;   // constant, variable, absolute

constexpr uint32_t kSwitchBits = 1;
// Padding is shared by the pen switches and the mouse buttons, so both counts have to add up with
// it to 8 bits: 3 + 5.
constexpr uint32_t kSwitchCount = 3;
constexpr uint32_t kSwitchPaddingBits = 5;
constexpr uint32_t kButtonCount = 3;
constexpr uint32_t kFirstButton = 1;
constexpr int64_t kAbsoluteMax = 32767;
constexpr uint32_t kAbsoluteBits = 16;
constexpr uint32_t kPressureBits = 16;
constexpr int64_t kTiltMax = 127;
constexpr int64_t kRelativeMax = 127;
constexpr uint32_t kByteBits = 8;

// Writes short items, each value in the fewest bytes that read back as that value.
class DescriptorWriter {
  public:
    // Moves the bytes out, so it is the last call on a writer.
    std::vector<uint8_t> take() { return std::move(bytes_); }

    void usagePage(uint32_t page) { writeUnsigned(kItemUsagePage, page); }
    void usage(uint32_t id) { writeUnsigned(kItemUsage, id); }
    void usageRange(uint32_t first, uint32_t last) {
        writeUnsigned(kItemUsageMinimum, first);
        writeUnsigned(kItemUsageMaximum, last);
    }
    // The maximum is read signed only after a negative minimum, so its encoding follows suit.
    void logicalRange(int64_t min, int64_t max) {
        writeSigned(kItemLogicalMinimum, min);
        if (min < 0) {
            writeSigned(kItemLogicalMaximum, max);
        } else {
            // The cast keeps the value only for 0..4294967295; quillonDescriptor checks the
            // pressure maximum before it gets here.
            writeUnsigned(kItemLogicalMaximum, static_cast<uint32_t>(max));
        }
    }
    // One field: `count` values of `bits` each.
    void field(uint32_t bits, uint32_t count, uint8_t inputFlags) {
        // Size and count are written for each field, since values left by the previous field would
        // otherwise apply.
        writeUnsigned(kItemReportSize, bits);
        writeUnsigned(kItemReportCount, count);
        writeUnsigned(kItemInput, inputFlags);
    }
    void reportID(uint8_t id) { writeUnsigned(kItemReportID, id); }
    void beginCollection(uint8_t type) { writeUnsigned(kItemCollection, type); }
    // The one item without data: its size code is 0, so the prefix goes out alone.
    void endCollection() { bytes_.push_back(kItemEndCollection); }

  private:
    // A zero still takes one data byte, so a physical collection is A0 | 1, then 00. 32767 does
    // not fit one byte and becomes FF 7F.
    void writeUnsigned(uint8_t prefix, uint32_t value) {
        if (value <= std::numeric_limits<uint8_t>::max()) return write(prefix, value, 1);
        if (value <= std::numeric_limits<uint16_t>::max()) return write(prefix, value, 2);
        write(prefix, value, 4);
    }
    void writeSigned(uint8_t prefix, int64_t value) {
        // Keeps the two's complement low bits: -127 becomes FFFFFF81, and its single byte 81 reads
        // back as -127 by sign extension.
        const auto bits = static_cast<uint32_t>(value);
        if (fits<int8_t>(value)) return write(prefix, bits, 1);
        if (fits<int16_t>(value)) return write(prefix, bits, 2);
        write(prefix, bits, 4);
    }
    template <typename T>
    static bool fits(int64_t value) {
        return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
    }
    void write(uint8_t prefix, uint32_t value, uint8_t size) {
        // The two size bits cannot hold 4, so code 3 stands for four bytes. A two-byte logical
        // maximum thus has the prefix 24 | 2 = 26.
        const uint8_t sizeCode = size == 4 ? 3 : size;
        bytes_.push_back(prefix | sizeCode);
        for (uint8_t i = 0; i < size; ++i) {
            bytes_.push_back(static_cast<uint8_t>(value >> (i * kByteBits)));
        }
    }

    std::vector<uint8_t> bytes_;
};

// Byte 0 of the pen report: tip, in range, barrel, then padding up to the byte's end.
void writePenSwitches(DescriptorWriter& w) {
    // Usages go to the field's bits in order from bit 0, which gives the masks 1, 2 and 4 of the
    // switch byte. The digitizer page must already be set by the caller.
    w.usage(usage::kTipSwitch);
    w.usage(usage::kInRange);
    w.usage(usage::kBarrelSwitch);
    w.logicalRange(0, 1);
    w.field(kSwitchBits, kSwitchCount, kInputData);
    w.field(kSwitchBits, kSwitchPaddingBits, kInputPadding);
}

void writePosition(DescriptorWriter& w, uint8_t inputFlags, int64_t min, int64_t max,
                   uint32_t bits) {
    // Leaves the generic desktop page in force, so a digitizer or button field that follows has to
    // set its own page again.
    w.usagePage(usage::kPageGenericDesktop);
    w.usage(usage::kX);
    w.usage(usage::kY);
    w.logicalRange(min, max);
    w.field(bits, 2, inputFlags);
}

void writePenPressure(DescriptorWriter& w, int64_t pressureMax) {
    w.usagePage(usage::kPageDigitizer);
    w.usage(usage::kTipPressure);
    w.logicalRange(0, pressureMax);
    w.field(kPressureBits, 1, kInputData);
}

// Sets no page: it relies on the digitizer page from writePenPressure and so has to come after it.
void writePenTilt(DescriptorWriter& w) {
    w.usage(usage::kXTilt);
    w.usage(usage::kYTilt);
    w.logicalRange(-kTiltMax, kTiltMax);
    w.field(kByteBits, 2, kInputData);
}

// The calls lay out 1 switch byte, 4 position bytes, 2 of pressure and 2 of tilt: the 9 payload
// bytes that quillonPenReport fills in the same order.
void writePen(DescriptorWriter& w, uint8_t reportID, int64_t pressureMax) {
    w.usagePage(usage::kPageDigitizer);
    w.usage(usage::kPen);
    w.beginCollection(kCollectionApplication);
    w.reportID(reportID);
    w.usage(usage::kStylus);
    w.beginCollection(kCollectionPhysical);
    writePenSwitches(w);
    writePosition(w, kInputData, 0, kAbsoluteMax, kAbsoluteBits);
    writePenPressure(w, pressureMax);
    writePenTilt(w);
    w.endCollection();
    w.endCollection();
}

void writeButtons(DescriptorWriter& w) {
    w.usagePage(usage::kPageButton);
    // The count serves as the last usage because numbering starts at 1: buttons 1 to 3 take bits 0
    // to 2.
    w.usageRange(kFirstButton, kButtonCount);
    w.logicalRange(0, 1);
    w.field(kSwitchBits, kButtonCount, kInputData);
    w.field(kSwitchBits, kSwitchPaddingBits, kInputPadding);
}

// Leaves two collections open for the caller to add the position; endMouse closes both.
void beginMouse(DescriptorWriter& w, uint8_t reportID) {
    w.usagePage(usage::kPageGenericDesktop);
    w.usage(usage::kMouse);
    w.beginCollection(kCollectionApplication);
    w.reportID(reportID);
    w.usage(usage::kPointer);
    w.beginCollection(kCollectionPhysical);
    writeButtons(w);
}

void endMouse(DescriptorWriter& w) {
    w.endCollection();
    w.endCollection();
}

void writeRelativeMouse(DescriptorWriter& w) {
    beginMouse(w, kQuillonRelativeMouseReportID);
    writePosition(w, kInputRelative, -kRelativeMax, kRelativeMax, kByteBits);
    // The constant byte brings the payload to 4: buttons, dx, dy and this one, sent as the
    // trailing 0 of quillonRelativeMouseReport.
    w.field(kByteBits, 1, kInputPadding);
    endMouse(w);
}

void writeAbsoluteMouse(DescriptorWriter& w) {
    beginMouse(w, kQuillonAbsoluteMouseReportID);
    writePosition(w, kInputData, 0, kAbsoluteMax, kAbsoluteBits);
    endMouse(w);
}

// Multi-byte report values go little-endian.
uint8_t lowByte(uint16_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}
uint8_t highByte(uint16_t value) {
    return static_cast<uint8_t>(value >> kByteBits);
}

}  // namespace

std::vector<uint8_t> quillonDescriptor(int64_t product, int64_t pressureMax) {
    // Outside this range the cast to 32 bits would wrap: 4294967296 would be declared as 0, and -1
    // as 4294967295.
    if (pressureMax < 0 || pressureMax > std::numeric_limits<uint32_t>::max()) return {};
    DescriptorWriter w;
    if (product == kQuillonProductPenOnly) {
        // Report ID 3 is the pen here but the absolute mouse on the other product, so an ID has
        // meaning only together with the product.
        writePen(w, kQuillonPenOnlyReportID, pressureMax);
        return w.take();
    }
    if (product != kQuillonProductWithMouse) return {};
    writePen(w, kQuillonPenReportID, pressureMax);
    writeRelativeMouse(w);
    writeAbsoluteMouse(w);
    return w.take();
}

// The caller passes the ID because the pen's differs by product. Values are packed as given,
// without clamping to the declared ranges: x = 300 goes out as 2C 01, a tilt of -5 as FB.
std::vector<uint8_t> quillonPenReport(uint8_t reportID, uint8_t switches, uint16_t x, uint16_t y,
                                      uint16_t pressure, int8_t tiltX, int8_t tiltY) {
    return {reportID,
            switches,
            lowByte(x),
            highByte(x),
            lowByte(y),
            highByte(y),
            lowByte(pressure),
            highByte(pressure),
            static_cast<uint8_t>(tiltX),
            static_cast<uint8_t>(tiltY)};
}

// Movement bytes are two's complement, so dx = -1 is sent as FF; the descriptor's negative minimum
// makes a reader take it as signed.
std::vector<uint8_t> quillonRelativeMouseReport(uint8_t buttons, int8_t dx, int8_t dy) {
    return {kQuillonRelativeMouseReportID, buttons, static_cast<uint8_t>(dx),
            static_cast<uint8_t>(dy), 0};
}

std::vector<uint8_t> quillonAbsoluteMouseReport(uint8_t buttons, uint16_t x, uint16_t y) {
    return {
        kQuillonAbsoluteMouseReportID, buttons, lowByte(x), highByte(x), lowByte(y), highByte(y)};
}

}  // namespace sim
