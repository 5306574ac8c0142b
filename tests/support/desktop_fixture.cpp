/*
 * Sets up and takes down the simulated desktop that a test runs on. SetUp makes a temporary home,
 * a desktop that uses it and a helper process; TearDown undoes them in reverse. Between the two,
 * received drains the run loop before it takes events, and expectNothingElse builds on it.
 */
#include "support/desktop_fixture.h"

#include "sim/quillon_device.h"
#include "sim/services.h"

namespace testsupport {

std::vector<uint8_t> penReport(uint8_t buttons, uint16_t x, uint16_t y, uint16_t pressure,
                               int8_t tiltX, int8_t tiltY, uint8_t reportID) {
    return sim::quillonPenReport(reportID, buttons, x, y, pressure, tiltX, tiltY);
}

void DesktopTest::SetUp() {
    home_ = std::make_unique<TempDir>("pen-helper-test-");
    desktop_ = std::make_unique<sim::Desktop>();
    desktop_->services().setHomeDirectory(home_->path());
    process_ = std::make_unique<helper::Process>();
}

void DesktopTest::TearDown() {
    // The process goes before the desktop its handles came from, and that before its home.
    process_.reset();
    desktop_.reset();
    home_.reset();
}

std::vector<sim::ReceivedEvent> DesktopTest::received() {
    desktop_->runUntilIdle();
    return desktop_->events().takeReceived();
}

void DesktopTest::expectNothingElse() {
    auto rest = received();
    // The message is built only when the expectation fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(rest.empty()) << "applications received " << rest.size()
                              << " more event(s), the first of type " << rest.front().event.type;
}

void DesktopTest::restartProcess() {
    desktop_->endProcess();
    // The new process is constructed before the assignment destroys the old one, so endProcess has
    // to come first.
    process_ = std::make_unique<helper::Process>();
}

}  // namespace testsupport
