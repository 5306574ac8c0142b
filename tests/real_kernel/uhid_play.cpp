// rk-uhid-play: a recorded device made real through /dev/uhid, its reports played at their pace.
//
//   rk-uhid-play RECORDING WRITES
//
// Creates the recording's device (its R:, N:, P: and I: lines) and says "created" on standard
// output. A line on standard input starts the reports: each E: report is written at its recorded
// time after the first, and its index and the CLOCK_MONOTONIC time of the write (microseconds)
// go to the file WRITES, one line each. Then it says "played" and keeps the device until standard
// input ends, when it destroys it. Requests of the kernel for reports (GET_REPORT, SET_REPORT)
// are answered with an error, as a device without feature reports does, so nothing waits on them.
//
// Exit status: 0 played, 1 the recording or the kernel refused, 2 bad arguments.

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <variant>

#include "recording/reader.h"

namespace {

std::int64_t monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

bool writeEvent(int fd, const uhid_event& event) {
    ssize_t written = write(fd, &event, sizeof event);
    if (written == static_cast<ssize_t>(sizeof event)) return true;
    std::fprintf(stderr, "rk-uhid-play: writing to /dev/uhid: %s\n",
                 written < 0 ? std::strerror(errno) : "short write");
    return false;
}

void copyText(char* into, std::size_t size, const std::string& text) {
    std::snprintf(into, size, "%s", text.c_str());
}

bool create(int fd, const rec::Device& device) {
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& c = event.u.create2;
    copyText(reinterpret_cast<char*>(c.name), sizeof c.name, device.name);
    copyText(reinterpret_cast<char*>(c.phys), sizeof c.phys, device.phys);
    if (device.descriptor.size() > sizeof c.rd_data) {
        std::fprintf(stderr, "rk-uhid-play: the descriptor has %zu bytes, uhid takes %zu\n",
                     device.descriptor.size(), sizeof c.rd_data);
        return false;
    }
    c.rd_size = static_cast<__u16>(device.descriptor.size());
    std::memcpy(c.rd_data, device.descriptor.data(), device.descriptor.size());
    c.bus = static_cast<__u16>(device.bus);
    c.vendor = device.vendor;
    c.product = device.product;
    return writeEvent(fd, event);
}

// Answers what the kernel asked; true while the device lives.
bool serviceKernel(int fd) {
    uhid_event request{};
    ssize_t got = read(fd, &request, sizeof request);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    uhid_event reply{};
    switch (request.type) {
        case UHID_GET_REPORT:
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = request.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            return writeEvent(fd, reply);
        case UHID_SET_REPORT:
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = request.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            return writeEvent(fd, reply);
        default:
            return true;  // start, stop, open, close, output: nothing to answer
    }
}

// Waits for `deadline` (monotonic microseconds) or, with a negative one, for standard input to
// have a line or end, answering the kernel meanwhile. False when the device failed.
bool waitFor(int fd, std::int64_t deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline >= 0) {
            std::int64_t left = deadline - monotonicMicros();
            if (left <= 0) return true;
            timeout = static_cast<int>((left + 999) / 1000);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int ready = poll(fds, deadline >= 0 ? 1 : 2, timeout);
        if (ready < 0 && errno != EINTR) return false;
        if (fds[0].revents & POLLIN && !serviceKernel(fd)) return false;
        if (deadline < 0 && fds[1].revents & (POLLIN | POLLHUP)) return true;
    }
}

// Reads standard input up to its next line feed or its end; false at its end.
bool readLine() {
    char c = 0;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0) return false;
        if (c == '\n') return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rk-uhid-play RECORDING WRITES\n");
        return 2;
    }
    auto read = rec::readRecordingFile(argv[1]);
    if (auto* error = std::get_if<rec::ReadError>(&read)) {
        std::fprintf(stderr, "rk-uhid-play: %s: %s\n", argv[1], rec::formatError(*error).c_str());
        return 1;
    }
    const rec::Recording& recording = std::get<rec::Recording>(read);
    if (recording.devices.size() != 1) {
        std::fprintf(stderr, "rk-uhid-play: %s: plays one device, not %zu\n", argv[1],
                     recording.devices.size());
        return 1;
    }
    std::FILE* writes = std::fopen(argv[2], "w");
    if (!writes) {
        std::fprintf(stderr, "rk-uhid-play: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "rk-uhid-play: /dev/uhid: %s\n", std::strerror(errno));
        return 1;
    }
    if (!create(fd, recording.devices.front())) return 1;
    std::printf("created\n");
    std::fflush(stdout);

    if (!waitFor(fd, -1)) return 1;
    if (!readLine()) return 0;  // ended before playing: nothing was asked

    std::int64_t start = monotonicMicros();
    double first = recording.reports.empty() ? 0 : recording.reports.front().time;
    for (std::size_t i = 0; i < recording.reports.size(); ++i) {
        const rec::Report& report = recording.reports[i];
        auto offset = static_cast<std::int64_t>((report.time - first) * 1e6 + 0.5);
        if (!waitFor(fd, start + offset)) return 1;
        auto bytes = recording.reportBytes(report);
        uhid_event event{};
        event.type = UHID_INPUT2;
        if (bytes.size() > sizeof event.u.input2.data) {
            std::fprintf(stderr, "rk-uhid-play: report %zu has %zu bytes, uhid takes %zu\n", i,
                         bytes.size(), sizeof event.u.input2.data);
            return 1;
        }
        event.u.input2.size = static_cast<__u16>(bytes.size());
        std::memcpy(event.u.input2.data, bytes.data(), bytes.size());
        std::int64_t before = monotonicMicros();
        if (!writeEvent(fd, event)) return 1;
        std::fprintf(writes, "%zu %lld\n", i, static_cast<long long>(before));
    }
    std::fclose(writes);
    std::printf("played\n");
    std::fflush(stdout);

    while (waitFor(fd, -1) && readLine()) {
    }
    uhid_event destroy{};
    destroy.type = UHID_DESTROY;
    writeEvent(fd, destroy);
    close(fd);
    return 0;
}
