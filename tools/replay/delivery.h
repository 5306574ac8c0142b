#pragma once

// The delivery account: whether each stroke and each click of the device reached applications
// exactly once, computed from what the host sent and what applications received, not from the
// helper's counters (docs/replay.md, "delivery", has the rules).
//
// It is kept as the replay goes, in constant memory: a stroke's or an edge's count is final once
// the next one of its kind has begun, since events reach applications at the time they carry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "sim/event_system.h"

namespace replay {

struct DeliveryCounts {
    std::uint64_t strokes = 0;
    std::uint64_t strokesDeliveredOnce = 0;
    std::uint64_t nativeDuringStrokes = 0;
    std::uint64_t buttonEdges = 0;
    std::uint64_t buttonEdgesDeliveredOnce = 0;
};

class Delivery {
  public:
    // A recorded device joined the bus. Like the helper, the account follows one device: the
    // first one the helper takes to arrive while none is followed.
    void attached(std::size_t position, const rec::Device& device);
    void detached(std::size_t position, double time);
    void reportSent(double time, std::size_t position, std::span<const std::uint8_t> bytes);
    // In the order applications received them.
    void received(const sim::ReceivedEvent& event);
    // Nothing more comes: the open stroke and edges count as they stand.
    DeliveryCounts finish();

    // {"strokes":N,...} for the summary.
    static std::string json(const DeliveryCounts& counts);

  private:
    struct Stroke {
        double downAt = 0;  // the report that put the tip down
        std::optional<double> upAt;
        int downs = 0;  // the pen's left downs and ups applications received in its window
        int ups = 0;
        bool upBeforeDown = false;
        int native = 0;  // native tablet events during it
    };
    // One button edge of the device's mouse reports, and what reached applications for it.
    struct Edge {
        double at = 0;
        int received = 0;
    };
    static constexpr std::size_t kButtons = 3;  // left, right, middle

    void penReport(double time, std::uint8_t switches);
    void mouseReport(double time, std::uint8_t reportID, std::uint8_t buttons);
    void closeStroke();
    void closeEdge(std::size_t button, bool down);
    void penEvent(const sim::ReceivedEvent& event);
    void buttonEvent(std::size_t button, bool down);

    std::optional<std::size_t> followed_;  // position of the device the helper takes
    std::uint8_t penReportID_ = 0;
    bool mouseReports_ = false;
    bool tip_ = false;
    std::optional<Stroke> stroke_;
    std::uint8_t relativeButtons_ = 0;  // the two mouse reports' buttons
    std::uint8_t absoluteButtons_ = 0;
    std::uint8_t buttons_ = 0;  // their combined state
    // By button and direction (0 up, 1 down): the latest edge, open until the next one.
    std::array<std::array<std::optional<Edge>, 2>, kButtons> edges_{};
    DeliveryCounts counts_;
};

}  // namespace replay
