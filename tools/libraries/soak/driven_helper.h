#pragma once

// The whole helper, launched through its entry point on a simulated desktop, driven by a script
// of bytes: each step reads an operation and its arguments from the script (device arrivals and
// removals, reports valid or not, native input, menu commands, time, faults), carries it out,
// lets the run loop run, and then checks the helper's properties (soak/invariants.h).
//
// The soak test feeds it random bytes from a seeded generator; the pipeline fuzz target feeds it
// the fuzzer's input. Neither needs GoogleTest: a broken property comes back as a text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "platform/events.h"
#include "platform/hid.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "soak/invariants.h"
#include "transcript/transcript.h"

namespace soak {

// --- The script ---

// Reads the script front to back; past its end every byte reads 0.
class ScriptReader {
  public:
    ScriptReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() {
        uint16_t low = byte();
        return static_cast<uint16_t>(low | (uint16_t{byte()} << 8));
    }
    // A number below `count` (count > 0).
    std::size_t below(std::size_t count) { return byte() % count; }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& table) {
        return table[below(N)];
    }
    bool coin() { return (byte() & 1) != 0; }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// --- The driven helper ---

// What a step may do; each reads its own arguments from the script.
enum class Op : uint8_t {
    Plug,
    Unplug,
    RawReport,
    PenReport,
    Stroke,
    MouseReport,
    NativeEvent,
    Advance,
    Menu,
    MenuOpenAWhile,
    QuitAndRelaunch,
    ConnectionDirect,
    DisableTap,
    SystemInput,
    Permissions,
    Faults,
    Click,
};

// The operation a step's first byte stands for.
Op opFrom(uint8_t byte);

// The operation's name, for failure messages.
const char* opName(Op op);

class DrivenHelper {
  public:
    // Device attachments beyond this are skipped: a handful is all a desk ever has.
    static constexpr std::size_t kMaxDevices = 4;
    // A product of the same vendor that the helper does not know.
    static constexpr int64_t kUnknownProduct = 0xF617;
    // The longest silence one step may add, in seconds: long enough for every timer and window
    // of the helper, short enough that the refresh timer's ticks stay few.
    static constexpr double kLongestAdvance = 30.0;

    explicit DrivenHelper(const std::filesystem::path& home);
    ~DrivenHelper();
    DrivenHelper(const DrivenHelper&) = delete;
    DrivenHelper& operator=(const DrivenHelper&) = delete;

    // One operation from the script, then the run loop, then the checks. A text saying what
    // broke, or none.
    std::optional<std::string> step(ScriptReader& script);

    // The user stops the helper (Quit), and what applications saw is checked once more.
    std::optional<std::string> finish();

    Op lastOp() const { return lastOp_; }
    const Invariants& checks() const { return checks_; }
    sim::Desktop& desktop() { return *desktop_; }

  private:
    void launch();

    void settle();

    void perform(Op op, ScriptReader& s);

    sim::HIDBus& bus() { return desktop_->hid(); }

    // A device of the kinds a desk may see: both products with each supported range, a range
    // the helper refuses, a product it does not know, and a descriptor that does not parse.
    void plug(ScriptReader& s);

    std::optional<sim::DeviceID> anyDevice(ScriptReader& s);

    void unplug(ScriptReader& s);

    // Any bytes of any length, now or a little later, and now and then with a failure code.
    void rawReport(ScriptReader& s);

    double reportDelay(ScriptReader& s);

    // Sends the report `delay` from now.
    void send(sim::DeviceID id, std::vector<uint8_t> bytes, double delay,
              platform::IOReturn result = platform::kIOReturnSuccess);

    uint8_t penReportIDOf(sim::DeviceID id);

    void penReport(ScriptReader& s);

    // A stroke as a hand draws it: the pen comes into range, touches, drags with rising
    // pressure, perhaps with the barrel pressed or a pause, lifts and leaves. Reports a few
    // milliseconds apart, as the device sends them.
    void stroke(ScriptReader& s);

    void mouseReport(ScriptReader& s);

    // A click of one or more of the device's buttons, held for a while, perhaps with the system
    // losing its press or its release, as mouse assist is there for.
    void click(ScriptReader& s);

    // An event of the system's own, from any pointing device, somewhere on the display.
    void nativeEvent(ScriptReader& s);

    // Steps near every threshold of the helper (0.03, 0.04, 0.05, 0.15, 0.5 s), and longer ones.
    double advance(ScriptReader& s);

    void menuCommand(ScriptReader& s);

    // The user opens the menu and looks at it while the pen goes on; then closes it.
    void menuOpenAWhile(ScriptReader& s);

    // Rarely: a process that lives long fills its trace and runs its counters up.
    void quitAndRelaunch(ScriptReader& s);

    // What the shell does on Start and Stop, called as the shell calls it: the start only with
    // the right to post, which the shell checks first.
    void connectionDirect(ScriptReader& s);

    void disableTap(ScriptReader& s);

    void systemInput(ScriptReader& s);

    // Permissions change in the system settings, between or during runs. The right to post
    // changes only between runs: taken away during one, the system silently drops what the
    // helper posts, releases included, and nothing the helper does can make up for that.
    void permissions(ScriptReader& s);

    // Failures the system can hand back. Event creation is not among them: a release that
    // cannot be built leaves its button down by design, which the checks would call a fault.
    void faults(ScriptReader& s);

    std::unique_ptr<sim::Desktop> desktop_;
    // The helper process running on it: a fresh one with every launch.
    std::unique_ptr<helper::Process> process_;
    transcript::Transcript transcript_;
    Invariants checks_;
    Op lastOp_ = Op::Plug;
};

}  // namespace soak
