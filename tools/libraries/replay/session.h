#pragma once

// The session of one replay: the desktop prepared as the options say, then, from inside the
// helper's application run, the recording played, time let pass, and the menu used as a user
// does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.h"
#include "playback/live_pace.h"
#include "recording/stream.h"
#include "replay/output.h"
#include "replay/replay.h"
#include "sim/hid_bus.h"
#include "toolkit/temporary_home.h"

namespace sim {
class Desktop;
class NativeInput;
}  // namespace sim

namespace replay {

// A home folder for one replay: the one given, or a fresh temporary one (with an empty
// Documents folder) that goes with the replay unless the diagnostics saved into it are kept.
class Home {
  public:
    explicit Home(const std::optional<std::filesystem::path>& given);

    bool ready() const { return !path().empty(); }
    const std::filesystem::path& path() const { return temporary_ ? temporary_->path() : given_; }
    void keep() {
        if (temporary_) temporary_->keep();
    }

  private:
    std::filesystem::path given_;
    std::optional<toolkit::TemporaryHome> temporary_;
};

// The system's own input handling as the options have it: on or off, its delay, lost edges.
void prepareNativeInput(sim::NativeInput& native, const Options& options);

// Display, pointer, native input, permissions, the stored setting and the home folder.
void prepareDesktop(sim::Desktop& desktop, const Options& options, const Home& home);

// Runs the launched helper through the recording, from inside its application run.
class Session {
  public:
    // The devices the source knows already are plugged in here, before the helper launches.
    Session(sim::Desktop& desktop, const helper::Process& process, Timeline& output,
            rec::ReportSource& source, const Options& options, Delivery& delivery);

    // The application run's driver: everything from the launch to Quit.
    void drive();

    bool driven() const { return driven_; }
    bool quitChosen() const { return quitChosen_; }
    const std::string& statusBeforeQuit() const { return statusBeforeQuit_; }
    const std::optional<std::filesystem::path>& diagnostics() const { return diagnostics_; }
    // Set when the recording was refused part-way through; nothing was played after it.
    const rec::ReadError* refused() const { return source_.error(); }
    // Set when the replay ended early: its output failed, or the host asked it to stop.
    bool stopped() const { return stopped_; }
    std::size_t silencesCut() const { return silencesCut_; }
    double secondsCut() const { return cut_; }

  private:
    void attachNewDevices();
    void settle();
    void playReports();
    bool stopping();
    void cutSilenceBefore(double recorded);
    void keepWritersPace(double recorded, bool waited);
    double arrivalUptime() const;
    double playTime(double recorded);
    void plugUntil(sim::Ticks recorded);
    void lookNow();
    void plug(const Plug& plug);
    void send(const rec::ReportView& report);
    void advanceTo(double time);
    bool chooseFromMenu(std::string_view title);
    void saveDiagnostics();

    sim::Desktop& desktop_;
    const helper::Process& process_;
    Timeline& output_;
    Delivery& delivery_;
    rec::ReportSource& source_;
    const Options& options_;
    std::vector<sim::DeviceID> ids_;  // by position in the source's devices
    std::vector<bool> attached_;      // the same
    // The tablets of the devices that have left (the system forgets them), and the recorded
    // device each was.
    std::vector<std::pair<std::int64_t, std::size_t>> goneTablets_;
    std::vector<Plug> plugs_;  // by time
    std::size_t nextPlug_ = 0;
    double first_ = 0;              // the first report's recorded time
    std::int64_t firstMicros_ = 0;  // the same in whole microseconds
    // Something recorded at anchorRecorded_ seconds after the first report plays at
    // anchorUptime_: the first report's uptime, or the end of the last silence cut.
    double anchorUptime_ = 0;
    double anchorRecorded_ = 0;
    playback::LivePace pace_;  // a live input's, in real time
    double cut_ = 0;           // seconds of silence left out
    std::size_t silencesCut_ = 0;
    double lastPlayed_ = 0;  // the latest recorded offset played so far (a report, a plug)
    bool driven_ = false;
    bool quitChosen_ = false;
    bool stopped_ = false;
    std::string statusBeforeQuit_;
    std::optional<std::filesystem::path> diagnostics_;
    std::vector<std::string> notes_;

  public:
    const std::vector<std::string>& notes() const { return notes_; }
};

}  // namespace replay
