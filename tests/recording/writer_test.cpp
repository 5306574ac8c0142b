/*
 * Checks the text that writeRecording produces, both literally and by reading it back. The literal
 * tests fix the canonical form: the order of items, number widths, and when D: lines appear. The
 * round trips send that text through parseOrFail and compare Recordings, so they depend on the
 * reader and on Recording's equality, which the last test pins down on its own. The others cover
 * input the text form cannot hold as it is, such as odd times, line breaks in names and reports of
 * unknown devices.
 */
#include "recording/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "recording_test_util.h"

namespace {

using rec::Recording;
using rec_test::makeDevice;
using rec_test::parseOrFail;

using Bytes = std::vector<std::uint8_t>;

// The devices' reports are interleaved, in the order 0, 0, 1, 1, 0, so the writer has to switch
// devices and switch back. Two reports share the time 0.0015, which tests that their order is
// kept.
Recording penAndMouse() {
    Recording recording;
    recording.devices.push_back(makeDevice(0, "Quillon USB Pen", 0x2e8a, 0xf616,
                                           rec_test::bytesFromHex(rec_test::kPenDescriptorHex)));
    recording.devices[0].phys = "usb-0000:00:14.0-2/input0";
    recording.devices.push_back(makeDevice(1, "Quillon USB Mouse", 0x2e8a, 0xf616, {0x05, 0x01}));
    recording.addReport(0.0, 0, Bytes{0x04, 0x04, 0xe0, 0x2e, 0x40, 0x1f, 0x00, 0x00, 0x05, 0xfb});
    recording.addReport(0.001002, 0,
                        Bytes{0x04, 0x05, 0xe8, 0x2e, 0x48, 0x1f, 0x10, 0x02, 0x05, 0xfb});
    recording.addReport(0.0015, 1, Bytes{0x02, 0x01, 0x00, 0x00});
    recording.addReport(0.0015, 1, Bytes{0x02, 0x00, 0x00, 0x00});
    recording.addReport(3.25, 0, Bytes{0x04, 0x00, 0xf0, 0x2e, 0x50, 0x1f, 0x00, 0x00, 0x00, 0x00});
    return recording;
}

// A single device with index 0 needs no D: line, and an empty phys gives no P: line. Ids are hex
// without padding, so bus 0x18 becomes 18. Seconds are padded to six digits but grow when needed,
// as in 1234567.500000.
TEST(RecordingWriter, WritesCanonicalText) {
    Recording recording;
    recording.devices.push_back(makeDevice(0, "Pen", 0x2e8a, 0xf010, {0x05, 0x0d, 0xa1}));
    recording.devices[0].bus = 0x18;
    recording.addReport(0.0, 0, Bytes{0x04, 0xff});
    recording.addReport(12.000034, 0, Bytes{0x0a});
    recording.addReport(1234567.5, 0, Bytes{0x00});
    EXPECT_EQ(rec::writeRecording(recording),
              "R: 3 05 0d a1\n"
              "N: Pen\n"
              "I: 18 2e8a f010\n"
              "E: 000000.000000 2 04 ff\n"
              "E: 000012.000034 1 0a\n"
              "E: 1234567.500000 1 00\n");
}

TEST(RecordingWriter, MarksDevicesOnlyWhenTheyChange) {
    const std::string text = rec::writeRecording(penAndMouse());
    // The five characters before the first E: are the line "D: 0" and its newline. That line is
    // needed because device 1 was the last one declared, so without it the first report would go
    // to the mouse.
    const std::string reports = text.substr(text.find("E:") - 5);
    EXPECT_EQ(reports,
              "D: 0\n"
              "E: 000000.000000 10 04 04 e0 2e 40 1f 00 00 05 fb\n"
              "E: 000000.001002 10 04 05 e8 2e 48 1f 10 02 05 fb\n"
              "D: 1\n"
              "E: 000000.001500 4 02 01 00 00\n"
              "E: 000000.001500 4 02 00 00 00\n"
              "D: 0\n"
              "E: 000003.250000 10 04 00 f0 2e 50 1f 00 00 00 00\n");
    EXPECT_EQ(text.find("D: 0\nR: 74 05 0d 09 02"), 0u);
    EXPECT_NE(text.find("\nP: usb-0000:00:14.0-2/input0\n"), std::string::npos);
    EXPECT_NE(text.find("D: 1\nR: 2 05 01\nN: Quillon USB Mouse\nI: 3 2e8a f616\n"),
              std::string::npos);
}

TEST(RecordingWriter, RoundTripsSeveralDevices) {
    const Recording original = penAndMouse();
    EXPECT_EQ(parseOrFail(rec::writeRecording(original)), original);
}

// With an index other than 0 the D: line is written even for a single device, or reading would
// give it index 0. The report still names position 0, not 7.
TEST(RecordingWriter, RoundTripsSingleDeviceWithIndex) {
    Recording original;
    original.devices.push_back(makeDevice(7, "Pen", 0x2e8a, 0xf616, {0x05}));
    original.addReport(0.5, 0, Bytes{0x01});
    const std::string text = rec::writeRecording(original);
    EXPECT_EQ(text.rfind("D: 7\n", 0), 0u) << text;
    EXPECT_EQ(parseOrFail(text), original);
}

// Text in a loose form reads well and is written in the canonical one: the comment goes, hex
// becomes lower case, leading zeros in ids are dropped and seconds become six digits wide. Reading
// that result again must lose nothing.
TEST(RecordingWriter, RoundTripIsStableThroughReading) {
    const std::string text =
        "# made by hand\r\n  R: 2 05 0D \r\nN:  Pen \r\nI: 0003 2E8A F616\r\n"
        "E: 0.000000 2 04 01 \r\nE: 0000000001.000001 1 ff\r\n";
    const Recording first = parseOrFail(text);
    const std::string written = rec::writeRecording(first);
    EXPECT_EQ(written,
              "R: 2 05 0d\nN: Pen\nI: 3 2e8a f616\n"
              "E: 000000.000000 2 04 01\nE: 000001.000001 1 ff\n");
    EXPECT_EQ(parseOrFail(written), first);
}

struct TimeCase {
    double time;
    const char* written;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.time << " s";
}

class RecordingWriterTime : public testing::TestWithParam<TimeCase> {};

// The search text runs from the preceding newline to the end of the line, so extra digits on
// either side of the time would make it fail.
TEST_P(RecordingWriterTime, RoundsToTheMicrosecond) {
    Recording recording;
    recording.devices.push_back(makeDevice(0, "Pen", 1, 2, {0x05}));
    recording.addReport(GetParam().time, 0, Bytes{0x01});
    const std::string text = rec::writeRecording(recording);
    EXPECT_NE(text.find(std::string("\nE: ") + GetParam().written + " 1 01\n"), std::string::npos)
        << text;
}

// 0.4 microseconds round down to 0 and 0.6 up to 1, and 1.9999996 carries over into the seconds. A
// negative time or NaN becomes 0, and 1e300 is held at 999999999 seconds, since the reader refuses
// 1000000000.
INSTANTIATE_TEST_SUITE_P(
    RecordingWriter, RecordingWriterTime,
    testing::Values(TimeCase{0.0000004, "000000.000000"}, TimeCase{0.0000006, "000000.000001"},
                    TimeCase{1.9999996, "000002.000000"}, TimeCase{59.123456, "000059.123456"},
                    TimeCase{-0.25, "000000.000000"}, TimeCase{std::nan(""), "000000.000000"},
                    TimeCase{1e300, "999999999.000000"}));

// A line break inside a name would otherwise start a new line that reads as a report. The writer
// turns it into a space, so the rest stays part of the name and no report appears.
TEST(RecordingWriter, KeepsNamesOnOneLine) {
    Recording recording;
    recording.devices.push_back(makeDevice(0, "Pen\nE: 000000.000000 1 00", 1, 2, {0x05}));
    recording.devices[0].phys = "usb\n1";
    const Recording read = parseOrFail(rec::writeRecording(recording));
    ASSERT_EQ(read.devices.size(), 1u);
    EXPECT_EQ(read.devices[0].name, "Pen E: 000000.000000 1 00");
    EXPECT_EQ(read.devices[0].phys, "usb 1");
    EXPECT_TRUE(read.reports.empty());
}

// Positions 1 and -1 match no entry in devices, which holds one. Those two reports are skipped and
// the ones around them are still written, leaving the bytes 01 and 04.
TEST(RecordingWriter, LeavesOutReportsOfUnknownDevices) {
    Recording recording;
    recording.devices.push_back(makeDevice(0, "Pen", 1, 2, {0x05}));
    recording.addReport(0.0, 0, Bytes{0x01});
    recording.addReport(0.1, 1, Bytes{0x02});
    recording.addReport(0.2, -1, Bytes{0x03});
    recording.addReport(0.3, 0, Bytes{0x04});
    const Recording read = parseOrFail(rec::writeRecording(recording));
    ASSERT_EQ(read.reports.size(), 2u);
    EXPECT_EQ(read.bytes, (Bytes{0x01, 0x04}));
}

// Two Recordings are equal when their reports have the same bytes, wherever those lie in the
// store. Here b has an unused byte in front and its offset moved to 1, and still equals a.
TEST(RecordingWriter, EqualityComparesContentNotPlacement) {
    Recording a;
    a.devices.push_back(makeDevice(0, "Pen", 1, 2, {0x05}));
    a.addReport(0.0, 0, Bytes{0x01, 0x02});
    Recording b = a;
    b.bytes = {0xee, 0x01, 0x02};
    b.reports[0].offset = 1;
    EXPECT_EQ(a, b);
    // With offset 1 this is the second byte of the report, so now the content differs. The copies
    // below are taken from a, so that each differs in one thing only: the time by a microsecond,
    // or the vendor.
    b.bytes[2] = 0x03;
    EXPECT_FALSE(a == b);
    Recording c = a;
    c.reports[0].time = 0.000001;
    EXPECT_FALSE(a == c);
    Recording d = a;
    d.devices[0].vendor = 3;
    EXPECT_FALSE(a == d);
}

}  // namespace
