// How host entry points that move cartridge or save data end a guest call
// that failed: the error goes to the user and the process ends in order,
// instead of an exception escaping through translated code.
#pragma once

#include <exception>

#include "kavrun/error_handling.hpp"
#include "kavrun/threads.hpp"

namespace tolvak::detail {

template <typename Body>
void run_guest_call(const char* function, Body&& body) {
    try {
        body();
    } catch (const kavrun::thread_terminated&) {
        throw; // the session is ending: unwind the guest thread
    } catch (const std::exception& e) {
        kavrun::error_handling::message_box(e.what());
        kavrun::error_handling::quick_exit(__FILE__, __LINE__, function, 1);
    } catch (...) {
        kavrun::error_handling::message_box("Unknown error during a device transfer");
        kavrun::error_handling::quick_exit(__FILE__, __LINE__, function, 1);
    }
}

} // namespace tolvak::detail
