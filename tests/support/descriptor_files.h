// Report descriptors kept as text files under tests/data/descriptors/.
//
// File format: '#' starts a comment that runs to the end of the line (whole comment lines say what
// the descriptor is and where it comes from; trailing ones annotate items); everything else is
// bytes written as two hexadecimal digits, separated by whitespace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of tests/data/descriptors/<name>. Throws std::runtime_error naming the file when it is
// missing, holds no bytes, or holds anything but two-digit hexadecimal bytes and comments.
std::vector<uint8_t> loadDescriptorFile(const std::string& name);

// The bytes of a descriptor file's text; `name` only labels the errors.
std::vector<uint8_t> parseDescriptorHex(const std::string& text, const std::string& name);
