// Forwarding of RSP work to the host.
#pragma once

#include <cstdint>

#include "kavrun/ultra.hpp"

namespace kavrun::rsp {

struct callbacks_t {
    void (*init)() = nullptr;
    bool (*run_task)(std::uint8_t* rdram, const OSTask* task) = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);
void init();
bool run_task(std::uint8_t* rdram, const OSTask* task);

} // namespace kavrun::rsp
