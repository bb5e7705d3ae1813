/*
 * Turns a copy of guest RDRAM, the thread bindings and the root states into a MemoryState, and a
 * saved MemoryState back into a PreparedMemory that fits the running process. Both directions go
 * through validate_memory_shape, which checks each binding against the OSThread record in guest
 * memory and, for parked threads, against its root. Context pointers inside those records are
 * zeroed on capture and replaced by the live ones on restore. prepare_memory only reads its inputs
 * and builds a separate result, so a refused state leaves them as they were.
 */
#include "jorvo/state/save_state_memory.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "jorvo/state/codec.hpp"
#include "jorvo/state/game_layout.hpp"
#include "kavrun/ultra.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::state {

namespace {

// First word of the threads payload. The fields carry no tags, so a change to their order or width
// needs a new number here, or old payloads would be misread.
constexpr std::uint32_t threads_schema = 1;
constexpr std::uint32_t rdram_base = tolvak::guest_base_address;
constexpr std::size_t rdram_bytes = tolvak::rdram_size;
constexpr std::uint32_t context_field = offsetof(kavrun::OSThread, context);
constexpr std::size_t context_field_size = sizeof(kavrun::OSThread::context);

// The 64-bit parameters keep the sum from wrapping: 0xFFFFFFF0 + 0x20 becomes 0x100000010, not
// 0x10. A range may end exactly at rdram_end.
bool inside_rdram(std::uint64_t address, std::uint64_t size) {
    return address >= rdram_base && address + size <= tolvak::rdram_end;
}

void check_thread_address(std::uint32_t thread) {
    if (!inside_rdram(thread, sizeof(kavrun::OSThread))) {
        throw std::runtime_error("Save-state guest address is outside RDRAM");
    }
}

// Copies the bytes out because the span promises no alignment for Record. Nothing is checked here:
// the whole record must lie inside the span.
template <class Record>
Record read_record(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    Record record;
    std::memcpy(&record, rdram.data() + (address - rdram_base), sizeof(record));
    return record;
}

const GuestThread* layout_thread(std::int32_t id) {
    const auto& threads = game_layout.threads;
    const auto found = std::find_if(threads.begin(), threads.end(), [id](const GuestThread& t) { return t.id == id; });
    return found != threads.end() ? &*found : nullptr;
}

// The root whose thread the given thread id is, or -1.
int root_of(std::int32_t id) {
    // The position found also indexes RootStates, so root_ids and the roots must keep the same
    // order.
    const auto& ids = game_layout.root_ids;
    const auto found = std::find(ids.begin(), ids.end(), id);
    return found != ids.end() ? static_cast<int>(found - ids.begin()) : -1;
}

// `saved` picks the context pointer expected in each record: null for an image out of a save, the
// binding's own for live memory. The bindings are checked by themselves first, then against the
// records they point to.
void validate_memory_shape(std::span<const std::uint8_t> rdram, std::span<const ThreadBinding> bindings,
                           const RootStates& roots, bool saved) {
    // Later address checks compare with fixed RDRAM bounds and not with the span, so its size has
    // to be settled before the first read.
    if (bindings.size() != game_layout.threads.size() || rdram.size() != rdram_bytes) {
        throw std::runtime_error("Save state requires 8 MiB RAM and the seven initialized JORVO threads");
    }

    // Starting from 0 also refuses a null thread address, since each address must exceed the one
    // before.
    std::uint32_t previous = 0;
    std::vector<std::int32_t> seen;
    for (const ThreadBinding& binding : bindings) {
        const GuestThread* known = layout_thread(binding.id);
        if (known == nullptr) {
            throw std::runtime_error("Unknown guest thread in save state");
        }
        const auto thread = static_cast<std::uint32_t>(binding.thread);
        // Strictly rising addresses rule out a repeated thread, but a repeated id needs its own
        // search. Unequal ids and the count check together stop one layout thread from standing in
        // for another.
        if (thread <= previous || std::find(seen.begin(), seen.end(), binding.id) != seen.end() ||
            static_cast<std::uint32_t>(binding.entrypoint) != known->entry || binding.arg != 0) {
            throw std::runtime_error("Save-state thread identity or ordering is incompatible");
        }
        check_thread_address(thread);
        previous = thread;
        seen.push_back(binding.id);
    }

    for (const ThreadBinding& binding : bindings) {
        const auto thread = static_cast<std::uint32_t>(binding.thread);
        const auto record = read_record<kavrun::OSThread>(rdram, thread);
        const kavrun::UltraThreadContext* expected_context = saved ? nullptr : binding.context;
        if (record.id != binding.id || record.sp != binding.sp || record.context != expected_context) {
            throw std::runtime_error("Save-state guest/native thread binding mismatch");
        }
        if (record.next != 0 && std::none_of(bindings.begin(), bindings.end(),
                                             [&](const ThreadBinding& other) { return other.thread == record.next; })) {
            throw std::runtime_error("Invalid save-state thread link");
        }
        // This thread may be saved while blocked, but only as the sole receiver on its own empty
        // queue: the thread and the queue must point at each other, with no link, sender or
        // message pending.
        if (binding.id == game_layout.prenmi_thread) {
            const std::uint32_t queue_address = game_layout.prenmi_queue;
            const auto queue = read_record<OSMesgQueue>(rdram, queue_address);
            if (static_cast<std::uint32_t>(record.queue) != queue_address ||
                static_cast<std::uint32_t>(queue.blocked_on_recv) != thread || record.next != 0 ||
                queue.blocked_on_send != 0 || queue.validCount != 0 || queue.msgCount < 1 ||
                queue.msgCount > game_layout.prenmi_queue_max_slots) {
                throw std::runtime_error("Pre-NMI thread is not at its safe receive boundary");
            }
            // A slot takes 4 bytes, so a queue of 8 needs 32 bytes inside RDRAM. msgCount is known
            // to be at least 1 here, which makes the unsigned cast exact.
            if (!inside_rdram(static_cast<std::uint32_t>(queue.msg),
                              4ull * static_cast<std::uint32_t>(queue.msgCount))) {
                throw std::runtime_error("Save-state guest address is outside RDRAM");
            }
            // It is legitimately queued and needs no root, so the checks below would wrongly
            // refuse it.
            continue;
        }
        if (record.queue != 0) {
            throw std::runtime_error("Save-state thread is still queued");
        }
        // The idle thread is exempt from the parking rule. Others must be stopped and have a root
        // that names the same thread address; the test for a negative index has to precede the
        // array access.
        if (binding.id != game_layout.idle_thread) {
            const int root = root_of(binding.id);
            if (record.state != kavrun::OS_STATE_STOPPED || root < 0 || roots[root].thread != thread) {
                throw std::runtime_error("Save-state execution owner is not parked");
            }
        }
    }

    for (const RootState& root : roots) {
        validate_root(root, root);
    }
}

// read_root must take the fields in exactly this order and width, as nothing in the payload marks
// where one ends.
void write_root(Writer& writer, const RootState& root) {
    writer.u32(root.thread);
    for (const std::uint64_t value : root.gpr) {
        writer.u64(value);
    }
    for (const std::uint64_t value : root.fpr) {
        writer.u64(value);
    }
    writer.u64(root.hi);
    writer.u64(root.lo);
    writer.u32(root.status_reg);
    writer.u32(root.mips3_float_mode);
    for (const std::uint64_t value : root.locals) {
        writer.u64(value);
    }
    writer.u32(root.rounding_mode);
}

RootState read_root(Reader& reader) {
    RootState root;
    root.thread = reader.u32();
    for (std::uint64_t& value : root.gpr) {
        value = reader.u64();
    }
    for (std::uint64_t& value : root.fpr) {
        value = reader.u64();
    }
    root.hi = reader.u64();
    root.lo = reader.u64();
    root.status_reg = reader.u32();
    root.mips3_float_mode = reader.u32();
    for (std::uint64_t& value : root.locals) {
        value = reader.u64();
    }
    root.rounding_mode = reader.u32();
    return root;
}

} // namespace

MemoryState capture_memory(std::span<const std::uint8_t> rdram, std::span<const ThreadBinding> bindings,
                           const RootStates& roots) {
    validate_memory_shape(rdram, bindings, roots, false);
    MemoryState state;
    state.rdram.assign(rdram.begin(), rdram.end());

    Writer writer;
    writer.u32(threads_schema);
    writer.u32(static_cast<std::uint32_t>(bindings.size()));
    for (const ThreadBinding& binding : bindings) {
        // These five words are compared one by one with live[] in prepare_memory, so both lists
        // share one order.
        writer.u32(static_cast<std::uint32_t>(binding.thread));
        writer.u32(static_cast<std::uint32_t>(binding.entrypoint));
        writer.u32(static_cast<std::uint32_t>(binding.arg));
        writer.u32(static_cast<std::uint32_t>(binding.sp));
        writer.u32(static_cast<std::uint32_t>(binding.id));
        const auto thread = static_cast<std::uint32_t>(binding.thread);
        check_thread_address(thread);
        // Only the copy loses its pointer; the live record keeps its own. Zero is what validation
        // expects when `saved` is true.
        std::memset(state.rdram.data() + (thread - rdram_base) + context_field, 0, context_field_size);
    }
    for (const RootState& root : roots) {
        write_root(writer, root);
    }
    state.threads = writer.bytes();
    return state;
}

PreparedMemory prepare_memory(const MemoryState& saved, std::span<const std::uint8_t> rdram,
                              std::span<const ThreadBinding> bindings, const RootStates& roots) {
    validate_memory_shape(rdram, bindings, roots, false);

    Reader reader(saved.threads);
    if (reader.u32() != threads_schema) {
        throw std::runtime_error("Incompatible save-state thread schema");
    }
    if (reader.u32() != bindings.size()) {
        throw std::runtime_error("Incompatible save-state thread schema");
    }
    for (const ThreadBinding& binding : bindings) {
        // A braced list evaluates its elements from left to right, which keeps the five reads in
        // payload order; function arguments would give no such guarantee.
        const std::uint32_t fields[] = {reader.u32(), reader.u32(), reader.u32(), reader.u32(), reader.u32()};
        // Saved RAM holds each thread record at its old address, so address, stack and id must all
        // equal the live ones for the image to fit.
        const std::uint32_t live[] = {static_cast<std::uint32_t>(binding.thread),
                                      static_cast<std::uint32_t>(binding.entrypoint),
                                      static_cast<std::uint32_t>(binding.arg), static_cast<std::uint32_t>(binding.sp),
                                      static_cast<std::uint32_t>(binding.id)};
        if (!std::equal(std::begin(fields), std::end(fields), std::begin(live))) {
            throw std::runtime_error("Save-state thread layout differs from this process");
        }
    }

    PreparedMemory prepared;
    for (std::size_t k = 0; k < prepared.roots.size(); ++k) {
        prepared.roots[k] = read_root(reader);
        validate_root(prepared.roots[k], roots[k]);
    }
    reader.finish();

    // The live bindings can stand in for the saved ones because the loop above proved their fields
    // equal. This call also settles the size of the saved RAM before records are read from it
    // below.
    validate_memory_shape(saved.rdram, bindings, prepared.roots, true);

    prepared.rdram = saved.rdram;
    for (const ThreadBinding& binding : bindings) {
        const auto thread = static_cast<std::uint32_t>(binding.thread);
        check_thread_address(thread);
        const auto saved_record = read_record<kavrun::OSThread>(saved.rdram, thread);
        const auto live_record = read_record<kavrun::OSThread>(rdram, thread);
        // Validation demands a stopped state of the other threads only, so for these two the saved
        // state is compared with the live one.
        const bool unparked = binding.id == game_layout.idle_thread || binding.id == game_layout.prenmi_thread;
        if (saved_record.priority != live_record.priority || (unparked && saved_record.state != live_record.state)) {
            throw std::runtime_error("Save-state thread scheduling identity is incompatible");
        }
        // Fills the field that capture zeroed with the context of this process.
        std::memcpy(prepared.rdram.data() + (thread - rdram_base) + context_field, &binding.context,
                    context_field_size);
    }
    return prepared;
}

} // namespace jorvo::state
