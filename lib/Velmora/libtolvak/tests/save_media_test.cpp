/*
 * Checks the way save data travels: transfers from guest or host change a buffer in memory, and a
 * background writer copies that buffer to a file. The process shares one guest memory, one
 * temporary folder and one writer, whose save type is fixed by the first start; tests that need
 * another type therefore run in child processes. Tests on the shared writer flush it, delete the
 * default file and select it again before they begin. They read the buffer back through transfers
 * and count file writes by watching for renames, while a pause holds the writer still.
 */
#include "libtolvak/save.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "game_registry.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/session.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/pi.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t queue = 0x80100000u;
constexpr std::uint32_t queue_ring = 0x80100020u;
constexpr std::uint32_t stack = 0x80180000u;
constexpr std::uint32_t source = 0x80200000u;
// buffer_contents copies 128 KiB here, up to 0x80230000, and so overwrites whatever a test had
// read to this address. The source area lies below it and survives.
constexpr std::uint32_t target = 0x80210000u;
// This is 1024 flash pages of 128 bytes, and also the size of the buffer and of the save file
// under allow_all.
constexpr std::size_t flash_size = 131072;

std::unique_ptr<jorvo_test::TempFolder> temp_folder;
fs::path folder;
tolvak::GuestMemory* memory = nullptr;
bool saving_started = false;

std::uint8_t* rdram() { return memory->rdram(); }

// The writer starts once per process, with the save type of the first test
// that needs it (a death test's child starts its own).
void ensure_saving(tolvak::SaveType type) {
    // A later call with a different type changes nothing, so a test that depends on its type must
    // be the first in its process to get here. The type is set before the start.
    if (!saving_started) {
        tolvak::set_save_type(type);
        kavrun::init_saving(rdram(), u8"savetest");
        saving_started = true;
    }
}

// GoogleTest runs this SetUp before the first test, and again in a child process that runs the
// binary anew, so such a child has its own guest memory and no running writer.
class SaveEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        temp_folder = std::make_unique<jorvo_test::TempFolder>("save_media");
        folder = temp_folder->path();
        tolvak::register_config_path(folder);
        memory = new tolvak::GuestMemory(tolvak::GuestMemory::reserve());
    }
    void TearDown() override {
        // The writer was started with a pointer into guest memory and writes into the folder, so
        // it is told to stop and joined before either goes away.
        if (saving_started) {
            kavrun::quit();
            kavrun::join_saving_thread();
        }
        delete memory;
        temp_folder.reset();
    }
};

// GoogleTest takes ownership of the environment and deletes it. Registering it from a global's
// initializer puts it in place before the tests start.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SaveEnvironment);

fs::path saves() { return folder / "saves"; }

// A file that cannot be opened gives an empty vector, so a comparison with the expected bytes
// fails instead of throwing.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The whole save buffer, read through a transfer.
Bytes buffer_contents() {
    Bytes bytes(flash_size);
    save_read(rdram(), static_cast<std::int32_t>(target), 0, flash_size);
    for (std::size_t i = 0; i < flash_size; i++) {
        bytes[i] = tolvak::read_u8(rdram(), target + static_cast<std::uint32_t>(i));
    }
    return bytes;
}

// Storing byte by byte through the guest accessor allows any address and length, such as the odd
// start source + 1 used below.
void write_guest_bytes(std::uint32_t address, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i++) {
        tolvak::write_u8(rdram(), address + static_cast<std::uint32_t>(i), bytes[i]);
    }
}

Bytes read_guest_bytes(std::uint32_t address, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; i++) {
        bytes[i] = tolvak::read_u8(rdram(), address + static_cast<std::uint32_t>(i));
    }
    return bytes;
}

// A pause is the writer's flush point: before it returns the writer has
// written every change made before it.
void flush_writes() {
    // The unnamed work is in the constructor, which waits for the writer; leaving the scope lets
    // it run again. Trying this while another pause is held, or after the writer has ended, throws
    // a logic_error, which is not caught here.
    try {
        tolvak::state::SaveMediaPause pause(rdram());
    } catch (const std::runtime_error&) {
        // The last write failed: nothing is pending either.
    }
}

// Counts the replacements of one file in a folder: each write of the save
// file ends with the rename of its new contents onto the name.
class FileWrites {
public:
    FileWrites(const fs::path& dir, std::string name) : name_(std::move(name)) {
        // The watch sees just what happens after it is set, so an object must be created before
        // the change it is to count, and the folder must already exist. The nonblocking flag lets
        // count() return once no events are left.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
    }
    ~FileWrites() { ::close(fd_); }

    int count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        // Reads until the event queue is empty. Totals stay in total_, so an event taken by one
        // call is still included in the result of later ones.
        while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && name_ == event->name) {
                    total_++;
                }
                // Records vary in length: a 16-byte header, then len bytes of name with its
                // padding. With a len of 16 the next record starts 32 bytes on.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return total_;
    }

    // Waits on the folder's events until at least n writes happened; gives
    // up when none comes within `limit`.
    int wait_for(int n, std::chrono::milliseconds limit = 30s) {
        // The limit is set once for the whole wait and is not renewed by an event, so all n writes
        // have to arrive within it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (count() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Leaving here also keeps a negative timeout from reaching poll, which would take it
            // as a wait without end.
            if (left.count() <= 0) {
                break;
            }
            // A rename of some other file in the folder wakes the poll too; the loop then counts
            // again and waits for the time left.
            pollfd events{fd_, POLLIN, 0};
            ::poll(&events, 1, static_cast<int>(left.count()));
        }
        return count();
    }

    // The count once the writer has written every change made so far.
    int flushed() {
        flush_writes();
        return count();
    }

private:
    int fd_ = -1;
    int total_ = 0;
    std::string name_;
};

class SaveMedia : public ::testing::Test {
protected:
    void SetUp() override {
        // The writer has to be running before start_from_no_file, whose flush takes a pause, and a
        // pause needs a live writer.
        ensure_saving(tolvak::SaveType::allow_all);
        start_from_no_file();
        osCreateMesgQueue(rdram(), static_cast<kavrun::PTR>(queue), static_cast<kavrun::PTR>(queue_ring), 8);
        ctx = tolvak_context{};
        ctx.r29 = tolvak::sign_extend(stack);
    }

    // Each case starts on the default save file, with no file on disk and a
    // zeroed buffer; nothing of an earlier case is written afterwards.
    static void start_from_no_file() {
        // The flush comes first, since a change still pending could otherwise put the file back
        // after its removal. The backup must go as well, because a missing file is read from its
        // .bak. Selecting the file again then loads zeros into the buffer.
        flush_writes();
        for (const char* suffix : {"", ".bak", ".temp"}) {
            fs::remove(saves() / (std::string("savetest.bin") + suffix));
        }
        kavrun::change_save_file(u8"", u8"savetest");
    }

    static bool take_message(std::uint32_t& message) {
        constexpr std::uint32_t out = 0x80100100u;
        if (osRecvMesg(rdram(), static_cast<kavrun::PTR>(queue), static_cast<kavrun::PTR>(out), 0) != 0) {
            return false;
        }
        message = tolvak::read_u32(rdram(), out);
        return true;
    }

    tolvak_context ctx{};
};

TEST_F(SaveMedia, StartsZeroedWithItsFolderAndNoFile) {
    EXPECT_TRUE(fs::is_directory(saves()));
    EXPECT_EQ(kavrun::get_save_file_path(), saves() / "savetest.bin");
    EXPECT_EQ(buffer_contents(), Bytes(flash_size, 0));
    // Reading changes nothing: after the writer's flush point there is still
    // no file.
    flush_writes();
    EXPECT_FALSE(fs::exists(saves() / "savetest.bin"));
}

TEST_F(SaveMedia, TransfersCheckRangesBeforeCopying) {
    struct Case {
        const char* label;
        void (*transfer)();
        const std::type_info* error;
        const char* message;
    };
    const char* exceeds = "Device transfer exceeds the ROM, save or RDRAM allocation";
    // The ranges are chosen close to the limits. Offset flash_size - 4 with five bytes goes one
    // byte too far, and 0x9FFFFFFC with eight goes four bytes past 0xA0000000. The huge offset
    // plus 2 wraps round to 1 in 64 bits, so a check that merely compared that sum with the size
    // would let it through.
    const Case cases[] = {
        {"write past the buffer", [] { save_write(rdram(), static_cast<std::int32_t>(source), flash_size - 4, 5); },
         &typeid(std::out_of_range), exceeds},
        {"read at a huge offset", [] { save_read(rdram(), static_cast<std::int32_t>(source), ~std::uint64_t{0}, 2); },
         &typeid(std::out_of_range), exceeds},
        {"clear past the buffer", [] { save_clear(flash_size, 1, 0); }, &typeid(std::out_of_range), exceeds},
        {"host write past the buffer", [] { save_write_ptr("x", flash_size, 1); }, &typeid(std::out_of_range), exceeds},
        {"guest address below KSEG0", [] { save_read(rdram(), 0x00001000, 0, 8); }, &typeid(std::invalid_argument),
         "Device transfer requires a valid KSEG0 RDRAM address"},
        {"guest range past 0xA0000000", [] { save_write(rdram(), static_cast<std::int32_t>(0x9FFFFFFCu), 0, 8); },
         &typeid(std::out_of_range), exceeds},
        {"null host source", [] { save_write_ptr(nullptr, 0, 4); }, &typeid(std::invalid_argument),
         "Save write requires a source buffer"},
    };
    const Bytes before = buffer_contents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.transfer();
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(typeid(e), *c.error);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // An unchanged buffer shows that a refused transfer copies nothing, not even the part that
    // would have fitted.
    EXPECT_EQ(buffer_contents(), before);
    EXPECT_NO_THROW(save_read(rdram(), static_cast<std::int32_t>(0x9FFFFFF8u), 0, 8));
}

TEST_F(SaveMedia, GuestBytesKeepTheMediumsOrder) {
    FileWrites writes(saves(), "savetest.bin");
    const Bytes data = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes from an odd address touch partial words at the start, so a copy that ignored the
    // byte order inside guest words would come out scrambled.
    write_guest_bytes(source + 1, data);
    save_write(rdram(), static_cast<std::int32_t>(source + 1), 100, data.size());
    ASSERT_GE(writes.wait_for(1), 1);
    const Bytes file = read_file(saves() / "savetest.bin");
    // The file holds the whole buffer and not just the changed bytes. The assertion also guards
    // the iterators on the next line, which need at least 107 bytes.
    ASSERT_EQ(file.size(), flash_size);
    EXPECT_EQ(Bytes(file.begin() + 100, file.begin() + 107), data);
}

// Changes gather into bursts: one file write per 129 changes, or 10 ms after
// the last change of a burst.
TEST_F(SaveMedia, BurstsOfChangesShareFileWrites) {
    FileWrites writes(saves(), "savetest.bin");
    int paused = 0;
    {
        tolvak::state::SaveMediaPause pause(rdram());
        // Taken once the pause is in force, so writes finished by the pause itself are already in
        // this count.
        paused = writes.count();
        for (int i = 0; i < 300; i++) {
            const auto byte = static_cast<std::uint8_t>(i);
            // The offsets run from 1000 to 1199 and then repeat from 1000 for the last hundred.
            // Changes to the same byte still count one by one, so 300 changes are pending.
            save_write_ptr(&byte, 1000 + static_cast<std::uint64_t>(i) % 200, 1);
        }
    }
    // Held while paused, the changes are all written after it.
    const int base = writes.count();
    EXPECT_EQ(base, paused) << "written while paused";
    EXPECT_EQ(writes.wait_for(base + 3) - base, 3);
    // wait_for shows that at least three writes came; after the flush nothing is pending, so this
    // shows that there was no fourth.
    EXPECT_EQ(writes.flushed() - base, 3) << "300 changes, 129 + 129 + 42";
    EXPECT_EQ(read_file(saves() / "savetest.bin"), buffer_contents());

    // Unpaused, a quick series of changes still takes only a few writes.
    const int start = writes.count();
    for (int i = 0; i < 1000; i++) {
        save_clear(static_cast<std::uint64_t>(i) * 8, 8, static_cast<char>(i));
    }
    writes.wait_for(start + 8);
    const int unpaused = writes.flushed() - start;
    // With at most 129 changes to a write, seven writes cover 903 changes, so 1000 need eight. The
    // upper bound leaves room for bursts cut short when this loop is held up for more than 10 ms.
    EXPECT_GE(unpaused, 8);
    EXPECT_LE(unpaused, 40);
    EXPECT_EQ(read_file(saves() / "savetest.bin"), buffer_contents());
}

TEST_F(SaveMedia, ZeroCountWritesStillReachTheFile) {
    FileWrites writes(saves(), "savetest.bin");
    // With a count of zero, a null source and, further down, an offset equal to the buffer's size
    // are both accepted, and each call still counts as a change. Waiting in between keeps the two
    // from sharing one write.
    save_write_ptr(nullptr, 0, 0);
    EXPECT_EQ(writes.wait_for(1), 1);
    save_clear(flash_size, 0, 0);
    EXPECT_EQ(writes.wait_for(2), 2);
}

TEST_F(SaveMedia, PauseWritesPendingChangesAndHoldsTheWriter) {
    FileWrites writes(saves(), "savetest.bin");
    const Bytes data = {9, 8, 7, 6};
    save_write_ptr(data.data(), 20, data.size());
    // The optional allows the pause to be ended in the middle of the test with reset(), and
    // in_place builds it there directly.
    std::optional<tolvak::state::SaveMediaPause> pause(std::in_place, rdram());
    const tolvak::state::SaveMediaState state = pause->capture();
    EXPECT_EQ(state.save_type, tolvak::SaveType::allow_all);
    // The four bytes were possibly still pending when the pause began; the file equals the capture
    // because the constructor waited for them to be written.
    EXPECT_EQ(read_file(saves() / "savetest.bin"), state.bytes);

    try {
        // One pause can be active at a time. The refused second one leaves the first in force, as
        // the held change below shows.
        tolvak::state::SaveMediaPause second(rdram());
        ADD_FAILURE() << "second pause accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Save-media operation already active");
    }

    // A change while paused is held until the pause ends, then written.
    const int before = writes.count();
    save_clear(0, 4, 1);
    EXPECT_EQ(writes.count(), before) << "written while paused";
    EXPECT_EQ(read_file(saves() / "savetest.bin"), state.bytes);
    pause.reset();
    EXPECT_EQ(writes.wait_for(before + 1), before + 1);
    EXPECT_EQ(writes.flushed(), before + 1);
    EXPECT_EQ(read_file(saves() / "savetest.bin"), buffer_contents());
}

TEST_F(SaveMedia, StatesRoundTripThroughPrepareAndCommit) {
    FileWrites writes(saves(), "savetest.bin");
    // Sets the device base in the cartridge handle, so that the captured state carries a valid
    // value and its return can be checked after the commit.
    tolvak::write_u32(rdram(), 0x8080000Cu, 0xB0000000u);
    std::optional<tolvak::state::SaveMediaState> saved;
    {
        tolvak::state::SaveMediaPause pause(rdram());
        saved = pause.capture();
    }
    save_clear(0, 64, 0x55);
    writes.wait_for(writes.count() + 1);
    const Bytes file_before = read_file(saves() / "savetest.bin");

    tolvak::state::SaveMediaPause pause(rdram());
    struct Case {
        const char* label;
        void (*damage)(tolvak::state::SaveMediaState&);
        const char* message;
    };
    // Handle bytes are counted from 0x80800000. Index 12 falls in the cartridge handle's base
    // word, and index 199 in that of the flash handle, which starts at 0xB8: 184 + 12 gives 196 to
    // 199.
    const Case cases[] = {
        {"other save type", [](auto& s) { s.save_type = tolvak::SaveType::sram; },
         "Save-state media type or size is incompatible"},
        {"other size", [](auto& s) { s.bytes.pop_back(); }, "Save-state media type or size is incompatible"},
        {"cartridge base", [](auto& s) { s.pi_handles[12] = 1; }, "Save-state PI handle has an invalid device base"},
        {"flash base", [](auto& s) { s.pi_handles[199] = 0x80; }, "Save-state PI handle has an invalid device base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Damage is done to a fresh copy, so one row does not affect the next and the good state
        // stays usable afterwards.
        tolvak::state::SaveMediaState damaged = *saved;
        c.damage(damaged);
        try {
            pause.prepare(damaged);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Clears the base in guest memory so that the value found after the commit can only have come
    // from the saved state.
    tolvak::write_u32(rdram(), 0x8080000Cu, 0);
    // Restoring takes two steps: prepare checks the state and can refuse it while the buffer still
    // holds 0x55, and commit then puts the buffer and the handles in place. Both belong to the
    // pause, which holds the writer meanwhile.
    pause.prepare(*saved);
    EXPECT_EQ(buffer_contents()[0], 0x55) << "prepare changes nothing visible";
    pause.commit();
    EXPECT_EQ(buffer_contents(), saved->bytes);
    EXPECT_EQ(tolvak::read_u32(rdram(), 0x8080000Cu), 0xB0000000u);
    EXPECT_EQ(read_file(saves() / "savetest.bin"), file_before) << "the file waits for the next change";
}

TEST_F(SaveMedia, ModsSwitchToAFileInTheirOwnFolder) {
    // inotify does not look into subfolders, so this watch counts the default file alone and its
    // total of zero at the end is unaffected by the mod's writes.
    FileWrites default_writes(saves(), "savetest.bin");
    kavrun::change_save_file(u8"mod.example", u8"second");
    EXPECT_EQ(kavrun::get_save_file_path(), saves() / "mod.example" / "second.bin");
    EXPECT_TRUE(fs::is_directory(saves() / "mod.example"));
    EXPECT_EQ(buffer_contents(), Bytes(flash_size, 0)) << "a missing file reads as zeros";
    {
        // Created after the switch, because the mod's folder has to exist before it can be
        // watched.
        FileWrites writes(saves() / "mod.example", "second.bin");
        save_clear(0, 1, 3);
        EXPECT_EQ(writes.wait_for(1), 1);
    }
    EXPECT_EQ(read_file(saves() / "mod.example" / "second.bin")[0], 3);

    // Names that hold a separator or are .. could lead out of the mod's folder. They are refused
    // before the switch, so the current path is still the earlier one afterwards.
    for (const char8_t* name : {u8"../escape", u8"a/b", u8".."}) {
        EXPECT_THROW(kavrun::change_save_file(u8"mod.example", name), std::invalid_argument);
    }
    EXPECT_THROW(kavrun::change_save_file(u8"..", u8"x"), std::invalid_argument);
    EXPECT_EQ(kavrun::get_save_file_path(), saves() / "mod.example" / "second.bin");

    // Back on the default file, which this case never wrote: zeros again.
    kavrun::change_save_file(u8"", u8"savetest");
    EXPECT_EQ(buffer_contents(), Bytes(flash_size, 0));
    EXPECT_EQ(default_writes.count(), 0);
}

// Writes fail while a directory stands where the new contents would go.
TEST_F(SaveMedia, FailedWriteBlocksCheckpointsUntilAWriteSucceeds) {
    const fs::path mod_folder = saves() / "mod.failing";
    fs::create_directories(mod_folder / "slot.bin.temp");
    kavrun::change_save_file(u8"mod.failing", u8"slot");
    // The writer prints its error from its own thread, so capturing has to begin before the change
    // that sets it off.
    testing::internal::CaptureStderr();
    save_clear(0, 1, 1);
    // The pause waits for the writer, which has tried the write by then.
    try {
        tolvak::state::SaveMediaPause pause(rdram());
        ADD_FAILURE() << "checkpoint accepted after a failed write";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot checkpoint after an unsuccessful normal save write");
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Failed to write to the save file. Check your file permissions and whether the save folder has "
                  "been moved to Dropbox or similar, as this can cause issues."),
              std::string::npos);
    EXPECT_FALSE(fs::exists(mod_folder / "slot.bin"));

    // Removing the obstacle is not enough: the failed write does not stay pending, so it takes the
    // new change below to cause a successful write, after which a pause is accepted again.
    fs::remove_all(mod_folder / "slot.bin.temp");
    FileWrites writes(mod_folder, "slot.bin");
    save_clear(0, 1, 2);
    ASSERT_EQ(writes.wait_for(1), 1);
    EXPECT_NO_THROW(tolvak::state::SaveMediaPause{rdram()});
    kavrun::change_save_file(u8"", u8"savetest");
}

TEST_F(SaveMedia, MissingFileIsReadFromItsBackup) {
    const fs::path mod_folder = saves() / "mod.backup";
    fs::create_directories(mod_folder);
    {
        std::ofstream backup(mod_folder / "kept.bin.bak", std::ios::binary);
        backup << "BACKUP";
    }
    kavrun::change_save_file(u8"mod.backup", u8"kept");
    const Bytes contents = buffer_contents();
    EXPECT_EQ(std::string(contents.begin(), contents.begin() + 6), "BACKUP");
    kavrun::change_save_file(u8"", u8"savetest");
}

TEST_F(SaveMedia, EepromBlocksOnAGuestContext) {
    FileWrites writes(saves(), "savetest.bin");
    osEepromProbe_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 2u);

    const Bytes block = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    write_guest_bytes(source, block);
    // 0x103 & 0xFF is 3, and blocks are eight bytes long, so the data lands at bytes 24 to 31.
    ctx.r5 = 0x103; // the block number is the low 8 bits
    ctx.r6 = tolvak::sign_extend(source);
    osEepromWrite_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    Bytes contents = buffer_contents();
    EXPECT_EQ(Bytes(contents.begin() + 24, contents.begin() + 32), block);

    ctx.r6 = tolvak::sign_extend(target);
    osEepromRead_tolvak(rdram(), &ctx);
    EXPECT_EQ(read_guest_bytes(target, 8), block);

    ASSERT_GE(writes.wait_for(1), 1);
    const int written = writes.flushed();
    const Bytes before = buffer_contents();
    ctx.r5 = 0;
    ctx.r6 = tolvak::sign_extend(source);
    // The two lengths fail for different reasons: 12 is not a multiple of eight, while -8 is one
    // but is negative. Both give -1 in r2, seen as 64 set bits.
    for (std::int32_t length : {12, -8}) {
        ctx.r7 = tolvak::sign_extend(static_cast<std::uint32_t>(length));
        osEepromLongWrite_tolvak(rdram(), &ctx);
        EXPECT_EQ(ctx.r2, ~std::uint64_t{0}) << length;
        osEepromLongRead_tolvak(rdram(), &ctx);
        EXPECT_EQ(ctx.r2, ~std::uint64_t{0}) << length;
    }
    EXPECT_EQ(buffer_contents(), before);
    EXPECT_EQ(writes.flushed(), written) << "a refused transfer writes nothing";
    ctx.r7 = 0;
    osEepromLongWrite_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(writes.wait_for(written + 1), written + 1) << "an empty write still reaches the file";

    // Block 4 starts at byte 32, and 16 bytes cover blocks 4 and 5. The second half of the source
    // was not set by this test, so just the first eight bytes are compared.
    ctx.r5 = 4;
    ctx.r7 = 16;
    osEepromLongWrite_tolvak(rdram(), &ctx);
    contents = buffer_contents();
    EXPECT_EQ(Bytes(contents.begin() + 32, contents.begin() + 40), block);
}

TEST_F(SaveMedia, FlashCommandsOnAGuestContext) {
    osFlashInit_tolvak(rdram(), &ctx);
    // The flash handle is the third record in the table: 0x80800000 plus twice 0x5C is 0x808000B8.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF808000B8ull);

    // These two calls return nothing to the guest, so the 42 must still be in r2 after both.
    ctx.r2 = 42;
    ctx.r4 = tolvak::sign_extend(target);
    ctx.r5 = tolvak::sign_extend(target + 4);
    osFlashReadId_tolvak(rdram(), &ctx);
    EXPECT_EQ(tolvak::read_u32(rdram(), target), 0x11118001u);
    EXPECT_EQ(tolvak::read_u32(rdram(), target + 4), 0x00C2001Eu);
    // The byte is made nonzero first so that the stored zero can be seen, and the odd address
    // shows that a single byte is written.
    tolvak::write_u8(rdram(), target + 9, 0xAA);
    ctx.r4 = tolvak::sign_extend(target + 9);
    osFlashReadStatus_tolvak(rdram(), &ctx);
    EXPECT_EQ(tolvak::read_u8(rdram(), target + 9), 0);
    EXPECT_EQ(ctx.r2, 42u) << "v0 is left alone";

    // Starting from zeros makes the erased bytes stand out as 0xFF. Sector number 1023 covers
    // bytes 1023 * 128 = 130944 up to the end, and 1024 is the first number refused.
    save_clear(0, flash_size, 0);
    ctx.r4 = 1023;
    osFlashSectorErase_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    Bytes expected(flash_size, 0);
    std::fill(expected.begin() + 130944, expected.end(), 0xFF);
    EXPECT_EQ(buffer_contents(), expected);
    ctx.r4 = 1024;
    osFlashSectorErase_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, ~std::uint64_t{0});

    // Page buffer, then page 5.
    Bytes page(128);
    for (std::size_t i = 0; i < page.size(); i++) {
        page[i] = static_cast<std::uint8_t>(i * 3 + 1);
    }
    write_guest_bytes(source, page);
    // Programming takes two calls. This one takes the page from RAM and posts a message;
    // osFlashWriteArray_tolvak then stores the page held since then at the number in r4, here 5 *
    // 128 = 640. The order matters, as the second call is given no data address.
    ctx.r6 = tolvak::sign_extend(source);
    ctx.r7 = tolvak::sign_extend(queue);
    osFlashWriteBuffer_tolvak(rdram(), &ctx);
    std::uint32_t message = 1;
    ASSERT_TRUE(take_message(message));
    EXPECT_EQ(message, 0u);
    ctx.r4 = 5;
    osFlashWriteArray_tolvak(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    std::copy(page.begin(), page.end(), expected.begin() + 640);
    EXPECT_EQ(buffer_contents(), expected);

    // Reads of page ranges.
    struct Case {
        std::uint32_t first;
        std::uint32_t count;
        bool accepted;
    };
    // A range may end at page 1024 but not beyond it. An empty range at 1024 passes, 1000 + 25
    // reaches 1025 and fails, and a start at 1025 fails even when empty. A refused read posts no
    // message, so a caller has to look at r2 before it waits.
    for (const Case c : {Case{5, 1, true}, Case{1024, 0, true}, Case{1000, 25, false}, Case{1025, 0, false}}) {
        SCOPED_TRACE(c.first);
        ctx.r6 = c.first;
        ctx.r7 = tolvak::sign_extend(target);
        // The page count and the queue are the fifth and sixth arguments, so they lie on the guest
        // stack at 16 and 20 from r29.
        tolvak::write_u32(rdram(), stack + 16, c.count);
        tolvak::write_u32(rdram(), stack + 20, queue);
        osFlashReadArray_tolvak(rdram(), &ctx);
        EXPECT_EQ(ctx.r2, c.accepted ? 0u : ~std::uint64_t{0});
        EXPECT_EQ(take_message(message), c.accepted);
    }
    ctx.r6 = 5;
    tolvak::write_u32(rdram(), stack + 16, 1);
    osFlashReadArray_tolvak(rdram(), &ctx);
    take_message(message);
    EXPECT_EQ(read_guest_bytes(target, 128), page);

    osFlashAllErase_tolvak(rdram(), &ctx);
    EXPECT_EQ(buffer_contents(), Bytes(flash_size, 0xFF));
}

TEST_F(SaveMedia, SramIsReachedThroughThePiBus) {
    constexpr std::uint32_t handle = 0x80100300u;
    constexpr std::uint32_t request = 0x80100200u;
    // Base 0x08000000 selects the save memory in place of the ROM. The request's offset 0x400 is
    // then an offset into the save buffer.
    tolvak::write_u32(rdram(), handle + 0x0C, 0x08000000u);
    const Bytes data = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    write_guest_bytes(source, data);
    tolvak::write_u32(rdram(), request + 0x04, queue);
    tolvak::write_u32(rdram(), request + 0x0C, 0x00000400u);
    tolvak::write_u32(rdram(), request + 0x10, 8);
    ctx.r4 = tolvak::sign_extend(handle);
    ctx.r5 = tolvak::sign_extend(request);
    std::uint32_t message = 1;

    tolvak::write_u32(rdram(), request + 0x08, source);
    ctx.r6 = 1;
    osEPiStartDma_tolvak(rdram(), &ctx);
    // This also fills the target with the start of the buffer, which is zero, so the read below
    // cannot succeed on bytes that were already there.
    const Bytes contents = buffer_contents();
    EXPECT_EQ(Bytes(contents.begin() + 0x400, contents.begin() + 0x408), data);
    EXPECT_TRUE(take_message(message));

    tolvak::write_u32(rdram(), request + 0x08, target);
    ctx.r6 = 0;
    osEPiStartDma_tolvak(rdram(), &ctx);
    EXPECT_EQ(read_guest_bytes(target, 8), data);
    EXPECT_TRUE(take_message(message));
}

// Each of these starts the writer in a fresh process with its own save type.
class SaveMediaExit : public ::testing::Test {
protected:
    // A plain fork would inherit saving_started from earlier tests, and the requested type would
    // be ignored. The threadsafe style runs the binary anew, so the flag is false and the child
    // picks its own type.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SaveMediaExit, NoSaveTypeRefusesEveryMedium) {
    EXPECT_EXIT(
        {
            ensure_saving(tolvak::SaveType::none);
            try {
                // With no save type even a single byte at offset 0 is out of range. The child
                // reports each step on stderr, the stream the expected pattern is matched against.
                save_clear(0, 1, 0);
            } catch (const std::out_of_range&) {
                std::fputs("range refused\n", stderr);
            }
            if (fs::is_directory(saves())) {
                std::fputs("folder made\n", stderr);
            }
            tolvak_context probe{};
            osEepromProbe_tolvak(rdram(), &probe);
            std::fprintf(stderr, "probe %u\n", static_cast<unsigned>(probe.r2));
            osEepromRead_tolvak(rdram(), &probe);
        },
        ::testing::ExitedWithCode(1),
        "range refused\n.*folder made\n.*probe 0\n.*Attempted to use EEPROM saving with other save type\n.*"
        "Exiting with exit status '1'. Function .*osEepromRead_tolvak");
    EXPECT_EXIT(
        {
            ensure_saving(tolvak::SaveType::eeprom_16k);
            tolvak_context flash{};
            osFlashAllErase_tolvak(rdram(), &flash);
        },
        ::testing::ExitedWithCode(1),
        "Attempted to use FlashRAM saving with other save type\n.*"
        "Exiting with exit status '1'. Function .*osFlashAllErase_tolvak");
}

TEST_F(SaveMediaExit, SramOutsideAnSramGameEndsTheProcess) {
    EXPECT_EXIT(
        {
            ensure_saving(tolvak::SaveType::eeprom_4k);
            tolvak::write_u32(rdram(), 0x80100300u + 0x0C, 0x08000000u);
            tolvak::write_u32(rdram(), 0x80100200u + 0x08, target);
            tolvak::write_u32(rdram(), 0x80100200u + 0x10, 8);
            tolvak_context pi{};
            pi.r4 = tolvak::sign_extend(0x80100300u);
            pi.r5 = tolvak::sign_extend(0x80100200u);
            osEPiStartDma_tolvak(rdram(), &pi);
        },
        ::testing::ExitedWithCode(1),
        "Attempted to use SRAM saving with other save type\n.*Exiting with exit status '1'. Function .*do_dma");
}

// After the writer has ended a switch no longer waits for it, and a pause is
// refused.
TEST_F(SaveMediaExit, EndedWriterNeitherBlocksSwitchesNorPauses) {
    EXPECT_EXIT(
        {
            ensure_saving(tolvak::SaveType::allow_all);
            kavrun::quit();
            kavrun::join_saving_thread();
            kavrun::change_save_file(u8"", u8"after");
            std::fputs("switched\n", stderr);
            try {
                tolvak::state::SaveMediaPause pause(rdram());
            } catch (const std::logic_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "switched\n.*Save-media writer is not running");
}

// A transfer that fails on a game thread reaches the user and ends the
// process in order, instead of escaping into translated code.
TEST_F(SaveMediaExit, EepromBlockPastTheMediumEndsThroughErrorHandling) {
    EXPECT_EXIT(
        {
            ensure_saving(tolvak::SaveType::eeprom_4k);
            std::thread game_thread([] {
                tolvak_context eeprom{};
                eeprom.r6 = tolvak::sign_extend(target);
                // A 4-kilobit EEPROM holds 512 bytes. Block 63 covers bytes 504 to 511 and is the
                // last that fits; block 64 would start at 512. The line printed in between shows
                // that the second read is the one that fails.
                eeprom.r5 = 63;
                osEepromRead_tolvak(rdram(), &eeprom);
                std::fputs("block 63 read\n", stderr);
                eeprom.r5 = 64;
                osEepromRead_tolvak(rdram(), &eeprom);
            });
            game_thread.join();
        },
        ::testing::ExitedWithCode(1),
        "block 63 read\n.*Device transfer exceeds the ROM, save or RDRAM allocation\n.*"
        "Exiting with exit status '1'. Function .*osEepromRead_tolvak");
    EXPECT_EXIT(
        {
            ensure_saving(tolvak::SaveType::eeprom_16k);
            tolvak_context eeprom{};
            eeprom.r6 = tolvak::sign_extend(target);
            eeprom.r5 = 255;
            osEepromRead_tolvak(rdram(), &eeprom);
            std::fputs("block 255 read\n", stderr);
            std::fflush(stderr);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "block 255 read");
}

} // namespace
