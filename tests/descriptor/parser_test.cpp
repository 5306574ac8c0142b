// The report descriptor parser on small hand-written descriptors: what each item does to the
// elements, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/hid_descriptor.h"
#include "descriptor/descriptor_test_util.h"
#include "sim/quillon_device.h"

namespace {

using namespace descriptor_test;

struct ParseCase {
    const char* name;
    const char* bytes;
    std::vector<Expected> elements;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Each descriptor is the smallest that shows one rule; comments give the rule.
const ParseCase kParseCases[] = {
    // `25 FF` after a minimum of 0 is unsigned...
    {"MaximumUnsignedAfterZeroMinimum",
     "05 01 09 30 15 00 25 FF 75 08 95 01 81 02",
     {{I, 0x01, 0x30, 0, 0, 255, 0, 8, "v"}}},
    // ...and signed after a negative one.
    {"MaximumSignedAfterNegativeMinimum",
     "05 01 09 30 15 81 25 FF 75 08 95 01 81 02",
     {{I, 0x01, 0x30, 0, -127, -1, 0, 8, "v"}}},
    // The minimum is always sign-extended.
    {"OneByteMinimumSignExtends",
     "05 01 09 30 15 80 25 7F 75 08 95 01 81 02",
     {{I, 0x01, 0x30, 0, -128, 127, 0, 8, "v"}}},
    {"TwoByteSignedRange",
     "05 01 09 30 16 00 80 26 FF 7F 75 10 95 01 81 02",
     {{I, 0x01, 0x30, 0, -32768, 32767, 0, 16, "v"}}},
    {"TwoByteMaximumUnsigned",
     "05 01 09 30 15 00 26 FF FF 75 10 95 01 81 02",
     {{I, 0x01, 0x30, 0, 0, 65535, 0, 16, "v"}}},
    {"TwoByteMaximumSignedAfterNegativeMinimum",
     "05 01 09 30 16 00 80 26 FF FF 75 10 95 01 81 02",
     {{I, 0x01, 0x30, 0, -32768, -1, 0, 16, "v"}}},
    {"FourByteSignedRange",
     "05 01 09 30 17 00 00 00 80 27 FF FF FF 7F 75 20 95 01 81 02",
     {{I, 0x01, 0x30, 0, -2147483648LL, 2147483647LL, 0, 32, "v"}}},
    {"FourByteMaximumUnsigned",
     "05 01 09 30 15 00 27 FF FF FF FF 75 20 95 01 81 02",
     {{I, 0x01, 0x30, 0, 0, 4294967295LL, 0, 32, "v"}}},
    // Items without data bytes read as 0.
    {"ItemsWithoutDataAreZero",
     "05 01 09 30 14 24 75 08 95 01 81 02",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 8, "v"}}},
    // The maximum's sign is decided by the minimum in effect when the maximum is read.
    {"MaximumReadBeforeNegativeMinimumStaysUnsigned",
     "05 01 09 30 25 FF 15 81 75 08 95 01 81 02",
     {{I, 0x01, 0x30, 0, -127, 255, 0, 8, "v"}}},
    // Pop restores every global pushed: page, range and report size.
    {"PushPopRestoresGlobals",
     "05 01 15 81 25 7F 75 08 95 01 A4 05 0D 15 00 26 FF 1F 75 10 09 30 81 02 B4 09 30 81 02",
     {{I, 0x0D, 0x30, 0, 0, 8191, 0, 16, "v"}, {I, 0x01, 0x30, 0, -127, 127, 16, 8, "v"}}},
    // The report ID is a global too; the popped report goes on where it stopped.
    {"PopRestoresReportID",
     "05 01 15 00 25 7F 75 08 95 01 85 01 09 30 81 02 A4 85 02 09 31 81 02 B4 09 32 81 02",
     {{I, 0x01, 0x30, 1, 0, 127, 0, 8, "v"},
      {I, 0x01, 0x31, 2, 0, 127, 0, 8, "v"},
      {I, 0x01, 0x32, 1, 0, 127, 8, 8, "v"}}},
    // A 4-byte usage carries its own page, whatever the usage page says, before or after.
    {"ExtendedUsageCarriesItsPage",
     "05 01 0B 30 00 0D 00 15 00 26 FF 1F 75 10 95 01 81 02",
     {{I, 0x0D, 0x30, 0, 0, 8191, 0, 16, "v"}}},
    {"ExtendedUsageIgnoresLaterPage",
     "0B 30 00 0D 00 05 01 75 10 95 01 81 02",
     {{I, 0x0D, 0x30, 0, 0, 0, 0, 16, "v"}}},
    // A usage page that comes after short usages but before the main item applies to them.
    {"UsagePageAfterUsageApplies",
     "09 30 05 0D 75 10 95 01 81 02",
     {{I, 0x0D, 0x30, 0, 0, 0, 0, 16, "v"}}},
    {"UsagePageBetweenUsagesAppliesToEach",
     "05 01 09 30 05 0D 09 30 75 10 95 02 81 02",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 16, "v"}, {I, 0x0D, 0x30, 0, 0, 0, 16, 16, "v"}}},
    {"UsageRangeExpands",
     "05 09 19 01 29 03 15 00 25 01 75 01 95 03 81 02",
     {{I, 0x09, 1, 0, 0, 1, 0, 1, "v"},
      {I, 0x09, 2, 0, 0, 1, 1, 1, "v"},
      {I, 0x09, 3, 0, 0, 1, 2, 1, "v"}}},
    {"LastUsageRepeats",
     "05 01 09 30 09 31 75 08 95 04 81 02",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 8, "v"},
      {I, 0x01, 0x31, 0, 0, 0, 8, 8, "v"},
      {I, 0x01, 0x31, 0, 0, 0, 16, 8, "v"},
      {I, 0x01, 0x31, 0, 0, 0, 24, 8, "v"}}},
    {"RangeThenUsageInDeclaredOrder",
     "05 09 19 01 29 02 09 07 75 01 95 04 81 02",
     {{I, 0x09, 1, 0, 0, 0, 0, 1, "v"},
      {I, 0x09, 2, 0, 0, 0, 1, 1, "v"},
      {I, 0x09, 7, 0, 0, 0, 2, 1, "v"},
      {I, 0x09, 7, 0, 0, 0, 3, 1, "v"}}},
    // A main item without usages is padding; it still takes its bits.
    {"MainItemWithoutUsagesIsPadding",
     "05 01 09 30 75 03 95 01 81 02 75 05 81 03",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 3, "v"}, {I, 0, 0, 0, 0, 0, 3, 5, "cvp"}}},
    // Usages are locals: the main item uses them up.
    {"LocalsClearedAfterMainItem",
     "05 01 09 30 75 08 95 01 81 02 81 02",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 8, "v"}, {I, 0, 0, 0, 0, 0, 8, 8, "vp"}}},
    {"UnknownMainItemClearsLocals",
     "05 01 09 30 D0 75 08 95 01 81 02",
     {{I, 0, 0, 0, 0, 0, 0, 8, "vp"}}},
    {"ConstantAndRelativeFlags",
     "05 01 09 38 15 81 25 7F 75 08 95 01 81 06 09 38 81 07",
     {{I, 0x01, 0x38, 0, -127, 127, 0, 8, "vr"}, {I, 0x01, 0x38, 0, -127, 127, 8, 8, "cvr"}}},
    // Array values select one of the usages, so none of them is the value's own.
    {"ArrayValuesHaveNoUsage",
     "05 07 19 00 29 65 15 00 25 65 75 08 95 02 81 00",
     {{I, 0x07, 0, 0, 0, 101, 0, 8, ""}, {I, 0x07, 0, 0, 0, 101, 8, 8, ""}}},
    // Offsets run per report: interleaving reports does not shift either.
    {"OffsetsRunPerReportID",
     "05 01 15 00 25 7F 75 08 95 01 85 01 09 30 81 02 85 02 09 31 81 02 85 01 09 32 81 02",
     {{I, 0x01, 0x30, 1, 0, 127, 0, 8, "v"},
      {I, 0x01, 0x31, 2, 0, 127, 0, 8, "v"},
      {I, 0x01, 0x32, 1, 0, 127, 8, 8, "v"}}},
    // ...and per kind: input, output and feature reports with one ID are three reports.
    {"OffsetsRunPerKind",
     "05 01 15 00 25 7F 75 08 95 01 85 01 09 30 81 02 09 31 B1 02 09 32 91 02 09 33 81 02",
     {{I, 0x01, 0x30, 1, 0, 127, 0, 8, "v"},
      {F, 0x01, 0x31, 1, 0, 127, 0, 8, "v"},
      {O, 0x01, 0x32, 1, 0, 127, 0, 8, "v"},
      {I, 0x01, 0x33, 1, 0, 127, 8, 8, "v"}}},
    {"ReportCountZeroGivesNoValues",
     "05 01 09 30 75 08 95 00 81 02 95 01 09 31 81 02",
     {{I, 0x01, 0x31, 0, 0, 0, 0, 8, "v"}}},
    // Items that do not affect values are skipped whole.
    {"LongItemSkipped",
     "FE 02 10 AA BB 05 01 09 30 75 08 95 01 81 02",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 8, "v"}}},
    {"ReservedItemSkipped",
     "0D 55 05 01 09 30 75 08 95 01 81 02",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 8, "v"}}},
    {"PhysicalRangeAndUnitsIgnored",
     "05 01 09 30 15 00 26 FF 7F 35 00 46 10 27 65 13 55 0E 75 10 95 01 81 02",
     {{I, 0x01, 0x30, 0, 0, 32767, 0, 16, "v"}}},
    {"DesignatorAndStringIndexesIgnored",
     "05 01 39 05 79 01 09 30 75 08 95 01 81 02",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 8, "v"}}},
    // Of alternative usage sets, the first is used.
    {"DelimiterUsesFirstSet",
     "05 01 A9 01 09 30 A9 00 A9 01 09 31 A9 00 75 08 95 01 81 02",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 8, "v"}}},
    // Shipping devices declare values of no width: they take no bits and give no values.
    {"ReportSizeZeroGivesNoValues",
     "05 01 09 30 95 04 81 02 75 08 95 01 09 31 81 02",
     {{I, 0x01, 0x31, 0, 0, 0, 0, 8, "v"}}},
    // Digitizers declare 64-bit vendor fields; the kernel takes report sizes up to 256 bits.
    {"SixtyFourBitValue",
     "06 00 FF 09 01 15 00 27 FF FF FF 7F 75 40 95 01 81 02 09 02 75 08 81 02",
     {{I, 0xFF00, 0x01, 0, 0, 2147483647LL, 0, 64, "v"},
      {I, 0xFF00, 0x02, 0, 0, 2147483647LL, 64, 8, "v"}}},
    {"TwoHundredFiftySixBitValue",
     "06 00 FF 09 01 76 00 01 95 01 81 02",
     {{I, 0xFF00, 0x01, 0, 0, 0, 0, 256, "v"}}},
    // The kernel pairs only the low 16 bits of a wider usage page with usages.
    {"UsagePageWiderThan16BitsUsesLowBits",
     "07 0D 00 01 00 09 30 75 08 95 01 81 02",
     {{I, 0x0D, 0x30, 0, 0, 0, 0, 8, "v"}}},
    // The kernel's guesses for usage ranges: a maximum alone starts at usage 0...
    {"UsageMaximumWithoutMinimumStartsAtZero",
     "05 09 29 02 75 01 95 03 81 02",
     {{I, 0x09, 0, 0, 0, 0, 0, 1, "v"},
      {I, 0x09, 1, 0, 0, 0, 1, 1, "v"},
      {I, 0x09, 2, 0, 0, 0, 2, 1, "v"}}},
    // ...a minimum alone is dropped at the main item...
    {"UsageMinimumWithoutMaximumIsDropped",
     "05 09 19 01 75 01 95 01 81 02",
     {{I, 0, 0, 0, 0, 0, 0, 1, "vp"}}},
    // ...a maximum below the minimum runs (through its unsigned difference) to usage 12288...
    {"UsageMaximumBelowMinimumRunsOn",
     "05 09 19 05 29 03 75 01 95 02 81 02",
     {{I, 0x09, 5, 0, 0, 0, 0, 1, "v"}, {I, 0x09, 6, 0, 0, 0, 1, 1, "v"}}},
    // ...and a 4-byte range counts on across pages.
    {"ExtendedUsageRangeCrossesPages",
     "1B FF FF 01 00 2B 01 00 02 00 75 08 95 03 81 02",
     {{I, 0x01, 0xFFFF, 0, 0, 0, 0, 8, "v"},
      {I, 0x02, 0x0000, 0, 0, 0, 8, 8, "v"},
      {I, 0x02, 0x0001, 0, 0, 0, 16, 8, "v"}}},
    {"ExtendedRangeFromPageAboveMaximumIsEmpty",
     "1B 01 00 09 00 2B 03 00 0D 00 75 08 95 01 81 02",
     {{I, 0, 0, 0, 0, 0, 0, 8, "vp"}}},
    // A main item inside a delimiter set is taken, and clears the set with the other locals.
    {"MainItemInsideDelimiterSet",
     "05 01 A9 01 09 30 75 08 95 01 81 02 09 31 81 02",
     {{I, 0x01, 0x30, 0, 0, 0, 0, 8, "v"}, {I, 0x01, 0x31, 0, 0, 0, 8, 8, "v"}}},
    // Data items without a report ID in a numbered descriptor are report 0, the kernel's guess.
    {"UnnumberedDataBeforeReportID",
     "75 08 95 01 09 30 81 02 85 01 09 31 81 02",
     {{I, 0, 0x30, 0, 0, 0, 0, 8, "v"}, {I, 0, 0x31, 1, 0, 0, 0, 8, "v"}}},
    {"UnnumberedDataAfterPopToNoID",
     "A4 85 01 75 08 95 01 09 30 81 02 B4 75 08 95 01 09 31 81 02",
     {{I, 0, 0x30, 1, 0, 0, 0, 8, "v"}, {I, 0, 0x31, 0, 0, 0, 0, 8, "v"}}},
    // The range is compared unsigned while the minimum is not negative, whatever sign the
    // maximum was read with.
    {"MaximumReadSignedComparedUnsigned",
     "15 FB 25 FF 15 00 75 08 95 01 81 02",
     {{I, 0, 0, 0, 0, 4294967295LL, 0, 8, "vp"}}},
    {"CollectionsDoNotChangeValues",
     "05 0D 09 02 A1 01 09 20 A1 00 09 42 15 00 25 01 75 01 95 01 81 02 C0 C0",
     {{I, 0x0D, 0x42, 0, 0, 1, 0, 1, "v"}}},
};

class DescriptorParser : public testing::TestWithParam<ParseCase> {};

TEST_P(DescriptorParser, GivesExpectedElements) {
    const hidparse::ReportDescriptor descriptor = parseOrFail(hex(GetParam().bytes));
    EXPECT_EQ(summarize(descriptor.elements), GetParam().elements);
}

INSTANTIATE_TEST_SUITE_P(Items, DescriptorParser, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReportsCase {
    const char* name;
    const char* bytes;
    bool usesReportIDs;
    std::map<uint8_t, uint32_t> inputReportBytes;
};

void PrintTo(const ReportsCase& c, std::ostream* os) {
    *os << c.name;
}

const ReportsCase kReportsCases[] = {
    {"EmptyDescriptor", "", false, {}},
    {"UnnumberedReportRoundsUp", "05 01 09 30 75 03 95 03 81 02", false, {{0, 2}}},
    {"NumberedReports",
     "75 08 95 01 85 01 09 30 81 02 85 02 09 31 81 02 85 01 09 32 81 02",
     true,
     {{1, 2}, {2, 1}}},
    {"OutputAndFeatureReportsAreNotInput", "85 05 75 08 95 02 09 30 B1 02 91 02", true, {}},
    // Collections before the first report ID are fine: only data items are numbered.
    {"CollectionBeforeFirstReportID",
     "05 01 09 02 A1 01 85 02 09 30 75 08 95 01 81 02 C0",
     true,
     {{2, 1}}},
    {"ReportIDWithoutDataItems", "85 07", true, {}},
    {"UnnumberedAndNumberedReports",
     "75 08 95 01 09 30 81 02 85 01 95 02 09 31 81 02",
     true,
     {{0, 1}, {1, 2}}},
    // The kernel's 16 KiB report buffer, less the ID byte: 16383 bytes fit.
    {"LongestReport", "85 01 75 08 96 00 30 81 03 96 FF 0F 81 03", true, {{1, 16383}}},
    {"ValuesOfNoWidthTakeNoBytes", "75 00 95 05 09 30 81 02", false, {{0, 0}}},
};

class DescriptorReports : public testing::TestWithParam<ReportsCase> {};

TEST_P(DescriptorReports, GivesReportLengths) {
    const auto bytes =
        std::string(GetParam().bytes).empty() ? std::vector<uint8_t>{} : hex(GetParam().bytes);
    const hidparse::ReportDescriptor descriptor = parseOrFail(bytes);
    EXPECT_EQ(descriptor.usesReportIDs, GetParam().usesReportIDs);
    EXPECT_EQ(descriptor.inputReportBytes, GetParam().inputReportBytes);
}

INSTANTIATE_TEST_SUITE_P(Reports, DescriptorReports, testing::ValuesIn(kReportsCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string bytes;
    std::size_t offset;
    const char* message;  // the start of the refusal's message
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

std::string repeat(const std::string& bytes, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += bytes + " ";
    return out;
}

// Reports 1 to 3, each with eight items of 12288 one-bit values: 294912 values, more than
// kMaxElements. The 22nd item is the first too many; it starts at byte 53.
std::string tooManyValues() {
    std::string out = "75 01 96 00 30 ";
    for (int id = 1; id <= 3; ++id) out += "85 0" + std::to_string(id) + " " + repeat("81 03", 8);
    return out;
}

const RefusalCase kRefusalCases[] = {
    {"TruncatedOneByteItem", "05", 0, "truncated item at byte 0: 1 data bytes declared, 0 left"},
    {"TruncatedTwoByteItem", "05 01 26 FF", 2,
     "truncated item at byte 2: 2 data bytes declared, 1 left"},
    {"TruncatedFourByteItem", "05 01 27 FF FF FF", 2,
     "truncated item at byte 2: 4 data bytes declared, 3 left"},
    {"TruncatedLongItemHeader", "05 01 FE 02", 2, "truncated long item at byte 2"},
    {"TruncatedLongItemData", "FE 04 10 00 00", 0,
     "truncated long item at byte 0: 4 data bytes declared, 2 left"},
    {"ReportIDZero", "85 00", 0, "invalid report ID 0 at byte 0"},
    {"ReportIDAbove255", "86 00 01", 0, "report ID too large at byte 0"},
    {"PopWithoutPush", "05 01 B4", 2, "pop without push at byte 2"},
    {"PushTooDeep", repeat("A4", 17), 16, "push nested too deep at byte 16"},
    {"EndCollectionWithoutCollection", "05 01 C0", 2, "end collection without collection"},
    {"CollectionLeftOpen", "05 01 09 02 A1 01", 6, "collection not closed at the end"},
    {"ReportSizeAbove256", "76 01 01", 0, "report size too large at byte 0: 257 bits"},
    {"ReportCountAbove12288", "96 01 30", 0, "report count too large at byte 0: 12289"},
    {"ReportCountHuge", "97 FF FF FF FF", 0, "report count too large at byte 0"},
    {"ReportOneByteTooLong", "75 08 96 00 30 81 03 96 00 10 81 03", 10,
     "report too long at byte 10: report 0 would have 131072 bits, at most 131064"},
    {"WideValuesMakeReportTooLong", "76 00 01 96 00 02 81 03", 6, "report too long at byte 6"},
    {"TooManyValuesInAll", tooManyValues(), 53, "too many values at byte 53"},
    {"TooManyUsagesInARange", "05 09 19 00 2A 00 30", 4, "usage index exceeded at byte 4"},
    {"UsageAfterTheLastUsageIndex", "05 09 19 01 2A 00 30 09 01", 7,
     "usage index exceeded at byte 7"},
    {"RangeAfterTheLastUsageIndex", "05 09 19 01 2A 00 30 29 05", 7,
     "no more usage index available at byte 7"},
    {"LogicalMaximumBelowMinimum", "15 05 25 01 75 08 95 01 81 02", 8,
     "logical maximum below logical minimum at byte 8: 1 < 5"},
    {"SignedMaximumBelowMinimum", "15 FF 25 80 75 08 95 01 81 02", 8,
     "logical maximum below logical minimum at byte 8: -128 < -1"},
    {"NestedDelimiter", "A9 01 A9 01", 2, "nested delimiter at byte 2"},
    {"DelimiterCloseWithoutOpen", "A9 00", 0, "delimiter close without open at byte 0"},
    // A main item ends the delimiter set, so a close after it has nothing to close.
    {"DelimiterClosedAfterMainItem", "A9 01 09 30 81 02 A9 00", 6,
     "delimiter close without open at byte 6"},
    {"DelimiterLeftOpen", "A9 01", 2, "delimiter set not closed at the end"},
    {"UnknownGlobalTag", "C4", 0, "unknown global item tag at byte 0: 12"},
    {"GlobalTagFifteen", "F4", 0, "unknown global item tag at byte 0: 15"},
};

class DescriptorRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(DescriptorRefusal, RefusesWithOffsetAndReason) {
    const auto result = parseExact(hex(GetParam().bytes));
    const auto* error = std::get_if<hidparse::DescriptorError>(&result);
    ASSERT_NE(error, nullptr) << "descriptor accepted";
    EXPECT_EQ(error->offset, GetParam().offset);
    EXPECT_EQ(error->message.rfind(GetParam().message, 0), 0U) << error->message;
}

INSTANTIATE_TEST_SUITE_P(Malformed, DescriptorRefusal, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel sets no depth for collections; neither do we.
TEST(DescriptorLimits, DeepCollectionsAreFine) {
    const auto descriptor = parseOrFail(
        hex("05 0D " + repeat("A1 02", 100) + "09 42 75 01 95 01 81 02 " + repeat("C0", 100)));
    EXPECT_EQ(summarize(descriptor.elements),
              (std::vector<Expected>{{I, 0x0D, 0x42, 0, 0, 0, 0, 1, "v"}}));
}

// A report keeps 256 main items with usages, as the kernel's fields; later ones still take
// their bits but give no values. Padding is not a field.
TEST(DescriptorLimits, FieldsBeyond256InAReportGiveNoValues) {
    const auto descriptor = parseOrFail(
        hex("05 09 75 01 95 01 81 03 " + repeat("09 01 81 02", 257) + "85 01 09 02 81 02"));
    ASSERT_EQ(descriptor.elements.size(), 1U + 256U + 1U);
    EXPECT_EQ(summarize(descriptor.elements[256]), (Expected{I, 0x09, 1, 0, 0, 0, 256, 1, "v"}));
    EXPECT_EQ(summarize(descriptor.elements[257]), (Expected{I, 0x09, 2, 1, 0, 0, 0, 1, "v"}));
    EXPECT_EQ(descriptor.inputReportBytes.at(0), (1U + 257U + 7U) / 8U);
}

TEST(DescriptorRefusal, NullBytesWithLength) {
    const auto result = hidparse::parseReportDescriptor(nullptr, 4);
    ASSERT_TRUE(std::holds_alternative<hidparse::DescriptorError>(result));
}

// Where each item of a descriptor without long items starts, with the number of collections
// open there.
constexpr uint8_t kCollectionPrefix = 0xA1;
constexpr uint8_t kEndCollectionPrefix = 0xC0;

std::map<std::size_t, int> itemStarts(const std::vector<uint8_t>& bytes) {
    static constexpr std::size_t kDataSizes[] = {0, 1, 2, 4};
    std::map<std::size_t, int> starts;
    int depth = 0;
    for (std::size_t offset = 0; offset < bytes.size();
         offset += 1 + kDataSizes[bytes[offset] & 3]) {
        starts[offset] = depth;
        if (bytes[offset] == kCollectionPrefix) ++depth;
        if (bytes[offset] == kEndCollectionPrefix) --depth;
    }
    return starts;
}

// Every prefix of the device descriptor, from an exact-size buffer: cut inside an item it is
// refused as that truncated item; cut between items it is refused while a collection is open and
// accepted otherwise.
TEST(DescriptorRefusal, EveryPrefixOfTheDeviceDescriptor) {
    const auto bytes = sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191);
    const auto starts = itemStarts(bytes);
    for (std::size_t length = 1; length < bytes.size(); ++length) {
        const auto result = parseExact(bytes, length);
        const auto* error = std::get_if<hidparse::DescriptorError>(&result);
        const auto boundary = starts.find(length);
        if (boundary == starts.end()) {
            const std::size_t item = std::prev(starts.upper_bound(length))->first;
            ASSERT_NE(error, nullptr) << "cut at " << length << " accepted";
            EXPECT_EQ(error->offset, item);
            EXPECT_EQ(error->message.rfind("truncated item at byte " + std::to_string(item), 0), 0U)
                << error->message;
        } else if (boundary->second > 0) {
            ASSERT_NE(error, nullptr) << "cut at " << length << " accepted";
            EXPECT_EQ(error->offset, length);
            EXPECT_EQ(error->message.rfind("collection not closed", 0), 0U) << error->message;
        } else {
            EXPECT_EQ(error, nullptr) << "cut at " << length << ": " << error->message;
        }
    }
}

// Whatever a parse accepts is self-consistent: every input value lies inside its report and can
// be read from a payload of the report's length.
void expectConsistent(const hidparse::ReportDescriptor& descriptor) {
    for (const auto& element : descriptor.elements) {
        ASSERT_GE(element.bitSize, 1U);
        ASSERT_LE(element.bitSize, hidparse::kMaxReportSizeBits);
        if (!descriptor.usesReportIDs) {
            ASSERT_EQ(element.reportID, 0);
        }
        ASSERT_LE(element.logicalMin, element.logicalMax);
        if (element.kind != hidparse::ReportKind::Input) continue;
        const auto length = descriptor.inputReportBytes.find(element.reportID);
        ASSERT_NE(length, descriptor.inputReportBytes.end());
        const ExactBuffer payload(std::vector<uint8_t>(length->second, 0xFF));
        ASSERT_TRUE(hidparse::extractValue(element, payload.data(), payload.size()).has_value());
    }
}

void expectRefusalInside(
    const std::variant<hidparse::ReportDescriptor, hidparse::DescriptorError>& result,
    std::size_t length) {
    const auto* error = std::get_if<hidparse::DescriptorError>(&result);
    if (error == nullptr) return expectConsistent(std::get<hidparse::ReportDescriptor>(result));
    EXPECT_LE(error->offset, length);
    EXPECT_FALSE(error->message.empty());
}

// Every single-byte change of the device descriptor, parsed from an exact-size buffer.
TEST(DescriptorRobustness, EverySingleByteChangeOfTheDeviceDescriptor) {
    const auto original = sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191);
    for (std::size_t at = 0; at < original.size(); ++at) {
        for (int value = 0; value <= 0xFF; ++value) {
            auto bytes = original;
            bytes[at] = static_cast<uint8_t>(value);
            expectRefusalInside(parseExact(bytes), bytes.size());
            if (HasFatalFailure()) return;
        }
    }
}

TEST(DescriptorRobustness, RandomBytes) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 0xFF);
    std::uniform_int_distribution<std::size_t> length(0, 64);
    for (int run = 0; run < 20000; ++run) {
        std::vector<uint8_t> bytes(length(random));
        for (auto& b : bytes) b = static_cast<uint8_t>(byte(random));
        expectRefusalInside(parseExact(bytes), bytes.size());
        if (HasFatalFailure()) return;
    }
}

struct ExtractCase {
    const char* name;
    const char* payload;
    uint32_t bitOffset;
    uint32_t bitSize;
    int64_t logicalMin;
    std::optional<int64_t> value;
};

void PrintTo(const ExtractCase& c, std::ostream* os) {
    *os << c.name;
}

const ExtractCase kExtractCases[] = {
    {"ByteAligned", "12 34", 8, 8, 0, 0x34},
    {"SixteenBitsLittleEndian", "34 12", 0, 16, 0, 0x1234},
    {"LowBitsFirst", "A5", 0, 3, 0, 5},
    {"HighBitsOfAByte", "A5", 3, 5, 0, 0x14},
    {"AcrossBytes", "F0 0F", 4, 8, 0, 0xFF},
    {"TwelveBitsAcrossBytes", "FF 0F", 4, 12, 0, 0xFF},
    {"UnsignedWhenMinimumNotNegative", "FF", 0, 8, 0, 255},
    {"SignedWhenMinimumNegative", "FF", 0, 8, -127, -1},
    {"SignedMostNegative", "81", 0, 8, -127, -127},
    {"SignedNibble", "F0", 4, 4, -8, -1},
    {"ThirtyTwoBitsOverFiveBytes", "F0 FF FF FF 0F", 4, 32, 0, 4294967295LL},
    {"ThirtyTwoBitsSigned", "00 00 00 80", 0, 32, -1, -2147483648LL},
    {"PayloadTooShort", "12", 8, 8, 0, std::nullopt},
    {"ValueRunsPastPayload", "12", 4, 8, 0, std::nullopt},
    {"NoWidth", "12", 0, 0, 0, std::nullopt},
    // Wider values give their low 32 bits, as the kernel reads them, once all of them are there.
    {"WiderThan32BitsLowBits", "12 34 56 78 01", 0, 33, 0, 0x78563412},
    {"SixtyFourBitsLowHalf", "78 56 34 12 F0 DE BC 9A", 0, 64, 0, 0x12345678},
    {"SixtyFourBitsSignedFromBit31", "FE FF FF FF 00 00 00 00", 0, 64, -1, -2},
    {"SixtyFourBitsAtOddOffset", "80 FF FF FF 7F 00 00 00 00", 7, 64, 0, 0xFFFFFFFF},
    {"SixtyFourBitsRunPastPayload", "78 56 34 12 F0 DE BC", 0, 64, 0, std::nullopt},
    {"WiderThanAnyReportSize", "00 00 00 00 00 00 00 00", 0, 257, 0, std::nullopt},
    {"OffsetNearLimitDoesNotWrap", "12 34 56 78", 0xFFFFFFF0U, 32, 0, std::nullopt},
};

class DescriptorExtract : public testing::TestWithParam<ExtractCase> {};

TEST_P(DescriptorExtract, ReadsTheValueBits) {
    hidparse::DescriptorElement element;
    element.bitOffset = GetParam().bitOffset;
    element.bitSize = GetParam().bitSize;
    element.logicalMin = GetParam().logicalMin;
    const ExactBuffer payload(hex(GetParam().payload));
    EXPECT_EQ(hidparse::extractValue(element, payload.data(), payload.size()), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Values, DescriptorExtract, testing::ValuesIn(kExtractCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorExtract, NullPayload) {
    hidparse::DescriptorElement element;
    element.bitSize = 8;
    EXPECT_EQ(hidparse::extractValue(element, nullptr, 4), std::nullopt);
}

// Report bits one at a time, the low bit of each byte first: how any reading of a value must
// come out, however it gets there.
std::optional<int64_t> valueBitByBit(const hidparse::DescriptorElement& element,
                                     const std::vector<uint8_t>& payload) {
    if (element.bitSize == 0 || element.bitSize > hidparse::kMaxReportSizeBits) return std::nullopt;
    if (uint64_t{element.bitOffset} + element.bitSize > uint64_t{payload.size()} * 8)
        return std::nullopt;
    const uint32_t bits = std::min(element.bitSize, hidparse::kMaxValueBits);
    uint64_t raw = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint64_t at = uint64_t{element.bitOffset} + i;
        raw |= uint64_t{(payload[at / 8] >> (at % 8)) & 1U} << i;
    }
    const bool negative = element.logicalMin < 0 && ((raw >> (bits - 1)) & 1U) != 0;
    if (negative) return static_cast<int64_t>(raw) - (int64_t{1} << bits);
    return static_cast<int64_t>(raw);
}

// Every offset and width near the byte boundaries, signed and not, from payloads of every
// length up to past the value's end (exact-size buffers: a read past the end shows under the
// sanitizers).
TEST(DescriptorExtract, AgreesWithABitByBitReadingAtEveryOffsetAndWidth) {
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> byte(0, 0xFF);
    constexpr uint32_t kMaxOffsetBits = 40;
    constexpr uint32_t kMaxSizeBits = 40;
    constexpr std::size_t kMaxLength = 11;
    for (uint32_t offset = 0; offset <= kMaxOffsetBits; ++offset) {
        for (uint32_t size = 1; size <= kMaxSizeBits; ++size) {
            for (const int64_t minimum : {int64_t{0}, int64_t{-1}}) {
                hidparse::DescriptorElement element;
                element.bitOffset = offset;
                element.bitSize = size;
                element.logicalMin = minimum;
                for (std::size_t length = 0; length <= kMaxLength; ++length) {
                    std::vector<uint8_t> bytes(length);
                    for (auto& b : bytes) b = static_cast<uint8_t>(byte(random));
                    const ExactBuffer payload(bytes);
                    ASSERT_EQ(hidparse::extractValue(element, payload.data(), payload.size()),
                              valueBitByBit(element, bytes))
                        << "offset " << offset << ", size " << size << ", minimum " << minimum
                        << ", length " << length;
                }
            }
        }
    }
}

}  // namespace
