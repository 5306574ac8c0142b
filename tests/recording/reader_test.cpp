/*
 * Checks that recording text is read into the right devices, reports and bytes, and that malformed
 * text is refused with the right line and message. Two tables drive the bulk of it: good texts
 * paired with the Recording they must give, and bad texts paired with a line number and message
 * fragments. Each entry runs twice, once through readRecording on the whole text and once through
 * streamAll, so both ways of reading are held to the same results. The remaining tests cover the
 * flat byte store behind the reports, error formatting, a realistic capture, a large input and
 * reading from files in a temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "common/recording.h"
#include "recording_test_util.h"

namespace {

using rec::Device;
using rec::ReadError;
using rec::Recording;
using rec_test::makeDevice;
using rec_test::parseOrFail;

constexpr std::string_view kHeader = "R: 2 05 0d\nN: Pen\nI: 3 2e8a f616\n";

// Builds the Recording that kHeader plus the given reports should give. The 0 passed to addReport
// is the device's position in devices, which here happens to equal its index.
Recording onePen(std::vector<std::pair<double, std::vector<std::uint8_t>>> reports) {
    Recording recording;
    recording.devices.push_back(makeDevice(0, "Pen", 0x2e8a, 0xf616, {0x05, 0x0d}));
    for (const auto& [time, data] : reports) recording.addReport(time, 0, data);
    return recording;
}

// One text that must be accepted, with the content it must give. The name becomes part of the
// test's name, so it has to be unique in the table and hold only letters, digits and underscores,
// as GoogleTest requires.
struct GoodCase {
    const char* name;
    std::string text;
    Recording expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter. Without it a failure would show the struct as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

// Expected values are built by hand through makeDevice and addReport, not by parsing, so a reader
// mistake cannot hide by appearing on both sides of the comparison. makeDevice sets bus 3, and
// cases that need another bus overwrite it afterwards.
std::vector<GoodCase> goodCases() {
    std::vector<GoodCase> cases;
    cases.push_back({"Minimal", std::string(kHeader) + "E: 000000.000000 3 01 02 03\n",
                     onePen({{0.0, {1, 2, 3}}})});
    // The carriage return must not end up in the name, nor count as part of the last hex byte on a
    // line.
    cases.push_back({"CrlfLineEndings",
                     "R: 2 05 0d\r\nN: Pen\r\nI: 3 2e8a f616\r\nE: 000000.000000 3 01 02 03\r\n",
                     onePen({{0.0, {1, 2, 3}}})});
    // The last line counts even though no newline ends it. The time 000001.500000 is 1.5 seconds.
    cases.push_back({"NoFinalNewline", std::string(kHeader) + "E: 000001.500000 1 ff",
                     onePen({{1.5, {0xff}}})});
    // Lines with unknown prefixes (X:, EV:, a bare Q) are skipped wherever they stand, even
    // between the header items. The line starting with #E: is a comment, so just one report is
    // expected, at 100 microseconds, which is 0.0001 s.
    cases.push_back({"CommentsBlankLinesAndUnknownPrefixes",
                     "# hid-recorder output\n\n   \n\t\nR: 2 05 0d\n# ReportID: 4 / Tip Switch: 1\n"
                     "N: Pen\nX: future field\nEV: 17\nQ\nI: 3 2e8a f616\n#E: 000000.000000 1 00\n"
                     "E: 000000.000100 1 07\n",
                     onePen({{0.0001, {7}}})});
    // Spaces and tabs may surround and separate the fields in any number, and hex digits may be of
    // either case, even mixed within one byte as in aB.
    cases.push_back({"TrailingSpacesTabsAndUpperCaseHex",
                     "  R:  2   05\t0D  \nN:   Pen  \nI:\t3  2E8A  F616 \n"
                     "E: 000000.000000   2  aB Cd \t \n",
                     onePen({{0.0, {0xab, 0xcd}}})});
    // The three bytes of a UTF-8 byte order mark stand directly before the R: of the first line.
    // If they were not dropped, that line would look like an unknown item and the descriptor would
    // be lost.
    cases.push_back({"ByteOrderMark", "\xEF\xBB\xBF" + std::string(kHeader), onePen({})});
    cases.push_back({"DeviceWithoutReports", std::string(kHeader), onePen({})});
    {
        // A device without a report descriptor has no elements; its recording is still good.
        Recording recording;
        // An R: line of length 0 still counts as the device's descriptor, so its reports are
        // accepted. Leaving out the R: line altogether is an error, as DeviceWithoutDescriptor
        // among the bad cases shows.
        recording.devices.push_back(makeDevice(0, "Pen", 0x2e8a, 0xf616, {}));
        const std::vector<std::uint8_t> report = {1};
        recording.addReport(0.0, 0, report);
        cases.push_back({"EmptyDescriptor", "R: 0\nN: Pen\nI: 3 2e8a f616\nE: 000000.000000 1 01\n",
                         recording});
    }
    // Times may stand still but not go back, so two reports at the same microsecond both stay, in
    // file order. The seconds here have seven digits, which shows that six is a minimum width in
    // written text and not a limit.
    cases.push_back(
        {"EqualTimestampsAndLongSeconds",
         std::string(kHeader) +
             "E: 1234567.000001 1 01\nE: 1234567.000001 1 02\nE: 1234568.999999 1 03\n",
         onePen({{1234567.000001, {1}}, {1234567.000001, {2}}, {1234568.999999, {3}}})});
    {
        // The limit on an id is its value, not its number of digits. 0000018 is hex 0x18, twelve
        // digits with leading zeros are still 3, and ffffffff is the largest value that fits in 32
        // bits. One digit more is refused in IdOverflowsVendor.
        Recording expected;
        expected.devices.push_back(makeDevice(0, "Pen", 0x3, 0xffffffff, {0x05, 0x0d}));
        expected.devices[0].bus = 0x18;
        cases.push_back(
            {"IdsOfAnyWidth", "R: 2 05 0d\nN: Pen\nI: 0000018 000000000003 ffffffff\n", expected});
    }
    {
        // Only the spaces around the name are trimmed; the two between Quillon and USB stay. N:
        // and P: come before R: here, so the header items need no fixed order.
        Recording expected;
        expected.devices.push_back(makeDevice(0, "Quillon  USB Pen", 0x2e8a, 0xf616, {0x05}));
        expected.devices[0].phys = "usb-0000:00:14.0-2/input0";
        cases.push_back({"NameAndPhysKeepInnerSpaces",
                         "N: Quillon  USB Pen \nP: usb-0000:00:14.0-2/input0\nR: 1 05\n"
                         "I: 3 2e8a f616\n",
                         expected});
    }
    {
        // With no I: line the bus, vendor and product stay 0, and an empty N: gives an empty name.
        // The bus is reset here because makeDevice set it to 3.
        Recording expected;
        expected.devices.push_back(makeDevice(0, "", 0, 0, {0x05}));
        expected.devices[0].bus = 0;
        cases.push_back({"OnlyDescriptor", "R: 1 05\nN:\n", expected});
    }
    {
        // D: lines carry the file's own index, while reports refer to a device by its position in
        // devices. The device with index 2 is therefore at position 1, and its reports are added
        // with 1. A later D: with a known index switches back to that device without declaring it
        // again, which is why its descriptor need not be repeated.
        Recording expected;
        expected.devices.push_back(makeDevice(0, "Pen", 0x2e8a, 0xf616, {0x05}));
        expected.devices.push_back(makeDevice(2, "Mouse", 0x2e8a, 0xf616, {0x06}));
        expected.addReport(0.0, 0, std::vector<std::uint8_t>{4, 1});
        expected.addReport(0.001, 1, std::vector<std::uint8_t>{2, 0});
        expected.addReport(0.002, 1, std::vector<std::uint8_t>{2, 1});
        expected.addReport(0.003, 0, std::vector<std::uint8_t>{4, 0});
        cases.push_back({"SeveralDevicesWithSparseIndices",
                         "D: 0\nR: 1 05\nN: Pen\nI: 3 2e8a f616\n"
                         "D: 2\nR: 1 06\nN: Mouse\nI: 3 2e8a f616\n"
                         "D: 0\nE: 000000.000000 2 04 01\n"
                         "D: 2\nE: 000000.001000 2 02 00\nE: 000000.002000 2 02 01\n"
                         "D: 0\nE: 000000.003000 2 04 00\n",
                         expected});
    }
    {
        // Devices may appear in the middle of the text, as long as each has its R: before its
        // first report. The first one has no D: line and so gets index 0.
        Recording expected;
        expected.devices.push_back(makeDevice(0, "Pen", 0x2e8a, 0xf616, {0x05}));
        expected.devices.push_back(makeDevice(1, "Late", 0x2e8a, 0xf010, {0x07}));
        expected.addReport(0.0, 0, std::vector<std::uint8_t>{1});
        expected.addReport(2.0, 1, std::vector<std::uint8_t>{9});
        cases.push_back({"DeviceDeclaredAfterReportsOfAnother",
                         "R: 1 05\nN: Pen\nI: 3 2e8a f616\nE: 000000.000000 1 01\n"
                         "D: 1\nR: 1 07\nN: Late\nI: 3 2e8a f010\nE: 000002.000000 1 09\n",
                         expected});
    }
    {
        // A lone device keeps the index its D: line gives, 3 here, though it sits at position 0.
        Recording expected;
        expected.devices.push_back(makeDevice(3, "Pen", 0x2e8a, 0xf616, {0x05, 0x0d}));
        cases.push_back({"SingleDeviceWithIndex", "D: 3\n" + std::string(kHeader), expected});
    }
    {
        // Both limits are inclusive: 4096 descriptor bytes and 16384 report bytes are accepted,
        // while 4097 and 16385 are refused among the bad cases. The 4096 in the text is written
        // out, so it must be changed together with kMaxDescriptorBytes or the count will no longer
        // match the bytes that follow.
        std::string text = "R: 4096";
        for (std::size_t i = 0; i < rec::kMaxDescriptorBytes; ++i) text += " 5a";
        text +=
            "\nN: Pen\nI: 3 2e8a f616\nE: 000000.000000 " + std::to_string(rec::kMaxReportBytes);
        for (std::size_t i = 0; i < rec::kMaxReportBytes; ++i) text += " a5";
        text += "\n";
        Recording expected;
        expected.devices.push_back(makeDevice(
            0, "Pen", 0x2e8a, 0xf616, std::vector<std::uint8_t>(rec::kMaxDescriptorBytes, 0x5a)));
        expected.addReport(0.0, 0, std::vector<std::uint8_t>(rec::kMaxReportBytes, 0xa5));
        cases.push_back({"LargestDescriptorAndReport", text, expected});
    }
    // A comment or an unknown line of any length says nothing and is skipped, the report after
    // it read whole.
    cases.push_back({"CommentLongerThanAnyItemLine",
                     std::string(kHeader) + "# " + std::string(rec::kMaxLineBytes * 2, 'x') +
                         "\nE: 000000.000000 1 01\n",
                     onePen({{0.0, {1}}})});
    // Many short lines: lines straddle the stream's read chunks wherever they fall.
    {
        // Each line is 28 bytes long, 560,000 bytes in all. Since 28 is not a power of two, line
        // starts drift against chunks of a power-of-two size. The first data byte cycles through
        // 00 to 09, so a lost, doubled or swapped line shows up in the comparison.
        std::string text(kHeader);
        Recording expected = onePen({});
        for (int i = 0; i < 20000; ++i) {
            text += "E: 000000.000000 3 0" + std::to_string(i % 10) + " ab cd\n";
            expected.addReport(
                0.0, 0, std::vector<std::uint8_t>{static_cast<std::uint8_t>(i % 10), 0xab, 0xcd});
        }
        cases.push_back({"ManyLinesAcrossReadChunks", text, expected});
    }
    return cases;
}

class RecordingGoodText : public testing::TestWithParam<GoodCase> {};

// If the text is refused, parseOrFail records a failure with the error and returns an empty
// Recording, so the comparison below still runs and fails as well.
TEST_P(RecordingGoodText, ReadsExpectedContent) {
    EXPECT_EQ(parseOrFail(GetParam().text), GetParam().expected);
}

// Runs the same table through RecordingStream, which takes reports one at a time from a temporary
// file. streamAll also checks that each report's device is already known when the report is handed
// over.
TEST_P(RecordingGoodText, StreamedReadsTheSame) {
    auto streamed = rec_test::streamAll(GetParam().text);
    // The message after << is evaluated only when the assertion fails, so std::get<ReadError> is
    // not reached on success, when it would throw. The assertion has to be fatal because the
    // std::get<Recording> below would throw on an error.
    ASSERT_TRUE(std::holds_alternative<Recording>(streamed))
        << rec::formatError(std::get<ReadError>(streamed));
    EXPECT_EQ(std::get<Recording>(streamed), GetParam().expected);
}

// The lambda replaces GoogleTest's default numbering with the case's name, so that a single case
// can be picked with a filter and keeps its name when the table grows.
INSTANTIATE_TEST_SUITE_P(RecordingReader, RecordingGoodText, testing::ValuesIn(goodCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One text that must be refused, and what the error has to say about it.
struct BadCase {
    const char* name;
    std::string text;
    // Counted from 1, with comments and blank lines included. It is 0 when the text as a whole is
    // at fault and no single line can be named, as for empty text.
    std::size_t line;
    // Fragments are compared rather than whole messages, so the wording around them can change
    // without touching the table.
    std::vector<std::string> mentions;  // each must appear in the message
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

std::string header(std::string_view extra = "") {
    return std::string(kHeader) + std::string(extra);
}

std::vector<BadCase> badCases() {
    return {
        {"DescriptorShort", "R: 3 05 0d\n", 1, {"R:", "says 3 bytes but has 2"}},
        {"DescriptorLong", "# c\nR: 1 05 0d\n", 2, {"R:", "says 1 bytes but has 2"}},
        {"ReportShort",
         header("E: 000000.000000 1 01\nE: 000000.001000 1 01\n"
                "# next\nE: 000000.002000 10 01 02 03 04 05 06 07 08 09\n"),
         7,
         {"E:", "says 10 bytes but has 9"}},
        {"ReportLong", header("E: 000000.000000 1 01 02 \n"), 4, {"says 1 bytes but has 2"}},
        {"ReportNoBytes", header("E: 000000.000000 2\n"), 4, {"says 2 bytes but has 0"}},
        {"NonHexByte", "N: Pen\nI: 3 2e8a f616\nR: 2 05 G1\n", 3, {"bad hex byte 'G1'"}},
        {"OddHexOneDigit", header("E: 000000.000000 2 01 2\n"), 4, {"bad hex byte '2'"}},
        {"OddHexThreeDigits", header("E: 000000.000000 2 01 023\n"), 4, {"bad hex byte '023'"}},
        {"HexWithPrefix", header("E: 000000.000000 1 0x\n"), 4, {"bad hex byte '0x'"}},
        {"LongGarbageIsShortened",
         header("E: 000000.000000 1 " + std::string(500, 'z') + "\n"),
         4,
         {"bad hex byte 'zzzzzzzz", "...'"}},
        {"DescriptorLengthHuge",
         "N: Pen\nR: 99999999 05\n",
         2,
         {"R: length 99999999 is too large", "4096"}},
        {"DescriptorLengthOverflowing",
         "R: 184467440737095516160000 05\n",
         1,
         {"R: length", "is too large"}},
        {"DescriptorLengthJustTooLarge", "R: 4097 05\n", 1, {"length 4097 is too large"}},
        {"ReportLengthTooLarge",
         header("E: 000000.000000 16385 01\n"),
         4,
         {"E: length 16385 is too large", "16384"}},
        {"DescriptorLengthNotDecimal", "R: 0x10 05\n", 1, {"R: length '0x10' is not a decimal"}},
        {"DescriptorLengthNegative", "R: -1 05\n", 1, {"R: length '-1' is not a decimal"}},
        {"DescriptorMissingLength", "R:\n", 1, {"R: missing length"}},
        {"EmptyDescriptorWithBytes", "R: 0 05\n", 1, {"R: says 0 bytes but has 1"}},
        {"ReportEmpty", header("E: 000000.000000 0\n"), 4, {"E: length 0"}},
        {"ReportMissingTimestamp", header("E:   \n"), 4, {"E: missing timestamp"}},
        {"ReportMissingLength", header("E: 000000.000000\n"), 4, {"E: missing length"}},
        {"TimestampWithoutMicros", header("E: 12 1 01\n"), 4, {"bad timestamp '12'"}},
        {"TimestampFiveDigitMicros",
         header("E: 000000.00000 1 01\n"),
         4,
         {"bad timestamp '000000.00000'"}},
        {"TimestampSevenDigitMicros",
         header("E: 000000.0000001 1 01\n"),
         4,
         {"bad timestamp '000000.0000001'"}},
        {"TimestampNonDigits", header("E: 00a000.000000 1 01\n"), 4, {"bad timestamp"}},
        {"TimestampNegative", header("E: -00001.000000 1 01\n"), 4, {"bad timestamp"}},
        {"TimestampNoSeconds", header("E: .000000 1 01\n"), 4, {"bad timestamp"}},
        {"TimestampTwoDots", header("E: 1.2.000000 1 01\n"), 4, {"bad timestamp"}},
        {"TimestampTooLarge",
         header("E: 1000000000.000000 1 01\n"),
         4,
         {"timestamp 1000000000.000000 is too large"}},
        {"TimestampGoesBack",
         header("E: 000002.000000 1 01\nE: 000002.000000 1 01\nE: 000001.999999 1 01\n"),
         6,
         {"000001.999999", "goes back", "000002.000000"}},
        {"TimestampGoesBackAcrossDevices",
         "D: 0\nR: 1 05\nD: 1\nR: 1 06\nD: 0\nE: 000001.000000 1 01\nD: 1\n"
         "E: 000000.500000 1 02\n",
         8,
         {"goes back"}},
        {"IdOverflowsVendor",
         "R: 1 05\nI: 3 1ffffffff f616\n",
         2,
         {"I: vendor 1ffffffff does not fit in 32 bits"}},
        {"IdOverflowsProductWithLeadingZeros",
         "R: 1 05\nI: 3 2e8a 0000100000000\n",
         2,
         {"product", "does not fit in 32 bits"}},
        {"IdOverflowsBus", "I: 123456789 2e8a f616\n", 1, {"bus", "does not fit"}},
        {"IdNotHex", "I: 3 2e8a f6g6\n", 1, {"I: product 'f6g6' is not a hex number"}},
        {"IdMissingProduct",
         "R: 1 05\nI: 3 2e8a\n",
         2,
         {"I: needs bus, vendor and product", "got 2 numbers"}},
        {"IdEmpty", "I:\n", 1, {"I: needs bus, vendor and product", "got 0 numbers"}},
        {"IdExtraNumber", "I: 3 2e8a f616 1\n", 1, {"I: unexpected '1'"}},
        {"IndexNotDecimal", "D: a\n", 1, {"D: device index 'a' is not a decimal number"}},
        {"IndexTooLarge", "D: 256\n", 1, {"D: device index 256 is too large", "255"}},
        {"IndexMissing", "D:\n", 1, {"D: missing device index"}},
        {"IndexExtraText", "D: 1 2\n", 1, {"D: unexpected '2'"}},
        {"ReportBeforeAnyDevice",
         "# x\nE: 000000.000000 1 01\nR: 1 05\n",
         2,
         {"before any device"}},
        {"ReportBeforeDescriptor",
         "N: Pen\nI: 3 2e8a f616\nE: 000000.000000 1 01\nR: 1 05\n",
         3,
         {"device 0", "before its R:"}},
        {"ReportForNewIndexWithoutDescriptor",
         "D: 0\nR: 1 05\nE: 000000.000000 1 01\nD: 4\nE: 000000.000001 1 01\n",
         5,
         {"device 4", "before its R:"}},
        {"SecondDescriptorWithoutIndex",
         "R: 1 05\nN: a\nR: 1 06\nN: b\n",
         3,
         {"second R:", "device 0", "several devices need D: lines"}},
        {"SecondNameForIndexedDevice",
         "D: 1\nN: a\nR: 1 05\nD: 1\nN: b\n",
         5,
         {"second N:", "device 1"}},
        {"SecondPhys", "R: 1 05\nP: a\nP: b\n", 3, {"second P:"}},
        {"SecondIds", "R: 1 05\nI: 3 1 2\nI: 3 1 2\n", 3, {"second I:"}},
        {"DeviceWithoutDescriptor",
         "D: 0\nR: 1 05\nD: 1\nN: Other\n",
         3,
         {"device 1 has no R: descriptor"}},
        {"HeaderWithoutDescriptor",
         "# x\nN: Pen\nI: 3 2e8a f616\n",
         2,
         {"device 0 has no R: descriptor"}},
        {"EmptyText", "", 0, {"not a recording"}},
        {"OnlyCommentsAndBlanks", "# nothing\n\n\r\n", 0, {"not a recording"}},
        {"BinaryBytes",
         "\x7f"
         "ELF\x02\x01\x01\n\xff\xfe\x10 garbage\n",
         0,
         {"not a recording"}},
        {"CrlfErrorLine",
         "R: 1 05\r\nN: Pen\r\n\r\nE: 000000.000000 2 01\r\n",
         4,
         {"says 2 bytes but has 1"}},
        {"NameLongerThanAnyItemLine",
         "R: 1 05\nN: " + std::string(rec::kMaxLineBytes, 'x') + "\nI: 3 2e8a f616\n",
         2,
         {"N: line longer than 256 KiB"}},
        {"ControlCharactersEscaped",
         header("E: 000000.000000 1 \x1b[31m\n"),
         4,
         {"bad hex byte '\\x1b[31m'"}},
    };
}

class RecordingBadText : public testing::TestWithParam<BadCase> {};

// Shared by both bad-text tests, so the whole-text reader and the stream must give the same line
// and the same fragments. It returns void because fatal assertions such as ASSERT_NE need that;
// they leave only this function, not the calling test.
void expectRefused(const std::variant<Recording, ReadError>& result, const BadCase& bad) {
    const auto* error = std::get_if<ReadError>(&result);
    // Stops before the null pointer is used below. The text is cut to 200 characters because some
    // cases hold a line of kMaxLineBytes or more.
    ASSERT_NE(error, nullptr) << "accepted:\n" << bad.text.substr(0, 200);
    EXPECT_EQ(error->line, bad.line) << error->message;
    // Each fragment is searched for on its own, so their order in the message does not matter.
    for (const std::string& mention : bad.mentions) {
        EXPECT_NE(error->message.find(mention), std::string::npos)
            << "message \"" << error->message << "\" lacks \"" << mention << "\"";
    }
}

TEST_P(RecordingBadText, NamesLineAndProblem) {
    expectRefused(rec::readRecording(GetParam().text), GetParam());
}

// Reports handed over before the bad line do not count: streamAll returns the error in place of
// what it has collected.
TEST_P(RecordingBadText, StreamedRefusesTheSame) {
    expectRefused(rec_test::streamAll(GetParam().text), GetParam());
}

INSTANTIATE_TEST_SUITE_P(RecordingReader, RecordingBadText, testing::ValuesIn(badCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Report bytes are stored back to back in one vector, and each report holds an offset and a length
// into it. Lengths 2, 3 and 1 give offsets 0, 2 and 5 and six bytes in total.
TEST(RecordingReader, ReportsPointIntoFlatBytesInFileOrder) {
    const Recording recording = parseOrFail(
        header("E: 000000.000000 2 04 01\nE: 000000.000250 3 04 02 03\nE: 000000.001000 1 05\n"));
    ASSERT_EQ(recording.reports.size(), 3u);
    EXPECT_EQ(recording.bytes, (std::vector<std::uint8_t>{4, 1, 4, 2, 3, 5}));
    EXPECT_EQ(recording.reports[1].offset, 2u);
    EXPECT_EQ(recording.reports[1].length, 3u);
    EXPECT_DOUBLE_EQ(recording.reports[1].time, 0.00025);
    const auto last = recording.reportBytes(recording.reports[2]);
    EXPECT_EQ(std::vector<std::uint8_t>(last.begin(), last.end()), std::vector<std::uint8_t>{5});
}

// A report whose range does not lie inside the store gives an empty view instead of reading past
// the end.
TEST(RecordingReader, ReportBytesOutsideTheStoreAreEmpty) {
    Recording recording;
    recording.bytes = {1, 2, 3};
    // The last two values are offset and length. With three bytes stored, 1 + 2 = 3 just fits,
    // while 2 + 2 = 4 in the next check does not.
    EXPECT_EQ(recording.reportBytes({0.0, 0, 1, 2}).size(), 2u);
    EXPECT_TRUE(recording.reportBytes({0.0, 0, 2, 2}).empty());
    // A length of 0 is not enough to pass, and the offset is already beyond the end. In the check
    // after it, 1 + 0xFFFFFFFF would wrap to 0 in 32-bit arithmetic, so a bounds test on such a
    // sum would let it through.
    EXPECT_TRUE(recording.reportBytes({0.0, 0, 4, 0}).empty());
    EXPECT_TRUE(recording.reportBytes({0.0, 0, 1, 0xFFFFFFFFu}).empty());
}

TEST(RecordingReader, FormatsErrorWithLine) {
    EXPECT_EQ(rec::formatError({7, "E: says 10 bytes but has 9"}),
              "line 7: E: says 10 bytes but has 9");
    EXPECT_EQ(rec::formatError({0, "not a recording"}), "not a recording");
}

// A realistic capture of the pen: hover, touch down with rising pressure, lift, leave.
constexpr std::string_view kPenCapture =
    "# Quillon USB Pen\n"
    "# 0x05, 0x0d,  // Usage Page (Digitizers)\n"
    "R: 74 05 0d 09 02 a1 01 85 04 09 20 a1 00 09 42 09 44 09 32 15 00 25 01 75 01 95 03 81 02 "
    "95 05 81 03 05 01 09 30 09 31 26 ff 7f 75 10 95 02 81 02 05 0d 09 30 26 ff 1f 95 01 81 02 "
    "09 3d 09 3e 15 81 25 7f 75 08 95 02 81 02 c0 c0\n"
    "N: Quillon USB Pen\n"
    "P: usb-0000:00:14.0-2/input0\n"
    "I: 3 2e8a f616\n"
    "# ReportID: 4 / Tip Switch: 0 | Barrel Switch: 0 | In Range: 1 | X: 12000 | Y: 8000\n"
    "E: 000000.000000 10 04 04 e0 2e 40 1f 00 00 05 fb \n"
    "E: 000000.001002 10 04 04 e4 2e 44 1f 00 00 05 fb \n"
    "E: 000000.002001 10 04 05 e8 2e 48 1f 10 02 05 fb \n"
    "E: 000000.003004 10 04 05 ec 2e 4c 1f 00 08 06 fa \n"
    "E: 000000.004000 10 04 04 f0 2e 50 1f 00 00 06 fa \n"
    "E: 000000.120000 10 04 00 f0 2e 50 1f 00 00 00 00 \n";

TEST(RecordingReader, ReadsRealisticPenCapture) {
    const Recording recording = parseOrFail(kPenCapture);
    ASSERT_EQ(recording.devices.size(), 1u);
    const Device& pen = recording.devices[0];
    EXPECT_EQ(pen.name, "Quillon USB Pen");
    EXPECT_EQ(pen.phys, "usb-0000:00:14.0-2/input0");
    EXPECT_EQ(pen.bus, 3u);
    EXPECT_EQ(pen.vendor, 0x2e8au);
    // This is 0xf616 written in decimal, which confirms that ids are read as hex.
    EXPECT_EQ(pen.product, 62998u);
    // The R: line in the capture and kPenDescriptorHex spell out the same 74 bytes separately, so
    // a change to one has to be made in the other.
    EXPECT_EQ(pen.descriptor, rec_test::bytesFromHex(rec_test::kPenDescriptorHex));
    ASSERT_EQ(recording.reports.size(), 6u);
    EXPECT_DOUBLE_EQ(recording.reports[1].time, 0.001002);
    EXPECT_DOUBLE_EQ(recording.reports[5].time, 0.12);
    const auto touch = recording.reportBytes(recording.reports[2]);
    EXPECT_EQ(
        std::vector<std::uint8_t>(touch.begin(), touch.end()),
        (std::vector<std::uint8_t>{0x04, 0x05, 0xe8, 0x2e, 0x48, 0x1f, 0x10, 0x02, 0x05, 0xfb}));
}

// Reads 200,000 reports one millisecond apart and checks the totals and the last report, which
// comes out wrong if any offset or count slips on the way.
TEST(RecordingReader, ReadsManyReports) {
    constexpr std::size_t kReports = 200'000;
    std::string text(kHeader);
    char line[64];
    for (std::size_t i = 0; i < kReports; ++i) {
        // Report i is at i milliseconds. For the last one, i = 199999, the seconds are 199 and the
        // microseconds 999 * 1000 = 999000, so its time is 199.999. Its middle bytes are the low
        // 16 bits of i, low byte first: 199999 is 0x30d3f, giving 3f 0d. A line takes 31
        // characters, well within the buffer.
        std::snprintf(line, sizeof line, "E: %06zu.%06zu 4 04 %02zx %02zx 00\n", i / 1000,
                      (i % 1000) * 1000, i & 0xff, (i >> 8) & 0xff);
        text += line;
    }
    const Recording recording = parseOrFail(text);
    ASSERT_EQ(recording.reports.size(), kReports);
    EXPECT_EQ(recording.bytes.size(), kReports * 4);
    const rec::Report& last = recording.reports.back();
    EXPECT_DOUBLE_EQ(last.time, 199.999);
    const auto bytes = recording.reportBytes(last);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              (std::vector<std::uint8_t>{0x04, (kReports - 1) & 0xff, ((kReports - 1) >> 8) & 0xff,
                                         0x00}));
}

// Gives each test its own directory under the system's temporary one, named after the running
// test, so tests run side by side do not touch each other's files.
class RecordingFile : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("recording_test_") +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // Succeeds as well when the directory is left over from an interrupted run.
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(RecordingFile, ReadsFile) {
    const auto path = dir_ / "pen.hid";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Binary mode keeps the newlines as they are on every platform.
    std::ofstream(path, std::ios::binary) << kPenCapture;
    const auto result = rec::readRecordingFile(path.string());
    ASSERT_TRUE(std::holds_alternative<Recording>(result))
        << rec::formatError(std::get<ReadError>(result));
    // Reading from a file must give the same content as parsing the same text from memory.
    EXPECT_EQ(std::get<Recording>(result), parseOrFail(kPenCapture));
}

// The bad byte is on the second line of the file, and both the number and the quoted text must
// survive the way through readRecordingFile.
TEST_F(RecordingFile, ErrorsInFileKeepTheirLine) {
    const auto path = dir_ / "bad.hid";
    std::ofstream(path, std::ios::binary) << "R: 1 05\nE: 000000.000000 1 0g\n";
    const auto result = rec::readRecordingFile(path.string());
    ASSERT_TRUE(std::holds_alternative<ReadError>(result));
    EXPECT_EQ(std::get<ReadError>(result).line, 2u);
    EXPECT_NE(std::get<ReadError>(result).message.find("'0g'"), std::string::npos);
}

// The message follows the file's name in every host's refusal, so it does not repeat it.
TEST_F(RecordingFile, MissingFileIsLineZeroWithTheSystemsReason) {
    const auto path = (dir_ / "absent.hid").string();
    const auto result = rec::readRecordingFile(path);
    ASSERT_TRUE(std::holds_alternative<ReadError>(result));
    const ReadError& error = std::get<ReadError>(result);
    EXPECT_EQ(error.line, 0u);
    EXPECT_EQ(error.message, "cannot open it: No such file or directory");
}

TEST_F(RecordingFile, DirectoryIsAnError) {
    // Only the word cannot is checked, so it does not matter whether the refusal comes when the
    // directory is opened or when it is first read.
    const auto result = rec::readRecordingFile(dir_.string());
    ASSERT_TRUE(std::holds_alternative<ReadError>(result));
    EXPECT_EQ(std::get<ReadError>(result).line, 0u);
    EXPECT_NE(std::get<ReadError>(result).message.find("cannot"), std::string::npos);
}

}  // namespace
