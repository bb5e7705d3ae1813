/*
 * Checks that cartridge ROM reads put the right words into emulated RDRAM, first through direct
 * calls that report errors as exceptions, then through guest-context functions that take arguments
 * from registers and the stack. The fixture's tests share one guest memory and a seeded random ROM
 * image, while the message queue and the context are set up anew before each test. Copied data is
 * compared with words built from the current image, and completion is checked by taking a message
 * from the queue. Failures that end the process run in child processes. The last test replaces the
 * global image and loads a stored one.
 */
#include "libtolvak/pi.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

#include <xxhash.h>

#include "jorvo_test/temp_folder.hpp"
#include "kavrun/mesgqueue.hpp"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace {

constexpr std::size_t rom_size = 0x200000;
// The boot-sized read fills 0x80000400 to 0x801003FF and so overwrites the queue and its ring;
// this does no harm because SetUp creates the queue again before the next test.
constexpr std::uint32_t queue = 0x80100000u;
constexpr std::uint32_t queue_ring = 0x80100020u;
constexpr std::uint32_t stack = 0x80180000u;

// The same seed gives the same bytes on any platform, since the output of mt19937 is fixed by the
// C++ standard. Each byte is the low eight bits of one engine result.
std::vector<std::uint8_t> make_rom(std::uint32_t seed) {
    std::vector<std::uint8_t> rom(rom_size);
    std::mt19937 engine(seed);
    for (auto& byte : rom) {
        byte = static_cast<std::uint8_t>(engine());
    }
    return rom;
}

// The big-endian word at a ROM offset, as the guest reads it.
std::uint32_t rom_word(std::size_t offset) {
    // Shifting single bytes makes the result independent of the host's byte order: 12 34 56 78
    // gives 0x12345678. The span is not range-checked, so offset + 3 must lie inside the image.
    const std::span<const std::uint8_t> rom = tolvak::get_rom();
    return (std::uint32_t{rom[offset]} << 24) | (std::uint32_t{rom[offset + 1]} << 16) |
           (std::uint32_t{rom[offset + 2]} << 8) | rom[offset + 3];
}

// Guest memory and the ROM image last for the whole suite, so bytes written by one test are still
// there in the next. A test has to write or clear the guest locations whose old contents matter to
// it.
class RomAccess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        memory = new tolvak::GuestMemory(tolvak::GuestMemory::reserve());
        std::vector<std::uint8_t> rom = make_rom(7);
        tolvak::set_rom_contents(std::move(rom));
    }
    static void TearDownTestSuite() {
        delete memory;
        memory = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes the test body be skipped, so no test touches RDRAM when
        // the reservation did not succeed.
        ASSERT_TRUE(*memory);
        osCreateMesgQueue(rdram(), static_cast<kavrun::PTR>(queue), static_cast<kavrun::PTR>(queue_ring), 8);
        ctx = tolvak_context{};
        // r29 is the MIPS stack pointer. Registers are 64 bits wide, so a 32-bit KSEG0 address is
        // held sign-extended, here as 0xFFFFFFFF80180000.
        ctx.r29 = tolvak::sign_extend(stack);
    }
    static std::uint8_t* rdram() { return memory->rdram(); }

    // Delivers posted messages and takes the next one from the test queue.
    static bool take_message(std::uint32_t& message) {
        constexpr std::uint32_t out = 0x80100100u;
        // The last argument 0 asks for a receive that does not block, so an empty queue gives a
        // nonzero result instead of hanging the test. The caller's message is then left unchanged.
        if (osRecvMesg(rdram(), static_cast<kavrun::PTR>(queue), static_cast<kavrun::PTR>(out), 0) != 0) {
            return false;
        }
        message = tolvak::read_u32(rdram(), out);
        return true;
    }

    // The MIPS calling convention passes four arguments in r4 to r7 and leaves 16 bytes of stack
    // for them, so the fifth, sixth and seventh arguments lie at 0x10, 0x14 and 0x18 from r29.
    void set_stack_args(std::uint32_t ram, std::uint32_t size, std::uint32_t mq) {
        tolvak::write_u32(rdram(), stack + 0x10, ram);
        tolvak::write_u32(rdram(), stack + 0x14, size);
        tolvak::write_u32(rdram(), stack + 0x18, mq);
    }

    tolvak_context ctx{};
    static tolvak::GuestMemory* memory;
};

tolvak::GuestMemory* RomAccess::memory = nullptr;

TEST_F(RomAccess, BootSizedReadPlacesBigEndianWordsInHostOrder) {
    // ROM offset 0 answers at physical 0x10000000, so this copies offsets 0x1000 to 0x100FFF. The
    // loop checks the first two words and the last one, 0x100FFC, which lands at 0x801003FC.
    tolvak::do_rom_read(rdram(), tolvak::sign_extend(0x80000400u), 0x10001000u, 0x100000);
    for (std::size_t offset : {std::size_t{0x1000}, std::size_t{0x1004}, std::size_t{0x100FFC}}) {
        EXPECT_EQ(tolvak::read_u32(rdram(), 0x80000400u + static_cast<std::uint32_t>(offset - 0x1000)),
                  rom_word(offset))
            << std::hex << offset;
    }
}

TEST_F(RomAccess, TransferChecksInOrder) {
    struct Case {
        const char* label;
        gpr ram;
        std::uint32_t physical;
        std::size_t count;
        const std::type_info* error; // null: succeeds
        const char* message;
    };
    const char* exceeds = "Device transfer exceeds the ROM, save or RDRAM allocation";
    const char* kseg0 = "Device transfer requires a valid KSEG0 RDRAM address";
    const char* aligned = "PI DMA requires even cartridge and eight-byte-aligned RDRAM addresses";
    // Most rows sit on either side of a limit. The image ends at 0x10200000, so 0x100 bytes from
    // 0x101FFF00 fit and 0x101 do not; a start beyond the end fails even with a count of zero.
    // Likewise eight bytes from 0x9FFFFFF8 end exactly at 0xA0000000 and pass, nine fail, and zero
    // bytes at 0xA0000000 pass. The last row lacks the sign extension and is still accepted, so
    // the low 32 bits decide.
    const Case cases[] = {
        {"ends at the end of the image", tolvak::sign_extend(0x80200000u), 0x10000000u + rom_size - 0x100, 0x100,
         nullptr, nullptr},
        {"one byte past the image", tolvak::sign_extend(0x80200000u), 0x10000000u + rom_size - 0x100, 0x101,
         &typeid(std::out_of_range), exceeds},
        {"starts past the image", tolvak::sign_extend(0x80200000u), 0x10000000u + rom_size + 2, 0,
         &typeid(std::out_of_range), exceeds},
        {"user-segment RAM address", 0x00001000u, 0x10001000u, 8, &typeid(std::invalid_argument), kseg0},
        {"RAM address at 0xA0000000", tolvak::sign_extend(0xA0000000u), 0x10001000u, 8, &typeid(std::out_of_range),
         exceeds},
        {"RAM address at 0xC0000000", tolvak::sign_extend(0xC0000000u), 0x10001000u, 8, &typeid(std::out_of_range),
         exceeds},
        {"eight bytes ending at 0xA0000000", tolvak::sign_extend(0x9FFFFFF8u), 0x10001000u, 8, nullptr, nullptr},
        {"nine bytes from there", tolvak::sign_extend(0x9FFFFFF8u), 0x10001000u, 9, &typeid(std::out_of_range),
         exceeds},
        {"RAM address not eight-byte aligned", tolvak::sign_extend(0x80000004u), 0x10001000u, 8,
         &typeid(std::invalid_argument), aligned},
        {"odd cartridge address", tolvak::sign_extend(0x80000000u), 0x10000001u, 8, &typeid(std::invalid_argument),
         aligned},
        {"address before the ROM", tolvak::sign_extend(0x80000000u), 0x0FFFFFF0u, 8, &typeid(std::out_of_range),
         "PI read address precedes the cartridge ROM"},
        {"zero bytes at 0xA0000000", tolvak::sign_extend(0xA0000000u), 0x10001000u, 0, nullptr, nullptr},
        {"upper register half ignored", 0x0000000080000400ull, 0x10001000u, 8, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            tolvak::do_rom_read(rdram(), c.ram, c.physical, c.count);
            EXPECT_EQ(c.error, nullptr) << "accepted";
        } catch (const std::exception& e) {
            // This must be an ASSERT, because the next line dereferences the pointer. It leaves
            // the whole test, so later rows are not run after an unexpected exception.
            ASSERT_NE(c.error, nullptr) << e.what();
            // typeid on a reference to a polymorphic object gives its dynamic type, so the
            // exception has to be exactly the listed class and not just one derived from it.
            EXPECT_EQ(typeid(e), *c.error);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(RomAccess, WordReadsNeedFourByteAlignment) {
    // 0x80000404 is a multiple of four but not of eight: a word read accepts it, whereas the DMA
    // read above refuses such an address.
    tolvak::do_rom_pio(rdram(), tolvak::sign_extend(0x80000404u), 0x10000044u);
    EXPECT_EQ(tolvak::read_u32(rdram(), 0x80000404u), rom_word(0x44));
    // Each pair breaks one side alone, with a remainder of two on division by four, so both
    // addresses are shown to be checked.
    for (auto [ram, physical] : {std::pair{0x80000402u, 0x10000044u}, std::pair{0x80000404u, 0x10000046u}}) {
        try {
            tolvak::do_rom_pio(rdram(), tolvak::sign_extend(ram), physical);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "PI word reads require four-byte-aligned cartridge and RDRAM addresses");
        }
    }
}

TEST_F(RomAccess, CartridgeReadMasksTheDeviceAddressAndPostsCompletion) {
    // A bare cartridge offset and the same offset in the uncached window at 0xB0000000 must both
    // reach ROM offset 0x2000.
    for (std::uint32_t device : {0x00002000u, 0xB0002000u}) {
        SCOPED_TRACE(device);
        // Host offset 0x300000 is guest address 0x80300000. Clearing it keeps the second pass from
        // succeeding on data left by the first.
        std::memset(rdram() + 0x300000, 0, 0x100);
        ctx.r6 = 0;
        ctx.r7 = device;
        set_stack_args(0x80300000u, 0x100, queue);
        // A nonzero value beforehand shows that the zero found later was really stored by the
        // call; message starts at 1 for the same reason.
        ctx.r2 = 77;
        osPiStartDma_tolvak(rdram(), &ctx);
        EXPECT_EQ(ctx.r2, 0u);
        EXPECT_EQ(tolvak::read_u32(rdram(), 0x80300000u), rom_word(0x2000));
        EXPECT_EQ(tolvak::read_u32(rdram(), 0x803000FCu), rom_word(0x20FC));
        std::uint32_t message = 1;
        ASSERT_TRUE(take_message(message));
        EXPECT_EQ(message, 0u);
    }
}

TEST_F(RomAccess, RoutedTransfersFromTheHandleBase) {
    // The init calls fill handle records placed from 0x80800000, 0x5C bytes apart, with a type
    // byte at +4 and the device base at +0x0C. The cartridge call has to come before the transfer
    // below, which takes its base from that record.
    osCartRomInit_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80800000ull);
    EXPECT_EQ(tolvak::read_u8(rdram(), 0x80800004u), 0);
    EXPECT_EQ(tolvak::read_u32(rdram(), 0x8080000Cu), 0xB0000000u);
    osDriveRomInit_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF8080005Cull);
    EXPECT_EQ(tolvak::read_u8(rdram(), 0x80800060u), 1);
    EXPECT_EQ(tolvak::read_u32(rdram(), 0x80800068u), 0xA6000000u);

    // The request record holds the queue at +0x04, the RAM address at +0x08, the device offset at
    // +0x0C and the size at +0x10. Base 0xB0000000 plus 0x3000 leads to ROM offset 0x3000.
    constexpr std::uint32_t request = 0x80100200u;
    tolvak::write_u32(rdram(), request + 0x04, queue);
    tolvak::write_u32(rdram(), request + 0x08, 0x80310000u);
    tolvak::write_u32(rdram(), request + 0x0C, 0x00003000u);
    tolvak::write_u32(rdram(), request + 0x10, 0x40);
    ctx.r4 = tolvak::sign_extend(0x80800000u);
    ctx.r5 = tolvak::sign_extend(request);
    ctx.r6 = 0;
    osEPiStartDma_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(tolvak::read_u32(rdram(), 0x80310000u), rom_word(0x3000));
    std::uint32_t message = 1;
    ASSERT_TRUE(take_message(message));
    EXPECT_EQ(message, 0u);
}

// Nothing answers below the SRAM range; the waiting thread must still get
// its completion message, or it would wait forever.
TEST_F(RomAccess, UnknownRegionWarnsAndStillCompletes) {
    constexpr std::uint32_t handle = 0x80100300u;
    constexpr std::uint32_t request = 0x80100200u;
    // With a base of zero the request's offset is the whole device address, which is why the
    // warnings name 0x04000000.
    tolvak::write_u32(rdram(), handle + 0x0C, 0x00000000u);
    tolvak::write_u32(rdram(), request + 0x04, queue);
    tolvak::write_u32(rdram(), request + 0x08, 0x80310000u);
    tolvak::write_u32(rdram(), request + 0x0C, 0x04000000u);
    tolvak::write_u32(rdram(), request + 0x10, 0x40);
    for (std::uint32_t direction : {0u, 1u}) {
        ctx.r4 = tolvak::sign_extend(handle);
        ctx.r5 = tolvak::sign_extend(request);
        ctx.r6 = direction;
        testing::internal::CaptureStderr();
        osEPiStartDma_tolvak(rdram(), &ctx);
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(warning, direction == 0 ? "[WARN] PI DMA read from unknown region, phys address 0x04000000\n"
                                          : "[WARN] PI DMA write to unknown region, phys address 0x04000000\n");
        std::uint32_t message = 1;
        ASSERT_TRUE(take_message(message)) << "direction " << direction;
        EXPECT_EQ(message, 0u);
    }
}

TEST_F(RomAccess, WordReadOutsideTheCartridgeReadsNothing) {
    constexpr std::uint32_t handle = 0x80100300u;
    tolvak::write_u32(rdram(), handle + 0x0C, 0x08000000u);
    // A known pattern at the destination shows that the refused read left it alone, although r2
    // still reports 0.
    tolvak::write_u32(rdram(), 0x80100400u, 0x12345678u);
    ctx.r4 = tolvak::sign_extend(handle);
    ctx.r5 = 0x100;
    ctx.r6 = tolvak::sign_extend(0x80100400u);
    ctx.r2 = 5;
    osEPiReadIo_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(tolvak::read_u32(rdram(), 0x80100400u), 0x12345678u);

    // With the registers kept and just the handle's base changed, the same call now reads ROM
    // offset 0x100, so the base alone decided the earlier outcome.
    tolvak::write_u32(rdram(), handle + 0x0C, 0xB0000000u);
    osEPiReadIo_tolvak(rdram(), &ctx);
    EXPECT_EQ(tolvak::read_u32(rdram(), 0x80100400u), rom_word(0x100));
}

// A failed transfer on a game thread reaches the user and ends the process
// in order; it never escapes into translated code.
TEST_F(RomAccess, FailedTransferOnAGameThreadEndsThroughErrorHandling) {
    // The threadsafe style runs the test binary again for the child instead of continuing from a
    // plain fork, which matters here because the statement starts a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread game_thread([] {
                tolvak_context thread_ctx{};
                thread_ctx.r29 = tolvak::sign_extend(stack);
                thread_ctx.r7 = 0x1FFFFFF0u; // far past the image
                tolvak::write_u32(rdram(), stack + 0x10, 0x80300000u);
                tolvak::write_u32(rdram(), stack + 0x14, 0x100);
                tolvak::write_u32(rdram(), stack + 0x18, queue);
                osPiStartDma_tolvak(rdram(), &thread_ctx);
            });
            game_thread.join();
        },
        ::testing::ExitedWithCode(1),
        "Device transfer exceeds the ROM, save or RDRAM allocation\n"
        "Exiting with exit status '1'. Function .*osPiStartDma_tolvak");
    // Direction 1 means a write to the device. r7 is still zero from SetUp, and a bare offset of
    // zero belongs to the cartridge, so the call meets the ROM write error.
    EXPECT_EXIT(
        {
            ctx.r6 = 1;
            osPiStartDma_tolvak(rdram(), &ctx);
        },
        ::testing::ExitedWithCode(1), "ROM DMA write unimplemented\nExiting with exit status '1'");
    // The raw DMA functions: the whole text, the first line naming the
    // function, then the exit line that names it too, and nothing else.
    for (const auto& [name, function] : {std::pair{"osEPiRawStartDma_tolvak", &osEPiRawStartDma_tolvak},
                                         std::pair{"osPiRawStartDma_tolvak", &osPiRawStartDma_tolvak}}) {
        SCOPED_TRACE(name);
        const std::string text = std::string("Stub `") + name +
                                 "` function called!\n"
                                 "Most games do not call this function directly, which means the libultra function\n"
                                 "that uses this function was not properly named.\n\n"
                                 "If you triggered this message, please make sure you have properly identified\n"
                                 "every libultra function on your vavureiled game. If you are sure every libultra\n"
                                 "function has been identified and you still get this problem then open an issue on\n"
                                 "the Velmora Github repository mentioning the game you are trying to\n"
                                 "vavureile and steps to reproduce the issue.\n\n"
                                 "The application will close now, bye and good luck!\n"
                                 "Exiting with exit status '1'. Function " +
                                 name;
        // StartsWith compares literally, so the dots and backticks in the text need no escaping as
        // they would in a regular expression, and any output ahead of the stub's message makes the
        // test fail.
        EXPECT_EXIT(function(rdram(), &ctx), ::testing::ExitedWithCode(1), ::testing::StartsWith(text));
    }
}

TEST(RomImage, SetTakesTheVectorAndStoredRomLoads) {
    std::vector<std::uint8_t> image = make_rom(11);
    // The copy has to be made before the move; the emptiness checked below then shows that the
    // vector's storage was taken over.
    const std::vector<std::uint8_t> copy = image;
    tolvak::set_rom_contents(std::move(image));
    EXPECT_TRUE(image.empty());
    ASSERT_TRUE(tolvak::is_rom_loaded());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), tolvak::get_rom().begin(), tolvak::get_rom().end()));

    // A game whose stored ROM is valid: loading it replaces the image.
    const jorvo_test::TempFolder folder("rom_access");
    tolvak::register_config_path(folder.path());
    std::vector<std::uint8_t> stored = make_rom(12);
    const std::uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    // The header bytes go in before the file is written and before the hash is computed, so that
    // the file and the expected hash describe the same bytes.
    std::copy(std::begin(magic), std::end(magic), stored.begin());
    jorvo_test::write_bytes(folder / "offered.z64", stored);
    tolvak::GameEntry entry;
    entry.expected_rom_hash = XXH3_64bits(stored.data(), stored.size());
    entry.display_name = "Stored ROM test";
    entry.game_id = u8"romaccesstest";
    ASSERT_TRUE(tolvak::register_game(entry));
    // Nothing has been stored for this game yet, so loading fails. select_rom stores the offered
    // file, and after that the same call succeeds.
    EXPECT_FALSE(tolvak::load_stored_rom(u8"romaccesstest"));
    ASSERT_EQ(tolvak::select_rom(folder / "offered.z64", u8"romaccesstest"), tolvak::RomSelectResult::stored);
    EXPECT_TRUE(tolvak::load_stored_rom(u8"romaccesstest"));
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), tolvak::get_rom().begin(), tolvak::get_rom().end()));
}

} // namespace
