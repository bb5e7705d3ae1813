// Controller and rumble services, answered from the host's input layer.
#pragma once

#include <cstdint>

#include "kavrun/ultra.hpp"

namespace kavrun::input {

struct ConnectedDeviceInfo {
    std::uint32_t connected_device; // 0 none, 1 standard controller
    std::uint32_t connected_pak;    // non-zero: an accessory pak is inserted
};

struct callbacks_t {
    void (*poll_input)() = nullptr;
    bool (*get_input)(int channel, std::uint16_t* buttons, float* x, float* y) = nullptr;
    void (*set_rumble)(int channel, bool on) = nullptr;
    ConnectedDeviceInfo (*get_connected_device_info)(int channel) = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);

} // namespace kavrun::input

namespace kavrun {
void measure_input_latency();
// Maps a stick position on the unit circle (each axis -1 to 1) onto the
// N64 stick's octagonal gate: 82 on the axes, 69 per axis on the diagonals.
void convert_to_n64_range(float x, float y, std::int8_t& out_x, std::int8_t& out_y);
} // namespace kavrun

extern "C" {
std::int32_t osContInit(std::uint8_t* rdram, kavrun::PTR mq, std::uint8_t* bit_pattern, kavrun::PTR status);
std::int32_t osContReset(std::uint8_t* rdram, kavrun::PTR mq, kavrun::PTR status);
std::int32_t osContStartQuery(std::uint8_t* rdram, kavrun::PTR mq);
std::int32_t osContStartReadData(std::uint8_t* rdram, kavrun::PTR mq);
std::int32_t osContSetCh(std::uint8_t* rdram, std::uint8_t channels);
void osContGetQuery(std::uint8_t* rdram, kavrun::PTR status);
void osContGetReadData(kavrun::OSContPad* pads);
std::int32_t osMotorInit(std::uint8_t* rdram, kavrun::PTR mq, kavrun::PTR pfs, std::int32_t channel);
std::int32_t osMotorStart(std::uint8_t* rdram, kavrun::PTR pfs);
std::int32_t osMotorStop(std::uint8_t* rdram, kavrun::PTR pfs);
std::int32_t __osMotorAccess(std::uint8_t* rdram, kavrun::PTR pfs, std::int32_t flag);
}
