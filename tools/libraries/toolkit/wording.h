// Small pieces of the tools' wording, shared so that every host says a count the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit {

// "1 report", "2 reports": a count with its noun, singular for one.
inline std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The same for a noun whose plural only adds an "s".
inline std::string counted(std::uint64_t count, std::string_view noun) {
    return counted(count, noun, std::string(noun) + "s");
}

}  // namespace toolkit
