/*
 * Creates a uniquely named folder and removes it with its contents on destruction; path_ is set
 * once mkdtemp has succeeded, so an empty path tells the destructor there is nothing to remove.
 */
#include "toolkit/temporary_home.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace toolkit {

namespace {

constexpr const char* kDocumentsFolder = "Documents";
// What mkdtemp replaces with characters that make the name unique.
constexpr const char* kUniqueSuffix = "XXXXXX";

}  // namespace

TemporaryHome::TemporaryHome(std::string_view prefix, Documents documents) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::string pattern = (base / (std::string(prefix) + kUniqueSuffix)).string();
    // mkdtemp writes the final name into pattern, which therefore must be a modifiable string.
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    if (documents == Documents::Empty)
        std::filesystem::create_directory(path_ / kDocumentsFolder, ec);
}

TemporaryHome::~TemporaryHome() {
    if (path_.empty() || keep_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace toolkit
