// The delivery account against hand-made streams: reports the host sends and events
// applications receive, each stream wrong in one way (or right), and what the account must say.
// The faults are written as the sweep writes them: a button (T tip, B barrel, L/R/M mouse) or
// proximity (P and the device ID), then each fault with its count (d doubled, l lone, s stuck,
// m an action not delivered, x an action delivered twice or more, u a delivery nobody made).
#include "replay/delivery.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pen/events.h"
#include "platform/event_kinds.h"
#include "platform/events.h"
#include "replay/replay_test_util.h"
#include "replay/sweep.h"
#include "sim/quillon_device.h"

namespace replaytest {
namespace {

using replay::Delivery;
using replay::DeliveryCounts;

rec::Device quillon(std::int64_t product = sim::kQuillonProductWithMouse) {
    rec::Device device;
    device.name = "Quillon USB Pen";
    device.bus = 3;
    device.vendor = static_cast<std::uint32_t>(sim::kQuillonVendorID);
    device.product = static_cast<std::uint32_t>(product);
    device.descriptor = sim::quillonDescriptor(product, 8191);
    return device;
}

// Plays a stream written as words, in order:
//   pen reports  "p:away" "p:hover" "p:tip" "p:barrel" (hovering) "p:tip+barrel"
//   mouse        "a:L" "a:LR" "a:-" (absolute report), "r:M" "r:-" (relative report)
//   the device   "unplug" "plug"
//   events       SOURCE ":" WHAT, SOURCE h (the helper) or s (the system), WHAT one of
//                T+ T- B+ B- (the pen's buttons, tablet subtype), P (a move of the pen),
//                L+ L- R+ R- M+ M- (mouse buttons), E<id> X<id> (proximity enter and exit of
//                that tablet device ID); a pen event may end in @<id>, its tablet device ID;
//                a system event may end in ^<n>: made from the nth report sent (from 0), whose
//                time it carries as the real system's events do
// The system's tablet 258 is another recorded device than the one followed; every other
// tablet is the followed device's.
constexpr std::int64_t kAnotherTablet = 258;

DeliveryCounts play(const std::string& stream) {
    Delivery delivery;
    delivery.setTabletOwner([](std::int64_t tablet) -> std::optional<std::size_t> {
        return tablet == kAnotherTablet ? std::size_t{1} : std::size_t{0};
    });
    const rec::Device device = quillon();
    delivery.attached(0, device);
    std::istringstream words(stream);
    double t = 1000;
    std::vector<double> reports;
    for (std::string word; words >> word; t += 0.005) {
        SCOPED_TRACE(word);
        std::string what = word.substr(word.find(':') + 1);
        std::optional<double> made;
        if (const std::size_t at = what.find('^'); at != std::string::npos) {
            made = reports.at(std::stoul(what.substr(at + 1)));
            what.erase(at);
        }
        if (word[0] == 'p' || word[0] == 'a' || word[0] == 'r') reports.push_back(t);
        if (word == "unplug") {
            delivery.detached(0, t);
        } else if (word == "plug") {
            delivery.attached(0, device);
        } else if (word[0] == 'p') {
            std::uint8_t switches = what == "away"     ? sim::kQuillonPenAway
                                    : what == "hover"  ? sim::kQuillonPenHover
                                    : what == "tip"    ? sim::kQuillonPenTip
                                    : what == "barrel" ? sim::kQuillonPenHoverBarrel
                                                       : sim::kQuillonPenTipBarrel;
            delivery.reportSent(t, 0,
                                sim::quillonPenReport(sim::kQuillonPenReportID, switches, 100, 100,
                                                      what == "tip" ? 2000 : 0, 0, 0));
        } else if (word[0] == 'a' || word[0] == 'r') {
            std::uint8_t buttons = 0;
            if (what.find('L') != std::string::npos) buttons |= sim::kQuillonMouseLeft;
            if (what.find('R') != std::string::npos) buttons |= sim::kQuillonMouseRight;
            if (what.find('M') != std::string::npos) buttons |= sim::kQuillonMouseMiddle;
            delivery.reportSent(t, 0,
                                word[0] == 'a' ? sim::quillonAbsoluteMouseReport(buttons, 10, 10)
                                               : sim::quillonRelativeMouseReport(buttons, 0, 0));
        } else {
            EXPECT_TRUE(word[0] == 'h' || word[0] == 's') << "unknown word";
            sim::EventData e;
            const char kind = what[0];
            if (const std::size_t at = what.find('@'); at != std::string::npos)
                e.setInteger(platform::kTabletEventDeviceID, std::stoll(what.substr(at + 1)));
            const bool on = what.size() > 1 && what[1] == '+';
            const platform::EventEdge edge =
                on ? platform::EventEdge::Press : platform::EventEdge::Release;
            if (kind == 'E' || kind == 'X') {
                e.type = platform::kEventTabletProximity;
                e.setInteger(platform::kTabletProximityEventDeviceID, std::stoll(what.substr(1)));
                e.setInteger(platform::kTabletProximityEventEnterProximity, kind == 'E' ? 1 : 0);
            } else if (kind == 'T' || kind == 'L') {
                e.type = platform::mouseEventType(edge, platform::kMouseButtonLeft);
            } else if (kind == 'B' || kind == 'R') {
                e.type = platform::mouseEventType(edge, platform::kMouseButtonRight);
            } else if (kind == 'P') {
                e.type = platform::kEventMouseMoved;
            } else if (kind == 'M') {
                e.type = platform::mouseEventType(edge, platform::kMouseButtonCenter);
                e.setInteger(platform::kMouseEventButtonNumber, platform::kMouseButtonCenter);
            } else {
                ADD_FAILURE() << "unknown event";
            }
            if (kind == 'T' || kind == 'B' || kind == 'P') {
                e.setInteger(platform::kMouseEventSubtype, platform::kEventMouseSubtypeTabletPoint);
            }
            if (word[0] == 'h') e.setInteger(platform::kEventSourceUserData, helper::MAGIC);
            if (made) e.timestamp = *made;
            delivery.received(sim::ReceivedEvent(t, word[0] == 's', e));
        }
    }
    return delivery.finish();
}

std::string faults(const DeliveryCounts& counts) {
    std::string pen = replay::sweep::penFaultsOf(counts);
    std::string mouse = replay::sweep::mouseFaultsOf(counts, false);
    return pen.empty() || mouse.empty() ? pen + mouse : pen + " " + mouse;
}

struct StreamCase {
    const char* what;
    const char* stream;
    const char* faults;  // empty: delivered once
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.what;
}

const StreamCase kStreams[] = {
    {"a stroke and its proximity, the helper's alone",
     "p:hover h:E7 p:tip h:T+ p:hover h:T- p:away h:X7", ""},
    {"the system's press passes beside the helper's", "p:tip h:T+ s:T+ p:hover h:T- s:T-",
     "Td1l1x1"},
    // Applications keep one state per button: pressed twice, it is held once, and one release
    // lets go of it.
    {"the system's press passes, its release is dropped: one release lets go of both",
     "p:tip h:T+ s:T+ p:hover h:T-", "Td1x1"},
    {"a press twice, then one release", "a:L s:L+ s:L+ a:- s:L-", "Ld1u1"},
    {"the helper's release never comes", "p:tip h:T+ p:hover", "Ts1"},
    {"the system's release passes alone, late", "p:tip h:T+ p:hover h:T- s:T-", "Tl1"},
    {"a stroke nobody delivered", "p:tip p:hover", "Tm1"},
    {"a press with no tip press in the reports", "h:T+ h:T-", "Tu1"},
    {"the helper presses twice in one stroke", "p:tip h:T+ h:T- h:T+ p:hover h:T-", "Tu1"},
    {"two quick taps, the system's copies after both",
     "p:tip h:T+ p:hover h:T- p:tip h:T+ p:hover h:T- s:T+ s:T- s:T+ s:T-", "Tx2"},
    {"the system's own pen moves inside the helper's stroke: the stroke twice",
     "p:tip h:T+ s:P p:tip s:P p:hover h:T-", "Tx1"},
    {"the system's own proximity inside the helper's stroke", "p:tip h:T+ s:X257 p:hover h:T-",
     "Tx1 P257l1"},
    {"the system's hover beside the helper's, outside its strokes",
     "p:hover s:P p:tip h:T+ p:hover h:T- s:P", ""},
    {"another tablet's stroke inside the helper's is its own",
     "p:tip h:T+ s:T+@258 s:P@258 s:T-@258 p:hover h:T-", ""},
    {"another tablet's lone release", "s:T-@258", "T258l1"},
    {"another tablet's barrel never released", "s:B+@258", "B258s1"},
    {"a barrel click in hover delivered by both", "p:hover p:barrel h:B+ s:B+ p:hover h:B- s:B-",
     "Bd1l1x1"},
    {"the barrel held across a stroke, its release lost",
     "p:barrel h:B+ p:tip+barrel h:T+ p:barrel h:T- p:hover", "Bs1"},
    {"the system's proximity enter passes, its exit is dropped", "p:hover h:E7 s:E257 p:away h:X7",
     "P257s1"},
    {"an exit with no enter", "h:X7", "P7l1"},
    {"the pen's left button is not the mouse's", "p:tip h:T+ s:L- p:hover h:T-", "Ll1u1"},
    {"a click from the system", "a:L s:L+ a:- s:L-", ""},
    {"the system's press lost, the helper's fallback instead", "a:L h:L+ a:- s:L-", ""},
    {"the fallback and the system's own edge both", "a:L s:L+ h:L+ a:- s:L-", "Ld1x1"},
    {"the release before the press", "a:L a:- s:L- s:L+", "Ll1s1m1u1"},
    {"a lost edge", "a:L s:L+ a:-", "Ls1m1"},
    {"a double click, the first press lost and posted by the helper",
     "a:L h:L+ a:- s:L- a:L s:L+ a:- s:L-", ""},
    {"a double click, the system's edges all after the second press",
     "a:L a:- a:L s:L+ s:L- s:L+ a:- s:L-", ""},
    {"a double click, the first press lost and a press the user never made",
     "a:L a:- s:L- a:L s:L+ s:L+ a:- s:L-", "Ld1l1m1u1"},
    {"a double click, its second press lost and posted by the helper",
     "a:L s:L+ a:- s:L- a:L h:L+ a:- s:L-", ""},
    {"the system late past mouse assist's wait: every edge twice",
     "a:L h:L+ a:- h:L- s:L+ a:L s:L- h:L+ a:- s:L+ h:L- s:L-", "Ld1l1x4"},
    {"the system's tip press ahead of the helper's", "p:tip s:T+ h:T+ p:hover h:T- s:T-",
     "Td1l1x1"},
    {"a press held across both reports is one press", "r:L s:L+ a:L r:- a:- s:L-", ""},
    // A system that reads only the relative report: its edges are the actions of the reports
    // they were made from, and a release it made ahead of the user's answers the user's.
    {"a click the system made nothing of, then one of its own",
     "a:L h:L+ a:- h:L- r:L s:L+^2 r:- s:L-^3", ""},
    {"the system lets go when the relative report does, while the absolute one holds",
     "r:L s:L+^0 a:L r:- s:L-^2 a:-", ""},
    {"a release the system made ahead of a user who never lets go", "r:L s:L+^0 a:L r:- s:L-^2",
     "Lu1"},
    {"the system's copies of a click, late past it, are copies", "a:L h:L+ a:- h:L- s:L+^0 s:L-^1",
     "Lx2"},
    {"a chord of right and middle in one report", "r:RM s:R+ s:M+ r:- s:R- s:M-", ""},
    {"the middle button's release missing", "r:M s:M+ r:- ", "Ms1m1"},
    {"unplugged with the tip down: the helper's release is owed", "p:tip h:T+ unplug h:T-", ""},
    {"unplugged with the tip down, nothing releases it", "p:tip h:T+ unplug", "Ts1"},
    {"replugged: the next tip report is a new press",
     "p:tip h:T+ unplug h:T- plug p:tip h:T+ "
     "p:hover h:T-",
     ""},
};

class DeliveryStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DeliveryStreams, FindsWhatIsWrong) {
    const DeliveryCounts counts = play(GetParam().stream);
    EXPECT_EQ(faults(counts), GetParam().faults);
    EXPECT_EQ(counts.once(), std::string(GetParam().faults).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeliveryStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return caseName(info.param.what, info.index);
                         });

// The counts themselves, beside the faults: presses, releases and actions of each kind.
TEST(DeliveryAccount, CountsPressesReleasesAndActions) {
    const DeliveryCounts counts = play(
        "p:hover h:E7 p:tip h:T+ p:tip+barrel h:B+ p:tip h:B- p:hover h:T- "
        "a:L s:L+ a:LR s:R+ a:- s:L- s:R- p:away h:X7");
    EXPECT_EQ(counts.tip.presses, 1u);
    EXPECT_EQ(counts.tip.releases, 1u);
    EXPECT_EQ(counts.tip.actions, 1u);
    EXPECT_EQ(counts.barrel.actions, 1u);
    EXPECT_EQ(counts.mouse[0].actions, 2u);  // a press and a release
    EXPECT_EQ(counts.mouse[1].actions, 2u);
    EXPECT_EQ(counts.mouse[0].delivered[1], 2u);
    ASSERT_EQ(counts.proximityDevices, 1u);
    EXPECT_EQ(counts.proximity[0].device, 7);
    EXPECT_EQ(counts.proximity[0].enters, 1u);
    EXPECT_EQ(counts.proximity[0].exits, 1u);
    EXPECT_TRUE(counts.once());
}

// Far more taps than the account keeps open, each delivered once, and a system that delivers
// nothing until the very end: its late copies are still copies, and memory stays the same.
TEST(DeliveryAccount, KeepsCountingPastItsOpenEdges) {
    constexpr int kTaps = 3 * static_cast<int>(Delivery::kOpenEdges) + 5;
    std::string stream;
    for (int tap = 0; tap < kTaps; ++tap) stream += "p:tip h:T+ p:hover h:T- ";
    DeliveryCounts counts = play(stream);
    EXPECT_EQ(counts.tip.delivered[1], static_cast<std::uint64_t>(kTaps));
    EXPECT_TRUE(counts.once());

    counts = play(stream + "s:T+ s:T-");
    EXPECT_EQ(counts.tip.delivered[2], 1u);
    EXPECT_EQ(counts.tip.delivered[1], static_cast<std::uint64_t>(kTaps - 1));
    EXPECT_FALSE(counts.once());
}

// Reports of a device the helper does not take are no user's actions on it.
TEST(DeliveryAccount, FollowsOnlyADeviceTheHelperTakes) {
    Delivery delivery;
    rec::Device unusable = quillon();
    unusable.descriptor = sim::quillonDescriptor(sim::kQuillonProductWithMouse, 2047);
    delivery.attached(0, unusable);
    delivery.reportSent(
        1000, 0,
        sim::quillonPenReport(sim::kQuillonPenReportID, sim::kQuillonPenTip, 1, 1, 100, 0, 0));
    EXPECT_EQ(delivery.finish().tip.actions, 0u);
}

}  // namespace
}  // namespace replaytest
