#pragma once

// The test hooks of atomic_file.hpp as the writers of this library read
// them: every writer reports its steps and splits its write calls alike.

#include "jorvo/files/atomic_file.hpp"

#include <cstddef>

namespace jorvo::files::detail {

// Calls the step observer, when one is set.
void notify_step(WriteStep step, std::size_t written);

// The most bytes one write call may hand over; 0 = no limit.
std::size_t current_write_chunk_limit() noexcept;

// Counts one write call against fail_writes_from: true, with the error to
// report, when this call is to fail.
bool write_call_fails(int& error) noexcept;

} // namespace jorvo::files::detail
