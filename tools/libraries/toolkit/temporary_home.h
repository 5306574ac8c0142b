#pragma once

// A home folder for a simulated desktop that lasts as long as its owner: a fresh folder under the
// system's temporary folder, removed with the object unless it is kept. Every host, test,
// benchmark and fuzzer that needs a home the user never sees makes one of these.

#include <filesystem>
#include <string_view>

namespace toolkit {

class TemporaryHome {
  public:
    // Whether the home starts with the empty Documents folder the helper saves diagnostics into,
    // as a user's home has; without it the helper's save fails, as it would on a home without one.
    enum class Documents { Missing, Empty };

    // The folder's name starts with `prefix`, so a kept one says whose it is.
    explicit TemporaryHome(std::string_view prefix = "pen-helper-",
                           Documents documents = Documents::Missing);
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    // False when the system refused the folder; the path is empty then.
    bool ready() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    // The folder stays when the object goes (for files the user asked to keep).
    void keep() { keep_ = true; }

  private:
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace toolkit
