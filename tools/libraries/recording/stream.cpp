/*
 * Plays a recording while it is still being read, from a file or standard input. Opening reads
 * ahead to the first report, so the header lines before it are parsed and their faults make the
 * opening fail. After that, each next hands over the waiting report or reads lines until there is
 * one. The line reader calls back before it waits for input, which is when newly described devices
 * are announced. RecordingSource offers the same next over a recording already in memory.
 */
#include "recording/stream.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "recording/file_lines.h"
#include "recording/parser.h"
#include "recording/text.h"

namespace rec {

namespace {

constexpr const char* kStandardInput = "-";

}  // namespace

// The stream's state: the file, its lines, and a reader that keeps only the latest report.
class RecordingStream::Impl {
  public:
    Impl(std::FILE* file, bool owned, std::string name)
        : file_(file),
          owned_(owned),
          name_(std::move(name)),
          lines_(file),
          reader_(Reader::Reports::Latest) {
        // The callback holds `this`, so the object must stay where it is; the deleted copy
        // operations below see to that.
        lines_.beforeWaiting([this] { aboutToWait(); });
    }
    ~Impl() {
        if (owned_) std::fclose(file_);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Reads lines until one was a report, the recording ended or it was refused.
    void readUntilReport() {
        // After the end or an error nothing more is read, so repeated calls leave the first error
        // in place.
        if (done_) return;
        // This result is dropped; the one stored with the report is taken after its line was read.
        lines_.takeWaited();
        std::string_view line;
        bool overlong = false;
        while (lines_.next(line, overlong)) {
            if (!readFileLine(reader_, line, overlong, lineNumber_)) return refused();
            if (reader_.takeLatest(pending_)) {
                havePending_ = true;
                pendingArrivedLive_ = lines_.takeWaited();
                pendingReadAt_ = lines_.lastReadAt();
                return;
            }
        }
        // Set before the causes are sorted out, so each way of ending stops further reading. As in
        // a whole read, finish runs only when the text really ended.
        done_ = true;
        if (lines_.tooLarge()) {
            reader_.refuse(tooLarge(name_));
            return refused();
        }
        if (lines_.failed()) {
            error_ = systemError("read", name_, errno);
            return;
        }
        if (!reader_.finish()) refused();
    }

    bool next(ReportView& report) {
        if (!havePending_) readUntilReport();
        // False means the end or a fault; error() tells them apart. Reports before a faulty line
        // have been handed over by then.
        if (!havePending_) return false;
        havePending_ = false;
        // Arrival facts wait beside the pending report and move over with it, because opening
        // reads the first report before anyone asks for it. Until next is called, the accessors do
        // not speak of that report.
        arrivedLive_ = pendingArrivedLive_;
        readAt_ = pendingReadAt_;
        report = pending_;
        return true;
    }

    bool arrivedLive() const { return arrivedLive_; }
    std::optional<std::chrono::steady_clock::time_point> arrivedAt() const {
        if (!lines_.live()) return std::nullopt;
        return readAt_;
    }
    void whileWaiting(std::function<void()> tick, double interval) {
        lines_.whileWaiting(std::move(tick), interval);
    }
    void beforeWaiting(std::function<void()> waiting) { waiting_ = std::move(waiting); }
    void tellDescribed(Described described) { described_ = std::move(described); }

    const std::vector<Device>& devices() const { return reader_.devices(); }
    const ReadError* error() const { return error_ ? &*error_ : nullptr; }

  private:
    void refused() {
        done_ = true;
        error_ = reader_.error();
    }

    void aboutToWait() {
        if (described_) {
            const std::vector<Device>& all = reader_.devices();
            // Counts from the first device and stops at one that is not whole: if the first lacks
            // its ids, the count is 0 even when the second is complete. The callback runs only
            // when the count has grown, and gets all whole devices, not just the new ones.
            const std::size_t whole = reader_.wholeDevices();
            if (whole > describedSoFar_) {
                describedSoFar_ = whole;
                described_(std::vector<Device>(all.begin(),
                                               all.begin() + static_cast<std::ptrdiff_t>(whole)));
            }
        }
        // Runs after the announcement, so the listener has heard of the devices before this
        // callback.
        if (waiting_) waiting_();
    }

    std::FILE* file_;
    bool owned_;
    std::string name_;
    LineReader lines_;
    Reader reader_;
    std::size_t lineNumber_ = 0;
    ReportView pending_;
    bool havePending_ = false;
    bool pendingArrivedLive_ = false;
    bool arrivedLive_ = false;  // of the report next() handed over last
    std::chrono::steady_clock::time_point pendingReadAt_{};
    std::chrono::steady_clock::time_point readAt_{};
    bool done_ = false;
    std::optional<ReadError> error_;
    std::function<void()> waiting_;
    Described described_;
    std::size_t describedSoFar_ = 0;
};

RecordingStream::RecordingStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordingStream::~RecordingStream() = default;

std::string RecordingStream::displayName(const std::string& path) {
    // Only the exact text "-" means standard input; a file of that name can be reached as "./-".
    return path == kStandardInput ? "standard input" : quotedPath(path);
}

std::variant<std::unique_ptr<RecordingStream>, ReadError> RecordingStream::open(
    const std::string& path) {
    // Passed as not owned, so the destructor leaves stdin open.
    if (path == kStandardInput) return open(stdin, false, displayName(path));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return systemError("open", displayName(path), errno);
    return open(file, true, displayName(path));
}

std::variant<std::unique_ptr<RecordingStream>, ReadError> RecordingStream::open(
    const std::string& path, Described described) {
    if (path == kStandardInput) return open(stdin, false, displayName(path), std::move(described));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return systemError("open", displayName(path), errno);
    return open(file, true, displayName(path), std::move(described));
}

std::variant<std::unique_ptr<RecordingStream>, ReadError> RecordingStream::open(
    std::FILE* file, bool owned, const std::string& name, Described described) {
    // Made before the size check so that an owned file is closed when the opening is refused.
    auto impl = std::make_unique<Impl>(file, owned, name);
    // Must precede the first read, which may already wait for input and announce devices.
    impl->tellDescribed(std::move(described));
    if (regularFileBytes(file) > kMaxFileBytes) return ReadError{0, tooLarge(name)};
    // A recording without reports reads to its end here and still opens; its first next returns
    // false.
    impl->readUntilReport();
    if (const ReadError* error = impl->error()) return *error;
    return std::unique_ptr<RecordingStream>(new RecordingStream(std::move(impl)));
}

const std::vector<Device>& RecordingStream::devices() const {
    return impl_->devices();
}

bool RecordingStream::next(ReportView& report) {
    return impl_->next(report);
}

const ReadError* RecordingStream::error() const {
    return impl_->error();
}

bool RecordingStream::arrivedLive() const {
    return impl_->arrivedLive();
}

std::optional<std::chrono::steady_clock::time_point> RecordingStream::arrivedAt() const {
    return impl_->arrivedAt();
}

void RecordingStream::whileWaiting(std::function<void()> tick, double interval) {
    impl_->whileWaiting(std::move(tick), interval);
}

void RecordingStream::beforeWaiting(std::function<void()> waiting) {
    impl_->beforeWaiting(std::move(waiting));
}

bool RecordingSource::next(ReportView& report) {
    if (next_ >= recording_.reports.size()) return false;
    const Report& kept = recording_.reports[next_++];
    // The bytes are those the recording stores, so fetching the next report does not overwrite
    // them.
    report = ReportView{kept.time, kept.device, recording_.reportBytes(kept)};
    return true;
}

}  // namespace rec
