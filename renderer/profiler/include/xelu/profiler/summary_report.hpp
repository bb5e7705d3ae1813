#pragma once

// The summary report "z64uzivuruz-summary-v1": the measurements of the
// retained events, the diagnosis, and the file that prints them, one JSON
// object whose top-level members each start a line of their own.

#include <filesystem>
#include <vector>

#include "xelu/profiler/content_digest.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/thread_buffer.hpp"

namespace XELU {

// Analyses the buffers' retained events and writes the report to `path`,
// created exclusively after its missing parent folders (finishing passes a
// temporary name and publishes the file). Every byte goes through a hashing
// output: the digest gets the bytes the file accepted, their SHA-256 and
// whether the whole report was written; the result is that flag. A path
// that cannot be created leaves the digest as it was and answers false.
// Reads the metadata without its lock (finishing holds it). An allocation
// failure of the analysis propagates.
bool writeSummary(ProfilerState& state, const std::vector<ThreadBuffer*>& buffers, const std::filesystem::path& path,
                  ProfilerDetail::ContentDigest& digest);

} // namespace XELU
