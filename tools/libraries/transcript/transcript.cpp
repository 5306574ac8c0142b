#include "transcript/transcript.h"

#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/services.h"

namespace transcript {

namespace {

// Keeps what it hears, for the collecting form of a look.
class Keeper : public Listener {
  public:
    void log(double time, std::string_view text) override {
        seen.log.push_back(Line{time, std::string(text)});
    }
    void systemLog(double time, std::string_view text) override {
        seen.systemLog.push_back(Line{time, std::string(text)});
    }
    void received(const sim::ReceivedEvent& event) override { seen.events.push_back(event); }
    void status(double time, std::string_view text) override {
        seen.status = Line{time, std::string(text)};
    }

    Seen seen;
};

}  // namespace

Transcript::Transcript(sim::Desktop& desktop) : desktop_(desktop) {}

void Transcript::look(Listener& listener) {
    takeLog(listener);
    takeSystemLog(listener);
    takeEvents(listener);
    takeStatus(listener);
}

Seen Transcript::look() {
    Keeper keeper;
    look(keeper);
    return std::move(keeper.seen);
}

void Transcript::finish(Listener& listener) {
    look(listener);
    if (partialLog_.empty()) return;
    listener.log(partialLogTime_, partialLog_);
    partialLog_.clear();
}

Seen Transcript::finish() {
    Keeper keeper;
    finish(keeper);
    return std::move(keeper.seen);
}

// Standard error comes in writes; each line is handed on once its line feed is there.
void Transcript::takeLog(Listener& listener) {
    const std::vector<sim::OutputChunk>& chunks = desktop_.services().standardErrorChunks();
    for (; chunksSeen_ < chunks.size(); ++chunksSeen_) {
        const sim::OutputChunk& chunk = chunks[chunksSeen_];
        std::string_view bytes = chunk.bytes;
        std::size_t feed;
        while ((feed = bytes.find('\n')) != std::string_view::npos) {
            if (partialLog_.empty()) {
                listener.log(chunk.time, bytes.substr(0, feed));
            } else {
                partialLog_.append(bytes.substr(0, feed));
                listener.log(chunk.time, partialLog_);
                partialLog_.clear();
            }
            bytes.remove_prefix(feed + 1);
        }
        if (bytes.empty()) continue;
        partialLogTime_ = chunk.time;
        partialLog_.append(bytes);
    }
}

void Transcript::takeSystemLog(Listener& listener) {
    const std::vector<sim::LogLine>& log = desktop_.services().systemLog();
    for (; systemLogSeen_ < log.size(); ++systemLogSeen_) {
        listener.systemLog(log[systemLogSeen_].time, log[systemLogSeen_].text);
    }
}

// Read in place and cleared, rather than taken: the event system keeps its buffer and does not
// grow a new one for every delivery.
void Transcript::takeEvents(Listener& listener) {
    sim::EventSystem& events = desktop_.events();
    if (events.received().empty()) return;
    for (const sim::ReceivedEvent& event : events.received()) listener.received(event);
    events.clearReceived();
}

void Transcript::takeStatus(Listener& listener) {
    const platform::MenuItem* entry = statusLine();
    if (entry == nullptr) return;
    if (status_ && *status_ == entry->title) return;
    status_ = entry->title;
    listener.status(desktop_.now(), *status_);
}

// Looked at after every report: the item once found is read through a plain pointer for as
// long as it lives, which asks less than taking a share of it each time.
const platform::MenuItem* Transcript::statusLine() {
    if (statusItem_.expired()) {
        std::vector<platform::StatusItemRef> items = desktop_.apps().statusItems();
        if (items.empty()) return nullptr;
        statusItem_ = items.front();
        statusItemSeen_ = items.front().get();
    }
    const platform::StatusItem& item = *statusItemSeen_;
    if (!item.menu || item.menu->items.empty()) return nullptr;
    const platform::MenuItem& first = *item.menu->items.front();
    return first.separator ? nullptr : &first;
}

}  // namespace transcript
