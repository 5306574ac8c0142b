#pragma once

// Output that is checked: a host whose standard output cannot be written says so and fails,
// rather than ending as if everything had been written. A closed pipe (the reader has gone, as
// with `| head`) is not an error to report: the host ends quietly by SIGPIPE, as programs do.

#include <array>
#include <streambuf>
#include <string_view>

namespace toolkit {

// A stream buffer that writes to a file descriptor and remembers why its first write failed;
// after that it takes nothing more.
class DescriptorOutput : public std::streambuf {
  public:
    explicit DescriptorOutput(int fd) : fd_(fd) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    ~DescriptorOutput() override { sync(); }
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    // The errno of the first failed write; 0 while every write succeeded.
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;

  private:
    bool writeAll(const char* data, std::size_t size);
    bool drain();

    int fd_;
    int error_ = 0;
    std::array<char, std::size_t{64} << 10> buffer_{};
};

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null the wrong way round (standard
// input for writing, the outputs for reading): no file the host opens later takes their numbers,
// and using them fails as it would have on the closed descriptor.
void holdClosedStandardDescriptors();

// Ends a host whose output failed with errno `error`: a closed pipe ends the process by SIGPIPE's
// default action; anything else is said on standard error as "PROGRAM: cannot write OUTPUT:
// reason", and the exit status to return is 1.
int outputFailed(std::string_view program, std::string_view output, int error);

// For hosts that write with stdio: flushes standard output and checks every write to it so far.
// 0 when all of it was written; otherwise what outputFailed returns.
int finishStandardOutput(std::string_view program);

}  // namespace toolkit
