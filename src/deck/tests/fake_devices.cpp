/*
 * Answers the program's device calls from scripted devices, a settable clock and a motion switch.
 * The constructor installs functions that lead into the private open, read, close and ioctl, and
 * the destructor puts the system's own back. A test adds a device first, lets the program open it,
 * and then sends records or failures to the open path. One mutex covers the shared state, because
 * the program may call in from another thread than the test's.
 */
#include "fake_devices.hpp"

#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jorvo/deck/deck_devices.hpp"

namespace jorvo::deck::testing {

FakeDevices::FakeDevices() {
    deck_devices::DeviceIo io;
    // The functions capture this, so they must not outlive the object; the destructor replaces
    // them before the members go.
    io.open = [this](const char* path, int flags) { return open(path, flags); };
    io.read = [this](int fd, void* buffer, std::size_t size) { return static_cast<ssize_t>(read(fd, buffer, size)); };
    io.close = [this](int fd) { return close(fd); };
    io.ioctl = [this](int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); };
    io.input_folder = input_folder;
    io.device_folder = device_folder;
    io.now = [this] {
        std::lock_guard lock(mutex_);
        return now_;
    };
    io.handheld_motion = [this] {
        std::lock_guard lock(mutex_);
        return handheld_motion_;
    };
    deck_devices::set_io(std::move(io));
}

FakeDevices::~FakeDevices() {
    deck_devices::set_io(deck_devices::system_io());
    // Closes what the program left open. A peer already hung up is -1, for which close merely
    // fails.
    for (const auto& [fd, device] : open_) {
        ::close(fd);
        ::close(device.peer);
    }
}

void FakeDevices::add_event(int number, FakeDevice device) {
    std::lock_guard lock(mutex_);
    // Adding the same number again replaces the script. Descriptors already open see the new ids
    // and keys too, since ioctl looks the device up by path.
    devices_[std::string(input_folder) + "/event" + std::to_string(number)] = std::move(device);
}

void FakeDevices::add_raw(int number, FakeDevice device) {
    std::lock_guard lock(mutex_);
    devices_[std::string(device_folder) + "/hidraw" + std::to_string(number)] = std::move(device);
}

bool FakeDevices::is_open(const std::string& path) const {
    // The lock is left to open_paths: mutex_ is not recursive, so taking it here as well would
    // deadlock.
    const std::vector<std::string> paths = open_paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

std::vector<std::string> FakeDevices::open_paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [fd, device] : open_) {
        paths.push_back(device.path);
    }
    // The map is ordered by descriptor number, which varies, so the paths are sorted to let tests
    // compare whole lists.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> FakeDevices::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

void FakeDevices::clear_attempts() {
    std::lock_guard lock(mutex_);
    attempts_.clear();
}

void FakeDevices::send(const std::string& path, std::span<const std::uint8_t> record) {
    std::lock_guard lock(mutex_);
    for (const auto& [fd, device] : open_) {
        if (device.path == path) {
            // A sequenced-packet socket keeps this write as one record, so a shortened span
            // arrives as a short read.
            ASSERT_EQ(::write(device.peer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
            return;
        }
    }
    FAIL() << path << " is not open";
}

void FakeDevices::hang_up(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto& [fd, device] : open_) {
        if (device.path == path && device.peer >= 0) {
            ::close(device.peer);
            // The entry stays in open_ until the program closes its end, so is_open remains true
            // until then. The -1 keeps close from closing the peer a second time.
            device.peer = -1;
        }
    }
}

void FakeDevices::fail_reads(const std::string& path, int error) {
    std::lock_guard lock(mutex_);
    for (auto& [fd, device] : open_) {
        if (device.path == path) {
            // The error stays for as long as this descriptor is open and hides records still
            // queued. A new open starts without it.
            device.read_error = error;
        }
    }
}

void FakeDevices::advance(std::chrono::milliseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
}

void FakeDevices::set_handheld_motion(bool on) {
    std::lock_guard lock(mutex_);
    handheld_motion_ = on;
}

void FakeDevices::set_motion_setting(std::uint16_t value) {
    std::lock_guard lock(mutex_);
    // Not added to writes_, so a test can play another program without disturbing the list of the
    // program's own writes.
    setting_ = value;
}

std::uint16_t FakeDevices::motion_setting() const {
    std::lock_guard lock(mutex_);
    return setting_;
}

std::vector<std::uint16_t> FakeDevices::setting_writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool FakeDevices::wait_for_writes(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Waits in real time, not on the fake clock, because the writer may be a real thread. The
    // count covers the object's whole life, not the time since the call.
    return written_.wait_for(lock, std::chrono::seconds(30), [&] { return writes_.size() >= count; });
}

void FakeDevices::fail_features(bool fail) {
    std::lock_guard lock(mutex_);
    fail_features_ = fail;
}

int FakeDevices::open(const char* path, int flags) {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so failed opens count as attempts too.
    attempts_.emplace_back(path);
    const auto found = devices_.find(path);
    if (found == devices_.end()) {
        errno = ENOENT;
        return -1;
    }
    if (found->second.open_error != 0) {
        errno = found->second.open_error;
        return -1;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return -1;
    }
    if ((flags & O_NONBLOCK) != 0) {
        // Only the program's end follows its flags; the test's end stays blocking.
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    }
    open_[ends[0]] = Open{path, ends[1], 0};
    return ends[0];
}

long FakeDevices::read(int fd, void* buffer, std::size_t size) {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(fd);
    if (found == open_.end()) {
        errno = EBADF;
        return -1;
    }
    if (found->second.read_error != 0) {
        errno = found->second.read_error;
        return -1;
    }
    // Runs with mutex_ held, so the descriptor should be non-blocking: a blocking read of an empty
    // device would keep send from getting the lock. An empty non-blocking one passes EAGAIN on.
    const ssize_t got = ::read(fd, buffer, size);
    if (got == 0) {
        // The other end is gone: the device was unplugged.
        errno = ENODEV;
        return -1;
    }
    return got;
}

int FakeDevices::close(int fd) {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(fd);
    if (found == open_.end()) {
        errno = EBADF;
        return -1;
    }
    if (found->second.peer >= 0) {
        ::close(found->second.peer);
    }
    open_.erase(found);
    return ::close(fd);
}

int FakeDevices::ioctl(int fd, unsigned long request, void* argument) {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(fd);
    if (found == open_.end()) {
        errno = EBADF;
        return -1;
    }
    // The entry exists, because open accepts only paths found in devices_ and nothing removes
    // them.
    const FakeDevice& device = devices_.at(found->second.path);
    if (request == EVIOCGID) {
        input_id id{};
        id.vendor = device.vendor;
        id.product = device.product;
        std::memcpy(argument, &id, sizeof id);
        return 0;
    }
    // The buffer size is part of the request number, so a query with another size than 72 falls
    // through to ENOTTY.
    if (request == EVIOCGBIT(EV_KEY, 72)) {
        std::array<std::uint8_t, 72> bits{};
        for (const int code : device.keys) {
            // One bit per key code: BTN_SOUTH, 304, is bit 0 of byte 38. Codes must stay below 576
            // to fit in the 72 bytes.
            bits[static_cast<std::size_t>(code) / 8] |= static_cast<std::uint8_t>(1u << (code % 8));
        }
        std::memcpy(argument, bits.data(), bits.size());
        return static_cast<int>(bits.size());
    }
    if (request == HIDIOCGRAWINFO) {
        hidraw_devinfo info{};
        info.vendor = static_cast<__s16>(device.vendor);
        info.product = static_cast<__s16>(device.product);
        std::memcpy(argument, &info, sizeof info);
        return 0;
    }
    // One byte for the report number and 64 for the report.
    constexpr std::size_t feature = 65;
    if (request == HIDIOCSFEATURE(feature) || request == HIDIOCGFEATURE(feature)) {
        if (fail_features_) {
            errno = EPIPE;
            return -1;
        }
        auto* bytes = static_cast<std::uint8_t*>(argument);
        // A set-feature report either asks for the setting, which arms one answer, or stores a new
        // value and wakes wait_for_writes. Others are accepted without effect.
        if (request == HIDIOCSFEATURE(feature)) {
            if (bytes[1] == 0x89 && bytes[3] == 0x30) {
                get_pending_ = true;
            } else if (bytes[1] == 0x87 && bytes[3] == 0x30) {
                setting_ = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
                writes_.push_back(setting_);
                written_.notify_all();
            }
            return static_cast<int>(feature);
        }
        // An answer needs a question before it, and each question is good for one answer.
        if (!get_pending_) {
            errno = EIO;
            return -1;
        }
        get_pending_ = false;
        const std::uint8_t answer[] = {0x00,
                                       0x89,
                                       0x03,
                                       0x30,
                                       static_cast<std::uint8_t>(setting_ & 0xFF),
                                       static_cast<std::uint8_t>(setting_ >> 8)};
        // Only the six meaningful bytes are filled in, though the full length is returned as for a
        // whole report.
        std::memcpy(bytes, answer, sizeof answer);
        return static_cast<int>(feature);
    }
    errno = ENOTTY;
    return -1;
}

std::array<std::uint8_t, 64> Report::bytes() const {
    std::array<std::uint8_t, 64> out{};
    out[0] = 0x01;
    out[1] = 0x00;
    out[2] = 0x09;
    out[3] = 0x40;
    for (int i = 0; i < 4; ++i) {
        // Low byte first: packet 0x12345 becomes 45 23 01 00.
        out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(packet >> (8 * i));
    }
    out[8] = static_cast<std::uint8_t>((a ? 0x80 : 0) | (b ? 0x20 : 0));
    out[9] = l5 ? 0x80 : 0;
    out[10] = r5 ? 0x01 : 0;
    out[13] = static_cast<std::uint8_t>((l4 ? 0x02 : 0) | (r4 ? 0x04 : 0));
    for (std::size_t i = 0; i < 3; ++i) {
        const auto put = [&](std::size_t offset, std::int16_t value) {
            // Going through the unsigned type keeps the two's complement bits: -2000 is 0xF830,
            // stored as 30 F8.
            out[offset] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFF);
            out[offset + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
        };
        put(24 + 2 * i, accelerometer[i]);
        put(30 + 2 * i, gyroscope[i]);
    }
    return out;
}

std::array<std::uint8_t, 24> key_event(int code, int value) {
    input_event event{};
    event.type = EV_KEY;
    event.code = static_cast<__u16>(code);
    event.value = value;
    std::array<std::uint8_t, 24> out{};
    // Relies on the 64-bit layout, where the event fills all 24 bytes; the time stays zero.
    std::memcpy(out.data(), &event, sizeof event);
    return out;
}

} // namespace jorvo::deck::testing
