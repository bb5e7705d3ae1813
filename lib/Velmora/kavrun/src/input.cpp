/*
 * Answers the guest's controller and rumble calls from callbacks that the host registers through
 * input::set_callbacks. One port count bounds the port loops: osContInit sets it to 4 and
 * osContSetCh can lower it, so until one of them has run no port is reported or read. A read takes
 * two steps: osContStartReadData polls the host and sends the SI message, then osContGetReadData
 * fetches the state of each counted port and scales its stick.
 */
#include "kavrun/input.hpp"

#include <algorithm>
#include <cmath>

#include "kavrun/events.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace kavrun {

namespace {

input::callbacks_t input_callbacks{};
// Written and read by the running guest thread only.
int max_controllers = 0;

// OSContStatus at guest address a: type (u16) +0, status (u8) +2, errno (u8) +3.
void write_status(std::uint8_t* rdram, std::uint32_t record, const input::ConnectedDeviceInfo* info) {
    // A port that does not answer gets only the error byte; its type and status bytes keep what
    // was there.
    if (info == nullptr) {
        tolvak::write_u8(rdram, record + 3, CONT_NO_RESPONSE_ERROR);
        return;
    }
    tolvak::write_u8(rdram, record + 3, 0);
    tolvak::write_u8(rdram, record + 2, info->connected_pak != 0 ? 1 : 0);
    tolvak::write_u16(rdram, record, info->connected_device == 1 ? CONT_TYPE_NORMAL : 0);
}

void probe_ports(std::uint8_t* rdram, PTR status, std::uint8_t* bit_pattern) {
    for (int i = 0; i < max_controllers; i++) {
        std::uint32_t record = static_cast<std::uint32_t>(status) + 4u * static_cast<std::uint32_t>(i);
        if (input_callbacks.get_connected_device_info == nullptr) {
            for (int j = i; j < max_controllers; j++) {
                write_status(rdram, static_cast<std::uint32_t>(status) + 4u * static_cast<std::uint32_t>(j), nullptr);
            }
            return;
        }
        input::ConnectedDeviceInfo info = input_callbacks.get_connected_device_info(i);
        if (info.connected_device != 0) {
            write_status(rdram, record, &info);
            // osContInit collects one bit per answering port here, so ports 0 and 2 give 0b101;
            // osContGetQuery passes null and gets the records only.
            if (bit_pattern != nullptr) {
                *bit_pattern |= static_cast<std::uint8_t>(1u << i);
            }
        } else {
            write_status(rdram, record, nullptr);
        }
    }
}

// Reads back the channel that osMotorInit stored at offset 8, so osMotorInit has to run on a pfs
// before rumble uses it.
std::int32_t pak_channel(std::uint8_t* rdram, PTR pfs) {
    return static_cast<std::int32_t>(tolvak::read_u32(rdram, static_cast<std::uint32_t>(pfs) + 8));
}

void rumble(std::uint8_t* rdram, PTR pfs, bool on) {
    if (input_callbacks.set_rumble != nullptr) {
        input_callbacks.set_rumble(pak_channel(rdram, pfs), on);
    }
}

} // namespace

void input::set_callbacks(const callbacks_t& callbacks) { input_callbacks = callbacks; }

void measure_input_latency() {}

// Scales a stick position to an octagonal range, about 82 along an axis. For (1, 1) the length
// 1.41 is cut to 1, the radius is about 98.4, and 98.4 * 0.707 truncates to 69 on both axes.
void convert_to_n64_range(float x, float y, std::int8_t& out_x, std::int8_t& out_y) {
    const float magnitude = std::min(1.0f, std::sqrt(x * x + y * y));
    const float angle = std::atan2(y, x);
    // Folds the direction into 0 to 45 degrees from the nearest axis, because the eight sectors
    // mirror each other. The added full turn keeps the fmod argument positive where atan2 is
    // negative.
    float a = std::fmod(angle + 6.2831855f, 1.5707964f);
    if (a > 0.7853982f) {
        a = 1.5707964f - a;
    }
    // Law of sines: the third angle of the triangle is pi less the other two, and the distance to
    // the octagon's edge is a constant divided by its sine.
    const float sine_argument = 3.1415927f - a - 1.3941457f;
    const float radius =
        static_cast<float>(80.72390081142709 / std::sin(static_cast<double>(sine_argument))) * magnitude;
    out_x = static_cast<std::int8_t>(std::trunc(std::cos(angle) * radius));
    out_y = static_cast<std::int8_t>(std::trunc(std::sin(angle) * radius));
}

} // namespace kavrun

using namespace kavrun;

extern "C" std::int32_t osContInit(std::uint8_t* rdram, PTR, std::uint8_t* bit_pattern, PTR status) {
    max_controllers = 4;
    *bit_pattern = 0;
    probe_ports(rdram, status, bit_pattern);
    return 0;
}

extern "C" std::int32_t osContReset(std::uint8_t*, PTR, PTR) { return 0; }

extern "C" std::int32_t osContStartQuery(std::uint8_t*, PTR) {
    send_si_message();
    return 0;
}

extern "C" std::int32_t osContStartReadData(std::uint8_t*, PTR) {
    if (input_callbacks.poll_input != nullptr) {
        input_callbacks.poll_input();
    }
    send_si_message();
    return 0;
}

extern "C" std::int32_t osContSetCh(std::uint8_t*, std::uint8_t channels) {
    max_controllers = std::min<int>(channels, 4);
    return 0;
}

extern "C" void osContGetQuery(std::uint8_t* rdram, PTR status) { probe_ports(rdram, status, nullptr); }

extern "C" void osContGetReadData(OSContPad* pads) {
    for (int i = 0; i < max_controllers; i++) {
        if (input_callbacks.get_input == nullptr) {
            for (int j = i; j < max_controllers; j++) {
                pads[j].errno_ = CONT_NO_RESPONSE_ERROR;
            }
            return;
        }
        std::uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        if (input_callbacks.get_input(i, &buttons, &x, &y)) {
            convert_to_n64_range(x, y, pads[i].stick_x, pads[i].stick_y);
            pads[i].errno_ = 0;
            pads[i].button = buttons;
        } else {
            // Buttons and stick keep their earlier values, so errno_ tells whether they are
            // current.
            pads[i].errno_ = CONT_NO_RESPONSE_ERROR;
        }
    }
}

extern "C" std::int32_t osMotorInit(std::uint8_t* rdram, PTR, PTR pfs, std::int32_t channel) {
    tolvak::write_u32(rdram, static_cast<std::uint32_t>(pfs) + 8, static_cast<std::uint32_t>(channel));
    return 0;
}

extern "C" std::int32_t osMotorStart(std::uint8_t* rdram, PTR pfs) {
    rumble(rdram, pfs, true);
    return 0;
}

extern "C" std::int32_t osMotorStop(std::uint8_t* rdram, PTR pfs) {
    rumble(rdram, pfs, false);
    return 0;
}

extern "C" std::int32_t __osMotorAccess(std::uint8_t* rdram, PTR pfs, std::int32_t flag) {
    rumble(rdram, pfs, flag != 0);
    return 0;
}
