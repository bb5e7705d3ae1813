// The Steam Deck's back grips and face buttons, read from the kernel's
// Steam driver (an evdev device) and from the raw HID devices of Valve's
// controller. Main thread only.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <linux/input.h>

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "deck_internal.hpp"
#include "jorvo/deck/deck.hpp"
#include "jorvo/deck/deck_devices.hpp"
#include "tolvakinput/input_state.hpp"

namespace jorvo::deck_grips {
namespace {

using Clock = std::chrono::steady_clock;
using deck::Buttons;

// Shared by three separate timers: grip devices, the Deck controller's instance and the motion
// instance.
constexpr auto scan_period = std::chrono::seconds(2);
constexpr int event_devices = 64;
// Numbers 0 to 31 are tried, the range deck_motion::set_source accepts.
constexpr int raw_devices = 32;
constexpr std::size_t raw_slots = 8;
// In bytes, so key codes up to 575 fit. The highest one asked for, 0x227 (551), lies in byte 68,
// bit 7.
constexpr std::size_t key_bitmap_size = 72;
static_assert(sizeof(input_event) == 24, "the kernel's event record");

// Indexes into Buttons, so the order must stay that of deck::Buttons: A, B, L4, R4, L5, R5.
enum Button : std::size_t {
    button_a,
    button_b,
    button_l4,
    button_r4,
    button_l5,
    button_r5
};

// One open raw HID candidate; an fd of -1 marks a free slot. `held` is the state in its latest
// controller-state report, against which the next one is compared to find presses.
struct RawSlot {
    int fd = -1;
    std::string path;
    int number = -1;
    Buttons held{};
};

// What is kept from one poll to the next. The event device and the raw slots are separate sources
// of the same buttons, and poll() merges them.
struct Devices {
    int event_fd = -1;
    bool event_l5 = false;
    bool event_r5 = false;
    // The event device has both lower grips among its keys, so event_l5 and event_r5 mean
    // something.
    bool lower_evdev = false;
    std::array<RawSlot, raw_slots> raw;
    bool faces_available = false;
    // A raw slot has delivered a controller-state report. Until then the slots are mere candidates
    // and their held state is not counted.
    bool raw_reported = false;
    // Keeps the "unavailable" line from being logged again at each scan; finding a device clears
    // it.
    bool unavailable_reported = false;
    // A zero time point is already past, so the first scan is due at once.
    Clock::time_point next_scan{};
    Clock::time_point next_controller_scan{};
    Clock::time_point next_motion_scan{};
    int deck_controller_instance = -1;
    int motion_controller_instance = -1;
    // Index in `raw` of the slot whose motion samples are passed on, -1 for none.
    int motion_reader = -1;
};

Devices devices;

deck_devices::DeviceIo& io() { return deck_devices::io(); }

bool any_raw_open() {
    for (const RawSlot& slot : devices.raw) {
        if (slot.fd >= 0) {
            return true;
        }
    }
    return false;
}

// `length` is the number of bytes the kernel filled in; a code beyond it counts as absent. Code
// 0x224 (548) is byte 68, bit 4.
bool has_bit(const std::array<std::uint8_t, key_bitmap_size>& bits, std::size_t length, int code) {
    const std::size_t byte = static_cast<std::size_t>(code) / 8;
    return byte < length && (bits[byte] & (1u << (code % 8))) != 0;
}

// Harmless when nothing is open. The held flags go too, or a grip that was down when the device
// vanished would stay held.
void close_event_device() {
    if (devices.event_fd >= 0) {
        io().close(devices.event_fd);
    }
    devices.event_fd = -1;
    devices.event_l5 = false;
    devices.event_r5 = false;
    devices.lower_evdev = false;
}

void close_raw_slot(std::size_t k) {
    // The motion service must let go of this device as well. With no reader set, the next slot to
    // deliver a controller-state report takes over.
    if (devices.motion_reader == static_cast<int>(k)) {
        devices.motion_reader = -1;
        deck_motion::reset_source();
    }
    RawSlot& slot = devices.raw[k];
    if (slot.fd >= 0) {
        io().close(slot.fd);
    }
    // Resetting in place also clears the held buttons, and a caller's reference to the slot now
    // sees fd -1, which ends its read loop.
    slot = RawSlot{};
    if (!any_raw_open()) {
        devices.faces_available = false;
        devices.raw_reported = false;
    }
}

// Opens a candidate device; -1 (with the error kept when it is not a
// missing file) when it cannot be opened.
int open_candidate(const std::string& path, int& last_error) {
    // O_NONBLOCK lets the read loops drain a device and stop at EAGAIN instead of stalling the
    // main thread.
    const int fd = io().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Numbers are tried blindly, so a missing file is expected. Another error, such as denied
    // permission, is worth logging; the latest one is kept.
    if (fd < 0 && errno != ENOENT) {
        last_error = errno;
    }
    return fd;
}

// Takes the first device that matches: setting event_fd ends the loop, and each rejected candidate
// is closed again.
void scan_event_devices(int& last_error) {
    for (int i = 0; i < event_devices && devices.event_fd < 0; ++i) {
        const std::string path = io().input_folder + "/event" + std::to_string(i);
        const int fd = open_candidate(path, last_error);
        if (fd < 0) {
            continue;
        }
        input_id id{};
        std::array<std::uint8_t, key_bitmap_size> keys{};
        const bool deck = io().ioctl(fd, EVIOCGID, &id) >= 0 && id.vendor == deck::valve_vendor &&
                          id.product == deck::deck_controller_product;
        // The key bitmap is asked for once the ids match. Otherwise length stays -1, which rejects
        // the device below.
        const int length = deck ? io().ioctl(fd, EVIOCGBIT(EV_KEY, key_bitmap_size), keys.data()) : -1;
        const auto has = [&](int code) {
            return has_bit(keys, length < 0 ? 0 : static_cast<std::size_t>(length), code);
        };
        // Matching ids are not enough: the device must offer both face buttons and the upper
        // grips. The lower grips are optional and noted in lower_evdev.
        if (length < 0 || !has(BTN_SOUTH) || !has(BTN_EAST) || !has(deck::key_grip_l4) || !has(deck::key_grip_r4)) {
            io().close(fd);
            continue;
        }
        devices.event_fd = fd;
        devices.lower_evdev = has(deck::key_grip_l5) && has(deck::key_grip_r5);
        // The key bitmap already proves the face buttons, so no first event is awaited, unlike
        // with a raw device.
        devices.faces_available = true;
        devices.unavailable_reported = false;
        std::fprintf(stderr, "JORVO_CONTROLLER deck_grips=evdev path=%s\n", path.c_str());
    }
}

// Runs while no slot is open, so filling from slot 0 overwrites no live descriptor. Up to eight
// matching devices are kept, since their ids do not tell which one sends controller-state reports;
// read_raw_slot() finds that out.
void scan_raw_devices(int& last_error) {
    std::size_t found = 0;
    for (int i = 0; i < raw_devices && found < raw_slots; ++i) {
        const std::string path = io().device_folder + "/hidraw" + std::to_string(i);
        const int fd = open_candidate(path, last_error);
        if (fd < 0) {
            continue;
        }
        hidraw_devinfo info{};
        if (io().ioctl(fd, HIDIOCGRAWINFO, &info) < 0 ||
            static_cast<std::uint16_t>(info.vendor) != deck::valve_vendor ||
            static_cast<std::uint16_t>(info.product) != deck::deck_controller_product) {
            io().close(fd);
            continue;
        }
        devices.raw[found] = RawSlot{fd, path, i, {}};
        devices.unavailable_reported = false;
        ++found;
    }
    if (found > 0) {
        std::fprintf(stderr, "JORVO_CONTROLLER deck_grips=raw_hid_candidates count=%zu\n", found);
    }
}

void scan_devices() {
    int last_error = 0;
    if (devices.event_fd < 0) {
        scan_event_devices(last_error);
    }
    if (!any_raw_open()) {
        scan_raw_devices(last_error);
    }
    if (devices.event_fd < 0 && !any_raw_open() && !devices.unavailable_reported) {
        // An error of 0 means that no open failed for a reason other than a missing file.
        std::fprintf(stderr, "JORVO_CONTROLLER deck_grips=unavailable error=%d\n", last_error);
        devices.unavailable_reported = true;
    }
}

// The instance id of the first attached joystick with Valve's vendor id and
// the given product, -1 if none.
int find_joystick(std::uint16_t product, bool game_controller) {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (SDL_JoystickGetDeviceVendor(i) == deck::valve_vendor && SDL_JoystickGetDeviceProduct(i) == product &&
            (!game_controller || SDL_IsGameController(i))) {
            // SDL's device index shifts as joysticks come and go; the instance id stays with the
            // device, so that is what callers may keep.
            return SDL_JoystickGetDeviceInstanceID(i);
        }
    }
    return -1;
}

// Finds the cached instance among the joysticks present now and checks its ids again; false once
// it is gone.
bool deck_controller_attached(int instance) {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
            return SDL_JoystickGetDeviceVendor(i) == deck::valve_vendor &&
                   SDL_JoystickGetDeviceProduct(i) == deck::deck_controller_product;
        }
    }
    return false;
}

void set_edge(Edges& edges, std::size_t button) {
    switch (button) {
    case button_a: edges.a_pressed = true; break;
    case button_b: edges.b_pressed = true; break;
    case button_l4: edges.l4_pressed = true; break;
    case button_r4: edges.r4_pressed = true; break;
    case button_l5: edges.l5_pressed = true; break;
    case button_r5: edges.r5_pressed = true; break;
    default: break;
    }
}

// Drains the queued events. EAGAIN, or a read that is not one whole record, ends the poll's
// reading; any other error closes the device so that a later scan can find it again.
void read_event_device(Edges& edges) {
    while (devices.event_fd >= 0) {
        input_event event{};
        const ssize_t got = io().read(devices.event_fd, &event, sizeof event);
        if (got != static_cast<ssize_t>(sizeof event)) {
            if (got < 0 && errno != EAGAIN) {
                std::fprintf(stderr, "JORVO_CONTROLLER deck_grips=evdev_disconnected error=%d\n", errno);
                close_event_device();
            }
            return;
        }
        if (event.type != EV_KEY) {
            continue;
        }
        // Held follows any non-zero value, including key repeat (2), while an edge needs the value
        // 1. A press and release within one poll thus gives an edge with the grip not held.
        if (event.code == deck::key_grip_l5) {
            devices.event_l5 = event.value != 0;
        } else if (event.code == deck::key_grip_r5) {
            devices.event_r5 = event.value != 0;
        }
        if (event.value != 1) {
            continue;
        }
        switch (event.code) {
        case BTN_SOUTH: edges.a_pressed = true; break;
        case BTN_EAST: edges.b_pressed = true; break;
        case deck::key_grip_l4: edges.l4_pressed = true; break;
        case deck::key_grip_r4: edges.r4_pressed = true; break;
        case deck::key_grip_l5: edges.l5_pressed = true; break;
        case deck::key_grip_r5: edges.r5_pressed = true; break;
        default: break;
        }
    }
}

// Reads one raw slot's reports; true when a motion sample went to the
// input state.
bool read_raw_slot(std::size_t k, bool motion_on, Edges& edges) {
    bool motion_seen = false;
    RawSlot& slot = devices.raw[k];
    std::array<std::uint8_t, deck::raw_report_size> report{};
    while (slot.fd >= 0) {
        const ssize_t got = io().read(slot.fd, report.data(), report.size());
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN) {
                // Logged before closing, which clears the slot's path and may change errno.
                std::fprintf(stderr, "JORVO_CONTROLLER deck_grips=disconnected path=%s error=%d\n", slot.path.c_str(),
                             errno);
                close_raw_slot(k);
            }
            break;
        }
        const std::span<const std::uint8_t> bytes(report.data(), static_cast<std::size_t>(got));
        const std::optional<Buttons> buttons = deck::report_buttons(bytes);
        // Other kinds of report are passed over and do not make this slot the motion reader.
        if (!buttons) {
            continue;
        }
        // The first slot to report becomes the reader and stays it until closed, so two devices of
        // one controller cannot both feed motion samples.
        if (devices.motion_reader < 0) {
            devices.motion_reader = static_cast<int>(k);
        }
        if (!devices.raw_reported) {
            devices.raw_reported = true;
            devices.faces_available = true;
            std::fprintf(stderr, "JORVO_CONTROLLER deck_grips=raw_hid path=%s\n", slot.path.c_str());
        }
        if (motion_on && devices.motion_reader == static_cast<int>(k)) {
            // Nothing comes back while the motion bytes are all 0. motion_seen then stays false,
            // which tells the motion service that raw output has still to be switched on.
            if (const auto samples = deck::motion_events(bytes, devices.motion_controller_instance)) {
                for (const SDL_ControllerSensorEvent& sample : *samples) {
                    tolvakinput::update_controller_sensor(sample, true);
                }
                motion_seen = true;
            }
        }
        // Each report is compared with the one before it, so a press shorter than a poll is still
        // caught. A fresh slot starts with nothing held, so a button already down in its first
        // report counts as a press.
        for (std::size_t b = 0; b < buttons->size(); ++b) {
            if ((*buttons)[b] && !slot.held[b]) {
                set_edge(edges, b);
            }
        }
        slot.held = *buttons;
        edges.lower_grips_known = true;
    }
    return motion_seen;
}

} // namespace

// Scans come first, then reading, then the motion request, and last the merging of held grips,
// which needs the state just read. Both sources set the same flags, so a press seen by both in one
// poll is a single edge.
Edges poll() {
    Edges edges;
    const Clock::time_point now = io().now();
    // The timer moves on when a scan runs. With both kinds open it lies in the past after 2 s, so
    // a device lost later is looked for at the next poll.
    if (now >= devices.next_scan && (devices.event_fd < 0 || !any_raw_open())) {
        devices.next_scan = now + scan_period;
        scan_devices();
    }
    if (now >= devices.next_motion_scan) {
        devices.next_motion_scan = now + scan_period;
        // Samples are filed under Steam's virtual gamepad, not the Deck controller itself. The
        // search repeats even after a match, so a changed instance is noticed.
        devices.motion_controller_instance = find_joystick(deck::steam_virtual_gamepad_product, false);
    }
    const bool motion_on = devices.motion_controller_instance >= 0 && io().handheld_motion();

    read_event_device(edges);
    bool motion_seen = false;
    for (std::size_t k = 0; k < raw_slots; ++k) {
        // The call stands left of the ||, so each slot is drained even after an earlier one has
        // seen motion.
        motion_seen = read_raw_slot(k, motion_on, edges) || motion_seen;
    }
    // Taken after the slots are read, since reading can choose or close the reader. The service
    // wants the hidraw number, not the slot index: slot 0 holding hidraw3 passes 3.
    const int reader = devices.motion_reader;
    deck_motion::set_source(reader >= 0 ? devices.raw[static_cast<std::size_t>(reader)].number : -1, motion_on,
                            motion_seen);

    // Without lower_evdev the two flags would stay false and wrongly be reported as known.
    if (devices.event_fd >= 0 && devices.lower_evdev) {
        edges.l5_held = edges.l5_held || devices.event_l5;
        edges.r5_held = edges.r5_held || devices.event_r5;
        edges.lower_grips_known = true;
    }
    // A slot keeps its last reported state, so a held grip stays held through polls that bring no
    // new report.
    if (devices.raw_reported) {
        for (const RawSlot& slot : devices.raw) {
            if (slot.fd >= 0) {
                edges.l5_held = edges.l5_held || slot.held[button_l5];
                edges.r5_held = edges.r5_held || slot.held[button_r5];
                edges.lower_grips_known = true;
            }
        }
    }
    return edges;
}

int controller_instance() {
    if (!devices.faces_available) {
        devices.deck_controller_instance = -1;
        return -1;
    }
    // The cached id is checked against SDL at each call, so a detached controller is not returned.
    if (devices.deck_controller_instance >= 0) {
        if (deck_controller_attached(devices.deck_controller_instance)) {
            return devices.deck_controller_instance;
        }
        devices.deck_controller_instance = -1;
    }
    const Clock::time_point now = io().now();
    // Between searches the answer is -1, even if a controller has just been attached; the wait is
    // at most 2 s.
    if (now < devices.next_controller_scan) {
        return -1;
    }
    devices.next_controller_scan = now + scan_period;
    devices.deck_controller_instance = find_joystick(deck::deck_controller_product, true);
    return devices.deck_controller_instance;
}

bool physical_faces_available() { return devices.faces_available; }

// Closing a device that is not open does no harm, so each slot is simply passed through. Closing
// the reader's slot also resets the motion source.
void recover_after_resume() {
    close_event_device();
    for (std::size_t k = 0; k < raw_slots; ++k) {
        close_raw_slot(k);
    }
    devices.faces_available = false;
    devices.unavailable_reported = false;
    devices.raw_reported = false;
    devices.deck_controller_instance = -1;
    devices.motion_controller_instance = -1;
    // Zero time points make all three searches due at once instead of after the rest of their 2 s.
    devices.next_scan = {};
    devices.next_controller_scan = {};
    devices.next_motion_scan = {};
    std::fputs("JORVO_RESUME deck_grips=rescan_requested\n", stderr);
}

} // namespace jorvo::deck_grips
