// The trace writer: one pass over the buffers, each event one line built in
// a reused string and written at once, every byte hashed.
#include "xelu/profiler/trace_writer.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "jorvo/files/exclusive_file.hpp"
#include "xelu/profiler/profiler_startup.hpp"
#include "xelu/profiler/recorder.hpp"
#include "xelu/profiler/report_helpers.hpp"

namespace XELU {
namespace {

// The thread_name row in writeTrace spells out this same number as text, so the two must change
// together.
constexpr std::uint64_t GpuTrack = 4294967294u;
constexpr std::string_view DrawPrefix = "GPU.Draw.";

// ns as microseconds with exactly three decimals.
void appendMicroseconds(std::string& out, std::uint64_t ns) {
    // Integer arithmetic keeps every digit of large timestamps, and the padding keeps leading
    // zeros: 1005 ns becomes 1.005 and 1234567 ns becomes 1234.567.
    appendTraceInteger(out, ns / 1000);
    const unsigned remainder = static_cast<unsigned>(ns % 1000);
    out += '.';
    out += static_cast<char>('0' + remainder / 100);
    out += static_cast<char>('0' + remainder / 10 % 10);
    out += static_cast<char>('0' + remainder % 10);
}

// The member text brings its own comma, quotes and colon, and opens the args object where needed.
void appendMember(std::string& out, const char* member, std::uint64_t value) {
    out += member;
    appendTraceInteger(out, value);
}

// GPU instrumentation changes the name only in passive ring mode; without the ring the answer is
// "detailed" either way.
const char* traceModeName(const ProfilerState& state) {
    if (!state.passiveRing) {
        return "detailed";
    }
    return state.gpuInstrumentation ? "sparse_gpu" : "passive";
}

// Replaces the contents of line with one complete JSON object and no separator, which the caller
// writes. Reusing the string keeps its capacity from event to event.
void appendEvent(std::string& line, const Event& event) {
    line.clear();
    line += "    {\"name\":\"";
    // The length is bounded because a name that fills its array has no terminating zero.
    line += jsonEscape(std::string_view(event.name, ::strnlen(event.name, EventNameCapacity)));
    line += "\",\"cat\":\"";
    line += categoryName(event.category);
    line += "\",\"pid\":1";
    // GPU events share one track of their own; the thread that produced them is still given in the
    // args.
    appendMember(line, ",\"tid\":", event.gpu_clock ? GpuTrack : event.producer_thread_index);
    line += ",\"ts\":";
    appendMicroseconds(line, event.timestamp_ns);
    switch (event.kind) {
    case EventKind::Duration:
        line += ",\"ph\":\"X\",\"dur\":";
        appendMicroseconds(line, event.duration_ns);
        break;
    case EventKind::Instant: line += ",\"ph\":\"i\",\"s\":\"t\""; break;
    case EventKind::Counter: line += ",\"ph\":\"C\""; break;
    default: break;
    }
    appendMember(line, ",\"args\":{\"correlation_id\":", event.correlation_id);
    appendMember(line, ",\"argument0\":", event.argument0);
    appendMember(line, ",\"argument1\":", event.argument1);
    appendMember(line, ",\"os_thread_id\":", event.os_thread_id);
    appendMember(line, ",\"producer_thread_id\":", event.producer_thread_index);
    appendMember(line, ",\"producer_sequence\":", event.producer_sequence);
    appendMember(line, ",\"timestamp_ns\":", event.timestamp_ns);
    appendMember(line, ",\"duration_ns\":", event.duration_ns);
    line += ",\"thread_scope\":";
    line += event.thread_scope ? "true" : "false";
    if (event.kind == EventKind::Counter) {
        line += ",\"value\":";
        char value[40];
        // JSON has no NaN or infinity, so such values become null. Seventeen significant digits
        // let a double be read back exactly: 0.1 is written as 0.10000000000000001.
        const int length = std::isfinite(event.value) ? std::snprintf(value, sizeof value, "%.17g", event.value) : -1;
        if (length > 0 && static_cast<std::size_t>(length) < sizeof value) {
            line.append(value, static_cast<std::size_t>(length));
        } else {
            line += "null";
        }
    }
    // Written only when measured, so a reader can tell a missing measurement from a time of 0.
    if (event.thread_cpu_measured) {
        appendMember(line, ",\"thread_cpu_duration_ns\":", event.thread_cpu_duration_ns);
    }
    if (event.gpu_clock) {
        appendMember(line, ",\"gpu_start_ns\":", event.gpu_start_ns);
        appendMember(line, ",\"gpu_end_ns\":", event.gpu_end_ns);
        appendMember(line, ",\"raw_gpu_start_ns\":", event.gpu_start_ns);
        appendMember(line, ",\"raw_gpu_end_ns\":", event.gpu_end_ns);
        line += ",\"alignment\":\"fence_completion_estimate\"";
    }
    line += "}}";
}

} // namespace

// Writes the thread names, then the events, then the metadata and totals. Returns true only if
// both the stream and the closing of the file succeeded.
bool writeTrace(const ProfilerState& state, const std::vector<ThreadBuffer*>& buffers,
                const std::filesystem::path& path, ProfilerDetail::ContentDigest& digest) {
    ProfilerDetail::ensureParentDirectory(path);
    std::unique_ptr<jorvo::files::ExclusiveFile> file;
    try {
        file = std::make_unique<jorvo::files::ExclusiveFile>(path);
    } catch (const std::exception&) {
        // The digest is left as the caller passed it when the file cannot be opened.
        return false;
    }
    // The stream writes through the hashing buffer, so output sent to the file any other way would
    // be absent from the digest.
    ProfilerDetail::HashingOutput hashing(file.get());
    std::ostream out(&hashing);
    out << "{\n  \"schema\": \"z64uzivuruz-trace-v1\",\n  \"clock\": \"steady_clock_nanoseconds\",\n"
        << "  \"capture_mode\":\"" << traceModeName(state) << "\",\n"
        << "  \"gpu_clock_alignment\": \"fence_completion_estimate\",\n";
    writeSharedContext(out, state);
    out << "  \"traceEvents\": [\n";

    std::string line;
    line.reserve(1024);
    // Thread indices start at 1, so the next index less one is the number handed out: a next index
    // of 4 means threads 1 to 3.
    const std::uint64_t handedOut = state.nextProducerIndex.load(std::memory_order_acquire) - 1;
    // The cap at ThreadNameEntries keeps index - 1 inside the name table.
    const std::uint64_t threads = std::min<std::uint64_t>({handedOut, state.maximumThreads, ThreadNameEntries});
    for (std::uint64_t index = 1; index <= threads; ++index) {
        const ThreadNameEntry& entry = state.threadNames[index - 1];
        line.clear();
        line += "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1";
        appendMember(line, ",\"tid\":", index);
        line += ",\"args\":{\"name\":\"";
        // The name is read only after its written flag is seen; until then the row carries an
        // empty name.
        if (entry.written.load(std::memory_order_acquire)) {
            line += jsonEscape(std::string_view(entry.name, ::strnlen(entry.name, EventNameCapacity)));
        }
        line += "\"}},\n";
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    // This row always follows the thread rows, which is why each of those can end in a comma. It
    // has none itself, and each event puts one in front, so the array stays valid with no events
    // at all.
    out << "    {\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":4294967294,\"args\":{\"name\":\"XELU GPU "
           "samples\"}}";
    // Draw events are left out only in detailed mode, and only if they are not to be kept. They
    // still count as retained below, so retained_events can exceed the number of event rows.
    const bool omitDraws = !state.passiveRing && !state.keepDrawEvents;
    for (const ThreadBuffer* buffer : buffers) {
        const std::uint64_t count = buffer->retainedCount.load(std::memory_order_acquire);
        for (std::uint64_t i = 0; i < count; ++i) {
            const Event& event = buffer->retainedEvent(i);
            if (omitDraws &&
                std::string_view(event.name, ::strnlen(event.name, EventNameCapacity)).starts_with(DrawPrefix)) {
                continue;
            }
            appendEvent(line, event);
            out.write(",\n", 2);
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
    }
    out << "\n  ],\n  \"metadata\": {\n";
    // Each entry can end in a comma because budget_ms always comes after the last one.
    for (const auto& [key, value] : state.metadata) {
        out << "    \"" << jsonEscape(key) << "\": \"" << jsonEscape(value) << "\",\n";
    }
    std::uint64_t retained = 0;
    std::uint64_t streamed = 0;
    for (const ThreadBuffer* buffer : buffers) {
        retained += buffer->retainedCount.load(std::memory_order_acquire);
        streamed += buffer->streamedCount.load(std::memory_order_acquire);
    }
    out << "    \"budget_ms\": " << state.frameBudgetMs << ",\n    \"recorded_events\": " << retained + streamed
        << ",\n    \"retained_events\": " << retained << ",\n    \"streamed_only_events\": " << streamed
        << ",\n    \"dropped_events\": " << droppedEventCount(state, buffers) << "\n  }\n}\n";
    // Flushed before the state is read, so that a failure in the last buffered bytes is noticed.
    out.flush();
    const bool streamGood = static_cast<bool>(out);
    // Closed in its own statement, so the file is closed even after a stream failure, which a
    // short-circuited test would skip.
    const bool closed = file->close();
    digest.bytes = hashing.bytes();
    digest.sha256 = hashing.hash().hex();
    digest.written = streamGood && closed;
    return digest.written;
}

} // namespace XELU
