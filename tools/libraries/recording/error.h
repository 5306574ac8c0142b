#pragma once

// Why a recording was refused, and how a message says it.

#include <cstddef>
#include <string>

namespace rec {

struct ReadError {
    std::size_t line = 0;  // 1-based; 0 for the recording as a whole or an unreadable file
    std::string message;   // names the problem, without the line number
};

// "line 7: E: says 10 bytes but has 9", or just the message for line 0.
std::string formatError(const ReadError& error);

}  // namespace rec
