// The application's settings: what the user chose in the menu. The shell sets them (at launch
// from the stored setting, and from the menu's commands); the pen and the device connection read
// them. Both only through the functions below.
#pragma once

namespace helper {

// The light-pressure floor of a fresh install, before the user picks one.
inline constexpr double kDefaultLightPressureFloor = 0.05;

struct Settings {
    // The pressure a touch starts from (persisted in the user defaults).
    double lightPressureFloor = kDefaultLightPressureFloor;
    // Pen isolation switched off: the connection starts without the native tablet filter. Lasts
    // only while the process runs.
    bool noFilter = false;
};

inline double lightPressureFloor(const Settings& settings) {
    return settings.lightPressureFloor;
}

inline bool noFilter(const Settings& settings) {
    return settings.noFilter;
}

inline void setLightPressureFloor(Settings& settings, double floor) {
    settings.lightPressureFloor = floor;
}

// Takes effect at the connection's next start.
inline void setNoFilter(Settings& settings, bool off) {
    settings.noFilter = off;
}

}  // namespace helper
