/*
 * Puts the line number, when there is one, before an error's message.
 */
#include "recording/error.h"

namespace rec {

std::string formatError(const ReadError& error) {
    if (error.line == 0) return error.message;
    return "line " + std::to_string(error.line) + ": " + error.message;
}

}  // namespace rec
