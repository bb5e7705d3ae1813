// The game's memory and threads in a save state, over a fake 8 MiB RDRAM
// holding the seven game threads in snapshot shape: the five roots stopped,
// the pre-NMI thread alone blocked on its empty queue, the idle thread
// running.
#include "jorvo/state/game_layout.hpp"
#include "jorvo/state/save_state_memory.hpp"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "jorvo_test/thrown.hpp"

#include "codec_messages.hpp"
#include "kavrun/ultra.hpp"

namespace jorvo::state {
namespace {

using jorvo_test::runtime_error_of;

// Start of the KSEG0 window the guest addresses use. An address minus this base is a byte offset
// into the RDRAM vector, so 0x80200040 is offset 0x200040 and the first address past the 8 MiB is
// 0x80800000.
constexpr std::uint32_t rdram_base = 0x80000000u;
constexpr std::size_t rdram_bytes = 0x800000;
constexpr std::uint32_t prenmi_buffer = 0x80113000u;

// The expected texts are compared with the thrown message as whole strings, so a change of wording
// in the library must be made here too. They also tell which check refused a case, not merely that
// something did.
constexpr const char* needs_shape = "Save state requires 8 MiB RAM and the seven initialized JORVO threads";
constexpr const char* unknown_thread = "Unknown guest thread in save state";
constexpr const char* identity = "Save-state thread identity or ordering is incompatible";
constexpr const char* outside = "Save-state guest address is outside RDRAM";
constexpr const char* binding_mismatch = "Save-state guest/native thread binding mismatch";
constexpr const char* bad_link = "Invalid save-state thread link";
constexpr const char* prenmi = "Pre-NMI thread is not at its safe receive boundary";
constexpr const char* queued = "Save-state thread is still queued";
constexpr const char* not_parked = "Save-state execution owner is not parked";
constexpr const char* root_text = "Save-state root identity, stack or register mode is incompatible";
constexpr const char* thread_schema = "Incompatible save-state thread schema";
constexpr const char* layout_differs = "Save-state thread layout differs from this process";
constexpr const char* scheduling = "Save-state thread scheduling identity is incompatible";

// Section 2 offsets.
constexpr std::size_t binding_offset(std::size_t k) { return 8 + 20 * k; }
// The roots start after the 8-byte header and seven 20-byte bindings: 8 + 7 * 20 = 148. Five roots
// of 576 bytes then end at 148 + 5 * 576 = 3028, the full size of section 2.
constexpr std::size_t root_offset(std::size_t k) { return 148 + 576 * k; }
// A root opens with its 4-byte thread address, followed by the registers at 8 bytes apiece.
// Register 29 of root 0 is thus at 148 + 4 + 232 = 384, low word first.
constexpr std::size_t root_gpr_offset(std::size_t k, std::size_t r) { return root_offset(k) + 4 + 8 * r; }

// Lays the runtime's own record type over the RDRAM bytes, so writes through the pointer change
// the image directly. There is no bounds check: the address must lie inside the vector, and
// resizing the vector invalidates the pointer.
kavrun::OSThread* record_in(std::vector<std::uint8_t>& ram, std::uint32_t address) {
    return reinterpret_cast<kavrun::OSThread*>(ram.data() + (address - rdram_base));
}

OSMesgQueue* queue_in(std::vector<std::uint8_t>& ram, std::uint32_t address) {
    return reinterpret_cast<OSMesgQueue*>(ram.data() + (address - rdram_base));
}

// Reads a little-endian word by starting at the highest byte and shifting down, whatever the
// host's byte order. Bytes 78 56 34 12 give 0x12345678. The caller keeps offset + 3 inside the
// vector.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | bytes[offset + i];
    }
    return value;
}

// The inverse of word_at, used to damage one word of section 2 in place without changing its size.
void put_word(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The live process: the seven threads in ascending address order in the
// layout's order, each with its own stack and a made-up host context.
struct Process {
    // Zero-filled, which the constructor relies on: thread links and the queue's message count are
    // never written there, and zero is what they hold in a valid snapshot.
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(rdram_bytes);
    std::vector<ThreadBinding> bindings;
    // Value-initialized so that the fields the constructor leaves out agree with each other: r0 is
    // zero, and a clear FR bit goes with float mode 0.
    RootStates roots{};

    // Records are 0x40 bytes apart, which keeps the addresses ascending with the index and the
    // 8-byte context fields at +0x20 from overlapping.
    static std::uint32_t thread_address(std::size_t i) { return 0x80200000u + 0x40u * static_cast<std::uint32_t>(i); }
    // Each stack top is 16 bytes below a 4 KiB boundary: index 0 gives 0x80300FF0 and index 2
    // gives 0x80302FF0. The cast makes the value negative, the sign-extended form of a KSEG0
    // address.
    static std::int32_t stack(std::size_t i) { return static_cast<std::int32_t>(0x80301000u + 0x1000u * i - 16); }

    Process() {
        for (std::size_t i = 0; i < game_layout.threads.size(); ++i) {
            const GuestThread& t = game_layout.threads[i];
            const auto address = static_cast<kavrun::PTR>(thread_address(i));
            // The pointer differs per thread, so a context filled in from the wrong binding shows
            // up, and it has bits set above the low 32, so a truncated one does too.
            auto* context = reinterpret_cast<kavrun::UltraThreadContext*>(0x7F0000001000u + 0x1000u * i);
            bindings.push_back({address, static_cast<kavrun::PTR>(t.entry), 0, stack(i), t.id, context});
            kavrun::OSThread* r = record_in(rdram, thread_address(i));
            // Id, stack and context repeat what the binding says. A record that disagrees with its
            // binding on one of them is refused with the binding mismatch text.
            r->id = t.id;
            r->sp = stack(i);
            r->context = context;
            r->priority = 10 + t.id;
            r->state = kavrun::OS_STATE_STOPPED;
        }
        // These states replace the stopped state the loop gave all seven records, so this has to
        // follow the loop. The lookup by id also needs the bindings to be filled already.
        thread(game_layout.idle_thread)->state = 2; // running the transaction
        kavrun::OSThread* t3 = thread(game_layout.prenmi_thread);
        t3->state = 3; // blocked
        // The block is recorded from both ends: the thread names the queue here and the queue
        // names the thread as its receiver below. Breaking either end is a refusal case of its
        // own.
        t3->queue = static_cast<kavrun::PTR>(game_layout.prenmi_queue);
        OSMesgQueue* q = queue_in(rdram, game_layout.prenmi_queue);
        q->blocked_on_recv = static_cast<kavrun::PTR>(address_of(game_layout.prenmi_thread));
        // One slot with the valid count left at zero makes an empty queue, the state in which a
        // receiver is blocked.
        q->msgCount = 1;
        q->msg = static_cast<kavrun::PTR>(prenmi_buffer);
        for (std::size_t k = 0; k < roots.size(); ++k) {
            roots[k].thread = address_of(game_layout.root_ids[k]);
            // Stack pointers step down by 0x100 per root, from 0x80400000 for root 0 to 0x803FFC00
            // for root 4, so exchanged roots do not compare equal.
            roots[k].gpr[29] = 0xFFFFFFFF80400000ull - 0x100 * k; // sign-extended KSEG0 stack pointer
            roots[k].gpr[16] = 0x1000 + k;
            roots[k].fpr[3] = 0x4010000000000000ull;
            roots[k].locals = {1, 2, 3, 1};
            // The codes run 0, 1, 2, 3, 0 over the five roots, covering the four accepted values;
            // 4 is the first one refused.
            roots[k].rounding_mode = static_cast<std::uint32_t>(k % 4);
        }
    }

    // Returns 0 when no binding has the id. Callers that turn the result into a record need a
    // bound id, because 0 minus the RDRAM base gives offset 0x80000000, far past the 8 MiB vector.
    std::uint32_t address_of(std::int32_t id) const {
        for (const ThreadBinding& b : bindings) {
            if (b.id == id) {
                return static_cast<std::uint32_t>(b.thread);
            }
        }
        return 0;
    }
    kavrun::OSThread* thread(std::int32_t id) { return record_in(rdram, address_of(id)); }

    MemoryState capture() const { return capture_memory(rdram, bindings, roots); }
    // Takes the live memory, bindings and roots beside the saved state because the restore
    // compares the two and puts this process's context pointers into the result. The image is
    // returned; the live memory is not written.
    PreparedMemory prepare(const MemoryState& saved) const { return prepare_memory(saved, rdram, bindings, roots); }
};

TEST(SaveStateMemory, SectionsHoldMemoryWithoutHostPointersAndTheThreadLayout) {
    const Process live;
    const MemoryState saved = live.capture();

    ASSERT_EQ(saved.rdram.size(), rdram_bytes);
    ASSERT_EQ(saved.threads.size(), 3028u);
    // Section 1 is RDRAM except for the seven context fields, which are zero.
    std::vector<std::uint8_t> expected = live.rdram;
    for (const ThreadBinding& b : live.bindings) {
        // The context is a host pointer, 8 bytes at +0x20 in the record, and means nothing to
        // another process. Clearing it in the copy gives the bytes the save should hold.
        std::memset(expected.data() + (static_cast<std::uint32_t>(b.thread) - rdram_base) + 0x20, 0, 8);
    }
    EXPECT_TRUE(saved.rdram == expected);

    EXPECT_EQ(word_at(saved.threads, 0), 1u);
    EXPECT_EQ(word_at(saved.threads, 4), 7u);
    // Walks the 20-byte bindings field by field: address, entry, argument, stack and id. The
    // context is the one binding field with no place in the section.
    for (std::size_t k = 0; k < live.bindings.size(); ++k) {
        const ThreadBinding& b = live.bindings[k];
        EXPECT_EQ(word_at(saved.threads, binding_offset(k)), static_cast<std::uint32_t>(b.thread));
        EXPECT_EQ(word_at(saved.threads, binding_offset(k) + 4), static_cast<std::uint32_t>(b.entrypoint));
        EXPECT_EQ(word_at(saved.threads, binding_offset(k) + 8), 0u);
        EXPECT_EQ(word_at(saved.threads, binding_offset(k) + 12), static_cast<std::uint32_t>(b.sp));
        EXPECT_EQ(word_at(saved.threads, binding_offset(k) + 16), static_cast<std::uint32_t>(b.id));
    }
    for (std::size_t k = 0; k < 5; ++k) {
        const RootState& root = live.roots[k];
        EXPECT_EQ(word_at(saved.threads, root_offset(k)), root.thread);
        // For root 1 the register is 0xFFFFFFFF803FFF00, so the low word must be 0x803FFF00 and
        // the next word 0xFFFFFFFF. Checking both halves catches a codec that drops the sign
        // extension.
        EXPECT_EQ(word_at(saved.threads, root_gpr_offset(k, 29)),
                  static_cast<std::uint32_t>(0x80400000u - 0x100 * k)); // low half first
        EXPECT_EQ(word_at(saved.threads, root_gpr_offset(k, 29) + 4), 0xFFFFFFFFu);
        // The float registers follow the 4-byte thread address and 256 bytes of general registers,
        // hence 260. The value for f3 is 0x4010000000000000, whose upper word is 0x40100000.
        EXPECT_EQ(word_at(saved.threads, root_offset(k) + 260 + 8 * 3 + 4), 0x40100000u); // f3 high half
        EXPECT_EQ(word_at(saved.threads, root_offset(k) + 540 + 24), 1u);                 // c1cs local
        EXPECT_EQ(word_at(saved.threads, root_offset(k) + 572), root.rounding_mode);
    }
}

TEST(SaveStateMemory, PreparedImageDiffersFromSectionOneOnlyInTheContextFields) {
    Process live;
    const MemoryState saved = live.capture();
    // The game moved on since the save; the restore brings the save back.
    live.rdram[0x1234] ^= 0xFF;
    const PreparedMemory prepared = live.prepare(saved);

    EXPECT_EQ(prepared.roots, live.roots);
    ASSERT_EQ(prepared.rdram.size(), saved.rdram.size());
    std::vector<std::size_t> differing;
    for (std::size_t i = 0; i < saved.rdram.size(); ++i) {
        if (prepared.rdram[i] != saved.rdram[i]) {
            differing.push_back(i);
        }
    }
    // Counts the differing bytes that fall inside a context field. The fields do not overlap, so
    // no byte is counted twice, and a total equal to the number of differences means none lies
    // elsewhere.
    std::size_t covered = 0;
    for (const ThreadBinding& b : live.bindings) {
        const std::size_t field = static_cast<std::uint32_t>(b.thread) - rdram_base + 0x20;
        std::uint64_t pointer = 0;
        std::memcpy(&pointer, prepared.rdram.data() + field, 8);
        EXPECT_EQ(pointer, reinterpret_cast<std::uintptr_t>(b.context));
        // A field need not differ in all 8 bytes, since the save holds zeros there. The pointer
        // 0x7F0000001000 has two nonzero bytes, 0x10 and 0x7F, so it adds two differences and the
        // seven threads add 14.
        for (const std::size_t i : differing) {
            covered += i >= field && i < field + 8 ? 1 : 0;
        }
    }
    EXPECT_EQ(covered, differing.size());
    // Without this the comparison above would also hold for an image with no differences at all, 0
    // against 0.
    EXPECT_FALSE(differing.empty());
}

// What a case changes before the call, and whether it saves or restores.
struct Refusal {
    const char* label;
    // Receives the live process and a saved state. The rows of this table alter just the process;
    // the second argument is passed but left alone.
    std::function<void(Process&, MemoryState&)> change;
    const char* text;
};

class SaveStateMemoryRefusal : public ::testing::TestWithParam<Refusal> {};

// Applies the change to root k in place and hands back the same process, not a copy.
Process& with_root_field(Process& p, std::size_t k, const std::function<void(RootState&)>& change) {
    change(p.roots[k]);
    return p;
}

// Each row starts from a valid process and names the check that must catch its change, so a change
// has to get past the earlier checks. Moving the last record to 0x807FFFE0, for instance, keeps
// the addresses ascending and so reaches the range check: 32 bytes remain there, and the context
// field at +0x20 would begin at the very end of RDRAM.
const Refusal refusals[] = {
    // The live process is not in snapshot shape (both directions check it;
    // an empty saved state marks the save side).
    {"six threads", [](Process& p, MemoryState&) { p.bindings.pop_back(); }, needs_shape},
    {"4 MiB of RDRAM", [](Process& p, MemoryState&) { p.rdram.resize(rdram_bytes / 2); }, needs_shape},
    {"thread id 4", [](Process& p, MemoryState&) { p.bindings[0].id = 4; }, unknown_thread},
    {"bindings out of order", [](Process& p, MemoryState&) { std::swap(p.bindings[0], p.bindings[1]); }, identity},
    {"repeated thread id", [](Process& p, MemoryState&) { p.bindings[1].id = p.bindings[0].id; }, identity},
    {"another entry", [](Process& p, MemoryState&) { p.bindings[2].entrypoint += 4; }, identity},
    {"argument 1", [](Process& p, MemoryState&) { p.bindings[3].arg = 1; }, identity},
    {"record past RDRAM",
     [](Process& p, MemoryState&) { p.bindings[6].thread = static_cast<kavrun::PTR>(0x807FFFE0u); }, outside},
    {"record names another id", [](Process& p, MemoryState&) { p.thread(6)->id = 9; }, binding_mismatch},
    {"record holds another stack", [](Process& p, MemoryState&) { p.thread(7)->sp += 16; }, binding_mismatch},
    {"record holds another context", [](Process& p, MemoryState&) { p.thread(8)->context = p.bindings[0].context; },
     binding_mismatch},
    {"link to an unbound record",
     [](Process& p, MemoryState&) { p.thread(0)->next = static_cast<kavrun::PTR>(0x80250000u); }, bad_link},
    {"pre-NMI thread not its queue's receiver",
     [](Process& p, MemoryState&) { queue_in(p.rdram, game_layout.prenmi_queue)->blocked_on_recv = 0; }, prenmi},
    {"pre-NMI queue holds a message",
     [](Process& p, MemoryState&) { queue_in(p.rdram, game_layout.prenmi_queue)->validCount = 1; }, prenmi},
    {"pre-NMI queue of 17 slots",
     [](Process& p, MemoryState&) { queue_in(p.rdram, game_layout.prenmi_queue)->msgCount = 17; }, prenmi},
    {"pre-NMI thread on another queue",
     [](Process& p, MemoryState&) { p.thread(3)->queue = static_cast<kavrun::PTR>(0x80108948u); }, prenmi},
    {"pre-NMI buffer past RDRAM",
     [](Process& p, MemoryState&) {
         OSMesgQueue* q = queue_in(p.rdram, game_layout.prenmi_queue);
         // With two slots starting at 0x807FFFFC, the first takes the last four bytes of RDRAM and
         // the second falls at 0x80800000, outside it. One slot at that address would still fit.
         q->msgCount = 2;
         q->msg = static_cast<kavrun::PTR>(0x807FFFFCu);
     },
     outside},
    {"idle thread queued", [](Process& p, MemoryState&) { p.thread(1)->queue = -1; }, queued},
    {"root thread queued", [](Process& p, MemoryState&) { p.thread(8)->queue = static_cast<kavrun::PTR>(0x80108948u); },
     queued},
    {"root thread not stopped", [](Process& p, MemoryState&) { p.thread(6)->state = 1; }, not_parked},
    {"root parked by another thread", [](Process& p, MemoryState&) { p.roots[2].thread = p.address_of(8); },
     not_parked},
    {"FR set with float mode 0",
     [](Process& p, MemoryState&) { with_root_field(p, 1, [](RootState& r) { r.status_reg |= 1u << 26; }); },
     root_text},
    {"float mode 1 without FR",
     [](Process& p, MemoryState&) { with_root_field(p, 1, [](RootState& r) { r.mips3_float_mode = 1; }); }, root_text},
    {"rounding code 4",
     [](Process& p, MemoryState&) { with_root_field(p, 3, [](RootState& r) { r.rounding_mode = 4; }); }, root_text},
    {"c1cs 2", [](Process& p, MemoryState&) { with_root_field(p, 4, [](RootState& r) { r.locals[3] = 2; }); },
     root_text},
    {"r0 not zero", [](Process& p, MemoryState&) { with_root_field(p, 0, [](RootState& r) { r.gpr[0] = 1; }); },
     root_text},
    {"stack below RDRAM",
     [](Process& p, MemoryState&) { with_root_field(p, 0, [](RootState& r) { r.gpr[29] = 0x7FFFFFF0u; }); }, root_text},
    {"stack at the end of RDRAM",
     [](Process& p, MemoryState&) { with_root_field(p, 0, [](RootState& r) { r.gpr[29] = 0x807FFFF8u; }); }, root_text},
};

INSTANTIATE_TEST_SUITE_P(LiveShape, SaveStateMemoryRefusal, ::testing::ValuesIn(refusals), [](const auto& info) {
    std::string name = info.param.label;
    for (char& c : name) {
        // GoogleTest accepts letters, digits and underscores in a parameter name, so "4 MiB of
        // RDRAM" becomes "4_MiB_of_RDRAM". Names must be unique in a suite, so two labels may not
        // differ in punctuation alone. The cast is needed because isalnum is undefined for
        // negative char values.
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

TEST_P(SaveStateMemoryRefusal, SaveAndRestoreRefuse) {
    const Refusal& row = GetParam();
    {
        // Each direction builds its own process, since the row's change alters it.
        Process live;
        MemoryState unused;
        row.change(live, unused);
        EXPECT_EQ(runtime_error_of([&] { live.capture(); }), row.text) << "save";
    }
    {
        Process live;
        // Comes from an untouched process, which is built with the same addresses, ids and
        // contexts every time. The saved state therefore matches, and the refusal can come only
        // from the change to the live side.
        const MemoryState saved = Process().capture();
        MemoryState unused;
        row.change(live, unused);
        EXPECT_EQ(runtime_error_of([&] { live.prepare(saved); }), row.text) << "restore";
    }
}

// A saved state that this process cannot take back.
struct SavedRefusal {
    const char* label;
    std::function<void(MemoryState&)> change;
    const char* text;
};

class SaveStateMemorySavedRefusal : public ::testing::TestWithParam<SavedRefusal> {};

// Joins the two words of register 29, adds the amount modulo 2^64 and writes both back, so carries
// and borrows cross the halves. For root 0, adding 2^32 turns 0xFFFFFFFF80400000 into
// 0x0000000080400000: the low word is unchanged, which a comparison of 32 bits would miss.
void add_to_root_stack(MemoryState& s, std::size_t k, std::int64_t amount) {
    const std::size_t at = root_gpr_offset(k, 29);
    const std::uint64_t sp =
        (static_cast<std::uint64_t>(word_at(s.threads, at + 4)) << 32 | word_at(s.threads, at)) + amount;
    put_word(s.threads, at, static_cast<std::uint32_t>(sp));
    put_word(s.threads, at + 4, static_cast<std::uint32_t>(sp >> 32));
}

// Here the live process stays valid and one thing in the saved state changes. Some rows hold
// values that are plausible in themselves, such as a stack 16 bytes higher or another priority,
// and are refused because they differ from this process.
const SavedRefusal saved_refusals[] = {
    {"schema 2", [](MemoryState& s) { put_word(s.threads, 0, 2); }, thread_schema},
    {"six bindings", [](MemoryState& s) { put_word(s.threads, 4, 6); }, thread_schema},
    {"binding with another stack",
     [](MemoryState& s) {
         // Changes the stack in section 2 from 0x80302FF0 to 0x80303000, while the record in
         // section 1 keeps the old value. The layout check against the live bindings must report
         // it, rather than the record check.
         put_word(s.threads, binding_offset(2) + 12, word_at(s.threads, binding_offset(2) + 12) + 16);
     },
     layout_differs},
    {"binding with another id", [](MemoryState& s) { put_word(s.threads, binding_offset(0) + 16, 1); }, layout_differs},
    {"root stack one byte deeper", [](MemoryState& s) { add_to_root_stack(s, 2, -1); }, root_text},
    {"root stack a frame higher", [](MemoryState& s) { add_to_root_stack(s, 4, 0x10); }, root_text},
    {"root stack in the upper word", [](MemoryState& s) { add_to_root_stack(s, 0, 1ll << 32); }, root_text},
    {"root of another thread", [](MemoryState& s) { put_word(s.threads, root_offset(1), 0x80200000u); }, root_text},
    {"rounding code 4", [](MemoryState& s) { put_word(s.threads, root_offset(3) + 572, 4); }, root_text},
    {"c1cs 2", [](MemoryState& s) { put_word(s.threads, root_offset(0) + 540 + 24, 2); }, root_text},
    {"FR set with float mode 0", [](MemoryState& s) { put_word(s.threads, root_offset(1) + 532, 1u << 26); },
     root_text},
    {"section 2 of 3,027 bytes", [](MemoryState& s) { s.threads.pop_back(); }, truncated},
    {"section 2 of 3,029 bytes", [](MemoryState& s) { s.threads.push_back(0); }, trailing},
    {"section 2 of 8 bytes", [](MemoryState& s) { s.threads.resize(8); }, truncated},
    {"section 1 of 8 MiB less a word", [](MemoryState& s) { s.rdram.resize(rdram_bytes - 4); }, needs_shape},
    {"saved context not zero", [](MemoryState& s) { s.rdram[Process::thread_address(4) - rdram_base + 0x20] = 1; },
     binding_mismatch},
    {"saved record names another id", [](MemoryState& s) { record_in(s.rdram, Process::thread_address(0))->id = 5; },
     binding_mismatch},
    {"saved idle thread queued", [](MemoryState& s) { record_in(s.rdram, Process::thread_address(1))->queue = -1; },
     queued},
    {"saved root thread running", [](MemoryState& s) { record_in(s.rdram, Process::thread_address(2))->state = 2; },
     not_parked},
    {"saved pre-NMI queue holds a message",
     [](MemoryState& s) { queue_in(s.rdram, game_layout.prenmi_queue)->validCount = 1; }, prenmi},
    {"saved link to an unbound record",
     [](MemoryState& s) { record_in(s.rdram, Process::thread_address(5))->next = 4; }, bad_link},
    {"saved priority differs", [](MemoryState& s) { record_in(s.rdram, Process::thread_address(6))->priority += 1; },
     scheduling},
    {"saved idle thread state differs",
     [](MemoryState& s) { record_in(s.rdram, Process::thread_address(1))->state = 1; }, scheduling},
};

INSTANTIATE_TEST_SUITE_P(SavedState, SaveStateMemorySavedRefusal, ::testing::ValuesIn(saved_refusals),
                         [](const auto& info) {
                             std::string name = info.param.label;
                             for (char& c : name) {
                                 // The same naming rule as for the live cases; "section 2 of 3,027
                                 // bytes" becomes "section_2_of_3_027_bytes".
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST_P(SaveStateMemorySavedRefusal, RestoreRefusesWithoutChangingAnything) {
    const Process live;
    MemoryState saved = live.capture();
    GetParam().change(saved);
    // A full copy of the live memory, taken after the saved state is damaged and before the call.
    // Comparing it afterwards shows that a refusal, even one found late in the checks, leaves the
    // running game's memory as it was.
    const std::vector<std::uint8_t> before = live.rdram;
    EXPECT_EQ(runtime_error_of([&] { live.prepare(saved); }), GetParam().text);
    EXPECT_TRUE(live.rdram == before);
}

TEST(SaveStateMemory, SectionTwoOfExactly3028BytesWithMatchingThreadsPrepares) {
    const Process live;
    const MemoryState saved = live.capture();
    ASSERT_EQ(saved.threads.size(), 3028u);
    // An empty text means that no runtime error was thrown. This is the accepted size between the
    // refused 3,027 and 3,029 bytes, and it shows that the unchanged state the refusal cases start
    // from is valid.
    EXPECT_EQ(runtime_error_of([&] { live.prepare(saved); }), "");
}

TEST(SaveStateRoot, CaptureAndRestoreCarryEveryRegisterAndPointOddFloatsByMode) {
    tolvak_context ctx{};
    // Treats the general registers as an array starting at r0, which depends on their being
    // contiguous in the context. The loop starts at 1 because r0 must stay zero.
    std::uint64_t* gpr = &ctx.r0;
    for (int r = 1; r < 32; ++r) {
        gpr[r] = 0x0101010101010101ull * static_cast<std::uint64_t>(r);
    }
    fpr* fprs = &ctx.f0;
    for (int f = 0; f < 32; ++f) {
        // The upper word is the same for each register and the lower word is its number, so both a
        // swapped pair of halves and a shifted register are visible. Register 31 holds
        // 0x100000000000001F.
        fprs[f].u64 = 0x1000000000000000ull + static_cast<std::uint64_t>(f);
    }
    ctx.hi = 11;
    ctx.lo = 12;
    ctx.status_reg = 1u << 26;
    ctx.mips3_float_mode = 1;
    const std::uint64_t locals[4] = {21, 22, 23, 1};
    const RootState root = capture_root(0x80200080u, ctx, locals, 2);
    EXPECT_EQ(root.thread, 0x80200080u);
    EXPECT_EQ(root.gpr[31], 0x1F1F1F1F1F1F1F1Full);
    EXPECT_EQ(root.fpr[31], 0x100000000000001Full);
    EXPECT_EQ(root.mips3_float_mode, 1u);
    EXPECT_EQ(root.rounding_mode, 2u);

    // Both float modes are restored from one captured root. The FR bit, bit 26 of the status
    // register, is changed along with the mode because a root where the two disagree is refused as
    // incompatible.
    for (const std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{0}}) {
        RootState saved = root;
        saved.mips3_float_mode = mode;
        saved.status_reg = mode != 0 ? 1u << 26 : 0;
        tolvak_context restored{};
        std::uint64_t restored_locals[4] = {};
        restore_root(saved, restored, restored_locals);
        // Compares the context up to the odd-float pointer and stops there. That pointer refers
        // into its own context, so its value differs between two objects even after a correct
        // restore.
        EXPECT_EQ(std::memcmp(&restored.r0, &ctx.r0, offsetof(tolvak_context, f_odd)), 0);
        EXPECT_EQ(restored.mips3_float_mode, mode);
        // In mode 1 the odd registers stand alone, so the pointer starts at the low word of f1. In
        // mode 0 an odd single is the upper half of the even register before it, so it starts at
        // the high word of f0. It must point into the restored context, not the captured one.
        EXPECT_EQ(restored.f_odd, mode != 0 ? &restored.f1.u32l : &restored.f0.u32h);
        EXPECT_EQ(std::memcmp(restored_locals, locals, sizeof(locals)), 0);
    }
}

} // namespace
} // namespace jorvo::state
