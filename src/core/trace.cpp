#include "core/trace.h"

#include <array>
#include <cmath>
#include <cstring>

#include "core/state.h"
#include "platform/run_loop.h"

namespace helper {

PenTrace::Slot& PenTrace::next() {
    if (slots_.empty()) slots_.resize(kCapacity);
    if (count_ >= kCapacity) {
        head_ = (head_ + kDropCount) % kCapacity;
        count_ -= kDropCount;
    }
    Slot& slot = slots_[(head_ + count_) % kCapacity];
    ++count_;
    return slot;
}

void PenTrace::append(std::string_view timePrefix, std::string_view text) {
    Slot& slot = next();
    slot.write = nullptr;
    // Sized once and written in place: the storage stays, and lines of a kind have one length.
    slot.text.resize(timePrefix.size() + text.size());
    std::char_traits<char>::copy(slot.text.data(), timePrefix.data(), timePrefix.size());
    std::char_traits<char>::copy(slot.text.data() + timePrefix.size(), text.data(), text.size());
}

void PenTrace::append(double uptime, TraceWriter write, const TraceFields& fields) {
    Slot& slot = next();
    slot.write = write;
    slot.uptime = uptime;
    slot.fields = fields;
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint32_t kTenToTheEight = 100'000'000;

void putPair(char* out, uint32_t pair) {
    out[0] = kDigitPairs[2 * pair];
    out[1] = kDigitPairs[2 * pair + 1];
}

// Exactly eight digits, leading zeros included, ending just before end.
char* eightDigitsBefore(char* end, uint32_t value) {
    const uint32_t high = value / 10000, low = value % 10000;
    putPair(end - 8, high / 100);
    putPair(end - 6, high % 100);
    putPair(end - 4, low / 100);
    putPair(end - 2, low % 100);
    return end - 8;
}

// Writes value's decimal digits so that they end just before end, two at a time, in 32-bit
// arithmetic below 10^8; returns where they start.
char* digitsBefore(char* end, uint64_t value) {
    while (value >= kTenToTheEight) {
        end = eightDigitsBefore(end, static_cast<uint32_t>(value % kTenToTheEight));
        value /= kTenToTheEight;
    }
    auto small = static_cast<uint32_t>(value);
    while (small >= 100) {
        end -= 2;
        putPair(end, small % 100);
        small /= 100;
    }
    if (small >= 10) {
        end -= 2;
        putPair(end, small);
    } else {
        *--end = static_cast<char>('0' + small);
    }
    return end;
}

std::size_t digitCount(uint64_t value) {
    std::size_t count = 0;
    for (; value >= kTenToTheEight; value /= kTenToTheEight) count += 8;
    const auto small = static_cast<uint32_t>(value);
    if (small < 10) return count + 1;
    if (small < 100) return count + 2;
    if (small < 1000) return count + 3;
    if (small < 10000) return count + 4;
    if (small < 100000) return count + 5;
    if (small < 1000000) return count + 6;
    if (small < 10000000) return count + 7;
    return count + 8;
}

std::to_chars_result copied(char* first, char* last, const char* from, const char* to) {
    const auto n = static_cast<std::size_t>(to - from);
    if (static_cast<std::size_t>(last - first) < n) return {last, std::errc::value_too_large};
    std::char_traits<char>::copy(first, from, n);
    return {first + n, std::errc{}};
}

// The largest whole part the quick stamp writes; anything from here on goes to the library.
constexpr double kQuickStampLimit = 4294967296.0;  // 2^32 seconds
constexpr double kMicrosPerSecond = 1e6;
constexpr uint64_t kMicrosPerSecondInteger = 1'000'000;

}  // namespace

std::to_chars_result decimalInteger(char* first, char* last, int64_t value) {
    const uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::size_t length = digitCount(magnitude) + (value < 0 ? 1 : 0);
    if (static_cast<std::size_t>(last - first) < length) return {last, std::errc::value_too_large};
    if (value < 0) *first = '-';
    digitsBefore(first + length, magnitude);
    return {first + length, std::errc{}};
}

std::to_chars_result fixedSixDigits(char* first, char* last, double value) {
    auto library = [&] { return std::to_chars(first, last, value, std::chars_format::fixed, 6); };
    // Not a number fails the comparison; a negative zero keeps its sign in the library's form.
    if (std::signbit(value) || !(value < kQuickStampLimit)) return library();
    const auto whole = static_cast<uint64_t>(value);
    const double fraction = value - static_cast<double>(whole);  // exact below 2^53
    const auto candidate = static_cast<uint64_t>(fraction * kMicrosPerSecond + 0.5);
    const auto micros = static_cast<double>(candidate);
    // The product was rounded, and so was the half added to it: the candidate may be one above
    // the nearest microsecond, never below (both roundings are monotonic and every half is a
    // double). So the exact fraction in microseconds must lie above the candidate's lower half:
    // fma rounds that difference only once, which never changes its sign. A candidate one too
    // high, or an exact half (which the library rounds to even), goes to the library.
    if (!(std::fma(fraction, kMicrosPerSecond, 0.5 - micros) > 0)) return library();

    uint64_t seconds = whole;
    uint64_t fractionDigits = candidate;
    if (fractionDigits == kMicrosPerSecondInteger) {
        ++seconds;
        fractionDigits = 0;
    }
    char text[24];  // 10 digits, the point and 6 digits
    char* end = text + sizeof text;
    const auto sixDigits = static_cast<uint32_t>(fractionDigits);
    putPair(end - 6, sixDigits / 10000);
    putPair(end - 4, sixDigits / 100 % 100);
    putPair(end - 2, sixDigits % 100);
    end[-7] = '.';
    char* start = digitsBefore(end - 7, seconds);
    return copied(first, last, start, end);
}

namespace {

// The quick shortest form covers every double from 2^-10 up to 2 (m * 2^e with m of 53 bits):
// the pressures the pen writes, from a light touch on. All of them are written in fixed
// notation, which is never longer than scientific from 2^-10 (about 0.000977) on.
constexpr int kQuickLowestExponent = -62;
constexpr int kQuickHighestExponent = -52;
constexpr int kMantissaBits = 52;
constexpr int kExponentBias = 1075;  // the biased exponent minus this is e
constexpr uint64_t kHiddenBit = uint64_t{1} << kMantissaBits;

constexpr std::size_t kPowersOfFiveUsed = 22;  // up to 5^21, below 2^49
constexpr std::array<uint64_t, kPowersOfFiveUsed> kPowersOfFive = [] {
    std::array<uint64_t, kPowersOfFiveUsed> powers{};
    uint64_t power = 1;
    for (uint64_t& p : powers) {
        p = power;
        power *= 5;
    }
    return powers;
}();

struct Wide {
    uint64_t high;
    uint64_t low;
};

Wide product(uint64_t a, uint64_t b) {
    constexpr uint64_t kHalf = 0xFFFF'FFFF;
    const uint64_t aLow = a & kHalf, aHigh = a >> 32, bLow = b & kHalf, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow;
    const uint64_t middle = (lowLow >> 32) + (lowHigh & kHalf) + (highLow & kHalf);
    return {aHigh * bHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32),
            (middle << 32) | (lowLow & kHalf)};
}

Wide plus(Wide x, uint64_t y) {
    const uint64_t low = x.low + y;
    return {x.high + (low < y ? 1 : 0), low};
}

Wide minus(Wide x, uint64_t y) {
    return {x.high - (x.low < y ? 1 : 0), x.low - y};
}

// x / 2^shift rounded down, for 0 < shift < 64 and a quotient below 2^64.
uint64_t shiftedDown(Wide x, int shift) {
    return (x.high << (64 - shift)) | (x.low >> shift);
}

bool dividesExactly(Wide x, int shift) {
    return (x.low & ((uint64_t{1} << shift) - 1)) == 0;
}

// digits * 10^exponent
struct Decimal {
    uint64_t digits;
    int exponent;
};

// The fewest digits that read back as m * 2^e, and of those the nearest (ties to even): the
// digit removal of Ryu (Ulf Adams, 2018), which the library uses too, started from the value
// and its two halfway points to the neighbouring doubles, scaled by 10^t and computed exactly.
// t is the largest that keeps them below 2^64 (floor((11 - e) * log10(2))): they then have 18
// or 19 digits, and the halfway points lie more than 100 units apart, so at least one digit
// goes and the last one gone decides the rounding. The halfway points, 4m + 2 and 4m - 2 (or
// 4m - 1 just above a power of two, where the neighbour below is half as far) times 5^t, have
// at most one factor of two against the 36 or more of the scale: they are never whole, so
// whether they themselves read back as this double never matters.
Decimal shortestDigits(uint64_t m, int e, bool closerBelow) {
    const int t = ((11 - e) * 78913) >> 18;
    const int shift = 2 - e - t;  // value * 10^t = 4m * 5^t / 2^shift
    const uint64_t five = kPowersOfFive[static_cast<std::size_t>(t)];
    const Wide exact = product(4 * m, five);
    uint64_t vr = shiftedDown(exact, shift);
    uint64_t vp = shiftedDown(plus(exact, 2 * five), shift);
    uint64_t vm = shiftedDown(minus(exact, closerBelow ? five : 2 * five), shift);
    bool vrIsTrailingZeros = dividesExactly(exact, shift);

    int removed = 0;
    uint64_t lastRemovedDigit = 0;
    while (vp / 10 > vm / 10) {
        vrIsTrailingZeros = vrIsTrailingZeros && lastRemovedDigit == 0;
        lastRemovedDigit = vr % 10;
        vr /= 10;
        vp /= 10;
        vm /= 10;
        ++removed;
    }
    // Exactly halfway between two candidates: the even one.
    if (vrIsTrailingZeros && lastRemovedDigit == 5 && vr % 2 == 0) lastRemovedDigit = 4;
    // vm lies below the lower halfway point, which is never whole.
    const bool roundUp = vr == vm || lastRemovedDigit >= 5;
    return {vr + (roundUp ? 1 : 0), removed - t};
}

// Writes the decimal in fixed notation, as the library's shortest form does for these values.
std::to_chars_result fixedNotation(char* first, char* last, Decimal d) {
    char digits[20];
    char* end = digits + sizeof digits;
    char* start = digitsBefore(end, d.digits);
    const auto n = static_cast<int>(end - start);
    const int point = n + d.exponent;  // digits before the point
    int length = n + d.exponent;       // a whole number: the digits and their zeros
    if (point <= 0) {
        length = 2 - point + n;  // "0.", the zeros after the point, the digits
    } else if (d.exponent < 0) {
        length = n + 1;
    }
    if (last - first < length) return {last, std::errc::value_too_large};
    char* out = first;
    auto put = [&out](const char* from, int count) {
        std::char_traits<char>::copy(out, from, static_cast<std::size_t>(count));
        out += count;
    };
    if (point <= 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -point; ++i) *out++ = '0';
        put(start, n);
    } else if (d.exponent < 0) {
        put(start, point);
        *out++ = '.';
        put(start + point, n - point);
    } else {
        put(start, n);
        for (int i = 0; i < d.exponent; ++i) *out++ = '0';
    }
    return {out, std::errc{}};
}

}  // namespace

std::to_chars_result shortestDecimal(char* first, char* last, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const auto biased = static_cast<int>(bits >> kMantissaBits);  // with the sign: 0 if positive
    const int e = biased - kExponentBias;
    if (e < kQuickLowestExponent || e > kQuickHighestExponent) {
        return std::to_chars(first, last, value);
    }
    const uint64_t fraction = bits & (kHiddenBit - 1);
    return fixedNotation(first, last, shortestDigits(fraction | kHiddenBit, e, fraction == 0));
}

namespace {

// The last stamp formatted, kept while the uptime reads the same: a drawing report writes two
// trace lines at one instant.
struct Stamp {
    double uptime = -1;
    std::size_t length = 0;
    char text[400];  // room for the largest double written out in full, and a space
};

std::string_view stampFor(double uptime) {
    static Stamp stamp;
    if (uptime == stamp.uptime && stamp.length > 0) return {stamp.text, stamp.length};
    auto [end, ec] = fixedSixDigits(stamp.text, stamp.text + sizeof stamp.text - 1, uptime);
    if (ec != std::errc{}) end = stamp.text;
    *end++ = ' ';
    stamp.uptime = uptime;
    stamp.length = static_cast<std::size_t>(end - stamp.text);
    return {stamp.text, stamp.length};
}

}  // namespace

void tracePen(std::string_view text) {
    state.penTrace.append(stampFor(platform::systemUptime()), text);
}

void tracePen(TraceWriter write, const TraceFields& fields) {
    state.penTrace.append(platform::systemUptime(), write, fields);
}

const std::string& PenTrace::line(std::size_t i) const {
    Slot& slot = slots_[(head_ + i) % kCapacity];
    if (slot.write == nullptr) return slot.text;
    TraceLine text;
    slot.write(slot.fields, text);
    char stamp[400];  // room for the largest double written out in full
    auto [end, ec] = fixedSixDigits(stamp, stamp + sizeof stamp, slot.uptime);
    if (ec != std::errc{}) end = stamp;
    slot.text.assign(stamp, end).append(" ").append(text.view());
    slot.write = nullptr;
    return slot.text;
}

TraceLine& TraceLine::text(std::string_view piece) {
    std::size_t room = sizeof buffer_ - used_;
    std::size_t n = piece.size() < room ? piece.size() : room;
    std::char_traits<char>::copy(buffer_ + used_, piece.data(), n);
    used_ += n;
    return *this;
}

TraceLine& TraceLine::integer(int64_t value) {
    auto [end, ec] = decimalInteger(buffer_ + used_, buffer_ + sizeof buffer_, value);
    if (ec == std::errc{}) used_ = static_cast<std::size_t>(end - buffer_);
    return *this;
}

TraceLine& TraceLine::flag(bool value) {
    return text(value ? "true" : "false");
}

TraceLine& TraceLine::shortest(double value) {
    // A pen held off the surface, and every release, writes a pressure of 0.
    if (value == 0 && !std::signbit(value)) return text("0.0");
    char* start = buffer_ + used_;
    auto [end, ec] = shortestDecimal(start, buffer_ + sizeof buffer_, value);
    if (ec != std::errc{}) return *this;
    std::string_view digits(start, static_cast<std::size_t>(end - start));
    used_ = static_cast<std::size_t>(end - buffer_);
    bool hasFraction = digits.find_first_of(".en") != std::string_view::npos;  // also inf, nan
    if (!hasFraction) text(".0");
    return *this;
}

}  // namespace helper
