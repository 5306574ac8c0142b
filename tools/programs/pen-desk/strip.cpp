/*
 * Turns the pen's left button events that are not native into the highest pressure per time slice.
 * A press starts a new stroke, drags extend it, and a release moves its end time without adding
 * pressure. The slices stay after the release, so render and length describe the last stroke until
 * the next press.
 */
#include "strip.h"

#include <algorithm>
#include <cmath>

#include "canvas.h"
#include "platform/event_kinds.h"
#include "platform/events.h"

namespace desk {

namespace {

constexpr wchar_t kBars[] = L"▁▂▃▄▅▆▇█";
constexpr int kBarCount = 8;
constexpr double kNoPressure = -1;

}  // namespace

void PressureStrip::received(const sim::ReceivedEvent& r) {
    const sim::EventData& e = r.event;
    // Only the pen's tip makes a stroke; a fallback click has no pressure to show.
    if (r.native || !fromPen(e) || platform::namedButton(e.type) != platform::kMouseButtonLeft)
        return;
    if (platform::hasEdge(e.type, platform::EventEdge::Press)) {
        slices_.clear();
        // add counts slices from start_, so it must be set first.
        start_ = r.time;
        add(r.time, e.real(platform::kMouseEventPressure));
    } else if (platform::hasEdge(e.type, platform::EventEdge::Drag) && !slices_.empty()) {
        add(r.time, e.real(platform::kMouseEventPressure));
    } else if (platform::hasEdge(e.type, platform::EventEdge::Release) && !slices_.empty()) {
        last_ = r.time;
    }
}

void PressureStrip::add(double time, double pressure) {
    // A drag 0.12 s after the press falls in slice 2; if slice 1 had no event, it is filled with
    // kNoPressure and drawn blank.
    auto slice = static_cast<std::size_t>(std::max(0.0, (time - start_) / kStripSecondsPerCell));
    if (slices_.size() <= slice) slices_.resize(slice + 1, kNoPressure);
    slices_[slice] = std::max(slices_[slice], pressure);
    last_ = time;
}

double PressureStrip::length() const {
    return slices_.empty() ? 0 : last_ - start_;
}

std::wstring PressureStrip::render(int cells) const {
    std::wstring out;
    if (cells <= 0) return out;
    std::size_t count = std::min(slices_.size(), static_cast<std::size_t>(cells));
    for (std::size_t i = slices_.size() - count; i < slices_.size(); ++i) {
        double p = slices_[i];
        if (p < 0) {
            out += L' ';
            continue;
        }
        // Pressure 0.5 gives ceil(4) - 1 = 3, the fourth bar; 0 gives -1, raised to the lowest
        // bar.
        int bar = std::clamp(static_cast<int>(std::ceil(p * kBarCount)) - 1, 0, kBarCount - 1);
        out += kBars[bar];
    }
    return out;
}

}  // namespace desk
