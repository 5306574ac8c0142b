// The fixture most tests stand on: a fresh simulated desktop and a fresh helper process on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/process.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/scheduler.h"
#include "toolkit/temporary_home.h"

namespace testsupport {

// A pen report in the device's 10-byte form: report ID, switches, x, y, pressure, tilt x, tilt y.
std::vector<uint8_t> penReport(uint8_t buttons, uint16_t x, uint16_t y, uint16_t pressure,
                               int8_t tiltX = 0, int8_t tiltY = 0, uint8_t reportID = 4);

// A fresh, empty temporary folder, removed with the object.
using TempDir = toolkit::TemporaryHome;

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    sim::Desktop& desk() { return *desktop_; }
    // The helper process running on the desktop: what a test starts, drives and reads.
    helper::Process& process() { return *process_; }
    sim::EventSystem& events() { return desktop_->events(); }

    // Runs the desktop until nothing more is due now, then hands over what applications
    // received since the last call.
    std::vector<sim::ReceivedEvent> received();
    // Ends a scenario: after the run loop has run, applications received nothing more.
    void expectNothingElse();

    // The helper process ends and a fresh one starts on the same desktop.
    void restartProcess();

    const std::filesystem::path& home() const { return home_->path(); }

  private:
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<sim::Desktop> desktop_;
    std::unique_ptr<helper::Process> process_;
};

}  // namespace testsupport
