// rk-grabbed: whether every event node of a HID device is grabbed (EVIOCGRAB) by another process.
//
//   rk-grabbed SYSFS_HID_DEVICE      e.g. /sys/class/hidraw/hidraw0/device
//
// Exit status 0 when the device has event nodes and each is grabbed, 1 when one is not (or it has
// none yet), 2 for bad arguments. A node found free is grabbed and let go at once, which is
// harmless before any report is played.

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

bool grabbedElsewhere(const fs::path& node) {
    int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool busy = ioctl(fd, EVIOCGRAB, 1) < 0 && errno == EBUSY;
    if (!busy) ioctl(fd, EVIOCGRAB, 0);
    close(fd);
    return busy;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rk-grabbed SYSFS_HID_DEVICE\n");
        return 2;
    }
    std::error_code error;
    int nodes = 0;
    for (const auto& input : fs::directory_iterator(fs::path(argv[1]) / "input", error)) {
        for (const auto& entry : fs::directory_iterator(input.path(), error)) {
            std::string name = entry.path().filename();
            if (name.rfind("event", 0) != 0) continue;
            ++nodes;
            if (!grabbedElsewhere(fs::path("/dev/input") / name)) return 1;
        }
    }
    return nodes > 0 ? 0 : 1;
}
