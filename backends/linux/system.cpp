#include "linux/system.h"

#include <linux/input.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "linux/app_model.h"
#include "linux/hid_system.h"
#include "linux/native_input.h"
#include "linux/services.h"
#include "linux/uinput_devices.h"
#include "platform/event_kinds.h"
#include "platform/system.h"

namespace lnx {

namespace fs = std::filesystem;

namespace {

// Where an event goes out, to tell when the stream moves from one device to another.
constexpr uint64_t kTabletTarget = 1;
constexpr uint64_t kPointerTarget = 2;
constexpr uint64_t kFirstNodeTarget = 3;

bool isTabletEvent(const EventData& e) {
    const platform::EventKind* kind = platform::eventKind(e.type);
    if (kind != nullptr && kind->tablet) return true;
    int64_t subtype = e.integer(platform::kMouseEventSubtype);
    return subtype == platform::kEventMouseSubtypeTabletPoint ||
           subtype == platform::kEventMouseSubtypeTabletProximity;
}

}  // namespace

std::optional<platform::Rect> drmDisplay() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/class/drm", error)) {
        std::ifstream status(entry.path() / "status");
        std::string state;
        if (!(status >> state) || state != "connected") continue;
        std::ifstream modes(entry.path() / "modes");
        std::string mode;
        int width = 0;
        int height = 0;
        if (!(modes >> mode) || std::sscanf(mode.c_str(), "%dx%d", &width, &height) != 2) continue;
        if (width > 0 && height > 0)
            return platform::Rect{{0, 0}, static_cast<double>(width), static_cast<double>(height)};
    }
    return std::nullopt;
}

System::System(Config config) : config_(std::move(config)) {
    if (current_ != nullptr) {
        std::fputs("lnx::System: only one may exist at a time\n", stderr);
        std::abort();
    }
    current_ = this;
    display_ = config_.display ? *config_.display : drmDisplay().value_or(kFallbackDisplay);
    loop_ = std::make_unique<Loop>();
    events_ = std::make_unique<EventStream>(*loop_, *this);
    events_->setPointer(
        {display_.origin.x + display_.width / 2, display_.origin.y + display_.height / 2});
    native_ = std::make_unique<NativeInput>(*loop_, *events_, display_);
    hid_ = std::make_unique<HidSystem>(*loop_, *native_);
    services_ = std::make_unique<Services>(*this);
    apps_ = std::make_unique<AppModel>();
    mainRunLoop_ = std::make_unique<platform::RunLoop>();
    if (config_.measureReports)
        hid_->onReportHandled([this](Nanos read) { reportsInFlight_.push_back(read); });
    outputsReady();
}

System::~System() {
    endProcess();
    mainRunLoop_.reset();
    apps_.reset();
    services_.reset();
    hid_.reset();
    native_.reset();
    events_.reset();
    loop_.reset();
    current_ = nullptr;
}

System& System::current() {
    if (current_ == nullptr) {
        std::fputs("lnx::System: the platform was used before the backend was made\n", stderr);
        std::abort();
    }
    return *current_;
}

bool System::exists() {
    return current_ != nullptr;
}

bool System::outputsReady() {
    if (tablet_ && pointer_) return true;
    if (ended_) return false;
    std::string error;
    if (!tablet_) tablet_ = createTablet(display_, &error);
    if (tablet_ && !pointer_) pointer_ = createPointer(display_, &error);
    if (!tablet_ || !pointer_) {
        outputFailure_ = error;
        return false;
    }
    tabletWriter_ = std::make_unique<TabletWriter>(*tablet_, display_, kTipPressureFloor);
    pointerWriter_ = std::make_unique<PointerWriter>(*pointer_, display_);
    outputFailure_.clear();
    return true;
}

std::vector<std::string> System::outputNodes() const {
    std::vector<std::string> nodes;
    if (tablet_) nodes.push_back(tablet_->devnode());
    if (pointer_) nodes.push_back(pointer_->devnode());
    for (auto& twin : native_->twinNodes()) nodes.push_back(twin);
    return nodes;
}

// What passed the taps: the system's own events out through their node's twin, the helper's
// tablet events through the tablet, its plain mouse events through the pointer.
void System::send(const EventData& event) {
    if (platform::isMouseEvent(event.type)) events_->setPointer(event.location);
    // Frames end where the stream moves to another device, so that no device's frame goes out
    // after what came behind it on another.
    uint64_t device = event.origin == Origin::Native ? kFirstNodeTarget + event.node
                      : isTabletEvent(event)         ? kTabletTarget
                                                     : kPointerTarget;
    if (device != lastTarget_) flush();
    lastTarget_ = device;
    if (event.origin == Origin::Native) {
        native_->send(event);
        return;
    }
    if (!outputsReady()) return;
    if (!isTabletEvent(event)) {
        pointerWriter_->write(event);
        return;
    }
    tabletWriter_->write(event);
    lastTabletFrame_ = uptimeNanos();
    keepPenInRange();
}

// While the pen is in range, a frame at least every kStillThereInterval.
void System::keepPenInRange() {
    if (stillThereScheduled_ || !tabletWriter_ || !tabletWriter_->inRange()) return;
    stillThereScheduled_ = true;
    loop_->schedule(lastTabletFrame_ + kStillThereInterval, kModesCommon, [this] {
        stillThereScheduled_ = false;
        if (!tabletWriter_ || !tabletWriter_->inRange()) return;
        Nanos now = uptimeNanos();
        if (now - lastTabletFrame_ >= kStillThereInterval) {
            tabletWriter_->stillThere(now);
            lastTabletFrame_ = now;
        }
        keepPenInRange();
    });
}

void System::flush() {
    if (tablet_) tablet_->flush();
    if (pointer_) pointer_->flush();
    native_->flush();
}

void System::burstOut() {
    if (reportsInFlight_.empty()) return;
    Nanos now = uptimeNanos();
    for (Nanos read : reportsInFlight_) reportCosts_.push_back(now - read);
    reportsInFlight_.clear();
}

void System::terminate() {
    terminated_ = true;
    loop_->stop();
}

void System::endProcess() {
    if (ended_) return;
    events_->endProcess();
    hid_->endProcess();
    timers_.clear();
    native_->releaseAll();
    // Nothing stays held: the pen leaves and every key goes up before the devices go.
    if (tabletWriter_) tabletWriter_->leave();
    tabletWriter_.reset();
    pointerWriter_.reset();
    tablet_.reset();
    pointer_.reset();
    ended_ = true;
}

}  // namespace lnx

// --- The system services of the platform layer ---

namespace platform {

namespace {

lnx::Services& services() {
    return lnx::System::current().services();
}

}  // namespace

void standardErrorWrite(std::string_view bytes) {
    services().writeStandardError(bytes);
}

void systemLog(std::string_view line) {
    services().writeSystemLog(line);
}

bool accessibilityIsProcessTrusted(bool prompt) {
    return services().accessibilityTrusted(prompt);
}

bool preflightPostEventAccess() {
    return services().postEventAllowed();
}

std::optional<DefaultsValue> userDefaultsObject(const std::string& key) {
    return services().defaultsObject(key);
}

void userDefaultsSetDouble(const std::string& key, double value) {
    services().setDefaultsObject(key, value);
}

std::filesystem::path homeDirectory() {
    return lnx::homeFolder();
}

std::filesystem::path documentsDirectory() {
    return lnx::documentsFolder();
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view bytes) {
    constexpr unsigned kNewFile = 0644;
    return lnx::replaceFile(path, bytes, kNewFile);
}

bool workspaceOpenURL(const std::string& url) {
    return services().openURL(url);
}

void workspaceActivateFileViewerSelecting(const std::vector<std::filesystem::path>& files) {
    services().revealFiles(files);
}

LoginItemStatus loginItemStatus() {
    return services().loginItemStatus();
}

bool loginItemRegister(std::string* error) {
    std::optional<std::string> failure = services().registerLoginItem();
    if (!failure) return true;
    if (error != nullptr) *error = std::move(*failure);
    return false;
}

bool loginItemUnregister(std::string* error) {
    std::optional<std::string> failure = services().unregisterLoginItem();
    if (!failure) return true;
    if (error != nullptr) *error = std::move(*failure);
    return false;
}

}  // namespace platform
