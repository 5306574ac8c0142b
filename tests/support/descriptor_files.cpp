/*
 * Turns text of two-digit hex bytes and '#' comments into a byte vector. Loading reads the whole
 * file into memory and hands it to the parser, which feeds one line after another into the same
 * vector. A bad token or a result without bytes ends in an exception, so a caller gets no partial
 * list.
 */
#include "support/descriptor_files.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

constexpr char kCommentStart = '#';
constexpr std::size_t kDigitsPerByte = 2;
constexpr int kHexBase = 16;

std::string descriptorPath(const std::string& name) {
    return std::string(PEN_TEST_DATA_DIR) + "/descriptors/" + name;
}

bool isHexByte(const std::string& token) {
    if (token.size() != kDigitsPerByte) return false;
    for (char c : token) {
        // isxdigit is undefined for negative values, which a plain char may hold, hence the cast.
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

void appendLineBytes(const std::string& line, std::size_t lineNumber, const std::string& name,
                     std::vector<uint8_t>& bytes) {
    // Without a '#', find gives npos and substr keeps the whole line; a pure comment line leaves
    // no tokens.
    std::istringstream tokens(line.substr(0, line.find(kCommentStart)));
    std::string token;
    while (tokens >> token) {
        // Checked before converting, because stoul stops at the first bad character: "1g" would
        // pass as 1.
        if (!isHexByte(token)) {
            throw std::runtime_error("descriptor file " + name + " line " +
                                     std::to_string(lineNumber) + ": '" + token +
                                     "' is not a two-digit hex byte");
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, kHexBase)));
    }
}

}  // namespace

std::vector<uint8_t> parseDescriptorHex(const std::string& text, const std::string& name) {
    std::vector<uint8_t> bytes;
    std::istringstream lines(text);
    std::string line;
    for (std::size_t lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        appendLineBytes(line, lineNumber, name, bytes);
    }
    if (bytes.empty()) throw std::runtime_error("descriptor file " + name + " holds no bytes");
    return bytes;
}

std::vector<uint8_t> loadDescriptorFile(const std::string& name) {
    const std::string path = descriptorPath(name);
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open descriptor file " + path);
    std::ostringstream text;
    text << file.rdbuf();
    // The path serves as the label, so parse errors name the file as opened.
    return parseDescriptorHex(text.str(), path);
}
