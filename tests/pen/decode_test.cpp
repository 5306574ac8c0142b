// Pen report decoding: byte cases, each saying where it comes from.
#include "pen/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using helper::decodePen;
using helper::PenSample;

struct DecodeCase {
    std::string name;
    std::vector<uint8_t> bytes;
    uint8_t reportID;
    std::optional<PenSample> want;  // none: refused
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// Payload: switches, x lo/hi, y lo/hi, pressure lo/hi, tilt x, tilt y.
const std::vector<uint8_t> kHoverPayload = {0x02, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kDrawPayload = {0x03, 0xE8, 0x03, 0xD0, 0x07, 0xFF, 0x1F, 0x2D, 0xD3};

std::vector<uint8_t> withID(uint8_t id, std::vector<uint8_t> payload) {
    payload.insert(payload.begin(), id);
    return payload;
}

const PenSample kHover{0x02, 0x1234, 0x5678, 0, 0.0, 0.0};
// Tilt bytes 0x2D and 0xD3 are +45 and -45 degrees.
const PenSample kDraw{0x03, 1000, 2000, 8191, 45 / 90.0, -45 / 90.0};

std::vector<DecodeCase> decodeCases() {
    return {
        // Product 61456 sends its reports without the ID byte.
        {"NineBytesFromFirstByte", kHoverPayload, 3, kHover},
        // Product 62998 numbers its reports: ID 4 first, then the same payload.
        {"TenBytesBehindReportID", withID(4, kHoverPayload), 4, kHover},
        {"TenBytesDrawingSample", withID(4, kDrawPayload), 4, kDraw},
        // A mouse report (ID 2) of the same length must not pass as a pen report.
        {"TenBytesWrongReportID", withID(2, kDrawPayload), 4, std::nullopt},
        // The other product's pen report ID is not this product's.
        {"TenBytesOtherProductsID", withID(3, kDrawPayload), 4, std::nullopt},
        // Truncated and padded transfers.
        {"EightBytes", std::vector<uint8_t>(kDrawPayload.begin(), kDrawPayload.end() - 1), 4,
         std::nullopt},
        {"ElevenBytes", withID(4, withID(4, kDrawPayload)), 4, std::nullopt},
        {"Empty", {}, 4, std::nullopt},
        // Tip, in range and barrel all set is the highest switch byte the device sends.
        {"SwitchesSeven", {0x07, 0, 0, 0, 0, 0, 0, 0, 0}, 4, PenSample{7, 0, 0, 0, 0, 0}},
        {"SwitchesEight", {0x08, 0, 0, 0, 0, 0, 0, 0, 0}, 4, std::nullopt},
        {"SwitchesFF", withID(4, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), 4, std::nullopt},
        // Sensor edge: the device may send values past its full scale; the decoder keeps them.
        {"XFFFF",
         {0x02, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         4,
         PenSample{2, 65535, 0, 0, 0, 0}},
        {"PressureFFFF", {0x03, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, 4, PenSample{3, 0, 0, 65535, 0, 0}},
        // Tilt: ±90 degrees lie flat; the bytes are two's complement and are not clamped.
        {"Tilt5AandA6", {0x02, 0, 0, 0, 0, 0, 0, 0x5A, 0xA6}, 4, PenSample{2, 0, 0, 0, 1.0, -1.0}},
        {"Tilt00", {0x02, 0, 0, 0, 0, 0, 0, 0x00, 0x00}, 4, PenSample{2, 0, 0, 0, 0.0, 0.0}},
        {"Tilt7Fand80",
         {0x02, 0, 0, 0, 0, 0, 0, 0x7F, 0x80},
         4,
         PenSample{2, 0, 0, 0, 127 / 90.0, -128 / 90.0}},
    };
}

class PenDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PenDecode, DecodesOrRefuses) {
    const DecodeCase& c = GetParam();
    std::optional<PenSample> got =
        decodePen(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), c.reportID);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) return;
    EXPECT_EQ(got->buttons, c.want->buttons);
    EXPECT_EQ(got->x, c.want->x);
    EXPECT_EQ(got->y, c.want->y);
    EXPECT_EQ(got->pressure, c.want->pressure);
    EXPECT_DOUBLE_EQ(got->tiltX, c.want->tiltX);
    EXPECT_DOUBLE_EQ(got->tiltY, c.want->tiltY);
}

INSTANTIATE_TEST_SUITE_P(ByteCases, PenDecode, ::testing::ValuesIn(decodeCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PenDecodeBounds, ReadsNoByteBeyondTheLength) {
    // The HID manager reuses one buffer per device, so what follows the report is stale: the
    // decoder goes by the length it was given. (Every other case uses a buffer of exactly the
    // report's size, so a read past the end shows under the address sanitizer.)
    std::vector<uint8_t> buffer = withID(4, kDrawPayload);
    buffer.push_back(0xFF);
    std::optional<PenSample> got = decodePen(buffer.data(), 10, 4);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->pressure, 8191);
}

TEST(PenDecodeBounds, RefusesNullAndNegativeLengths) {
    EXPECT_FALSE(decodePen(nullptr, 9, 4));
    uint8_t bytes[10] = {4, 2};
    EXPECT_FALSE(decodePen(bytes, -1, 4));
    EXPECT_FALSE(decodePen(bytes, -10, 4));
}

struct NormalizedCase {
    int64_t pressure;
    int64_t maximum;
    double want;
};

void PrintTo(const NormalizedCase& c, std::ostream* os) {
    *os << c.pressure << " of " << c.maximum;
}

class PenNormalized : public ::testing::TestWithParam<NormalizedCase> {};

TEST_P(PenNormalized, FractionOfMaximumCappedAtOne) {
    const NormalizedCase& c = GetParam();
    PenSample sample{3, 0, 0, c.pressure, 0, 0};
    EXPECT_DOUBLE_EQ(sample.normalized(c.maximum), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PenNormalized,
    ::testing::Values(NormalizedCase{0, 8191, 0.0}, NormalizedCase{4095, 8191, 4095.0 / 8191.0},
                      NormalizedCase{8191, 8191, 1.0}, NormalizedCase{8192, 8191, 1.0},
                      NormalizedCase{65535, 8191, 1.0}, NormalizedCase{1, 1, 1.0},
                      NormalizedCase{512, 1024, 0.5}),
    [](const auto& info) {
        return std::to_string(info.param.pressure) + "Of" + std::to_string(info.param.maximum);
    });

TEST(PenProfiles, ReportIDPerProduct) {
    EXPECT_EQ(helper::penReportID(62998), std::optional<uint8_t>(4));
    EXPECT_EQ(helper::penReportID(61456), std::optional<uint8_t>(3));
    EXPECT_EQ(helper::penReportID(0xF617), std::nullopt);
    EXPECT_EQ(helper::VID, 0x2E8A);
}

}  // namespace
