// Fake Steam Deck devices behind the device seam. An open device is one end
// of a socketpair(AF_UNIX, SOCK_SEQPACKET): records keep their boundaries,
// an empty device gives EAGAIN, and the test writes records into the other
// end. The ioctls are answered from each device's script; the motion
// setting is a store that another program (the test) may change. The clock
// only moves when the test moves it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace jorvo::deck::testing {

constexpr const char* input_folder = "/fake/input";
constexpr const char* device_folder = "/fake/dev";

struct FakeDevice {
    std::uint16_t vendor = 0x28DE;
    std::uint16_t product = 0x1205;
    // Key codes the evdev device reports having.
    std::vector<int> keys;
    // Non-zero: opening fails with this error.
    int open_error = 0;
};

class FakeDevices {
public:
    FakeDevices();
    ~FakeDevices();
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;

    // "event<N>" under the input folder, "hidraw<N>" under the device folder.
    void add_event(int number, FakeDevice device);
    void add_raw(int number, FakeDevice device);

    // Whether the program holds the device open.
    bool is_open(const std::string& path) const;
    std::vector<std::string> open_paths() const;
    // Every path the program tried to open, in order.
    std::vector<std::string> attempts() const;
    void clear_attempts();

    // Writes one record to the program's end of the open device.
    void send(const std::string& path, std::span<const std::uint8_t> record);
    // Closes the test's end: the device reads as gone (ENODEV).
    void hang_up(const std::string& path);
    // The next reads of the device fail with this error.
    void fail_reads(const std::string& path, int error);

    void advance(std::chrono::milliseconds step);
    void set_handheld_motion(bool on);

    // The controller's motion setting, and the values written to it.
    void set_motion_setting(std::uint16_t value);
    std::uint16_t motion_setting() const;
    std::vector<std::uint16_t> setting_writes() const;
    // Waits (30 s at most) until the setting was written `count` times.
    bool wait_for_writes(std::size_t count);
    // Feature-report transfers fail while set.
    void fail_features(bool fail);

private:
    struct Open {
        std::string path;
        int peer = -1;
        int read_error = 0;
    };
    int open(const char* path, int flags);
    long read(int fd, void* buffer, std::size_t size);
    int close(int fd);
    int ioctl(int fd, unsigned long request, void* argument);

    mutable std::mutex mutex_;
    std::condition_variable written_;
    std::map<std::string, FakeDevice> devices_;
    std::map<int, Open> open_;
    std::vector<std::string> attempts_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    bool handheld_motion_ = false;
    std::uint16_t setting_ = 0;
    std::vector<std::uint16_t> writes_;
    bool fail_features_ = false;
    bool get_pending_ = false;
};

// A 64-byte controller-state report.
struct Report {
    std::uint32_t packet = 0;
    bool a = false, b = false, l4 = false, r4 = false, l5 = false, r5 = false;
    std::array<std::int16_t, 3> accelerometer{};
    std::array<std::int16_t, 3> gyroscope{};
    std::array<std::uint8_t, 64> bytes() const;
};

// A 24-byte key event of the kernel.
std::array<std::uint8_t, 24> key_event(int code, int value);

} // namespace jorvo::deck::testing
