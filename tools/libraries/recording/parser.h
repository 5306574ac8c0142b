#pragma once

// The recording format's lines read one at a time, for the whole reader and the stream alike,
// so that both accept and refuse exactly the same texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recording/error.h"
#include "recording/recording.h"
#include "recording/stream.h"

namespace rec {

// What the reader has seen of one device so far, to refuse duplicates and missing descriptors.
struct DeviceSeen {
    std::size_t firstLine = 0;
    bool descriptor = false;
    bool name = false;
    bool phys = false;
    bool ids = false;
};

// Reads a recording line by line. Whole, it keeps every report; streaming, it keeps only the
// latest one, until the next report line replaces it.
class Reader {
  public:
    enum class Reports { Kept, Latest };

    explicit Reader(Reports reports = Reports::Kept) : reports_(reports) {
        positions_.fill(kNoDevice);
    }

    bool readLine(std::string_view line, std::size_t lineNumber);
    // A line longer than kMaxLineBytes, of which `start` is the beginning: refused when it says
    // something, skipped otherwise.
    bool readOverlongLine(std::string_view start, std::size_t lineNumber);
    // Refuses the whole text, for a fault found outside any one line.
    bool refuse(std::string message) {
        lineNumber_ = 0;
        return fail(std::move(message));
    }
    bool finish();
    Recording take() { return std::move(recording_); }
    ReadError error() const { return {errorLine_, error_}; }

    const std::vector<Device>& devices() const { return recording_.devices; }
    // How many of the devices, from the first, are described whole: a descriptor and the ids.
    std::size_t wholeDevices() const {
        std::size_t n = 0;
        while (n < seen_.size() && seen_[n].descriptor && seen_[n].ids) ++n;
        return n;
    }
    // The report the last line read, when it was one (streaming only); cleared by taking it.
    bool takeLatest(ReportView& report) {
        if (!haveLatest_) return false;
        haveLatest_ = false;
        report = latest_;
        return true;
    }

  private:
    static constexpr int kNoDevice = -1;

    bool fail(std::string message) {
        error_ = std::move(message);
        errorLine_ = lineNumber_;
        return false;
    }

    bool readIndex(std::string_view rest);
    bool readDescriptor(std::string_view rest);
    bool readName(std::string_view rest);
    bool readPhys(std::string_view rest);
    bool readIds(std::string_view rest);
    bool readReport(std::string_view rest);

    int addDevice(int index);
    Device* headerDevice(char tag, bool DeviceSeen::*seen);
    bool readLength(char tag, std::string_view field, std::size_t min, std::size_t max,
                    std::size_t& length);
    bool readBytes(char tag, std::string_view rest, std::size_t length, std::uint8_t* out);
    bool readTimestamp(std::string_view field, std::uint64_t& micros);
    bool readId(std::string_view field, const char* what, std::uint32_t& value);

    Reports reports_;
    Recording recording_;
    std::vector<std::uint8_t> latestBytes_;
    ReportView latest_;
    bool haveLatest_ = false;
    std::vector<DeviceSeen> seen_;
    std::array<int, kMaxDeviceIndex + 1> positions_{};
    int current_ = kNoDevice;
    bool sawIndex_ = false;
    bool haveTime_ = false;
    std::uint64_t lastMicros_ = 0;
    std::size_t lineNumber_ = 0;
    std::size_t errorLine_ = 0;
    std::string error_;
};

// Hands one line (without its line feed) to the reader, or the start of it when it is longer
// than any line that says something may be.
bool readOneLine(Reader& reader, std::string_view line, std::size_t lineNumber);

// Hands the reader one line as a file gives it: the byte order mark dropped from the first, the
// line counted, and a line the line reader cut short read as overlong.
bool readFileLine(Reader& reader, std::string_view line, bool overlong, std::size_t& lineNumber);

}  // namespace rec
