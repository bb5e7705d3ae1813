// The controller-pak host functions on guest memory: arguments from a0-a3
// and the guest stack, results in register 2, records in RDRAM's byte order.
#include "jorvo/progress/pfs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "jorvo_test/fresh_process.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "guest_calls.hpp"
#include "test_support.hpp"

namespace jorvo {
namespace {

using namespace progress_testing;
using namespace progress_testing::guest;

// Guest memory and an empty pak folder for each test. The folder gets its first image when a call
// loads a channel, not when the runtime is initialised, which the refusal tests rely on.
class GuestPak : public ::testing::Test {
public:
    void SetUp() override {
        memory_ = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory_);
        pfs_runtime::initialize(folder_.path());
        // Name and extension are written at their full field sizes, 16 and 4 bytes, with zeros
        // after the text, as a note holds them.
        write_string(name_at, "CAMPAIGN", 16);
        write_string(ext_at, "A", 4);
    }

    std::uint8_t* rdram() { return memory_.rdram(); }

    // Calls a host function with a0-a3 and the words from sp + 16 on; the
    // result is register 2 as a signed word, after checking that the
    // register holds it sign-extended.
    int call(HostFunction function, std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0,
             std::vector<std::uint32_t> stacked = {}, std::uint32_t sp = stack) {
        // The context starts with 0x5555 in register 2, so a function that forgets to store its
        // result returns 21845 and matches no expected code.
        tolvak_context ctx = arguments(rdram(), a0, a1, a2, a3, stacked, sp);
        // The stack words are already in guest memory by now. A snapshot taken before arguments()
        // would count them as changes made by the function.
        if (memory_before_call != nullptr) {
            *memory_before_call = snapshot();
        }
        function(rdram(), &ctx);
        const auto result = static_cast<std::int32_t>(ctx.r2);
        EXPECT_EQ(ctx.r2, tolvak::sign_extend(static_cast<std::uint32_t>(result)));
        return result;
    }

    int init(std::uint32_t channel = 0) { return call(osPfsInitPak_tolvak, queue, pfs, channel); }

    std::uint32_t word(std::uint32_t address) { return tolvak::read_u32(rdram(), address); }
    void set_word(std::uint32_t address, std::uint32_t value) { tolvak::write_u32(rdram(), address, value); }

    void write_string(std::uint32_t address, const std::string& text, std::uint32_t size) {
        for (std::uint32_t i = 0; i < size; ++i) {
            tolvak::write_u8(rdram(), address + i, i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
        }
    }
    void write_guest(std::uint32_t address, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            tolvak::write_u8(rdram(), address + static_cast<std::uint32_t>(i), bytes[i]);
        }
    }
    Bytes read_guest(std::uint32_t address, std::size_t size) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = tolvak::read_u8(rdram(), address + static_cast<std::uint32_t>(i));
        }
        return bytes;
    }

    // RDRAM and the three PI handle records after it.
    Bytes snapshot() { return Bytes(rdram(), rdram() + (rdram_end - 0x80000000u) + 4096); }

    // Takes the channel as the guest counts it, from 0, while the file names count from 1: channel
    // 0 is controller-1.mpk.
    fs::path image(int channel) const {
        return folder_.path() / "paks" / ("controller-" + std::to_string(channel + 1) + ".mpk");
    }

    // When set, call() stores guest memory here once the arguments are in
    // place, right before the function runs.
    Bytes* memory_before_call = nullptr;

    TempFolder folder_;
    tolvak::GuestMemory memory_;
};

TEST_F(GuestPak, AGameSessionThroughEveryFunction) {
    // A pattern in the word that holds the two one-byte bank fields. Only its upper half may
    // change, so 0xAAAAAAAA must become 0x0100AAAA.
    set_word(pfs + 100, 0xAAAAAAAA);
    ASSERT_EQ(init(0), 0);
    // The OSPfs record as the game reads it.
    EXPECT_EQ(word(pfs + 0), 1u);
    EXPECT_EQ(word(pfs + 4), queue);
    EXPECT_EQ(word(pfs + 8), 0u);
    EXPECT_EQ(word(pfs + 76), 0u);
    EXPECT_EQ(word(pfs + 80), 16u);
    // The tables are given in 32-byte blocks: 8, 16 and 24 are bytes 256, 512 and 768. Data starts
    // at page 5, which leaves 128 - 5 = 123 free pages on an empty pak.
    EXPECT_EQ(word(pfs + 84), 8u);
    EXPECT_EQ(word(pfs + 88), 16u);
    EXPECT_EQ(word(pfs + 92), 24u);
    EXPECT_EQ(word(pfs + 96), 5u);
    EXPECT_EQ(word(pfs + 100), 0x0100AAAAu) << "banks 1, activebank 0, the rest of the word kept";
    EXPECT_EQ(describe_pak(image(0)), formatted_header(1, 123));

    // Not there yet.
    set_word(out_a, 77);
    // A search without a match returns 5 and still writes the index, as -1, over the 77 placed
    // there.
    EXPECT_EQ(call(osPfsFindFile_tolvak, pfs, company, game, name_at, {ext_at, out_a}), 5);
    EXPECT_EQ(static_cast<std::int32_t>(word(out_a)), -1);

    // Allocate, then allocate again.
    EXPECT_EQ(call(osPfsAllocateFile_tolvak, pfs, 0xFFFF0000u | company, game, name_at, {ext_at, 512, out_a}), 0);
    EXPECT_EQ(word(out_a), 0u);
    set_word(out_a, 77);
    // The same identity again gives 9 and the index of the existing note, whatever the size asked
    // for.
    EXPECT_EQ(call(osPfsAllocateFile_tolvak, pfs, company, game, name_at, {ext_at, 96, out_a}), 9);
    EXPECT_EQ(word(out_a), 0u);

    // The note's state record; its last two bytes are not written.
    write_guest(state_record, Bytes(32, 0xAB));
    EXPECT_EQ(call(osPfsFileState_tolvak, pfs, 0, state_record), 0);
    EXPECT_EQ(word(state_record), 512u);
    EXPECT_EQ(word(state_record + 4), game);
    EXPECT_EQ(tolvak::read_u16(rdram(), state_record + 8), company);
    EXPECT_EQ(read_guest(state_record + 10, 4), (Bytes{'A', 0, 0, 0}));
    EXPECT_EQ(read_guest(state_record + 14, 16), read_guest(name_at, 16));
    EXPECT_EQ(read_guest(state_record + 30, 2), (Bytes{0xAB, 0xAB}));

    // A never-written note refuses a read and leaves the buffer.
    write_guest(buffer_b, Bytes(64, 0xCD));
    EXPECT_EQ(call(osPfsReadWriteFile_tolvak, pfs, 0, 0, 0, {64, buffer_b}), 6);
    EXPECT_EQ(read_guest(buffer_b, 64), Bytes(64, 0xCD));

    // Write a block, read it back; a read of a missing note leaves the buffer.
    Bytes block(64);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(0x30 + i);
    }
    write_guest(buffer, block);
    // The low byte of 0xFF01 is 1, a write. It goes to offset 64, and from here on the note counts
    // as written, so the read that was refused above now works.
    EXPECT_EQ(call(osPfsReadWriteFile_tolvak, pfs, 0, 0xFF01u, 64, {64, buffer}), 0) << "the flag's low byte counts";
    EXPECT_EQ(call(osPfsReadWriteFile_tolvak, pfs, 0, 0, 64, {64, buffer_b}), 0);
    EXPECT_EQ(read_guest(buffer_b, 64), block);
    write_guest(buffer_b, Bytes(64, 0xCD));
    EXPECT_EQ(call(osPfsReadWriteFile_tolvak, pfs, 3, 0, 0, {64, buffer_b}), 5);
    EXPECT_EQ(read_guest(buffer_b, 64), Bytes(64, 0xCD));

    // Counts.
    EXPECT_EQ(call(osPfsFreeBlocks_tolvak, pfs, out_a), 0);
    // Two of the 123 pages belong to the note; the count is returned in bytes, 121 * 256 = 30976.
    EXPECT_EQ(word(out_a), 121u * 256u);
    EXPECT_EQ(call(osPfsNumFiles_tolvak, pfs, out_a, out_b), 0);
    EXPECT_EQ(word(out_a), 16u);
    EXPECT_EQ(word(out_b), 1u);

    // Find by codes alone.
    EXPECT_EQ(call(osPfsFindFile_tolvak, pfs, company, game, 0, {0, out_a}), 0);
    EXPECT_EQ(word(out_a), 0u);

    auto lines = formatted_header(1, 121);
    // The 64 bytes before the write offset were not written and read as zeros, which makes 128 hex
    // digits ahead of the block.
    lines.push_back(note_line(0, company, game, "CAMPAIGN", "A", 2, "5-6", std::string(128, '0') + hex(block)));
    EXPECT_EQ(describe_pak(image(0)), lines);

    // The checker clears the corrupted bit; the identity repair has nothing to do.
    set_word(pfs, 3);
    EXPECT_EQ(call(osPfsChecker_tolvak, pfs), 0);
    EXPECT_EQ(word(pfs), 1u);
    EXPECT_EQ(call(osPfsRepairId_tolvak, pfs), 0);

    // Delete with name and extension "any".
    EXPECT_EQ(call(osPfsDeleteFile_tolvak, pfs, company, game, 0, {0}), 0);
    EXPECT_EQ(call(osPfsNumFiles_tolvak, pfs, out_a, out_b), 0);
    EXPECT_EQ(word(out_b), 0u);
    EXPECT_EQ(describe_pak(image(0)), formatted_header(1, 123));
    EXPECT_FALSE(fs::exists(image(1)));
}

// A call that must be refused, with its result. The function object gets the fixture, so a case
// can change the guest record before it makes the call.
struct RefusedCase {
    const char* name;
    bool initialised; // osPfsInitPak ran on channel 0 before the call
    std::function<int(GuestPak&)> call;
    int result;
};

TEST_F(GuestPak, BadPointersAndArgumentsWriteNothing) {
    // Cases without an initialised pak come first: no image file exists yet.
    const std::vector<RefusedCase> cases = {
        {"channel 4", false, [](GuestPak& g) { return g.init(4); }, 5},
        {"channel -1", false, [](GuestPak& g) { return g.init(0xFFFFFFFFu); }, 5},
        {"a record 96 bytes before the end of RDRAM", false,
         [](GuestPak& g) { return g.call(osPfsInitPak_tolvak, queue, rdram_end - 96, 0); }, 5},
        {"a record below RDRAM", false, [](GuestPak& g) { return g.call(osPfsInit_tolvak, queue, 0x7FFFFFF0u, 0); }, 5},
        {"a misaligned record", false, [](GuestPak& g) { return g.call(osPfsInit_tolvak, queue, pfs + 2, 0); }, 5},
        {"status bit 0 clear", true,
         [](GuestPak& g) {
             // Another status bit is set, so a test for a non-zero status would let this through;
             // bit 0 itself is what counts.
             g.set_word(pfs, 2);
             return g.call(osPfsFreeBlocks_tolvak, pfs, out_a);
         },
         5},
        {"status bit 0 clear, repair", true,
         [](GuestPak& g) {
             g.set_word(pfs, 0);
             return g.call(osPfsRepairId_tolvak, pfs);
         },
         5},
        {"a free-block count outside RDRAM", true,
         [](GuestPak& g) { return g.call(osPfsFreeBlocks_tolvak, pfs, rdram_end); }, 5},
        {"a misaligned file count", true,
         [](GuestPak& g) { return g.call(osPfsNumFiles_tolvak, pfs, out_a, out_b + 1); }, 5},
        {"transfer size 0", true,
         [](GuestPak& g) {
             return g.call(osPfsReadWriteFile_tolvak, pfs, 0, 0, 0, {0, buffer});
         },
         5},
        {"transfer size 32769", true,
         [](GuestPak& g) {
             // One byte more than a whole 32768-byte pak.
             return g.call(osPfsReadWriteFile_tolvak, pfs, 0, 0, 0, {32769, buffer});
         },
         5},
        {"transfer flag 2", true,
         [](GuestPak& g) {
             return g.call(osPfsReadWriteFile_tolvak, pfs, 0, 2, 0, {32, buffer});
         },
         5},
        {"a buffer past the end of RDRAM", true,
         [](GuestPak& g) {
             // The first 32 bytes of the buffer lie inside RDRAM and the rest outside. The whole
             // range has to be checked before the first byte is copied.
             return g.call(osPfsReadWriteFile_tolvak, pfs, 0, 0, 0, {64, rdram_end - 32});
         },
         5},
        {"an allocation without a name", true,
         [](GuestPak& g) {
             return g.call(osPfsAllocateFile_tolvak, pfs, company, game, 0, {ext_at, 32, out_a});
         },
         5},
        {"an allocation with its extension outside RDRAM", true,
         [](GuestPak& g) {
             // Two of the extension's four bytes are still inside, so checking the start address
             // alone would not be enough.
             return g.call(osPfsAllocateFile_tolvak, pfs, company, game, name_at, {rdram_end - 2, 32, out_a});
         },
         5},
        {"an allocation whose stack arguments leave RDRAM", true,
         [](GuestPak& g) { return g.call(osPfsAllocateFile_tolvak, pfs, company, game, name_at, {}, rdram_end - 24); },
         5},
        {"a note-state record outside RDRAM", true,
         [](GuestPak& g) { return g.call(osPfsFileState_tolvak, pfs, 0, rdram_end - 16); }, 5},
        {"a misaligned find index", true,
         [](GuestPak& g) {
             return g.call(osPfsFindFile_tolvak, pfs, company, game, 0, {0, out_a + 2});
         },
         5},
        {"a delete whose name lies outside RDRAM", true,
         [](GuestPak& g) { return g.call(osPfsDeleteFile_tolvak, pfs, company, game, 0x7FFFFFF8u, {0}); }, 5},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.initialised) {
            // Runs again for each such case and sets the status back to 1, so the cases that clear
            // bit 0 do not spoil the ones after them.
            ASSERT_EQ(init(0), 0);
        }
        const Bytes image_before = read_bytes(image(0));
        Bytes before;
        // call() fills this right before the function runs, after the case's own set_word. Changes
        // made by the case itself are therefore not held against the function.
        memory_before_call = &before;
        EXPECT_EQ(c.call(*this), c.result);
        // Must be reset in each round: the init() of the next case also goes through call() and
        // would write to a vector that no longer exists.
        memory_before_call = nullptr;
        EXPECT_TRUE(snapshot() == before) << "guest memory changed";
        EXPECT_EQ(read_bytes(image(0)), image_before);
        // A refused init must not create an image, so the file is there only where a successful
        // init made it.
        EXPECT_EQ(fs::exists(image(0)), c.initialised);
    }
}

TEST_F(GuestPak, UnreadableImageGivesItsLoadResultAndWritesNoOutput) {
    write_bytes(image(0), Bytes(32767, 1));
    // All bits set, so the 0 read back after the failed init shows that the status word was
    // cleared.
    set_word(pfs, 0xFFFFFFFF);
    EXPECT_EQ(init(0), 10);
    EXPECT_EQ(word(pfs), 0u) << "status stays 0";
    // The status is set by hand to get past the check of bit 0. Without it the call would return 5
    // before trying to load the image.
    set_word(pfs, 1);
    set_word(out_a, 77);
    EXPECT_EQ(call(osPfsFindFile_tolvak, pfs, company, game, 0, {0, out_a}), 10);
    // A failed load leaves the index alone, unlike a search that finds nothing, which writes -1.
    EXPECT_EQ(word(out_a), 77u);
    EXPECT_EQ(read_bytes(image(0)), Bytes(32767, 1));
    // Each call tries again: a readable image is found once it is there.
    fs::remove(image(0));
    // The file is gone, so the channel loads as an empty pak and the search reports 5, not the
    // earlier 10: the failed load was not remembered.
    EXPECT_EQ(call(osPfsFindFile_tolvak, pfs, company, game, 0, {0, out_a}), 5);
    EXPECT_EQ(static_cast<std::int32_t>(word(out_a)), -1);
}

TEST_F(GuestPak, InitializingAgainKeepsOrDropsTheLoadedPaks) {
    ASSERT_EQ(init(1), 0);
    ASSERT_EQ(word(pfs + 8), 1u);
    ASSERT_TRUE(fs::exists(image(1)));
    ASSERT_EQ(call(osPfsAllocateFile_tolvak, pfs, company, game, name_at, {ext_at, 256, out_a}), 0);

    // Same folder: the pak in memory stays in use, its file is not read again.
    fs::remove(image(1));
    fs::remove(with_suffix(image(1), ".bak"));
    pfs_runtime::initialize(folder_.path());
    EXPECT_EQ(call(osPfsNumFiles_tolvak, pfs, out_a, out_b), 0);
    EXPECT_EQ(word(out_b), 1u);
    EXPECT_FALSE(fs::exists(image(1)));

    // Another folder: the next call loads from there.
    TempFolder other;
    // The OSPfs record in guest memory still names channel 1 and stays usable without a new init;
    // only the folder behind it changes.
    pfs_runtime::initialize(other.path());
    EXPECT_EQ(call(osPfsNumFiles_tolvak, pfs, out_a, out_b), 0);
    EXPECT_EQ(word(out_b), 0u);
    // Guest channel 1 is controller-2.mpk, created in the new folder by the call itself.
    EXPECT_EQ(describe_pak(other.path() / "paks/controller-2.mpk"), formatted_header(2, 123));
    EXPECT_FALSE(fs::exists(image(1)));
}

TEST(GuestPakFolder, WithoutAFolderThePaksLiveInTheConfigurationFolder) {
    // The pak folder is state of the whole process, and the tests above have set it. A new process
    // is needed to see the fallback to the configuration folder. The context gives a null queue
    // and channel 0.
    JORVO_EXPECT_IN_FRESH_PROCESS({
        TempFolder folder;
        tolvak::register_config_path(folder.path());
        tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
        tolvak_context ctx{};
        ctx.r5 = tolvak::sign_extend(pfs);
        osPfsInitPak_tolvak(memory.rdram(), &ctx);
        EXPECT_EQ(ctx.r2, 0u);
        EXPECT_EQ(describe_pak(folder.path() / "paks/controller-1.mpk"), formatted_header(1, 123));
    });
}

} // namespace
} // namespace jorvo
