// The number writer behind the pen trace and the replay's output gives, byte for byte, what the
// standard library's std::to_chars gives: over random bit patterns and over the values where a
// shortest-form writer goes wrong (every binary exponent, subnormals, powers of ten and their
// neighbours, whole numbers past 2^53, the switch between fixed and exponent forms, halfway
// cases), over the pen's pressures and the replay's own kinds of values, and in rooms too short.
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace number_text = helper::number_text;

std::string library(double value) {
    std::array<char, 64> text{};
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{}) return "(to_chars failed)";
    return std::string(text.data(), end);
}

::testing::AssertionResult writesAsLibrary(double value) {
    std::array<char, number_text::kShortestRoom> text{};
    const number_text::Written written = number_text::writeShortest(text.data(), value);
    const std::string_view ours(text.data(), static_cast<std::size_t>(written.end - text.data()));
    const std::string expected = library(value);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (ours != expected) {
        return ::testing::AssertionFailure()
               << "bits 0x" << std::hex << bits << ": wrote " << ours << ", library " << expected;
    }
    if (ours.size() > number_text::kShortestMaxLength) {
        return ::testing::AssertionFailure() << ours << " is longer than promised";
    }
    const bool integral = expected.find_first_of(".ein") == std::string::npos;
    if (written.integral != integral) {
        return ::testing::AssertionFailure() << ours << ": integral said " << written.integral;
    }
    return ::testing::AssertionSuccess();
}

double fromBits(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

constexpr std::uint64_t kSignificandMask = (std::uint64_t{1} << 52) - 1;

TEST(NumberText, RandomBitPatternsWriteAsTheLibrary) {
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 300000; ++i) ASSERT_TRUE(writesAsLibrary(fromBits(random())));
}

// Both signs of every exponent with the significands at its edges and a few between: the
// rounding interval's lower bound is closer at the smallest one, the largest rounds into the
// next power of two, and each exponent reads its own power of ten from the table.
TEST(NumberText, EveryExponentWritesAsTheLibrary) {
    std::mt19937_64 random(7);
    for (std::uint64_t exponent = 0; exponent <= 0x7FF; ++exponent) {
        std::vector<std::uint64_t> significands{
            0, 1, 2, 3, kSignificandMask, kSignificandMask - 1, std::uint64_t{1} << 51};
        for (int i = 0; i < 24; ++i) significands.push_back(random() & kSignificandMask);
        for (std::uint64_t significand : significands) {
            for (std::uint64_t sign : {std::uint64_t{0}, std::uint64_t{1} << 63}) {
                ASSERT_TRUE(writesAsLibrary(fromBits(sign | exponent << 52 | significand)));
            }
        }
    }
}

TEST(NumberText, SubnormalsWriteAsTheLibrary) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(writesAsLibrary(fromBits(random() & kSignificandMask)));
        ASSERT_TRUE(writesAsLibrary(fromBits(random() & kSignificandMask >> (i % 52))));
    }
    for (double v : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                     std::nextafter(std::numeric_limits<double>::min(), 0.0)}) {
        ASSERT_TRUE(writesAsLibrary(v));
    }
}

TEST(NumberText, PowersOfTenAndTheirNeighboursWriteAsTheLibrary) {
    for (int p = -325; p <= 309; ++p) {
        const double v = std::pow(10.0, p);
        for (double near : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL), -v, 2.5 * v,
                            5.0 * v, 0.1 * v + v}) {
            ASSERT_TRUE(writesAsLibrary(near)) << "10^" << p;
        }
    }
}

// Whole numbers: those below 2^53 are their own digits; past it a fixed form shows the
// double's exact digits, until the exponent form is shorter.
TEST(NumberText, WholeNumbersWriteAsTheLibrary) {
    std::mt19937_64 random(13);
    for (std::int64_t n = -2000; n <= 2000; ++n)
        ASSERT_TRUE(writesAsLibrary(static_cast<double>(n)));
    for (int shift = 0; shift <= 90; ++shift) {
        const double power = std::ldexp(1.0, shift);
        for (double v : {power, power - 1, power + 1, power * 3, std::nextafter(power, 0.0),
                         std::nextafter(power, HUGE_VAL)}) {
            ASSERT_TRUE(writesAsLibrary(v)) << "2^" << shift;
        }
    }
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(writesAsLibrary(static_cast<double>(random() >> (i % 64))));
        ASSERT_TRUE(writesAsLibrary(static_cast<double>(static_cast<std::int64_t>(random()))));
    }
}

// Where the fixed form gives way to the exponent form: a few digits at every decimal exponent
// around the switch, small and large.
TEST(NumberText, TheSwitchBetweenFixedAndExponentFormsIsTheLibrarys) {
    std::mt19937_64 random(17);
    for (int digits = 1; digits <= 17; ++digits) {
        const auto limit = static_cast<std::uint64_t>(std::pow(10.0, digits));
        for (int exponent = -30; exponent <= 30; ++exponent) {
            for (int i = 0; i < 20; ++i) {
                const double mantissa = static_cast<double>(random() % limit);
                const double v = mantissa * std::pow(10.0, exponent - digits);
                ASSERT_TRUE(writesAsLibrary(v));
                ASSERT_TRUE(writesAsLibrary(std::nextafter(v, HUGE_VAL)));
            }
        }
    }
}

// Times on a grid of milliseconds and microseconds, positions on a display, pressures and tilts
// as a device reports them in steps.
TEST(NumberText, TheReplaysKindsOfValuesWriteAsTheLibrary) {
    std::mt19937_64 random(19);
    std::uniform_real_distribution<double> position(-100.0, 8000.0);
    for (int k = 0; k < 100000; ++k) {
        ASSERT_TRUE(writesAsLibrary(1000.0 + k / 1000.0));
        ASSERT_TRUE(writesAsLibrary(1000.0 + k / 1e6));
        ASSERT_TRUE(writesAsLibrary(k / 1e6));
        ASSERT_TRUE(writesAsLibrary(position(random)));
    }
    for (int level = 0; level <= 8191; ++level) {
        ASSERT_TRUE(writesAsLibrary(level / 8191.0));
        ASSERT_TRUE(writesAsLibrary(level / 1023.0));
    }
    for (int tilt = -127; tilt <= 127; ++tilt) {
        ASSERT_TRUE(writesAsLibrary(tilt / 127.0));
        ASSERT_TRUE(writesAsLibrary(tilt / 90.0));
    }
}

// Around 2^-10 to 2, where the pen's pressures lie: the edges, every power of two there and the
// doubles beside it (where the neighbour below is nearer), short decimals (whose shortest form
// leaves many digits out), short binary fractions (some exactly halfway between two shortest
// candidates, where the even one is taken), and any significand at each exponent there.
TEST(NumberText, ThePensRangeWritesAsTheLibrary) {
    for (double edge : {0x1p-10, 0x1p-9, 0x1p-11, 0.5, 1.0, 2.0, 0.001, 0.0001, 0.00012, 0.0005,
                        0.00098, 1e-5, 1.2e-5, 0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3}) {
        for (double v : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 4.0)}) {
            ASSERT_TRUE(writesAsLibrary(v));
            ASSERT_TRUE(writesAsLibrary(-v));
        }
    }
    for (int exponent = -12; exponent <= 1; ++exponent) {
        const double power = std::ldexp(1.0, exponent);
        double below = power;
        double above = power;
        for (int step = 0; step < 40; ++step) {
            ASSERT_TRUE(writesAsLibrary(below = std::nextafter(below, 0.0)));
            ASSERT_TRUE(writesAsLibrary(above = std::nextafter(above, 4.0)));
        }
        ASSERT_TRUE(writesAsLibrary(power));
    }
    for (std::int64_t k = 1; k < 20'000; ++k) {
        for (double scale : {1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7}) {
            ASSERT_TRUE(writesAsLibrary(static_cast<double>(k) * scale));
            ASSERT_TRUE(writesAsLibrary(static_cast<double>(k) / (1 / scale)));
        }
    }
    for (std::int64_t odd = 1; odd < 1 << 14; odd += 2) {
        for (int exponent = -12 - 14; exponent <= 1; ++exponent) {
            ASSERT_TRUE(writesAsLibrary(std::ldexp(static_cast<double>(odd), exponent)));
        }
    }
    std::mt19937_64 random(2018);
    for (int bits = 2; bits <= 24; ++bits) {
        for (int top = -11; top <= 1; ++top) {  // the value's highest bit
            for (int i = 0; i < 1000; ++i) {
                const std::uint64_t odd =
                    (random() >> (65 - bits)) | 1 | std::uint64_t{1} << (bits - 1);
                ASSERT_TRUE(writesAsLibrary(std::ldexp(static_cast<double>(odd), top - bits + 1)));
            }
        }
    }
    for (int i = 0; i < 1'000'000; ++i) {
        const std::uint64_t exponent = 1023 - 12 + random() % 15;
        ASSERT_TRUE(writesAsLibrary(fromBits(exponent << 52 | (random() & kSignificandMask))));
    }
}

// The pen's pressures: each raw value of each range, with and without a light-pressure floor.
TEST(NumberText, ThePensPressuresWriteAsTheLibrary) {
    for (std::int64_t maximum : {1023, 2047, 4095, 8191, 16383, 32767, 65535}) {
        for (std::int64_t raw = 0; raw <= maximum; ++raw) {
            const double q = static_cast<double>(raw) / static_cast<double>(maximum);
            ASSERT_TRUE(writesAsLibrary(q));
            ASSERT_TRUE(writesAsLibrary(0.9 * q + 0.1));
            ASSERT_TRUE(writesAsLibrary(0.95 * q + 0.05));
        }
    }
}

TEST(NumberText, ZerosInfinitiesAndNaNsWriteAsTheLibrary) {
    for (double v : {0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::numeric_limits<double>::quiet_NaN(),
                     -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::lowest()}) {
        ASSERT_TRUE(writesAsLibrary(v));
    }
}

::testing::AssertionResult integerWritesAsLibrary(std::int64_t value) {
    std::array<char, 32> expected{};
    auto [expectedEnd, ec] =
        std::to_chars(expected.data(), expected.data() + expected.size(), value);
    std::array<char, number_text::kIntegerMaxLength> text{};
    char* end = number_text::writeInteger(text.data(), value);
    const std::string_view ours(text.data(), static_cast<std::size_t>(end - text.data()));
    const std::string_view theirs(expected.data(),
                                  static_cast<std::size_t>(expectedEnd - expected.data()));
    if (ec == std::errc{} && ours == theirs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wrote " << ours << ", library " << theirs;
}

// Every digit count of both signs at its edges, and random values of every size.
TEST(NumberText, IntegersWriteAsTheLibrary) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t power = 1;
    for (int digits = 1; digits <= 19; ++digits) {
        for (std::int64_t v : {power, power - 1, power + 1, 2 * power, 9 * power}) {
            ASSERT_TRUE(integerWritesAsLibrary(v));
            ASSERT_TRUE(integerWritesAsLibrary(-v));
        }
        if (digits < 19) power *= 10;
    }
    for (std::int64_t v : {std::int64_t{0}, kMin, kMin + 1, kMax}) {
        ASSERT_TRUE(integerWritesAsLibrary(v));
    }
    std::mt19937_64 random(23);
    for (int i = 0; i < 200000; ++i) {
        ASSERT_TRUE(integerWritesAsLibrary(static_cast<std::int64_t>(random() >> (i % 64))));
        ASSERT_TRUE(integerWritesAsLibrary(static_cast<std::int64_t>(random())));
        ASSERT_TRUE(integerWritesAsLibrary(static_cast<std::int64_t>(random() % 65536)));
    }
}

// The bounded forms write what the library writes, and fail where it fails: in every room from
// none to more than they use, so both the copy of a short result and the failure are seen.
template <typename Value>
::testing::AssertionResult boundedAsLibrary(Value value, std::size_t room) {
    std::array<char, 64> ours{};
    std::array<char, 64> theirs{};
    ours.fill('#');
    auto [ourEnd, ourError] = number_text::toChars(ours.data(), ours.data() + room, value);
    auto [theirEnd, theirError] = std::to_chars(theirs.data(), theirs.data() + room, value);
    const std::string_view written(ours.data(), static_cast<std::size_t>(ourEnd - ours.data()));
    const std::string_view expected(theirs.data(),
                                    static_cast<std::size_t>(theirEnd - theirs.data()));
    if (ourError != theirError || ourEnd - ours.data() != theirEnd - theirs.data()) {
        return ::testing::AssertionFailure()
               << value << " in " << room << ": ended at " << ourEnd - ours.data()
               << ", library at " << theirEnd - theirs.data();
    }
    // What fails writes nothing at all; what fits writes nothing past its room.
    const std::size_t untouchedFrom = ourError == std::errc{} ? room : 0;
    if (ourError == std::errc{} && written != expected) {
        return ::testing::AssertionFailure()
               << value << ": wrote " << written << ", library " << expected;
    }
    for (std::size_t i = untouchedFrom; i <= room; ++i) {
        if (ours[i] != '#') {
            return ::testing::AssertionFailure() << value << " in " << room << " wrote at " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(NumberText, ARoomTooShortFailsAsTheLibrary) {
    for (std::size_t room = 0; room <= number_text::kShortestRoom + 1; ++room) {
        for (double value : {0.0, -0.0, 0x1p-10, 0.00098, 0.001, 0.25, 1.0, 1.5, 1.0 / 3, 0.1 + 0.2,
                             -2.2250738585072014e-308, 1e300, 1152921504606846976.0, HUGE_VAL,
                             std::numeric_limits<double>::quiet_NaN()}) {
            ASSERT_TRUE(boundedAsLibrary(value, room));
        }
        for (std::int64_t value :
             {std::int64_t{0}, std::int64_t{7}, std::int64_t{-7}, std::int64_t{65535},
              std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
            ASSERT_TRUE(boundedAsLibrary(value, room));
        }
    }
}

}  // namespace
