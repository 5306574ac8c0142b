// The helper launched on a simulated desktop the way the system launches it, and read the way a
// user sees it: the status item's glyph, the menu's titles and check marks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/main.h"
#include "core/process.h"
#include "pen/events.h"
#include "platform/app.h"
#include "sim/app_model.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/quillon_device.h"
#include "sim/services.h"
#include "support/desktop_fixture.h"

namespace apptest {

// What the user reads, written out here rather than taken from the helper's headers, so that a
// changed text fails the tests that look for it.
inline const std::string kStopped = "已停止 / Stopped";
inline const std::string kWaiting = "等待 Quillon / Waiting for Quillon";
inline const std::string kNeedAccessibility = "需辅助功能权限 / Need Accessibility";
inline const std::string kNeedInputMonitoring = "需输入监控权限 / Need Input Monitoring";
inline const std::string kUnableToStart = "无法启动 / Unable to start";
inline const std::string kStart = "启动 / Start";
inline const std::string kStop = "停止 / Stop";
inline const std::string kLogin = "登录时启动 / Launch at Login";
inline const std::string kLightPressure = "轻压补偿 / Light pressure";
inline const std::string kAccessibility = "辅助功能… / Accessibility…";
inline const std::string kInputMonitoring = "输入监控… / Input Monitoring…";
inline const std::string kIsolation = "笔事件隔离 / Pen isolation";
inline const std::string kSave = "导出笔迹诊断 / Save pen diagnostics";
inline const std::string kQuit = "退出 / Quit";
inline const std::string kRunningGlyph = "✎";
inline const std::string kStoppedGlyph = "✎̸";

// The menu's positions, top to bottom, counting from 0.
enum Row {
    kStatusRow = 0,
    kDetailsRow = 1,
    kPenDetailsRow = 2,
    kToggleRow = 6,
    kLoginRow = 7,
};

constexpr uint8_t kHover = sim::kQuillonPenHover;
constexpr uint8_t kTip = sim::kQuillonPenTip;

class LaunchedHelper : public testsupport::DesktopTest {
  protected:
    sim::Services& services() { return desk().services(); }
    sim::AppModel& apps() { return desk().apps(); }
    sim::HIDBus& bus() { return desk().hid(); }

    // The system starts the helper; what its launch set off on the run loop has run.
    void launch() {
        ASSERT_EQ(helper::helperMain(process(), 0, nullptr), 0);
        desk().runUntilIdle();
    }
    // The helper quits (or is ended) and is started again on the same desktop.
    void relaunch() {
        restartProcess();
        launch();
    }

    sim::DeviceID plug(int64_t pressureMax = 4095) {
        int64_t product = sim::kQuillonProductWithMouse;
        return bus().attach({sim::kQuillonVendorID, product, "USB", "Quillon",
                             sim::quillonDescriptor(product, pressureMax)});
    }
    void send(sim::DeviceID id, uint8_t switches, uint16_t pressure = 0) {
        bus().sendReport(id, testsupport::penReport(switches, 1000, 1000, pressure));
        desk().runUntilIdle();
    }

    std::vector<platform::MenuItemRef> menu() {
        std::vector<platform::StatusItemRef> items = apps().statusItems();
        if (items.empty() || !items[0]->menu) return {};
        return platform::menuItems(*items[0]->menu);
    }
    std::string title(int row) {
        std::vector<platform::MenuItemRef> entries = menu();
        if (row < 0 || static_cast<std::size_t>(row) >= entries.size()) return "<no row>";
        return entries[static_cast<std::size_t>(row)]->title;
    }
    std::string statusLine() { return title(kStatusRow); }
    std::optional<std::string> glyph() { return apps().statusTitle(); }
    bool checked(const std::vector<std::string>& path) {
        platform::MenuItemRef entry = apps().findItem(path);
        return entry && entry->state == platform::ControlState::On;
    }
    // The light-pressure entries that carry a check mark.
    std::vector<std::string> checkedPressures() {
        std::vector<std::string> on;
        platform::MenuItemRef parent = apps().findItem({kLightPressure});
        if (!parent || !parent->submenu) return on;
        for (const auto& entry : parent->submenu->items) {
            if (entry->state == platform::ControlState::On) on.push_back(entry->title);
        }
        return on;
    }

    // The user picks the entry; whatever it set off on the run loop has run.
    bool choose(const std::vector<std::string>& path) {
        bool sent = apps().choose(path);
        desk().runUntilIdle();
        return sent;
    }

    // The events the helper posted that applications received since the last call.
    std::vector<platform::EventType> helperEventTypes() {
        std::vector<platform::EventType> types;
        for (const sim::ReceivedEvent& r : received()) {
            if (r.native) continue;
            EXPECT_EQ(r.event.integer(platform::kEventSourceUserData), helper::MAGIC);
            types.push_back(r.event.type);
        }
        return types;
    }
};

}  // namespace apptest
