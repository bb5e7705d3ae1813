// The Steam Deck's motion sensor: the conversion of a raw report's motion
// bytes into SDL sensor samples, and the service thread that switches the
// controller's raw motion output on through HID feature reports while a raw
// device is asked for, and puts the setting back afterwards.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

#include "deck_internal.hpp"
#include "jorvo/deck/deck.hpp"
#include "jorvo/deck/deck_devices.hpp"

namespace jorvo {
namespace deck {
namespace {

// Layout of a raw state report as this file reads it: a 32-bit packet count in bytes 4 to 7, three
// accelerometer words from byte 24 and three gyroscope words from byte 30, low byte first.
// motion_end is one past the last motion byte.
constexpr std::size_t packet_offset = 4;
constexpr std::size_t accelerometer_offset = 24;
constexpr std::size_t gyroscope_offset = 30;
constexpr std::size_t motion_end = 36;
constexpr std::uint64_t microseconds_per_packet = 4000;
// 16384 units per g, in metres per second squared.
constexpr float accelerometer_scale = 9.80665f / 16384.0f;
// Full scale ±2000 degrees per second, in radians per second.
constexpr float gyroscope_scale = static_cast<float>(2000.0 / 32768.0 * std::numbers::pi / 180.0);

// The command goes in byte 1 of a feature report, the payload length in byte 2, the setting's
// number in byte 3 and its value in bytes 4 and 5.
constexpr std::uint8_t get_settings = 0x89;
constexpr std::uint8_t set_settings = 0x87;
constexpr std::uint8_t settings_payload = 0x03;
constexpr std::uint64_t motion_quiet_ms = 500;

// Joins two bytes low first and reinterprets them as signed: 0x00, 0x80 gives -32768. Nothing
// checks the offset, so callers must have passed state_report first.
std::int16_t s16_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Widening before the shift keeps a top byte of 0x80 or more out of an int's sign bit.
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// The size is compared first, so the header bytes are not read from a shorter span. The fixed
// offsets used by report_buttons and motion_events rely on this check.
bool state_report(std::span<const std::uint8_t> report) {
    return report.size() == raw_report_size && report[0] == 0x01 && report[1] == 0x00 && report[2] == 0x09 &&
           report[3] == 0x40;
}

constexpr const char* unavailable_line = "Steam Deck motion sensors unavailable; retrying\n";

} // namespace

std::optional<Buttons> report_buttons(std::span<const std::uint8_t> report) {
    if (!state_report(report)) {
        return std::nullopt;
    }
    // The masks are those Report::bytes sets in the tests, in the order a, b, l4, r4, l5, r5. The
    // initialiser is positional, so reordering the fields of Buttons would swap buttons without an
    // error.
    return Buttons{(report[8] & 0x80) != 0,  (report[8] & 0x20) != 0, (report[13] & 0x02) != 0,
                   (report[13] & 0x04) != 0, (report[9] & 0x80) != 0, (report[10] & 0x01) != 0};
}

std::optional<std::array<SDL_ControllerSensorEvent, 2>> motion_events(std::span<const std::uint8_t> report,
                                                                      SDL_JoystickID instance) {
    if (!state_report(report)) {
        return std::nullopt;
    }
    bool moving = false;
    // Twelve zero bytes mean that raw motion is not being sent, so no samples are made. One
    // nonzero byte is enough to count as motion.
    for (std::size_t i = accelerometer_offset; i < motion_end; ++i) {
        moving = moving || report[i] != 0;
    }
    if (!moving) {
        return std::nullopt;
    }
    // The time comes from the packet count, not from when the report was read, so reports drained
    // in one go keep their 4 ms spacing. Packet 0x12345 is 74565, which gives 298260000
    // microseconds.
    const std::uint64_t timestamp = static_cast<std::uint64_t>(u32_at(report, packet_offset)) * microseconds_per_packet;
    const auto event = [&](Sint32 sensor, std::size_t offset, float scale) {
        SDL_ControllerSensorEvent e{};
        e.type = SDL_CONTROLLERSENSORUPDATE;
        e.timestamp = SDL_GetTicks();
        e.which = instance;
        e.sensor = sensor;
        // The controller's (x, y, z) in SDL's axes: (x, z, -y).
        e.data[0] = static_cast<float>(s16_at(report, offset)) * scale;
        e.data[1] = static_cast<float>(s16_at(report, offset + 4)) * scale;
        // The sign is flipped after the conversion to float, so a raw -32768 becomes +32768, which
        // a 16-bit integer could not hold.
        e.data[2] = -static_cast<float>(s16_at(report, offset + 2)) * scale;
        e.timestamp_us = timestamp;
        return e;
    };
    return std::array<SDL_ControllerSensorEvent, 2>{event(SDL_SENSOR_ACCEL, accelerometer_offset, accelerometer_scale),
                                                    event(SDL_SENSOR_GYRO, gyroscope_offset, gyroscope_scale)};
}

// One pass of the worker. A changed request releases the old device and connects the new one; an
// unchanged one retries a failed connect or lets the watchdog look at the setting.
void MotionDevice::service(int requested, std::uint32_t generation, std::uint64_t last_motion_ms,
                           std::uint64_t now_ms) {
    // A new generation counts as a change even when the number is the same, which forces a release
    // and a fresh connect.
    const bool changed = !seen_first_pass_ || requested != current_ || generation != generation_;
    seen_first_pass_ = true;
    if (!changed) {
        if (current_ < 0) {
            return;
        }
        if (fd_ >= 0 || connect(current_)) {
            watchdog(last_motion_ms, now_ms);
        }
        return;
    }
    // Must come before the new connect: restoring the setting needs the old descriptor and the
    // found_ and written_ values that connect clears.
    release();
    current_ = requested;
    generation_ = generation;
    if (requested >= 0 && connect(requested)) {
        watchdog(last_motion_ms, now_ms);
    }
}

bool MotionDevice::connect(int number) {
    // A value found on an earlier connection must not be written back to this one. Both calls in
    // service come with fd_ already at -1, so no open descriptor is overwritten.
    changed_ = false;
    written_ = 0;
    found_ = 0;
    deck_devices::DeviceIo& io = deck_devices::io();
    const std::string path = io.device_folder + "/hidraw" + std::to_string(number);
    const int fd = io.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    hidraw_devinfo info{};
    // The hidraw number alone does not prove which device it is, so the ids decide. A mismatch is
    // closed and reported like a failed open.
    if (fd >= 0 && io.ioctl(fd, HIDIOCGRAWINFO, &info) >= 0 &&
        static_cast<std::uint16_t>(info.vendor) == valve_vendor &&
        static_cast<std::uint16_t>(info.product) == deck_controller_product) {
        fd_ = fd;
        open_failure_logged_ = false;
        return true;
    }
    if (fd >= 0) {
        io.close(fd);
    }
    // Connecting is retried on each pass, so the line is printed once and not again until a
    // connect has succeeded.
    if (!open_failure_logged_) {
        std::fputs(unavailable_line, stderr);
        open_failure_logged_ = true;
    }
    return false;
}

// Reading takes two transfers: a set-feature report that asks for the setting, then a get-feature
// report that fetches the answer.
std::optional<std::uint16_t> MotionDevice::read_setting() {
    deck_devices::DeviceIo& io = deck_devices::io();
    std::array<std::uint8_t, feature_report_size> request{};
    request[1] = get_settings;
    request[2] = settings_payload;
    request[3] = motion_setting;
    if (io.ioctl(fd_, HIDIOCSFEATURE(feature_report_size), request.data()) != static_cast<int>(feature_report_size)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, feature_report_size> answer{};
    const int got = io.ioctl(fd_, HIDIOCGFEATURE(feature_report_size), answer.data());
    // Six bytes are needed to reach the value, and the echoed header shows that the answer belongs
    // to this question and not to another command.
    if (got < 6 || answer[0] != 0x00 || answer[1] != get_settings || answer[2] != settings_payload ||
        answer[3] != motion_setting) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(answer[4] | (answer[5] << 8));
}

bool MotionDevice::write_setting(std::uint16_t value) {
    std::array<std::uint8_t, feature_report_size> request{};
    request[1] = set_settings;
    request[2] = settings_payload;
    request[3] = motion_setting;
    request[4] = static_cast<std::uint8_t>(value & 0xFF);
    request[5] = static_cast<std::uint8_t>(value >> 8);
    return deck_devices::io().ioctl(fd_, HIDIOCSFEATURE(feature_report_size), request.data()) ==
           static_cast<int>(feature_report_size);
}

void MotionDevice::watchdog(std::uint64_t last_motion_ms, std::uint64_t now_ms) {
    // Motion seen within 500 ms proves that the setting works, so the controller is left alone: a
    // gap of 500 returns, 501 goes on to read. Zero means no motion yet. The middle test keeps the
    // unsigned subtraction from wrapping when a sample is stored after now_ms was taken.
    if (last_motion_ms != 0 && now_ms >= last_motion_ms && now_ms - last_motion_ms <= motion_quiet_ms) {
        return;
    }
    const auto log_unavailable = [this] {
        if (!unavailable_logged_) {
            std::fputs(unavailable_line, stderr);
            unavailable_logged_ = true;
        }
    };
    const std::optional<std::uint16_t> value = read_setting();
    if (!value) {
        log_unavailable();
        return;
    }
    if (changed_ && *value != written_) {
        // Someone else set it since: it is no longer ours to restore.
        changed_ = false;
    }
    // Every raw motion bit must be set; a part of them is not enough. Success also rearms the log
    // line for a later failure.
    if ((*value & raw_motion_bits) == raw_motion_bits) {
        unavailable_logged_ = false;
        return;
    }
    // The OR keeps the setting's other bits as they were found.
    const std::uint16_t wanted = static_cast<std::uint16_t>(*value | raw_motion_bits);
    if (!write_setting(wanted)) {
        log_unavailable();
        return;
    }
    // Recorded after a successful write, so release has nothing to restore when the write failed.
    found_ = *value;
    written_ = wanted;
    changed_ = true;
}

void MotionDevice::release() {
    if (fd_ < 0) {
        return;
    }
    if (changed_) {
        const std::optional<std::uint16_t> value = read_setting();
        // The old value goes back only if the setting still holds what was written here. A
        // different value belongs to someone else and stays, without a message.
        if (!value || (*value == written_ && !write_setting(found_))) {
            std::fputs("Controller motion settings could not be restored\n", stderr);
        }
        changed_ = false;
    }
    // Closed last, because the restore above goes through fd_. With fd_ at -1 a second release
    // does nothing.
    deck_devices::io().close(fd_);
    fd_ = -1;
}

} // namespace deck

namespace deck_motion {
namespace {

constexpr auto service_period = std::chrono::seconds(2);

std::atomic<int> requested{-1};
std::atomic<std::uint32_t> generation{0};
std::atomic<std::uint64_t> last_motion{0};
// Guards no data of its own; it orders notify against the worker's check before it sleeps.
std::mutex wake_mutex;
std::condition_variable wake;
std::jthread worker;

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deck_devices::io().now().time_since_epoch()).count());
}

// Callers change the atomics or request the stop first. Taking the lock then means the worker has
// either yet to check its condition or is already waiting, so the wake-up cannot fall between the
// two.
void notify() {
    { std::lock_guard lock(wake_mutex); }
    wake.notify_all();
}

void run(std::stop_token stop) {
    deck::MotionDevice device;
    while (!stop.stop_requested()) {
        // Copied before service runs, so a change made during the pass differs from the copies and
        // the wait ends at once.
        const int request = requested.load();
        const std::uint32_t pass = generation.load();
        device.service(request, pass, last_motion.load(), now_ms());
        std::unique_lock lock(wake_mutex);
        wake.wait_for(lock, service_period, [&] {
            return stop.stop_requested() || requested.load() != request || generation.load() != pass;
        });
    }
    // Puts the motion setting back on the worker's own thread before shutdown's join returns.
    device.release();
}

} // namespace

void initialize() {
    if (!worker.joinable()) {
        worker = std::jthread(run);
    }
}

void shutdown() {
    if (!worker.joinable()) {
        return;
    }
    // The wait does not watch the stop token, so the stop is followed by notify; otherwise the
    // join could take up to the two-second period.
    worker.request_stop();
    notify();
    worker.join();
    worker = std::jthread();
}

void set_source(int hidraw, bool enabled, bool motion_seen) {
    // Numbers outside 0 to 31 count as no device, so 32 becomes -1.
    const int wanted = enabled && hidraw >= 0 && hidraw <= 31 ? hidraw : -1;
    if (wanted >= 0 && motion_seen) {
        last_motion.store(now_ms());
    }
    // Repeated calls with the same source do not wake the worker; it sees a new motion time on its
    // next pass.
    if (requested.exchange(wanted) != wanted) {
        notify();
    }
}

void reset_source() {
    requested.store(-1);
    last_motion.store(0);
    // Without the new generation, a source that went from 3 to -1 and back to 3 before the worker
    // looked would seem unchanged.
    generation.fetch_add(1);
    notify();
}

} // namespace deck_motion
} // namespace jorvo
