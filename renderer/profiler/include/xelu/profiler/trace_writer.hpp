#pragma once

// The trace: every retained event of the buffers in one JSON file of the
// Trace Event Format (the object form, phases "X", "i", "C" and "M"), with
// the recorder's own members beside the standard ones.

#include <filesystem>
#include <vector>

#include "xelu/profiler/content_digest.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/thread_buffer.hpp"

namespace XELU {

// Writes the trace of `buffers` (in their order, each as far as it held
// events when the writer reached it) to a new file at `path` (whatever was
// there is removed first), hashing every byte. True when the file was
// written and closed completely; `digest` then, and after a failed write,
// holds what passed; a file that cannot be created leaves it as it was.
// Nothing is thrown for I/O problems.
bool writeTrace(const ProfilerState& state, const std::vector<ThreadBuffer*>& buffers,
                const std::filesystem::path& path, ProfilerDetail::ContentDigest& digest);

} // namespace XELU
