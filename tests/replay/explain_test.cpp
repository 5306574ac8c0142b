// --explain: what the helper makes of each recorded device, and why. Its verdict is checked
// against what the helper itself does with the same device in a replay, for every descriptor
// fixture and for devices it does not match.
#include "replay/explain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "examples/examples.h"
#include "recording/writer.h"
#include "replay/replay_test_util.h"
#include "replay/view.h"
#include "sim/quillon_device.h"
#include "support/descriptor_files.h"
#include "support/desktop_fixture.h"

namespace replaytest {
namespace {

// Builds recorded devices from descriptor bytes plus bus, vendor and product, and asks
// replay::explainDevice for a verdict on each. The fixture and mismatch tests then play the same
// device through the helper and compare its first status text with that verdict, so the two cannot
// drift apart unseen. Other tests pin the wording of the reasons, and the command-line ones write
// a recording to a temporary directory or read a stored one, then check exit status, output and
// error text. The last test follows the verdict into the replay's delivery account and notes.
rec::Device deviceWith(std::vector<std::uint8_t> descriptor, std::uint32_t product) {
    rec::Device device;
    device.name = "Quillon USB Pen";
    device.bus = 3;
    device.vendor = static_cast<std::uint32_t>(sim::kQuillonVendorID);
    device.product = product;
    device.descriptor = std::move(descriptor);
    return device;
}

// The product comes from the file name alone: a name without "61456" counts as 62998, so a fixture
// for a third product needs its own case here or it is tested under the wrong one.
std::uint32_t productOfFixture(const std::string& name) {
    return name.find("61456") != std::string::npos ? 61456 : 62998;
}

// What the helper's status line says once the device arrived.
std::string arrivalStatus(const rec::Device& device) {
    // The recording holds the device and no reports, so the first status text comes from its
    // arrival and not from pen input.
    rec::Recording recording;
    recording.devices.push_back(device);
    Replayed replayed = replayRecording(recording);
    // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a function
    // that returns a string.
    EXPECT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<std::string> texts = replayed.statusTexts();
    return texts.empty() ? "" : texts.front();
}

class ExplainFixture : public ::testing::TestWithParam<std::string> {};

// The expected branch is chosen by the verdict itself, so a new descriptor file needs no
// expectation written for it; the replay's status text is what decides whether the verdict was
// right.
TEST_P(ExplainFixture, SaysWhatTheHelperDoes) {
    rec::Device device = deviceWith(loadDescriptorFile(GetParam()), productOfFixture(GetParam()));
    replay::DeviceVerdict verdict = replay::explainDevice(device);
    std::string status = arrivalStatus(device);
    EXPECT_TRUE(verdict.matches);
    if (verdict.taken) {
        // Guards the dereference in the next check: a taken device without a pressure maximum ends
        // the test here.
        ASSERT_TRUE(verdict.pressureMax);
        // Levels are counted from zero, so a maximum of 8191 must be shown as 8192 levels.
        EXPECT_EQ(status, "Quillon USB · " + std::to_string(*verdict.pressureMax + 1) + " levels");
        int qualifying = 0;
        for (const auto& e : verdict.pressureElements) qualifying += e.qualifies ? 1 : 0;
        // A taken device has exactly one qualifying element; two would leave it unclear which one
        // the pressure is read from.
        EXPECT_EQ(qualifying, 1);
    } else {
        EXPECT_EQ(status, kPenUnavailable) << verdict.why;
        for (const auto& e : verdict.pressureElements) EXPECT_FALSE(e.qualifies) << e.why;
    }
}

// Reads the directory when the tests are registered, so adding a descriptor file adds a test. A
// missing directory makes directory_iterator throw before any test has run.
std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(PEN_TEST_DATA_DIR) + "/descriptors")) {
        names.push_back(entry.path().filename().string());
    }
    // The order of directory_iterator is unspecified; sorting keeps the order of the tests the
    // same on each machine.
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ExplainFixture, ::testing::ValuesIn(fixtureNames()),
                         [](const auto& info) {
                             // Cuts at the first dot, so "quillon_62998_no_pressure.hex" becomes
                             // "quillon_62998_no_pressure". Two files that differ only after that
                             // dot would get the same test name, which GoogleTest refuses.
                             std::string name = info.param.substr(0, info.param.find('.'));
                             for (char& c : name) {
                                 // GoogleTest takes only letters, digits and underscores in these
                                 // names. The cast matters because isalnum is undefined for a
                                 // negative char.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(Explain, NamesTheReasonForEachPressureElement) {
    auto explain = [](const std::string& fixture) {
        return replay::explainDevice(
            deviceWith(loadDescriptorFile(fixture), productOfFixture(fixture)));
    };
    replay::DeviceVerdict wrongReport = explain("quillon_62998_pressure_in_report_5.hex");
    ASSERT_EQ(wrongReport.pressureElements.size(), 1u);
    EXPECT_EQ(wrongReport.pressureElements[0].reportID, 5);
    EXPECT_NE(wrongReport.pressureElements[0].why.find("not the product's pen report 4"),
              std::string::npos);
    replay::DeviceVerdict offset = explain("quillon_62998_pressure_1_1023.hex");
    ASSERT_EQ(offset.pressureElements.size(), 1u);
    EXPECT_NE(offset.pressureElements[0].why.find("starts at 1"), std::string::npos);
    // This range starts at 0, unlike the one before, so the reason has to be the maximum.
    replay::DeviceVerdict odd = explain("quillon_62998_pressure_0_2047.hex");
    EXPECT_NE(odd.pressureElements[0].why.find("maximum 2047"), std::string::npos);
    replay::DeviceVerdict none = explain("quillon_62998_no_pressure.hex");
    // With no element to carry a reason, the explanation has to stand in the device's own why.
    EXPECT_TRUE(none.pressureElements.empty());
    EXPECT_NE(none.why.find("no tip-pressure element"), std::string::npos);
}

TEST(Explain, ADescriptorThatDoesNotParseGivesTheParsersOffset) {
    std::vector<std::uint8_t> cut = sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191);
    // Keeps only the first 44 bytes, so the parser runs out of input partway through.
    cut.resize(44);
    replay::DeviceVerdict verdict = replay::explainDevice(deviceWith(cut, 62998));
    EXPECT_FALSE(verdict.parses);
    EXPECT_FALSE(verdict.taken);
    ASSERT_TRUE(verdict.parseErrorOffset);
    // The text is compared with the reported offset, not with a fixed number, so the two must
    // agree wherever the parser stops.
    EXPECT_NE(verdict.parseError.find("byte " + std::to_string(*verdict.parseErrorOffset)),
              std::string::npos)
        << verdict.parseError;
}

// Each row used below departs from an accepted device in one value only: bus 5 for 3, vendor
// 0x2E8B for 0x2E8A, or product 62999 for 62998.
struct Mismatch {
    std::uint32_t bus;
    std::uint32_t vendor;
    std::uint32_t product;
};

TEST(Explain, ADeviceTheHelperDoesNotLookForIsNotTaken) {
    // The descriptor is a usable one, so only the identity can be the cause of a refusal.
    std::vector<std::uint8_t> good = sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191);
    for (Mismatch m :
         {Mismatch{5, 0x2E8A, 62998}, Mismatch{3, 0x2E8B, 62998}, Mismatch{3, 0x2E8A, 62999}}) {
        rec::Device device = deviceWith(good, m.product);
        device.bus = m.bus;
        device.vendor = m.vendor;
        replay::DeviceVerdict verdict = replay::explainDevice(device);
        EXPECT_FALSE(verdict.matches) << m.bus << " " << m.vendor << " " << m.product;
        EXPECT_FALSE(verdict.taken);
        EXPECT_NE(verdict.why.find("product 62998 or 61456, on USB"), std::string::npos);
        EXPECT_EQ(arrivalStatus(device), kWaiting);
    }
}

// Hides the one-argument runCli inside this unnamed namespace, which is why the call below has to
// be qualified. Status and error text are overwritten on each call, so check them before the next
// run.
std::string runCli(const std::vector<std::string>& args, int& status, std::string& err) {
    CliRun run = replaytest::runCli(args);
    status = run.status;
    err = run.err;
    return run.out;
}

TEST(Explain, TheCommandLineWritesTextOrOneJsonObjectPerDevice) {
    int status = 0;
    std::string err;
    std::string text =
        runCli({"--explain", sourcePath("tests/data/replay/pressure-0-2047.hid")}, status, err);
    EXPECT_EQ(status, kExitOk) << err;
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(text.rfind("device 0 \"Quillon USB Pen\": matched, but unusable", 0), 0u) << text;
    EXPECT_NE(text.find("tip pressure in report 4, logical 0 to 2047: does not qualify"),
              std::string::npos)
        << text;

    std::string lines =
        runCli({"--explain", "--json", sourcePath("examples/drawing.hid")}, status, err);
    EXPECT_EQ(status, kExitOk) << err;
    json object = json::parse(lines);
    EXPECT_EQ(object.at("kind"), "explain");
    EXPECT_EQ(object.at("taken"), true);
    EXPECT_EQ(object.at("levels"), 8192);
    EXPECT_EQ(object.at("penReportID"), 4);
    EXPECT_EQ(object.at("pressureElements").size(), 1u);
    // The first newline is also the last character: the object takes one line and ends it.
    EXPECT_EQ(lines.find('\n'), lines.size() - 1);
}

// No recorded device is one the helper looks for: the replay says so, and where to look.
TEST(Explain, AReplayWithoutAMatchingDevicePointsToExplain) {
    rec::Recording recording = examples::detail::drawing();
    recording.devices.front().bus = 5;
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "bluetooth.hid";
    std::ofstream(path) << rec::writeRecording(recording);
    int status = 0;
    std::string err;
    runCli({path.string()}, status, err);
    // Finding no matching device is a note on the error stream, not a failure.
    EXPECT_EQ(status, kExitOk);
    EXPECT_NE(err.find("no recorded device is one the helper looks for"), std::string::npos) << err;
    EXPECT_NE(err.find("--explain"), std::string::npos) << err;
    // The same drawing on its original bus must leave the error stream empty, which shows that the
    // note depends on the match.
    runCli({sourcePath("examples/drawing.hid")}, status, err);
    EXPECT_TRUE(err.empty()) << err;
}

// --list-devices: one line for each recorded device, in the order recorded: its D: index, its
// vendor and product as the Linux tools write them, its bus, its name, and the verdict.
TEST(ListDevices, NamesEachDeviceAndWhetherTheHelperTakesIt) {
    rec::Recording recording;
    rec::Device pen =
        deviceWith(sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191), 62998);
    pen.index = 0;
    rec::Device odd = deviceWith(loadDescriptorFile("quillon_62998_pressure_0_2047.hex"), 62998);
    odd.index = 1;
    odd.name = "Quillon USB Pen (2047)";
    // Copies the pen with its descriptor and bus, so vendor and product alone make it "not taken".
    rec::Device mouse = pen;
    mouse.index = 2;
    mouse.name = "Another Mouse";
    mouse.vendor = 0x046D;
    mouse.product = 0xC077;
    recording.devices = {pen, odd, mouse};
    recording.addReport(
        0, 0,
        sim::quillonPenReport(sim::kQuillonPenReportID, sim::kQuillonPenHover, 100, 100, 0, 0, 0));
    testsupport::TempDir dir;
    std::filesystem::path path = dir.path() / "three.hid";
    std::ofstream(path) << rec::writeRecording(recording);
    int status = 0;
    std::string err;
    const std::string out = runCli({"--list-devices", path.string()}, status, err);
    EXPECT_EQ(status, kExitOk) << err;
    // Vendor and product are four hex digits, padded with zeros: 62998 prints as f616 and 0x046D
    // as 046d.
    EXPECT_EQ(out,
              "0  2e8a:f616  USB  \"Quillon USB Pen\"  taken: the helper reads its pen report 4 "
              "with 8192 pressure levels\n"
              "1  2e8a:f616  USB  \"Quillon USB Pen (2047)\"  matched, but unusable: no "
              "tip-pressure element qualifies\n"
              "2  046d:c077  USB  \"Another Mouse\"  not taken: the helper looks for vendor "
              "0x2E8A, product 62998 or 61456, on USB\n");
    // It plays nothing, so nothing that plays goes with it.
    runCli({"--list-devices", "--text", path.string()}, status, err);
    EXPECT_EQ(status, kExitUsage);
    EXPECT_NE(err.find("--text means nothing with --list-devices"), std::string::npos) << err;
}

// Another vendor's mouse: the system's own clicks reach applications, but they are not the
// helper's to answer for. The account says there was nothing of its to judge; no verdict about
// deliveries nobody made.
TEST(Explain, AnotherDevicesEventsGetNoVerdict) {
    rec::Recording recording = loadRecording("examples/mouse-buttons.hid");
    recording.devices.front().vendor = 0x046D;
    Replayed replayed = replayRecording(recording);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    // Without this, the zero counts below would also hold for a replay in which nothing happened.
    EXPECT_FALSE(replayed.nativeEvents().empty());
    const json& delivery = replayed.summary().at("delivery");
    EXPECT_EQ(delivery.at("noDeviceTaken"), true);
    // With nothing to judge, once stays true; noDeviceTaken is what tells this case from a real
    // success.
    EXPECT_EQ(delivery.at("once"), true);
    EXPECT_EQ(delivery.at("mouse").at("left").at("unattributed"), 0);
    ASSERT_TRUE(replayed.outcome.delivery);
    EXPECT_EQ(replay::deliveryInWords(*replayed.outcome.delivery),
              (std::vector<std::string>{"No recorded device is one the helper takes, so there is "
                                        "nothing of its to account for (pen-replay --explain "
                                        "says why)."}));
    ASSERT_FALSE(replayed.outcome.notes.empty());
    EXPECT_NE(replayed.outcome.notes.back().find("no recorded device is one the helper looks for"),
              std::string::npos);
    // A device it matches but cannot use is named as such.
    Replayed unusable = replayFile("tests/data/replay/pressure-0-2047.hid");
    ASSERT_FALSE(unusable.outcome.notes.empty());
    EXPECT_NE(unusable.outcome.notes.back().find("no recorded device is one the helper can use"),
              std::string::npos);
    EXPECT_EQ(unusable.summary().at("delivery").at("noDeviceTaken"), true);
    // A replay of the device it takes reads as it always has.
    Replayed taken = replayFile("examples/drawing.hid");
    // For a taken device the key is left out altogether, not written as false.
    EXPECT_FALSE(taken.summary().at("delivery").contains("noDeviceTaken"));
}

}  // namespace
}  // namespace replaytest
