// The JSON writer behind the replay's output: whatever it writes reads back as the same value.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "replay/json.h"
#include "replay_test_util.h"

namespace {

using nlohmann::json;

// Feeds strings, doubles, integers and nested objects to the json_out writers and checks the text
// they produce. Some tests compare with exact expected text, others parse the result with
// nlohmann::json as an independent reader, and the grid test takes std::to_chars as its reference.
// The append functions add to a string the caller owns, while writeDouble and DoubleWriter fill a
// caller's buffer of kDoubleRoom characters. Most tests start each value with fresh output, but
// the repeated-doubles test keeps one writer throughout because its memory of earlier values is
// what is being tested.
struct StringCase {
    std::string text;
    std::string written;
};

void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.written;
}

class JsonOutString : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonOutString, EscapesWhatJsonNeedsAndKeepsTheRest) {
    std::string out;
    replay::json::appendString(out, GetParam().text);
    EXPECT_EQ(out, GetParam().written);
    EXPECT_TRUE(json::accept(out)) << out;
}

// The entry with an embedded NUL gives its length, 9, because construction from a plain literal
// would stop after "nul". In the malformed entries each bad byte becomes its own replacement
// character, EF BF BD, so the three bytes ED A0 80 yield three of them.
const StringCase kStrings[] = {
    {"plain", "\"plain\""},
    {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
    {"tab\tline\nreturn\r", R"("tab\tline\nreturn\r")"},
    {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
    {"等待 Quillon · ✎̸", "\"等待 Quillon · ✎̸\""},
    {"\xF0\x9F\x96\x8A pen", "\"\xF0\x9F\x96\x8A pen\""},
    // Not UTF-8: a stray continuation byte, a cut sequence, an overlong slash, a surrogate.
    {"a\x80z", "\"a\xEF\xBF\xBDz\""},
    {"cut \xE2\x9C", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
};
INSTANTIATE_TEST_SUITE_P(Strings, JsonOutString, ::testing::ValuesIn(kStrings),
                         [](const auto& info) {
                             return replaytest::caseName(info.param.text, info.index);
                         });

class JsonOutDouble : public ::testing::TestWithParam<double> {};

// Doubles read back exactly, and as doubles even when they are whole.
TEST_P(JsonOutDouble, ReadsBackAsTheSameDouble) {
    std::string out;
    replay::json::appendDouble(out, GetParam());
    json parsed = json::parse(out);
    ASSERT_TRUE(parsed.is_number_float()) << out;
    EXPECT_EQ(parsed.get<double>(), GetParam()) << out;
    EXPECT_EQ(std::signbit(parsed.get<double>()), std::signbit(GetParam())) << out;
}

// Covers both zeros, whole numbers, long fractions and the extremes of the range, from the
// smallest subnormal, 5e-324, to the largest finite double.
INSTANTIATE_TEST_SUITE_P(Doubles, JsonOutDouble,
                         ::testing::Values(0.0, -0.0, 1.0, 1000.0, 0.1, 1000.005,
                                           0.06739714320595776, -127.0 / 90.0, 1e300, 5e-324,
                                           std::numeric_limits<double>::max(), 1e21, 123456789.0));

// Written over and over in a mixed order, as an event stream writes them, every double still
// reads back as itself: recent values are remembered, never confused (0.0 with -0.0 either), and
// written as the one-off writer writes them.
TEST(JsonOut, RepeatedDoublesReadBackAsThemselves) {
    std::vector<double> values{0.0, -0.0, 1.0, -1.0, 0.1, 1000.169, 1000.0, std::nan("")};
    for (int i = 1; i < 200; ++i) values.push_back(static_cast<double>(i) * 0.37 - 20.0);
    replay::json::DoubleWriter writer;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < values.size(); ++k) {
            double v = values[(k * 7 + static_cast<std::size_t>(round)) % values.size()];
            std::array<char, replay::json::kDoubleRoom> once{};
            std::array<char, replay::json::kDoubleRoom> kept{};
            const std::string expected(once.data(), replay::json::writeDouble(once.data(), v));
            const std::string out(kept.data(), writer.write(kept.data(), v));
            ASSERT_EQ(out, expected);
            if (std::isnan(v)) continue;
            double parsed = json::parse(out).get<double>();
            ASSERT_EQ(parsed, v) << out;
            ASSERT_EQ(std::signbit(parsed), std::signbit(v)) << out;
        }
    }
}

// Times and other values on a fine decimal grid are written exactly as the standard library's
// shortest form writes them, whether fixed or with an exponent; so are the longest forms, which
// fill the writer's room (24 characters, and 25 with the ".0" of a whole number).
TEST(JsonOut, GridValuesMatchTheShortestForm) {
    std::vector<double> values;
    for (long long k = 1; k <= 200000; ++k) values.push_back(static_cast<double>(k) / 1e6);
    for (long long k = 0; k <= 100000; ++k) {
        values.push_back(1000.0 + static_cast<double>(k) / 1000.0);
        values.push_back(static_cast<double>(k * 7919 % 1000000007) / 1e3);
        values.push_back(static_cast<double>(k) * 0.37);
        values.push_back(static_cast<double>(k) * 1e4 + 0.5);
    }
    for (double v :
         {1e-6, 1e-5, 0.0001, 0.001, 0.5, 100000.5, 999999999.999999, 123456789.5, 1e8 + 0.25,
          0.000123, 0.0001234567, -2.2250738585072014e-308, -1234567890123456774144.0})
        values.push_back(v);
    for (double v : values) {
        std::array<char, 32> reference{};
        auto [end, ec] = std::to_chars(reference.data(), reference.data() + reference.size(), v);
        ASSERT_EQ(ec, std::errc{});
        std::string expected(reference.data(), end);
        if (expected.find_first_of(".e") == std::string::npos) expected += ".0";
        std::string out;
        replay::json::appendDouble(out, v);
        ASSERT_EQ(out, expected) << v;
    }
}

TEST(JsonOut, NonFiniteDoublesAreNull) {
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        std::string out;
        replay::json::appendDouble(out, v);
        EXPECT_EQ(out, "null");
    }
}

TEST(JsonOut, IntegersReadBackExactly) {
    for (std::int64_t v :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{0x5155494C4C4F4E},
          std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        std::string out;
        replay::json::appendInteger(out, v);
        json parsed = json::parse(out);
        ASSERT_TRUE(parsed.is_number_integer()) << out;
        EXPECT_EQ(parsed.get<std::int64_t>(), v);
    }
}

TEST(JsonOut, ObjectPlacesCommasAndNestsObjects) {
    std::string out;
    replay::json::Object object(out);
    object.string("kind", "event").real("t", 1000.0).integer("type", 5).boolean("helper", true);
    replay::json::Object fields(object.key("fields"));
    fields.integer("0", 7).real("2", 0.5);
    fields.close();
    object.close();
    EXPECT_EQ(out,
              R"({"kind":"event","t":1000.0,"type":5,"helper":true,"fields":{"0":7,"2":0.5}})");
}

}  // namespace
