// pen-desk's terminal input parser over arbitrary bytes, as a terminal (or something pretending to
// be one) might send them, cut into reads at arbitrary places. Whatever the bytes and wherever
// the reads end, the parser reads the same keys, mouse reports and pastes as it does from the
// bytes all at once; every input took at least one byte; characters are Unicode scalar values;
// cells are never negative; a paste counts no more bytes than came; and once the input is taken
// as it stands, nothing is left waiting.
#include "terminal_input.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// At most this many reads, so that one input stays quick.
constexpr std::size_t kMostReads = 64;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "terminal input: %s\n", what);
    std::abort();
}

bool same(const desk::Input& a, const desk::Input& b) {
    if (a.isMouse != b.isMouse) return false;
    if (a.isMouse) {
        return a.mouse.action == b.mouse.action && a.mouse.button == b.mouse.button &&
               a.mouse.col == b.mouse.col && a.mouse.row == b.mouse.row;
    }
    return a.key == b.key && a.ch == b.ch && a.shift == b.shift && a.pasted == b.pasted;
}

// What the desk does when nothing more comes: the waiting bytes are taken as they stand, and a
// paste whose end never came ends.
void finish(desk::InputParser& parser, std::vector<desk::Input>& out) {
    for (const desk::Input& in : parser.flush()) out.push_back(in);
    for (const desk::Input& in : parser.endPaste()) out.push_back(in);
    check(!parser.pending() && !parser.inPaste(), "bytes still wait after the input was finished");
}

std::vector<desk::Input> inOneRead(const std::string& bytes) {
    desk::InputParser parser;
    parser.feed(bytes);
    std::vector<desk::Input> out = parser.take();
    finish(parser, out);
    return out;
}

std::vector<desk::Input> inReads(const std::string& bytes, const std::vector<std::size_t>& ends) {
    desk::InputParser parser;
    std::vector<desk::Input> out;
    std::size_t at = 0;
    for (std::size_t end : ends) {
        parser.feed(std::string_view(bytes).substr(at, end - at));
        for (const desk::Input& in : parser.take()) out.push_back(in);
        at = end;
    }
    parser.feed(std::string_view(bytes).substr(at));
    for (const desk::Input& in : parser.take()) out.push_back(in);
    finish(parser, out);
    return out;
}

bool isScalarValue(char32_t ch) {
    return ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::size_t reads = provider.ConsumeIntegralInRange<std::size_t>(0, kMostReads);
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < reads; ++i) lengths.push_back(provider.ConsumeIntegral<uint8_t>());
    const std::string bytes = provider.ConsumeRemainingBytesAsString();
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    for (std::size_t length : lengths) {
        at = std::min(bytes.size(), at + length);
        ends.push_back(at);
    }

    const std::vector<desk::Input> whole = inOneRead(bytes);
    const std::vector<desk::Input> pieces = inReads(bytes, ends);
    check(whole.size() == pieces.size(), "reads cut elsewhere give another number of inputs");
    for (std::size_t i = 0; i < whole.size(); ++i) {
        check(same(whole[i], pieces[i]), "reads cut elsewhere give other inputs");
    }
    check(whole.size() <= bytes.size(), "more inputs than bytes");
    std::size_t pasted = 0;
    for (const desk::Input& in : whole) {
        if (in.isMouse) {
            check(in.mouse.col >= 0 && in.mouse.row >= 0, "a cell left of or above the screen");
        } else if (in.key == desk::Key::Char) {
            check(isScalarValue(in.ch) && in.ch >= 0x20, "a character that is not one");
        }
        pasted += in.pasted;
    }
    check(pasted <= bytes.size(), "more bytes pasted than came");
    return 0;
}
