// The descriptor data files: the device files stay equal to the builder's descriptors, the
// variants say what their comments claim, and the loader refuses what it cannot read.
#include "support/descriptor_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/hid_descriptor.h"
#include "descriptor/descriptor_test_util.h"
#include "sim/quillon_device.h"

namespace {

using namespace descriptor_test;

// Pairs a data file with the two arguments from which sim::quillonDescriptor must rebuild it, byte
// for byte.
struct DeviceFile {
    const char* file;
    int64_t product;
    int64_t pressureMax;
};

// GoogleTest finds this through the argument's namespace and shows the file name when a case
// fails. Without it the parameter would be printed as raw bytes.
void PrintTo(const DeviceFile& c, std::ostream* os) {
    *os << c.file;
}

// The product and maximum of each row make up its test name, so no two rows may share both.
const DeviceFile kDeviceFiles[] = {
    {"quillon_62998_pressure_1023.hex", sim::kQuillonProductWithMouse, 1023},
    {"quillon_62998_pressure_4095.hex", sim::kQuillonProductWithMouse, 4095},
    {"quillon_62998_pressure_8191.hex", sim::kQuillonProductWithMouse, 8191},
    {"quillon_62998_pressure_16383.hex", sim::kQuillonProductWithMouse, 16383},
    {"quillon_61456_pressure_8191.hex", sim::kQuillonProductPenOnly, 8191},
};

class DescriptorFiles : public testing::TestWithParam<DeviceFile> {};

TEST_P(DescriptorFiles, EqualsTheBuiltDescriptor) {
    // A difference in any byte fails the test, so a change to the builder has to be made in the
    // file as well.
    EXPECT_EQ(loadDescriptorFile(GetParam().file),
              sim::quillonDescriptor(GetParam().product, GetParam().pressureMax));
}

INSTANTIATE_TEST_SUITE_P(Devices, DescriptorFiles, testing::ValuesIn(kDeviceFiles),
                         [](const auto& info) {
                             // The name uses only the two numbers, because the file names contain
                             // a dot, which GoogleTest does not allow in a parameter name.
                             return "Product" + std::to_string(info.param.product) + "Max" +
                                    std::to_string(info.param.pressureMax);
                         });

// A tip pressure element as (report ID, logical minimum, logical maximum).
using Pressure = std::tuple<uint8_t, int64_t, int64_t>;

// What the parser must find in one variant file. The name becomes the test's suffix, so it may
// hold only letters, digits and underscores.
struct VariantFile {
    const char* name;
    const char* file;
    std::vector<Pressure> pressures;  // in descriptor order
    // Report ID to payload length, without the ID byte.
    std::map<uint8_t, uint32_t> inputReportBytes;
};

void PrintTo(const VariantFile& c, std::ostream* os) {
    *os << c.name;
}

// Stays above kVariantFiles, whose rows copy it: objects in one source file are initialized in the
// order they are defined.
const std::map<uint8_t, uint32_t> kUsualReports = {{2, 4}, {3, 5}, {4, 9}};

// Rows that differ from kUsualReports show what the variant changes. The 9 bytes of report 4 move
// to ID 5 in PressureInReport5, and a second pressure element makes report 4 grow from 9 to 11
// bytes. NoPressure keeps all the lengths and expects an empty list.
const VariantFile kVariantFiles[] = {
    {"RangeTo2047", "quillon_62998_pressure_0_2047.hex", {{4, 0, 2047}}, kUsualReports},
    {"MinimumOne", "quillon_62998_pressure_1_1023.hex", {{4, 1, 1023}}, kUsualReports},
    {"PressureInReport5",
     "quillon_62998_pressure_in_report_5.hex",
     {{5, 0, 8191}},
     {{2, 4}, {3, 5}, {5, 9}}},
    {"NoPressure", "quillon_62998_no_pressure.hex", {}, kUsualReports},
    {"TwoPressureElements",
     "quillon_62998_two_pressure_elements.hex",
     {{4, 0, 2047}, {4, 0, 4095}},
     {{2, 4}, {3, 5}, {4, 11}}},
    // The 64-bit value takes 8 bytes, the values of no width none.
    {"VendorReports",
     "quillon_62998_vendor_reports.hex",
     {{4, 0, 8191}},
     {{2, 4}, {3, 5}, {4, 9}, {5, 8}}},
};

// Collects each tip pressure element in descriptor order and keeps repeated ones, so that a file
// with two is told apart from a file with one.
std::vector<Pressure> pressureElements(const hidparse::ReportDescriptor& descriptor) {
    std::vector<Pressure> out;
    for (const auto& element : descriptor.elements) {
        // Both numbers have to match, since a usage number has a meaning only within its usage
        // page.
        if (element.usagePage != hidparse::hid_usage::kPageDigitizer ||
            element.usage != hidparse::hid_usage::kTipPressure) {
            continue;
        }
        out.emplace_back(element.reportID, element.logicalMin, element.logicalMax);
    }
    return out;
}

class DescriptorVariantFiles : public testing::TestWithParam<VariantFile> {};

// A refused file gives an empty descriptor along with a recorded failure, so NoPressure cannot
// pass merely because nothing was parsed.
TEST_P(DescriptorVariantFiles, HaveTheDescribedPressureElements) {
    const auto descriptor = parseOrFail(loadDescriptorFile(GetParam().file));
    EXPECT_EQ(pressureElements(descriptor), GetParam().pressures);
    // The lengths also catch changes to fields other than pressure, which the list above would not
    // show.
    EXPECT_EQ(descriptor.inputReportBytes, GetParam().inputReportBytes);
}

INSTANTIATE_TEST_SUITE_P(Variants, DescriptorVariantFiles, testing::ValuesIn(kVariantFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorFileLoader, ReadsBytesAndSkipsComments) {
    // Six bytes must come out, two from the second line and four from the fourth. The bytes behind
    // the # on the last line do not count.
    const std::string text =
        "# a comment line\n"
        "05 0D   # Usage Page (Digitizer)\n"
        "\n"
        "  09 02 a1 01\t# lower case is fine\n"
        "#05 01\n";
    EXPECT_EQ(parseDescriptorHex(text, "inline"),
              (std::vector<uint8_t>{0x05, 0x0D, 0x09, 0x02, 0xA1, 0x01}));
}

// Turns the outcome into one string, so input that is wrongly accepted shows up as "accepted" in
// the comparison. Exceptions of another type pass through and fail the test.
std::string refusalOf(const std::string& text) {
    try {
        parseDescriptorHex(text, "bad.hex");
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

TEST(DescriptorFileLoader, RefusesWhatIsNotHexBytes) {
    // Lines are counted from 1, and the message quotes the first token that cannot be read.
    EXPECT_EQ(refusalOf("05 01\n05 0G\n"),
              "descriptor file bad.hex line 2: '0G' is not a two-digit hex byte");
    // Bytes must be separated: four digits run together are refused, not split into two bytes.
    EXPECT_EQ(refusalOf("050D\n"),
              "descriptor file bad.hex line 1: '050D' is not a two-digit hex byte");
    EXPECT_EQ(refusalOf("5\n"), "descriptor file bad.hex line 1: '5' is not a two-digit hex byte");
    // Text without a single byte is an error, not an empty descriptor.
    EXPECT_EQ(refusalOf("# nothing but comments\n"), "descriptor file bad.hex holds no bytes");
}

TEST(DescriptorFileLoader, MissingFileNamesThePath) {
    try {
        loadDescriptorFile("no_such_device.hex");
        FAIL() << "missing file loaded";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("cannot open descriptor file"), std::string::npos) << message;
        // Only the end of the path is compared; the directory in front of it is left open.
        EXPECT_NE(message.find("/descriptors/no_such_device.hex"), std::string::npos) << message;
    }
}

}  // namespace
