// The application delegate: builds the status item and its menu at launch, starts the device
// connection, keeps the menu's lines current, and carries out the menu's commands.
#pragma once

#include <memory>
#include <string_view>

#include "platform/app.h"
#include "platform/run_loop.h"

namespace helper {

struct Process;

// The selectors the menu sends; the two ending in a colon get the chosen entry.
namespace selector {
inline constexpr std::string_view changePressure = "changePressure:";
inline constexpr std::string_view toggleRun = "toggleRun";
inline constexpr std::string_view toggleLogin = "toggleLogin";
inline constexpr std::string_view openAccessibility = "openAccessibility";
inline constexpr std::string_view openPrivacy = "openPrivacy";
inline constexpr std::string_view toggleIsolation = "toggleIsolation:";
inline constexpr std::string_view saveDiagnostics = "saveDiagnostics";
inline constexpr std::string_view quit = "quit";
}  // namespace selector

// Texts the menu shows: the Chinese half, then " / ", then the English half.
namespace text {
inline constexpr std::string_view stopped = "已停止 / Stopped";
inline constexpr std::string_view needAccessibility = "需辅助功能权限 / Need Accessibility";
inline constexpr std::string_view needInputMonitoring = "需输入监控权限 / Need Input Monitoring";
inline constexpr std::string_view unableToStart = "无法启动 / Unable to start";
inline constexpr std::string_view start = "启动 / Start";
inline constexpr std::string_view stop = "停止 / Stop";
inline constexpr std::string_view launchAtLogin = "登录时启动 / Launch at Login";
inline constexpr std::string_view lightPressure = "轻压补偿 / Light pressure";
inline constexpr std::string_view lightPressureOff = "关闭 / Off";
inline constexpr std::string_view accessibility = "辅助功能… / Accessibility…";
inline constexpr std::string_view inputMonitoring = "输入监控… / Input Monitoring…";
inline constexpr std::string_view penIsolation = "笔事件隔离 / Pen isolation";
inline constexpr std::string_view saveDiagnostics = "导出笔迹诊断 / Save pen diagnostics";
inline constexpr std::string_view quit = "退出 / Quit";
inline constexpr std::string_view detailsPlaceholder = "HID 0";
inline constexpr std::string_view penDetailsPlaceholder = "Pen diagnostics";
// The status button: a pencil while running, struck through while stopped.
inline constexpr std::string_view glyphRunning = "✎";
inline constexpr std::string_view glyphStopped = "✎̸";
}  // namespace text

// The one persisted setting.
inline constexpr const char* kLightPressureKey = "lightPressureFloor";
// The light-pressure entries carry the floor in hundredths as their tag.
inline constexpr double kLightPressureTagScale = 100.0;

// The system-settings panes the menu opens.
inline constexpr const char* kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char* kInputMonitoringPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

// How often the menu's counter lines and device status are renewed.
inline constexpr double kRefreshInterval = 0.5;  // seconds

class AppDelegate : public platform::ApplicationDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
  public:
    explicit AppDelegate(Process& process) : process(process) {}

    // The process it is the delegate of: the settings it writes, the connection it starts and
    // stops, what its menu shows.
    Process& process;
    // Everything the launch fills in; from then on every reference is present.
    platform::StatusItemRef item;
    platform::MenuItemRef toggle;
    platform::MenuItemRef statusLine;
    platform::MenuItemRef login;
    bool running = false;
    platform::MenuItemRef details;
    platform::MenuItemRef penDetails;
    platform::TimerRef timer;

    void applicationDidFinishLaunching() override;
    void perform(std::string_view selector, platform::MenuItem* sender) override;

    // The menu's commands.
    void changePressure(platform::MenuItem& entry);
    void toggleRun();
    void toggleLogin();
    void openAccessibility();
    void openPrivacy();
    void toggleIsolation(platform::MenuItem& entry);
    void saveDiagnostics();
    void quit();

    // Checks the permissions and starts the device connection; ends in one setRunning.
    void start();
    // The one place that switches the menu between running and stopped.
    void setRunning(bool flag, std::string_view text);
    // The login check mark follows what the login-item service reports now.
    void refreshLogin();

  private:
    platform::MenuRef buildMenu();
    platform::MenuRef buildLightPressureMenu();
    void setGlyph(std::string_view glyph);
    void installStatusCallback();
    void scheduleRefresh();
    void refresh();
};

}  // namespace helper
