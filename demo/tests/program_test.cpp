// The demo program, run in unicorn on a small model of the operating system
// (priority scheduling with blocking message queues, a timer, retraces, PI
// DMA and task completions), writes the event log its header documents.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "demo/log.h"
#include "demo/scene.h"
#include "jorvo_test/reference_tool.hpp"
#include "kavrun/ultra64.h"
#include "tolvak/memory/guest_memory.hpp"

namespace {

// The stream iterators of a file that can't be opened compare equal at once, so a missing file
// gives an empty vector and not an error.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Walks the section headers of a big-endian 32-bit ELF file and maps symbol names to values. Every
// section of type 2 (a symbol table) is read. A name that occurs twice keeps the value of its last
// entry, as each one overwrites the map slot.
std::map<std::string, std::uint32_t> elf_symbols(const std::string& path) {
    const std::vector<std::uint8_t> d = read_file(path);
    const auto u16 = [&](std::size_t o) { return static_cast<std::uint32_t>(d[o] << 8 | d[o + 1]); };
    const auto u32 = [&](std::size_t o) { return u16(o) << 16 | u16(o + 2); };
    std::map<std::string, std::uint32_t> symbols;
    const std::uint32_t shoff = u32(0x20);
    const std::uint32_t shentsize = u16(0x2E);
    for (std::uint32_t i = 0; i < u16(0x30); i++) {
        const std::size_t sh = shoff + i * shentsize;
        if (u32(sh + 4) != 2) {
            continue;
        }
        // The link field at +24 is the index of the section holding the names. With link 5 and
        // 40-byte headers, that header starts at shoff + 200 and its file offset is read at shoff
        // + 216.
        const std::size_t strtab = u32(shoff + u32(sh + 24) * shentsize + 16);
        for (std::uint32_t k = 0; k < u32(sh + 20) / 16; k++) {
            const std::size_t sym = u32(sh + 16) + k * 16;
            symbols[reinterpret_cast<const char*>(d.data() + strtab + u32(sym))] = u32(sym + 4);
        }
    }
    return symbols;
}

// Return addresses planted in register 31, for the boot routine and for each thread. No guest code
// has to exist there: the hook stops on the address before anything is executed, which only works
// while both stay inside the hooked range.
constexpr std::uint32_t boot_return = 0x80600000;
constexpr std::uint32_t thread_return = 0x80600010;
constexpr std::uint32_t memory_size = tolvak::rdram_size;

// The saved context of a guest thread. Its registers are current only while the thread is not
// running; dispatch() loads them and save() refreshes them.
struct Thread {
    std::uint32_t address = 0;
    std::int32_t id = 0;
    std::uint32_t entry = 0;
    std::uint32_t argument = 0;
    std::int32_t priority = 0;
    std::uint32_t registers[32] = {};
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    std::uint32_t pc = 0;
    bool finished = false;
};

// The messages live here on the host. The guest's own queue record and message buffer are not
// written by the model.
struct Queue {
    std::uint32_t capacity = 0;
    std::deque<std::uint32_t> messages;
};

// The operating-system model. Guest threads run one at a time; the ready
// list is ordered by priority, a newly readied thread ahead of others of
// its priority; a service call is intercepted at the routine's address.
class Machine {
public:
    // The ROM and the symbol map are kept by reference and must outlive the machine. The ROM must
    // hold at least 0x101000 bytes, since 0x100000 bytes are copied from offset 0x1000 to physical
    // 0x400, where run() starts.
    Machine(const std::vector<std::uint8_t>& rom, const std::map<std::string, std::uint32_t>& symbols)
            : rom_(rom), symbols_(symbols) {
        uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_);
        uc_mem_map(uc_, 0, memory_size, UC_PROT_ALL);
        uc_mem_write(uc_, 0x400, rom.data() + 0x1000, 0x100000);
        for (const auto& [name, address] : symbols) {
            // Stopping at a routine's first instruction means its guest body never runs; step()
            // does the work and continues at the caller's return address. A matched routine that
            // step() has no branch for simply returns 0.
            if (name.starts_with("os") || name == "kmcWritebackDCache") {
                stop_at(address);
                services_[address] = name;
            }
        }
        stop_at(boot_return);
        stop_at(thread_return);
        count_site_ = symbols.at("demo_site_count_words");
        count_exit_ = symbols.at("demo_site_count_exit");
        // The search reads guest memory, so it has to come after the program has been copied in.
        idle_loop_ = find_idle_loop();
        stop_at(idle_loop_);
        uc_hook hook;
        // The hook receives this object's address, so the machine must stay where it was
        // constructed for as long as the engine runs.
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::on_code), this, 0x80000000, 0x80FFFFFF);
    }
    ~Machine() { uc_close(uc_); }

    // Assembles the word in the guest's byte order: bytes 12 34 56 78 give 0x12345678 on any host.
    // The address is made physical first, because memory is mapped from 0.
    std::uint32_t read_word(std::uint32_t address) {
        std::uint8_t b[4];
        uc_mem_read(uc_, tolvak::physical_address(address), b, 4);
        return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    }
    void write_word(std::uint32_t address, std::uint32_t value) {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        uc_mem_write(uc_, tolvak::physical_address(address), b, 4);
    }

    // Runs the boot routine, then the threads until the program has written
    // its DONE marker and only waits. Returns an error text, empty when fine.
    std::string run() {
        set(UC_MIPS_REG_31, boot_return);
        set(UC_MIPS_REG_29, 0x80700000);
        std::uint32_t pc = 0x80000400;
        // Each round runs the guest up to its next stop and lets step() decide where to go on, so
        // the limit counts stops, not instructions.
        for (int steps = 0; steps < 100000; steps++) {
            // Cleared so that a run that ends without reaching a stop can be told apart from one
            // that did.
            stopped_at_.reset();
            // The end address is one the program isn't expected to reach; the last argument limits
            // a single run to 50 million instructions. Using that up leaves stopped_at_ empty,
            // which is reported below.
            const uc_err err = uc_emu_start(uc_, pc, 0xFFFFFFFF, 0, 50'000'000);
            if (err != UC_ERR_OK) {
                return std::string("unicorn: ") + uc_strerror(err) + " at " + std::to_string(get(UC_MIPS_REG_PC));
            }
            if (!stopped_at_) {
                return "the program ran away";
            }
            // Three outcomes: no value is a failure with its text in error_, 0 means finished, and
            // any other value is the address to continue at.
            const std::optional<std::uint32_t> next = step(*stopped_at_);
            if (!next) {
                return error_;
            }
            if (*next == 0) {
                return "";
            }
            pc = *next;
        }
        return "too many steps";
    }

    // The mixed output of the audio tasks, two 16-bit samples per word with the earlier one in the
    // high half, appended task after task.
    std::vector<std::uint32_t> audio_output;
    // The guest addresses of the graphics tasks started, in order.
    std::vector<std::uint32_t> graphics_tasks;

    // The threads created, by record address, and the queue each waits on
    // (0 when it waits on none).
    const std::map<std::uint32_t, Thread>& threads() const { return threads_; }
    // A thread can be in only one waiting list, because it enters one only while it is running and
    // leaves it before it is ready again. The first match is therefore the answer.
    std::uint32_t waiting_on(std::uint32_t thread) const {
        for (const auto& [queue, waiting] : blocked_) {
            if (std::find(waiting.begin(), waiting.end(), thread) != waiting.end()) {
                return queue;
            }
        }
        return 0;
    }
    // The queue as created: its capacity and the messages it holds.
    std::pair<std::uint32_t, std::size_t> queue(std::uint32_t address) const {
        const auto it = queues_.find(address);
        return it == queues_.end() ? std::pair<std::uint32_t, std::size_t>{0, 0}
                                   : std::pair{it->second.capacity, it->second.messages.size()};
    }

private:
    void stop_at(std::uint32_t address) { stops_.push_back(address); }

    // Called before each instruction in the hooked range executes, so stopping here leaves the
    // registers as the caller set them and the instruction at the address undone.
    static void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t, void* user) {
        auto* self = static_cast<Machine*>(user);
        const auto a = static_cast<std::uint32_t>(address);
        // When register 8 holds 0xFFFFFFFF here, writing the program counter sends the guest to
        // the exit address in place of this instruction.
        if (a == self->count_site_ && self->get(UC_MIPS_REG_8) == 0xFFFFFFFF) {
            // The configuration's hook text at this instruction.
            uc_reg_write(uc, UC_MIPS_REG_PC, &self->count_exit_);
            return;
        }
        if (std::find(self->stops_.begin(), self->stops_.end(), a) != self->stops_.end()) {
            self->stopped_at_ = a;
            uc_emu_stop(uc);
        }
    }

    std::uint32_t get(int reg) {
        std::uint32_t value = 0;
        uc_reg_read(uc_, reg, &value);
        return value;
    }
    void set(int reg, std::uint32_t value) { uc_reg_write(uc_, reg, &value); }
    // The first four arguments are in registers 4 to 7, later ones on the stack: n = 4 is read at
    // sp + 16. This holds only at a routine's first instruction, before it moves the stack
    // pointer.
    std::uint32_t arg(int n) { return n < 4 ? get(UC_MIPS_REG_4 + n) : read_word(get(UC_MIPS_REG_29) + 4 * n); }

    // The idle thread's endless loop: a branch to itself.
    std::uint32_t find_idle_loop() {
        const std::uint32_t start = symbols_.at("func_800009A4");
        for (std::uint32_t a = start; a < start + 0x200; a += 4) {
            // 0x1000FFFF is a branch comparing register 0 with itself, so it is always taken, with
            // offset -1. Offsets count words from the next instruction: a + 4 - 4 = a.
            if (read_word(a) == 0x1000FFFF) {
                return a;
            }
        }
        return 0;
    }

    // The caller chooses pc: the return address for a thread that was preempted, the service's own
    // address for one that must retry. Register 0 is skipped because it is hardwired to zero.
    void save(Thread& t, std::uint32_t pc) {
        for (int r = 1; r < 32; r++) {
            t.registers[r] = get(UC_MIPS_REG_0 + r);
        }
        t.hi = get(UC_MIPS_REG_HI);
        t.lo = get(UC_MIPS_REG_LO);
        t.pc = pc;
    }
    void restore(const Thread& t) {
        for (int r = 1; r < 32; r++) {
            set(UC_MIPS_REG_0 + r, t.registers[r]);
        }
        set(UC_MIPS_REG_HI, t.hi);
        set(UC_MIPS_REG_LO, t.lo);
    }

    // Walks past strictly higher priorities only. With 10, 8, 5 in the list, another thread of
    // priority 8 goes in second, ahead of the older 8.
    void make_ready(std::uint32_t thread) {
        auto it = ready_.begin();
        while (it != ready_.end() && threads_[*it].priority > threads_[thread].priority) {
            ++it;
        }
        ready_.insert(it, thread);
    }

    // Gives the processor to the first ready thread; the current one has
    // been saved (or has ended) by the caller.
    std::optional<std::uint32_t> dispatch() {
        // Timer and retrace messages are delivered only from the idle loop. If not even the idle
        // thread is ready, nothing is left that could wake another thread, so the run fails here.
        if (ready_.empty()) {
            error_ = "no thread is ready";
            return std::nullopt;
        }
        current_ = ready_.front();
        ready_.pop_front();
        restore(threads_[current_]);
        return threads_[current_].pc;
    }

    // After a service: the caller carries on unless a ready thread now
    // outranks it.
    std::optional<std::uint32_t> resume(std::uint32_t return_pc) {
        // The comparison is strict, so a ready thread of equal priority does not take over. A
        // preempted thread goes back through make_ready() and so runs before others of its
        // priority. Before the first dispatch current_ is 0 and nothing is preempted.
        if (current_ != 0 && !ready_.empty() && threads_[ready_.front()].priority > threads_[current_].priority) {
            save(threads_[current_], return_pc);
            make_ready(current_);
            return dispatch();
        }
        return return_pc;
    }

    // The saved pc is that of the receive routine itself, with its arguments still in the saved
    // registers. Once woken, the thread makes the same call again and checks the queue afresh.
    // Saving must come before dispatch(), which overwrites the registers.
    std::optional<std::uint32_t> block_current(std::uint32_t queue, std::uint32_t retry_pc) {
        save(threads_[current_], retry_pc);
        blocked_[queue].push_back(current_);
        return dispatch();
    }

    void post(std::uint32_t queue, std::uint32_t message, bool jam) {
        Queue& q = queues_[queue];
        // A message for a full queue is dropped, so repeated retraces can't pile up beyond the
        // capacity. A queue that was never created has capacity 0 and takes nothing.
        if (q.messages.size() >= q.capacity) {
            return;
        }
        if (jam) {
            q.messages.push_front(message);
        } else {
            q.messages.push_back(message);
        }
        auto& waiting = blocked_[queue];
        // Each message wakes one waiter, the one that has waited longest. It isn't handed the
        // message; it becomes ready and takes it from the queue when its receive call is retried.
        if (!waiting.empty()) {
            make_ready(waiting.front());
            waiting.pop_front();
        }
    }

    // An event the program has not registered a queue for is ignored.
    void post_event(std::uint32_t event) {
        if (const auto it = events_.find(event); it != events_.end()) {
            post(it->second.first, it->second.second, false);
        }
    }

    // Stands in for the audio microcode: mixes two sample blocks with one gain each and writes the
    // result to guest memory. The blocks start at +16 and +208 of the input, 192 bytes or 96
    // samples apart, so up to 12 groups of 8 samples can be read before the first runs into the
    // second.
    void run_audio_task(std::uint32_t task) {
        const std::uint32_t input = read_word(task + 0x30);
        const std::uint32_t output = read_word(task + 0x28);
        const std::uint32_t header = read_word(input);
        const auto gain_a = static_cast<std::int16_t>(header >> 16);
        const auto gain_b = static_cast<std::int16_t>(header);
        const std::uint32_t groups = read_word(input + 4) >> 16;
        const auto sample = [&](std::uint32_t address) {
            const std::uint32_t word = read_word(address & ~3u);
            // The guest is big-endian, so the halfword at an address ending in 2 is the low half
            // of its aligned word and the one at 0 the high half.
            return static_cast<std::int16_t>((address & 2) ? word : word >> 16);
        };
        std::vector<std::int16_t> mixed;
        for (std::uint32_t i = 0; i < groups * 8; i++) {
            // The gains are fractions of 32768. Sample 1000 with gain 16384, and nothing from the
            // other block, gives 2 * 16384000 = 32768000; adding 0x8000 to round and shifting by
            // 16 leaves 500. The sum can reach 2^32 when all four values are -32768, hence 64
            // bits; the clamp then holds the result at 32767.
            const std::int64_t sum = 2 * (std::int64_t{sample(input + 16 + 2 * i)} * gain_a +
                                          std::int64_t{sample(input + 208 + 2 * i)} * gain_b);
            mixed.push_back(static_cast<std::int16_t>(std::clamp<std::int64_t>((sum + 0x8000) >> 16, -32768, 32767)));
        }
        // The sample count is a multiple of 8, so pairing leaves none over. Sample i lands at byte
        // 2 * i: the pair starting at i = 2 is written at output + 4.
        for (std::size_t i = 0; i + 1 < mixed.size(); i += 2) {
            const std::uint32_t word =
                static_cast<std::uint16_t>(mixed[i]) << 16 | static_cast<std::uint16_t>(mixed[i + 1]);
            write_word(output + 2 * static_cast<std::uint32_t>(i), word);
            audio_output.push_back(word);
        }
    }

    // Handles a stop at address; the next pc, 0 when the program is done.
    std::optional<std::uint32_t> step(std::uint32_t address) {
        // Read before dispatch() or restore() can replace the registers with another thread's.
        const std::uint32_t ra = get(UC_MIPS_REG_31);
        // The boot context is given up without being saved. Threads started during boot were only
        // queued, and the one with the highest priority runs first.
        if (address == boot_return) {
            booted_ = true;
            return dispatch();
        }
        // The thread's entry function has returned. It is in no list any more, so it can't be
        // dispatched again.
        if (address == thread_return) {
            threads_[current_].finished = true;
            return dispatch();
        }
        if (address == idle_loop_) {
            // The marker is looked at only here, so the run ends once the program has written it
            // and the processor has fallen back to the idle thread.
            if (read_word(DEMO_LOG_ADDRESS) == DEMO_DONE) {
                return 0;
            }
            // Counted over the whole run and never reset, so 1000 visits without the marker end it
            // even if messages were still flowing.
            if (++idle_visits_ > 1000) {
                error_ = "the program stopped making progress";
                return std::nullopt;
            }
            // Time passes: the timer expires first, then retraces arrive.
            if (timer_) {
                // The timer fires once and is cleared, while the retrace registration stays and
                // posts again on each later idle visit. If the message wakes a higher thread, the
                // idle thread is saved at its loop and stops here again when it next runs.
                post(timer_->first, timer_->second, false);
                timer_.reset();
            } else if (retrace_) {
                post(retrace_->first, retrace_->second, false);
            }
            return resume(address);
        }
        const std::string& name = services_.at(address);
        std::uint32_t result = 0;
        if (name == "osCreateThread") {
            Thread& t = threads_[arg(0)];
            t.address = arg(0);
            t.id = static_cast<std::int32_t>(arg(1));
            t.entry = arg(2);
            t.argument = arg(3);
            t.priority = static_cast<std::int32_t>(arg(5));
            t.registers[4] = arg(3);
            // The 16 bytes left above the stack pointer are the area where a called function may
            // store its four register arguments, so those stores stay inside the thread's stack.
            t.registers[29] = arg(4) - 16;
            t.registers[31] = thread_return;
            t.pc = arg(2);
        } else if (name == "osStartThread") {
            make_ready(arg(0));
        } else if (name == "osSetThreadPri") {
            // A null thread means the caller. The change takes effect through resume() below: a
            // caller that lowers itself from 10 to 0 gives way at once to a ready thread of
            // priority 5.
            const std::uint32_t t = arg(0) == 0 ? current_ : arg(0);
            threads_[t].priority = static_cast<std::int32_t>(arg(1));
        } else if (name == "osGetThreadPri") {
            result = static_cast<std::uint32_t>(threads_[arg(0) == 0 ? current_ : arg(0)].priority);
        } else if (name == "osCreateMesgQueue") {
            // The guest's message buffer, argument 1, isn't used. Creating a queue again at the
            // same address empties it.
            queues_[arg(0)] = Queue{arg(2), {}};
        } else if (name == "osSendMesg" || name == "osJamMesg") {
            post(arg(0), arg(1), name == "osJamMesg");
        } else if (name == "osRecvMesg") {
            Queue& q = queues_[arg(0)];
            if (q.messages.empty()) {
                // A flag of 0 asks not to wait: the caller gets -1 in register 2 and carries on,
                // with the queue untouched.
                if (arg(2) == 0) {
                    set(UC_MIPS_REG_2, 0xFFFFFFFF);
                    return ra;
                }
                return block_current(arg(0), address);
            }
            // A null destination is allowed; the message is still removed from the queue.
            if (arg(1) != 0) {
                write_word(arg(1), q.messages.front());
            }
            q.messages.pop_front();
        } else if (name == "osSetEventMesg") {
            events_[arg(0)] = {arg(1), arg(2)};
        } else if (name == "osSetTimer") {
            // The two 64-bit times take registers 6 and 7 and the stack at +16 to +23, which puts
            // the queue at +24 and the message at +28. The times themselves aren't used, and a new
            // timer replaces a pending one.
            timer_ = std::make_pair(read_word(get(UC_MIPS_REG_29) + 24), read_word(get(UC_MIPS_REG_29) + 28));
        } else if (name == "osViSetEvent") {
            retrace_ = std::make_pair(arg(0), arg(1));
        } else if (name == "osPiStartDma") {
            // The mask drops the top four address bits, so 0xB0001000 becomes ROM offset 0x1000.
            const std::uint32_t rom_offset = arg(3) & 0x0FFFFFFF;
            const std::uint32_t ram = arg(4);
            const std::uint32_t size = arg(5);
            // The copy is complete before its message is posted, and both happen before the caller
            // continues. The direction argument isn't looked at: data goes from ROM to memory.
            uc_mem_write(uc_, tolvak::physical_address(ram), rom_.data() + rom_offset, size);
            post(arg(6), 0, false);
        } else if (name == "osSpTaskStartGo") {
            const std::uint32_t task = arg(0);
            if (read_word(task) == 2) {
                run_audio_task(task);
                post_event(OS_EVENT_SP);
            } else {
                // A graphics task isn't executed; its address is kept so that a test can read the
                // record and its list afterwards. Both completion events are posted at once, SP
                // before DP.
                graphics_tasks.push_back(task);
                post_event(OS_EVENT_SP);
                post_event(OS_EVENT_DP);
            }
        }
        set(UC_MIPS_REG_2, result);
        if (!booted_) {
            return ra; // the boot routine carries on
        }
        // Register 2 already holds the result, so a caller that is preempted here finds it in its
        // saved registers when it runs again.
        return resume(ra);
    }

    uc_engine* uc_ = nullptr;
    const std::vector<std::uint8_t>& rom_;
    const std::map<std::string, std::uint32_t>& symbols_;
    std::vector<std::uint32_t> stops_;
    std::map<std::uint32_t, std::string> services_;
    std::optional<std::uint32_t> stopped_at_;
    std::uint32_t count_site_ = 0;
    std::uint32_t count_exit_ = 0;
    std::uint32_t idle_loop_ = 0;
    int idle_visits_ = 0;
    bool booted_ = false;
    std::map<std::uint32_t, Thread> threads_;
    // Thread record addresses, highest priority first. The running thread is not among them.
    std::deque<std::uint32_t> ready_;
    // The record address of the running thread, 0 until the boot routine has returned.
    std::uint32_t current_ = 0;
    std::map<std::uint32_t, Queue> queues_;
    // The waiting threads of each queue, longest wait first.
    std::map<std::uint32_t, std::deque<std::uint32_t>> blocked_;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> events_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> timer_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> retrace_;
    std::string error_;
};

// Rotating before each word makes the sum depend on order: {1, 2} gives 0 and {2, 1} gives 5,
// where a plain exclusive or would give 3 for both.
std::uint32_t rotating_sum(const std::vector<std::uint32_t>& words) {
    std::uint32_t sum = 0;
    for (std::uint32_t w : words) {
        sum = ((sum << 1) | (sum >> 31)) ^ w;
    }
    return sum;
}

TEST(DemoProgram, RunsThroughEveryServiceAndLogsTheDocumentedOrder) {
    const std::vector<std::uint8_t> rom = read_file(DEMO_ROM_PATH);
    const std::map<std::string, std::uint32_t> symbols = elf_symbols(DEMO_ELF_PATH);
    // Checked before the machine is built, because its constructor copies from fixed offsets of
    // the ROM without looking at the size.
    ASSERT_EQ(rom.size(), 0x2000000u);
    Machine machine(rom, symbols);
    // The configuration's patched word, as in the translated program.
    machine.write_word(symbols.at("demo_site_patched_value"), 0x24020022);
    const std::string error = machine.run();
    ASSERT_EQ(error, "");

    ASSERT_EQ(machine.read_word(DEMO_LOG_ADDRESS), DEMO_DONE);
    std::vector<std::uint32_t> log;
    // The log is the marker word, then the number of events, then the events from +8 on.
    const std::uint32_t count = machine.read_word(DEMO_LOG_ADDRESS + 4);
    for (std::uint32_t i = 0; i < count; i++) {
        log.push_back(machine.read_word(DEMO_LOG_ADDRESS + 8 + 4 * i));
    }
    // 16 words are 32 samples, which is 4 groups of 8.
    ASSERT_EQ(machine.audio_output.size(), 16u);
    const std::vector<std::uint32_t> expected = {DEMO_EXPECTED_EVENTS(rotating_sum(machine.audio_output))};
    EXPECT_EQ(log, expected);
}

// Once booted the program runs the supported release's seven threads, with
// its ids, entries and argument 0, and nothing else; at the end of the walk
// the pre-NMI thread and the four workers wait on the release's queues.
TEST(DemoProgram, RunsTheReleasesSevenThreadsWaitingOnTheReleasesQueues) {
    const std::vector<std::uint8_t> rom = read_file(DEMO_ROM_PATH);
    const std::map<std::string, std::uint32_t> symbols = elf_symbols(DEMO_ELF_PATH);
    Machine machine(rom, symbols);
    machine.write_word(symbols.at("demo_site_patched_value"), 0x24020022);
    ASSERT_EQ(machine.run(), "");

    struct Expected {
        std::int32_t id;
        std::uint32_t entry;
        std::uint32_t queue; // the queue it waits on at the end, 0 for none checked
    };
    const Expected release[] = {{0, 0x80088FB0, 0x800E4144}, {1, 0x800009A4, 0},          {2, 0x80000570, 0},
                                {3, 0x800004BC, 0x80112E80}, {6, 0x8000B690, 0x80102CA0}, {7, 0x8000AECC, 0x80109C00},
                                {8, 0x8000ADB8, 0x80108948}};
    std::map<std::int32_t, Thread> by_id;
    for (const auto& [address, thread] : machine.threads()) {
        // Inserting fails when the id is taken, so two records with one id are reported and not
        // silently merged.
        EXPECT_TRUE(by_id.emplace(thread.id, thread).second) << "thread id " << thread.id << " twice";
    }
    // With the counts equal and every listed id found below, there can't be a thread outside the
    // table.
    ASSERT_EQ(by_id.size(), std::size(release));
    for (const Expected& e : release) {
        SCOPED_TRACE("thread " + std::to_string(e.id));
        ASSERT_TRUE(by_id.contains(e.id));
        const Thread& t = by_id.at(e.id);
        EXPECT_EQ(t.entry, e.entry);
        EXPECT_EQ(t.argument, 0u);
        EXPECT_FALSE(t.finished);
        if (e.queue != 0) {
            EXPECT_EQ(machine.waiting_on(t.address), e.queue);
            // A capacity of at least 1 shows that the address really was created as a queue. It
            // must hold nothing, since a message would have made the waiting thread ready.
            const auto [capacity, held] = machine.queue(e.queue);
            EXPECT_GE(capacity, 1u);
            EXPECT_LE(capacity, 16u);
            EXPECT_EQ(held, 0u);
        }
    }
}

// The rows the build gives the microcode table for the demo's graphics
// microcode: kind, size and digest text per row.
std::vector<std::string> signature_rows() {
    std::ifstream in(DEMO_MICROCODE_SIGNATURES);
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        char k[8] = {}, z[16] = {}, h[32] = {};
        // The widths are one less than the buffers, leaving room for the terminator. Lines with
        // fewer than three fields are skipped, and an unreadable file gives no rows, which fails
        // the comparison in the test.
        if (std::sscanf(line.c_str(), "%7s %15s %31s", k, z, h) == 3) {
            rows.push_back(std::string(k) + " " + z + " " + h);
        }
    }
    return rows;
}

TEST(DemoProgram, GraphicsTasksCarryTheSceneAndTheMicrocodeTheTableKnows) {
    const std::vector<std::uint8_t> rom = read_file(DEMO_ROM_PATH);
    const std::map<std::string, std::uint32_t> symbols = elf_symbols(DEMO_ELF_PATH);
    Machine machine(rom, symbols);
    machine.write_word(symbols.at("demo_site_patched_value"), 0x24020022);
    ASSERT_EQ(machine.run(), "");
    // The first frame is drawn before the log's end (the model stops there).
    ASSERT_EQ(machine.graphics_tasks.size(), 1u);

    // The task record (OSTask): ucode at +16, its size at +20, ucode_data at
    // +24, its size at +28, data_ptr at +48, data_size at +52.
    const std::uint32_t task = machine.graphics_tasks.back();
    EXPECT_EQ(machine.read_word(task), 1u);
    const std::uint32_t text = machine.read_word(task + 16);
    const std::uint32_t data = machine.read_word(task + 24);
    EXPECT_EQ(text, DEMO_GFX_UCODE_TEXT_ADDRESS);
    EXPECT_EQ(data, DEMO_GFX_UCODE_DATA_ADDRESS);

    // The segments as they lie in the host's RDRAM: each word in host order.
    const auto host_bytes = [&](std::uint32_t address, std::uint32_t size) {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t offset = 0; offset < size; offset += 4) {
            const std::uint32_t word = machine.read_word(address + offset);
            for (int i = 0; i < 4; i++) {
                // Lowest byte first, as a little-endian host stores it: the guest word 0x12345678
                // becomes 78 56 34 12.
                bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
            }
        }
        return bytes;
    };
    char text_row[96], data_row[96];
    // The rows are compared as text, so the format has to match the table exactly: the size in
    // upper-case hex, the digest in lower case padded to 16 digits.
    std::snprintf(text_row, sizeof(text_row), "text 0x%X 0x%016llx", DEMO_GFX_UCODE_TEXT_SIZE,
                  static_cast<unsigned long long>(jorvo_test::xxhsum_h3(host_bytes(text, DEMO_GFX_UCODE_TEXT_SIZE))));
    std::snprintf(data_row, sizeof(data_row), "data 0x%X 0x%016llx", DEMO_GFX_UCODE_DATA_HASHED,
                  static_cast<unsigned long long>(jorvo_test::xxhsum_h3(host_bytes(data, DEMO_GFX_UCODE_DATA_HASHED))));
    EXPECT_EQ(signature_rows(), (std::vector<std::string>{text_row, data_row}));

    // The first frame clears the depth image, draws into the first colour
    // image and ends in a full sync and the end of the list.
    const std::uint32_t list = machine.read_word(task + 48);
    const std::uint32_t size = machine.read_word(task + 52);
    // Keeps the reads of the last two commands, at size - 16 and size - 8, inside the list.
    ASSERT_GT(size, 16u);
    ASSERT_EQ(size % 8, 0u);
    std::vector<std::uint32_t> color_images;
    for (std::uint32_t offset = 0; offset < size; offset += 8) {
        const std::uint32_t w0 = machine.read_word(list + offset);
        // Commands are two words with the opcode in the top byte; 0xFF sets the colour image and
        // its second word is the address. The depth image shows up here too, because it is cleared
        // by drawing into it as a colour image.
        if (w0 >> 24 == 0xFF) {
            color_images.push_back(machine.read_word(list + offset + 4));
        }
    }
    EXPECT_EQ(machine.read_word(list + size - 16) >> 24, 0xE9u);
    EXPECT_EQ(machine.read_word(list + size - 8) >> 24, 0xDFu);
    EXPECT_EQ(color_images, (std::vector<std::uint32_t>{tolvak::physical_address(DEMO_SCENE_DEPTH_IMAGE),
                                                        tolvak::physical_address(DEMO_SCENE_COLOR_IMAGE_0)}));
}

} // namespace
