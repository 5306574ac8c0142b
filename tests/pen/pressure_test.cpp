// The pressure applications see, from the normalised pressure and the light-pressure floor.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pen/state_machine.h"

namespace {

struct PressureCase {
    const char* name;
    double pressure;
    bool down;
    double floor;
    double want;
};

void PrintTo(const PressureCase& c, std::ostream* os) {
    *os << c.name;
}

class PenMappedPressure : public ::testing::TestWithParam<PressureCase> {};

TEST_P(PenMappedPressure, LinearFromFloorToFull) {
    const PressureCase& c = GetParam();
    EXPECT_DOUBLE_EQ(helper::mappedPressure(c.pressure, c.down, c.floor), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PenMappedPressure,
    ::testing::Values(
        // The initial floor: the lightest touch still reaches applications as 0.05.
        PressureCase{"NoPressure", 0.0, true, 0.05, 0.05},
        PressureCase{"HalfPressure", 0.5, true, 0.05, 0.525},
        PressureCase{"FullPressure", 1.0, true, 0.05, 1.0},
        // The normalised pressure can exceed 1 only through a caller; it is capped all the same.
        PressureCase{"AboveFull", 1.7, true, 0.05, 1.0},
        PressureCase{"Negative", -0.3, true, 0.05, 0.05},
        // A floor of 0 passes the pressure through.
        PressureCase{"FloorZero", 0.37, true, 0.0, 0.37},
        PressureCase{"FloorTenth", 0.5, true, 0.1, 0.55},
        // The floor is held to 0..0.2.
        PressureCase{"FloorAtUpperBound", 0.0, true, 0.2, 0.2},
        PressureCase{"FloorAboveBoundActsAsBound", 0.5, true, 0.3, 0.6},
        PressureCase{"FloorNegativeActsAsZero", 0.5, true, -0.1, 0.5},
        // Tip up: no pressure whatever the floor.
        PressureCase{"TipUp", 0.8, false, 0.05, 0.0},
        PressureCase{"TipUpHighFloor", 1.0, false, 0.2, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
