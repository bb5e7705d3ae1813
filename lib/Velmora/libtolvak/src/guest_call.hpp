// How host entry points that move cartridge or save data end a guest call
// that failed: the error goes to the user and the process ends in order,
// instead of an exception escaping through translated code.
#pragma once

#include <exception>

#include "jorvo/errors/error_handling.hpp"
#include "kavrun/threads.hpp"

namespace tolvak::detail {

// `function` names the entry for the reader; the report carries the source
// location of the entry's call.
template <typename Body>
void run_guest_call(
    const char*, Body&& body,
    kavrun::error_handling::source_location where = kavrun::error_handling::source_location::current()) {
    try {
        body();
    } catch (const kavrun::thread_terminated&) {
        throw; // the session is ending: unwind the guest thread
    } catch (const std::exception& e) {
        kavrun::error_handling::fatal(e.what(), 1, where);
    } catch (...) {
        kavrun::error_handling::fatal("Unknown error during a device transfer", 1, where);
    }
}

} // namespace tolvak::detail
