/*
 * Serves the guest's osPfs calls: each exported function reads its arguments from the guest
 * registers and stack, checks the guest pointers it will use, runs one controller-pak operation
 * and leaves the result code in r2. The two init calls fill the guest's OSPfs record and mark it
 * initialised; the others accept only a marked record and find their pak by the channel number
 * stored in it. The paks themselves stay on the host in one process-wide table, created on first
 * use and guarded by a single lock. That lock is held from the status check to the end of the pak
 * operation, so calls from several threads run one after another.
 */
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jorvo/progress/pfs.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "pak_runtime.hpp"

namespace jorvo::pfs_runtime {

namespace detail {

// The function-local static is built on the first call, and C++ makes that construction
// thread-safe. Later use of its members still needs the mutex inside it.
PakRuntime& pak_runtime() {
    static PakRuntime runtime;
    return runtime;
}

// Channels count from 0 but file names from 1, so channel 0 maps to controller-1.mpk and channel 3
// to controller-4.mpk.
std::filesystem::path image_path(const std::filesystem::path& directory, int channel) {
    return directory / ("controller-" + std::to_string(channel + 1) + ".mpk");
}

std::filesystem::path pak_folder(const std::filesystem::path& config_folder) { return config_folder / "paks"; }

// May write the shared `directory`, which is why even a caller that only wants to read the path
// must hold the lock.
const std::filesystem::path& pak_directory() {
    auto& runtime = pak_runtime();
    // The default is looked up once and then kept; from then on only initialize() changes the
    // folder.
    if (runtime.directory.empty()) {
        runtime.directory = pak_folder(tolvak::get_config_path());
    }
    // This is a reference to the shared path, not a copy, so it must not be used after the lock is
    // released.
    return runtime.directory;
}

} // namespace detail

namespace {

using detail::channel_count;
using detail::pak_runtime;

// The game's OSPfs record (104 bytes) and its fields.
constexpr std::uint32_t pfs_record_size = 104;
// These are byte offsets from the start of the record. The fields are 32-bit words except the last
// two, at 100 and 101, which are single bytes.
constexpr std::uint32_t pfs_status = 0;
constexpr std::uint32_t pfs_queue = 4;
constexpr std::uint32_t pfs_channel = 8;
constexpr std::uint32_t pfs_version = 76;
constexpr std::uint32_t pfs_dir_size = 80;
constexpr std::uint32_t pfs_inode_table = 84;
constexpr std::uint32_t pfs_minode_table = 88;
constexpr std::uint32_t pfs_dir_table = 92;
constexpr std::uint32_t pfs_inode_start_page = 96;
constexpr std::uint32_t pfs_banks = 100;
constexpr std::uint32_t pfs_activebank = 101;
// `status` bits.
constexpr std::uint32_t pfs_initialized = 1;
// Cleared by osPfsChecker after a successful check; nothing here sets it.
constexpr std::uint32_t pfs_corrupted = 2;
// Where the file system's tables start, in 32-byte blocks.
constexpr std::uint32_t inode_table_block = 8;
// The record holds block numbers, not byte offsets: blocks 8, 16 and 24 are bytes 256, 512 and 768
// of the pak.
constexpr std::uint32_t minode_table_block = 16;
constexpr std::uint32_t dir_table_block = 24;

// The game's note-state record (32 bytes).
constexpr std::uint32_t state_record_size = 32;
// The extension takes bytes 10 to 13 and the name bytes 14 to 29, so the last two of the record's
// 32 bytes are not written.
constexpr std::uint32_t state_file_size = 0;
constexpr std::uint32_t state_game_code = 4;
constexpr std::uint32_t state_company_code = 8;
constexpr std::uint32_t state_ext_name = 10;
constexpr std::uint32_t state_game_name = 14;

constexpr std::uint32_t name_size = 16;
constexpr std::uint32_t ext_size = 4;
constexpr std::uint32_t word_size = 4;
// No transfer can be larger than a whole pak, and this limit also bounds the host buffer allocated
// for one.
constexpr std::uint32_t max_transfer = static_cast<std::uint32_t>(pak_image_size);

// Where a function's fifth and later arguments start on the guest stack.
constexpr std::uint32_t stack_arguments = 16;

// Whether a record of `size` bytes at `address` lies wholly in RDRAM at the
// alignment its fields need.
bool in_rdram(std::uint32_t address, std::uint32_t size, std::uint32_t alignment) {
    // The sum is made in 64 bits because a 32-bit one could wrap: 0xFFFFFFFC + 32 would become
    // 0x1C and pass the end check.
    return address >= tolvak::guest_base_address && std::uint64_t{address} + size <= tolvak::rdram_end &&
           address % alignment == 0;
}

// The guest arguments of one call.
class Arguments {
public:
    // Keeps only the two pointers and reads each argument when asked, so an object must not
    // outlive the call it was made for.
    Arguments(const std::uint8_t* rdram, const tolvak_context* ctx) : rdram_(rdram), ctx_(ctx) {}

    // Argument n (0 to 3) from a0-a3.
    std::uint32_t reg(int n) const {
        // Only the low 32 bits of a register count as the argument; callers cast again where a
        // signed or 16-bit value is meant.
        const gpr registers[] = {ctx_->r4, ctx_->r5, ctx_->r6, ctx_->r7};
        return static_cast<std::uint32_t>(registers[n]);
    }

    // Whether the stack words of arguments 5 to 4 + count can be read.
    bool stack_readable(std::uint32_t count) const {
        const std::uint32_t sp = static_cast<std::uint32_t>(ctx_->r29);
        // The first test keeps sp + 16 from wrapping to a low address. in_rdram then covers the
        // words and their alignment: with a count of 3 that is sp + 16 to sp + 27.
        return sp <= 0xFFFFFFFFu - stack_arguments && in_rdram(sp + stack_arguments, count * word_size, word_size);
    }

    // Argument 5 + k from the guest stack; stack_readable must hold.
    std::uint32_t stack(std::uint32_t k) const {
        const std::uint32_t sp = static_cast<std::uint32_t>(ctx_->r29);
        // The first 16 bytes at sp belong to the four register arguments in the MIPS calling
        // convention, so k = 0 reads sp + 16 and k = 1 reads sp + 20.
        return tolvak::read_u32(rdram_, sp + stack_arguments + k * word_size);
    }

private:
    const std::uint8_t* rdram_;
    const tolvak_context* ctx_;
};

// Copies byte by byte through read_u8, so that this code does not depend on how guest bytes are
// laid out in host memory. The range is not checked here; callers must have passed it through
// in_rdram.
template <std::size_t N>
std::array<std::uint8_t, N> read_bytes(const std::uint8_t* rdram, std::uint32_t address) {
    std::array<std::uint8_t, N> bytes{};
    for (std::uint32_t i = 0; i < N; ++i) {
        bytes[i] = tolvak::read_u8(rdram, address + i);
    }
    return bytes;
}

// MIPS keeps a 32-bit result sign-extended in its 64-bit register, so a negative code must reach
// r2 with its sign bits filled in.
void set_result(tolvak_context* ctx, int result) { ctx->r2 = tolvak::sign_extend(static_cast<std::uint32_t>(result)); }

// The pak of a channel, loaded; called with the pak lock held.
std::pair<ControllerPak*, int> pak_for_channel(int channel) {
    // The channel usually comes from the guest's record, which the game can overwrite after init,
    // so the range is checked again before it indexes the table.
    if (channel < 0 || channel >= channel_count) {
        return {nullptr, pak_result::invalid_argument};
    }
    auto& pak = pak_runtime().paks[static_cast<std::size_t>(channel)];
    // The object stays in its slot for later calls. Its path is fixed here, which is why
    // initialize() has to drop the slots when the folder changes.
    if (!pak) {
        pak = std::make_unique<ControllerPak>(detail::image_path(detail::pak_directory(), channel),
                                              static_cast<std::uint32_t>(channel + 1));
    }
    // Runs on every lookup, not just after creation. A failed load leaves the object in its slot,
    // so the next call on this channel tries again.
    const int result = pak->load_or_create();
    if (result != pak_result::ok) {
        return {nullptr, result};
    }
    // The table keeps ownership. The raw pointer is good only while the lock is held, because
    // initialize() or a restored state may replace the pak afterwards.
    return {pak.get(), pak_result::ok};
}

// The common steps of the functions that work on an initialised OSPfs
// record: the record and every pointer in `valid` checked, the status
// checked, the pak found; then `work` runs on it.
template <typename Work>
int on_initialized_pak(std::uint8_t* rdram, std::uint32_t pfs, bool valid, Work&& work) {
    // Bad pointers are refused before the record is read or a pak is created, so such a call has
    // no side effects.
    if (!valid || !in_rdram(pfs, pfs_record_size, word_size)) {
        return pak_result::invalid_argument;
    }
    // Held until `work` returns. The mutex is not recursive, so `work` must not call anything that
    // takes it again.
    std::lock_guard lock(pak_runtime().mutex);
    // This also refuses a record whose init failed, since init_pak clears the status before it
    // tries to load the pak.
    if ((tolvak::read_u32(rdram, pfs + pfs_status) & pfs_initialized) == 0) {
        return pak_result::invalid_argument;
    }
    // Read as signed, so a stored 0xFFFFFFFF becomes -1 and fails the range check in
    // pak_for_channel.
    const auto [pak, result] = pak_for_channel(static_cast<std::int32_t>(tolvak::read_u32(rdram, pfs + pfs_channel)));
    if (pak == nullptr) {
        return result;
    }
    return work(*pak);
}

// Fills the record in two stages around the pak load: first the identity fields with a zero
// status, then the initialised bit and the layout. Arguments are the message queue, the record and
// the channel.
int init_pak(std::uint8_t* rdram, const Arguments& args) {
    const std::uint32_t queue = args.reg(0);
    const std::uint32_t pfs = args.reg(1);
    const auto channel = static_cast<std::int32_t>(args.reg(2));
    // Checked before the first write, so a call with a bad argument leaves the record as it was.
    if (!in_rdram(pfs, pfs_record_size, word_size) || channel < 0 || channel >= channel_count) {
        return pak_result::invalid_argument;
    }
    std::lock_guard lock(pak_runtime().mutex);
    // Cleared first so that a reused record does not stay marked as initialised if the load below
    // fails.
    tolvak::write_u32(rdram, pfs + pfs_status, 0);
    tolvak::write_u32(rdram, pfs + pfs_queue, queue);
    tolvak::write_u32(rdram, pfs + pfs_channel, static_cast<std::uint32_t>(channel));
    tolvak::write_u8(rdram, pfs + pfs_banks, 1);
    tolvak::write_u8(rdram, pfs + pfs_activebank, 0);
    const auto [pak, result] = pak_for_channel(channel);
    if (pak == nullptr) {
        return result;
    }
    // Set only once the pak is loaded; on_initialized_pak relies on this bit.
    tolvak::write_u32(rdram, pfs + pfs_status, pfs_initialized);
    tolvak::write_u32(rdram, pfs + pfs_version, 0);
    tolvak::write_u32(rdram, pfs + pfs_dir_size, pak_max_files);
    // The functions here read back only the status and the channel. The layout fields are filled
    // for guest code that looks at the record.
    tolvak::write_u32(rdram, pfs + pfs_inode_table, inode_table_block);
    tolvak::write_u32(rdram, pfs + pfs_minode_table, minode_table_block);
    tolvak::write_u32(rdram, pfs + pfs_dir_table, dir_table_block);
    tolvak::write_u32(rdram, pfs + pfs_inode_start_page, pak_first_note_page);
    return pak_result::ok;
}

// A name or extension argument that may be 0 ("any"): its bytes, or null.
template <std::size_t N>
struct OptionalBytes {
    // There are three outcomes: address 0 gives valid but not present, a bad address gives not
    // valid, and a good one gives both with the bytes copied.
    std::array<std::uint8_t, N> bytes{};
    bool present = false;
    bool valid = true;

    OptionalBytes(const std::uint8_t* rdram, std::uint32_t address) {
        if (address == 0) {
            return;
        }
        // An alignment of 1 accepts any address, because names and extensions are plain bytes.
        valid = in_rdram(address, N, 1);
        if (valid) {
            bytes = read_bytes<N>(rdram, address);
            present = true;
        }
    }
    // Points into this object, so the object must live until the pak call that uses the pointer
    // has returned.
    const std::uint8_t* get() const { return present ? bytes.data() : nullptr; }
};

} // namespace

// Sets the pak folder. The lock ensures that no host function is using a pak while it is destroyed
// here.
void initialize(const std::filesystem::path& config_folder) {
    auto& runtime = pak_runtime();
    std::lock_guard lock(runtime.mutex);
    const std::filesystem::path folder = detail::pak_folder(config_folder);
    // Calling again with the same folder keeps the loaded paks and their state.
    if (folder != runtime.directory) {
        runtime.directory = folder;
        // Emptied slots are filled again on next use by pak_for_channel, with image paths in the
        // new folder.
        for (auto& pak : runtime.paks) {
            pak.reset();
        }
    }
}

} // namespace jorvo::pfs_runtime

// The host functions below use the helpers above.
using namespace jorvo::pfs_runtime;

extern "C" {

// osPfsInitPak and osPfsInit do the same work here: both run init_pak with the same argument
// order.
void osPfsInitPak_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    set_result(ctx, init_pak(rdram, Arguments(rdram, ctx)));
}

void osPfsInit_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    set_result(ctx, init_pak(rdram, Arguments(rdram, ctx)));
}

// The record is the only pointer argument, so there is nothing further to check and `valid` is
// simply true.
void osPfsRepairId_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    const Arguments args(rdram, ctx);
    set_result(ctx,
               on_initialized_pak(rdram, args.reg(0), true, [](jorvo::ControllerPak& pak) { return pak.repair_id(); }));
}

void osPfsChecker_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    const Arguments args(rdram, ctx);
    const std::uint32_t pfs = args.reg(0);
    set_result(ctx, on_initialized_pak(rdram, pfs, true, [&](jorvo::ControllerPak& pak) {
                   const int result = pak.check_and_repair();
                   if (result == jorvo::pak_result::ok) {
                       // The status is the record's first word, so `pfs` is its address. Only the
                       // corrupted bit goes: a status of 3 becomes 1, and the record stays
                       // initialised.
                       const std::uint32_t status = tolvak::read_u32(rdram, pfs);
                       tolvak::write_u32(rdram, pfs, status & ~pfs_corrupted);
                   }
                   return result;
               }));
}

void osPfsFreeBlocks_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    const Arguments args(rdram, ctx);
    const std::uint32_t out = args.reg(1);
    set_result(ctx, on_initialized_pak(rdram, args.reg(0), in_rdram(out, word_size, word_size),
                                       [&](jorvo::ControllerPak& pak) {
                                           int bytes = 0;
                                           const int result = pak.free_bytes(bytes);
                                           // On failure the guest's word keeps its old value.
                                           if (result == jorvo::pak_result::ok) {
                                               tolvak::write_u32(rdram, out, static_cast<std::uint32_t>(bytes));
                                           }
                                           return result;
                                       }));
}

void osPfsNumFiles_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    const Arguments args(rdram, ctx);
    const std::uint32_t max_out = args.reg(1);
    const std::uint32_t used_out = args.reg(2);
    // Both outputs are checked up front, so the call never writes one and then fails on the other.
    const bool valid = in_rdram(max_out, word_size, word_size) && in_rdram(used_out, word_size, word_size);
    set_result(ctx, on_initialized_pak(rdram, args.reg(0), valid, [&](jorvo::ControllerPak& pak) {
                   int max_files = 0;
                   int used_files = 0;
                   const int result = pak.num_files(max_files, used_files);
                   if (result == jorvo::pak_result::ok) {
                       tolvak::write_u32(rdram, max_out, static_cast<std::uint32_t>(max_files));
                       tolvak::write_u32(rdram, used_out, static_cast<std::uint32_t>(used_files));
                   }
                   return result;
               }));
}

void osPfsAllocateFile_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    const Arguments args(rdram, ctx);
    const auto company = static_cast<std::uint16_t>(args.reg(1));
    const std::uint32_t game = args.reg(2);
    const std::uint32_t name_address = args.reg(3);
    // Arguments 5 to 7 (extension, length and index address) lie on the guest stack, which must be
    // readable before any of them is fetched.
    if (!args.stack_readable(3)) {
        set_result(ctx, jorvo::pak_result::invalid_argument);
        return;
    }
    const std::uint32_t ext_address = args.stack(0);
    const auto length = static_cast<std::int32_t>(args.stack(1));
    const std::uint32_t index_out = args.stack(2);
    // Creating a note needs a real name and extension, so both addresses are checked directly,
    // without the "0 means any" rule of delete and find.
    const bool valid = in_rdram(name_address, name_size, 1) && in_rdram(ext_address, ext_size, 1) &&
                       in_rdram(index_out, word_size, word_size);
    set_result(ctx, on_initialized_pak(rdram, args.reg(0), valid, [&](jorvo::ControllerPak& pak) {
                   const auto name = read_bytes<name_size>(rdram, name_address);
                   const auto ext = read_bytes<ext_size>(rdram, ext_address);
                   int index = -1;
                   const int result = pak.allocate(company, game, name, ext, length, index);
                   // Written whatever the pak returns. If allocate leaves the index alone, the
                   // guest sees -1, stored as 0xFFFFFFFF. A call refused before this point writes
                   // nothing.
                   tolvak::write_u32(rdram, index_out, static_cast<std::uint32_t>(index));
                   return result;
               }));
}

void osPfsDeleteFile_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    const Arguments args(rdram, ctx);
    const auto company = static_cast<std::uint16_t>(args.reg(1));
    const std::uint32_t game = args.reg(2);
    if (!args.stack_readable(1)) {
        set_result(ctx, jorvo::pak_result::invalid_argument);
        return;
    }
    // An address of 0 for the name or the extension reaches erase as a null pointer; any other
    // address must be readable.
    const OptionalBytes<name_size> name(rdram, args.reg(3));
    const OptionalBytes<ext_size> ext(rdram, args.stack(0));
    set_result(ctx, on_initialized_pak(rdram, args.reg(0), name.valid && ext.valid, [&](jorvo::ControllerPak& pak) {
                   return pak.erase(company, game, name.get(), ext.get());
               }));
}

void osPfsFileState_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    const Arguments args(rdram, ctx);
    const auto index = static_cast<std::int32_t>(args.reg(1));
    const std::uint32_t out = args.reg(2);
    set_result(ctx, on_initialized_pak(rdram, args.reg(0), in_rdram(out, state_record_size, word_size),
                                       [&](jorvo::ControllerPak& pak) {
                                           jorvo::PakFileState state;
                                           const int result = pak.file_state(index, state);
                                           // Returns before the first write, so a failed query
                                           // leaves the guest's record unchanged.
                                           if (result != jorvo::pak_result::ok) {
                                               return result;
                                           }
                                           tolvak::write_u32(rdram, out + state_file_size, state.file_size);
                                           tolvak::write_u32(rdram, out + state_game_code, state.game_code);
                                           tolvak::write_u16(rdram, out + state_company_code, state.company_code);
                                           for (std::uint32_t i = 0; i < ext_size; ++i) {
                                               tolvak::write_u8(rdram, out + state_ext_name + i, state.ext_name[i]);
                                           }
                                           // The whole fixed-width field is copied, with no stop
                                           // at a zero byte.
                                           for (std::uint32_t i = 0; i < name_size; ++i) {
                                               tolvak::write_u8(rdram, out + state_game_name + i, state.game_name[i]);
                                           }
                                           return result;
                                       }));
}

void osPfsFindFile_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    const Arguments args(rdram, ctx);
    const auto company = static_cast<std::uint16_t>(args.reg(1));
    const std::uint32_t game = args.reg(2);
    if (!args.stack_readable(2)) {
        set_result(ctx, jorvo::pak_result::invalid_argument);
        return;
    }
    const OptionalBytes<name_size> name(rdram, args.reg(3));
    const OptionalBytes<ext_size> ext(rdram, args.stack(0));
    // The extension is stack word 0 and the index address stack word 1, hence the check for two
    // words above.
    const std::uint32_t index_out = args.stack(1);
    const bool valid = name.valid && ext.valid && in_rdram(index_out, word_size, word_size);
    set_result(ctx, on_initialized_pak(rdram, args.reg(0), valid, [&](jorvo::ControllerPak& pak) {
                   int index = -1;
                   const int result = pak.find(company, game, name.get(), ext.get(), index);
                   // As in osPfsAllocateFile, the index is stored on failure too, starting from
                   // -1.
                   tolvak::write_u32(rdram, index_out, static_cast<std::uint32_t>(index));
                   return result;
               }));
}

void osPfsReadWriteFile_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    const Arguments args(rdram, ctx);
    const auto index = static_cast<std::int32_t>(args.reg(1));
    // Only the low byte of the register counts as the flag, so 0x101 is taken as 1.
    const std::uint32_t flag = args.reg(2) & 0xFF;
    const auto offset = static_cast<std::int32_t>(args.reg(3));
    if (!args.stack_readable(2)) {
        set_result(ctx, jorvo::pak_result::invalid_argument);
        return;
    }
    const std::uint32_t size = args.stack(0);
    const std::uint32_t buffer = args.stack(1);
    // A size of 0 or above one pak image is refused here, before the buffer of that size is
    // allocated. The flag must be 0 for a read or 1 for a write.
    const bool valid = size >= 1 && size <= max_transfer && flag <= 1 && in_rdram(buffer, size, 1);
    set_result(ctx, on_initialized_pak(rdram, args.reg(0), valid, [&](jorvo::ControllerPak& pak) {
                   const bool write = flag == 1;
                   // The pak works on this host copy. A write fills it from guest memory first; a
                   // read copies it back only on success, so a failed read leaves the guest buffer
                   // untouched.
                   std::vector<std::uint8_t> data(size, 0);
                   if (write) {
                       for (std::uint32_t i = 0; i < size; ++i) {
                           data[i] = tolvak::read_u8(rdram, buffer + i);
                       }
                   }
                   const int result = pak.read_write(index, write, offset, data);
                   if (!write && result == jorvo::pak_result::ok) {
                       for (std::uint32_t i = 0; i < size; ++i) {
                           tolvak::write_u8(rdram, buffer + i, data[i]);
                       }
                   }
                   return result;
               }));
}

} // extern "C"
