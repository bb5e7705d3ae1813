// The functions mods import for their settings, version, dependencies, save
// file and paths, called as translated code calls them: on the runtime's
// guest memory, with arguments in a0..a2 and guest strings in the guest's
// byte order, results in v0 or f0 and strings in blocks of the guest heap.
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/save.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "../../src/mod_access.hpp"
#include "mod_test_support.hpp"

namespace {

using namespace mod_test;
using tolvak::read_guest_string;
using tolvak::sign_extend;

// Both addresses lie below 0x81000000, where the heap starts, so arguments do not touch its
// blocks. They are 0x100 apart, so a string of up to 255 bytes and its zero ends before the words.
constexpr std::uint32_t text_address = 0x80100000u;
constexpr std::uint32_t words_address = 0x80100100u;

// Sets up a calling mod, two installed dependencies and an optional one that is absent, then guest
// memory with a heap. A test puts arguments in ctx, runs an export by name through call(), and
// reads the result back from ctx or guest memory.
class ConfigExports : public ::testing::Test {
protected:
    // Registered once for the whole suite. The tests then find the exports by name.
    static void SetUpTestSuite() {
        tolvak::mods::register_config_exports();
        tolvak::register_heap_exports();
    }

    void SetUp() override {
        tolvak::register_config_path(dir);
        tolvak::mods::initialize_mods();
        {
            std::lock_guard lock{tolvak::mods::mod_context_mutex};
            tolvak::mods::mod_context->register_game("test_game");
        }
        nlohmann::json caller = manifest_for("caller");
        caller["version"] = "3.14.159-rc";
        // The installed dep is 1.2.0, which satisfies 1.0.0, while old_dep is 1.9.9 and falls
        // short of 2.0.0. No folder is written for opt.
        caller["dependencies"] = {"dep:1.0.0", "old_dep:2.0.0"};
        caller["optional_dependencies"] = {"opt"};
        // In nlohmann::json a braced list whose elements are all pairs starting with a string
        // becomes an object, and other lists become arrays. That is why the options below are an
        // array of objects.
        caller["config_schema"] = {
            {"options",
             {
                 {{"id", "choice"}, {"name", "Choice"}, {"type", "Enum"}, {"options", {"A", "B", "C"}}},
                 {{"id", "number"}, {"name", "Number"}, {"type", "Number"}, {"precision", 2}},
                 {{"id", "text"}, {"name", "Text"}, {"type", "String"}},
                 {{"id", "flag"}, {"name", "Flag"}, {"type", "Bool"}},
             }},
        };
        // The folder is named differently from the mod's id, so the path and save file tests can
        // tell which of the two an export uses.
        write_mod_folder(tolvak::mods::get_mods_directory() / "caller_folder", caller);
        nlohmann::json dep = manifest_for("dep");
        dep["version"] = "1.2.0";
        write_mod_folder(tolvak::mods::get_mods_directory() / "dep", dep);
        nlohmann::json old_dep = manifest_for("old_dep");
        old_dep["version"] = "1.9.9";
        write_mod_folder(tolvak::mods::get_mods_directory() / "old_dep", old_dep);
        ::testing::internal::CaptureStdout();
        tolvak::mods::scan_mods();
        ::testing::internal::GetCapturedStdout();
        {
            std::lock_guard lock{tolvak::mods::mod_context_mutex};
            auto& context = *tolvak::mods::mod_context;
            // Exports that act for a mod receive this index to know who is calling.
            caller_index = context.opened_mods_by_id.at("caller");
            for (const char* id : {"caller", "dep", "old_dep"}) {
                // The scan only opens the mods. These entries make them count as loaded without
                // loading any code.
                context.loaded_mods_by_id[id] = context.opened_mods_by_id.at(id);
            }
        }

        memory = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory);
        rdram = memory.rdram();
        tolvak::init_heap(rdram, 0x81000000u);
        std::memset(&ctx, 0, sizeof ctx);
    }

    void TearDown() override {
        {
            std::lock_guard lock{tolvak::mods::mod_context_mutex};
            // The entries put in by SetUp hold indexes of opened mods, so they are removed before
            // those mods are closed.
            tolvak::mods::mod_context->loaded_mods_by_id.clear();
            tolvak::mods::mod_context->close_mods();
        }
        memory.release();
    }

    // Writes through write_u8 one byte at a time, because guest memory keeps its own byte order
    // and a plain copy would put the characters in the wrong places. The closing zero is written
    // even for an empty string.
    void put_string(std::uint32_t address, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            tolvak::write_u8(rdram, address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
        }
        tolvak::write_u8(rdram, address + static_cast<std::uint32_t>(text.size()), 0);
    }

    // Calls an export that acts for the calling mod, with a0 naming a string.
    void call(const char* name, const std::string& argument) {
        put_string(text_address, argument);
        // Guest addresses are 32 bits in 64-bit registers and are held sign-extended, so
        // 0x80100000 becomes 0xFFFFFFFF80100000.
        ctx.r4 = sign_extend(text_address);
        call(name);
    }
    void call(const char* name) {
        // Exports that need to know their caller are looked up first and get the mod's index as a
        // third argument. Others take only memory and context. If the name is in neither table,
        // the assertion leaves just this helper, and the test goes on with ctx unchanged.
        if (const auto ext = tolvak::overlays::get_ext_base_export(name)) {
            ext(rdram, &ctx, caller_index);
        } else {
            const tolvak_func_t plain = tolvak::overlays::get_base_export(name);
            ASSERT_NE(plain, nullptr) << name;
            plain(rdram, &ctx);
        }
    }

    void set(const char* option, tolvak::config::ConfigValueVariant value) {
        tolvak::mods::set_mod_config_value("caller", option, value);
    }

    // The guest string whose address v0 holds, and its block's size.
    std::string returned_string() const { return read_guest_string(rdram, static_cast<std::uint32_t>(ctx.r2)); }

    jorvo_test::TempFolder temp{"jorvo_config_exports"};
    fs::path dir = fs::canonical(temp.path());
    tolvak::GuestMemory memory;
    std::uint8_t* rdram = nullptr;
    tolvak_context ctx{};
    std::size_t caller_index = 0;
};

TEST_F(ConfigExports, IntegersAndDoubles) {
    // As an integer a number loses its fraction towards zero, so 2.75 gives 2 and -0.5 gives 0,
    // and 1e12 is held at the largest signed 32-bit value. The result is sign-extended: -1.5
    // becomes -1, all ones. The enum 0xFFFFFFFF also reads as all ones, yet as a double it is the
    // positive 4294967295. Text is not parsed, so "12" gives 0.
    const struct {
        const char* option;
        tolvak::config::ConfigValueVariant value;
        std::uint64_t u32;
        double real;
    } rows[] = {
        {"choice", std::uint32_t{2}, 2, 2.0},
        {"choice", std::uint32_t{0xFFFFFFFF}, 0xFFFFFFFFFFFFFFFFull, 4294967295.0},
        {"number", 2.75, 2, 2.75},
        {"number", -1.5, 0xFFFFFFFFFFFFFFFFull, -1.5},
        {"number", -0.5, 0, -0.5},
        {"number", 1e12, 0x7FFFFFFF, 1e12},
        {"flag", true, 1, 1.0},
        {"flag", false, 0, 0.0},
        {"text", std::string("12"), 0, 0.0},
        {"no_such_option", std::monostate{}, 0, 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        set(row.option, row.value);
        // A value that no row expects, so a result of 0 must have been written and not left over.
        ctx.r2 = 0x1234;
        call("tolvak_get_config_u32", row.option);
        EXPECT_EQ(ctx.r2, row.u32);
        ctx.f0.u64 = 0x5555;
        ctx.r2 = 0x77;
        call("tolvak_get_config_double", row.option);
        EXPECT_EQ(ctx.f0.d, row.real);
        EXPECT_EQ(ctx.r2, 0x77u) << "only f0 is written";
    }
    ctx.f0.u64 = 0x5555;
    call("tolvak_get_config_double", "text");
    // Compares the bits because -0.0 also equals 0.0 as a double.
    EXPECT_EQ(ctx.f0.u64, 0u) << "all 64 bits cleared";
}

TEST_F(ConfigExports, StringsComeInHeapBlocks) {
    // A block holds the text and its terminating zero, rounded up to 16 bytes: 15 characters need
    // 16 and fit one unit, 16 need 17 and take 32. The empty string still gets a block. Lengths
    // are counted in bytes, so an accented letter in UTF-8 counts twice.
    const struct {
        std::string text;
        std::uint64_t block;
    } rows[] = {
        {"", 16},
        {std::string(15, 'x'), 16},
        {std::string(16, 'y'), 32},
        {"caf\xc3\xa9 17 bytes long", 32},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.size());
        set("text", row.text);
        call("tolvak_get_config_string", "text");
        const auto address = static_cast<std::uint32_t>(ctx.r2);
        ASSERT_NE(address, 0u);
        EXPECT_EQ(ctx.r2, sign_extend(address));
        EXPECT_EQ(returned_string(), row.text);
        const tolvak::state::HeapAllocation expected[] = {{address, row.block}};
        // The list must match the heap's allocated blocks, or the validation throws. After the
        // free below, the empty list shows that the block was really given back.
        EXPECT_NO_THROW(tolvak::state::validate_native_heap(rdram, expected));
        ctx.r4 = ctx.r2;
        call("tolvak_free_config_string");
        EXPECT_NO_THROW(tolvak::state::validate_native_heap(rdram, {}));
    }
    call("tolvak_get_config_string", "number");
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_NO_THROW(tolvak::state::validate_native_heap(rdram, {})) << "nothing allocated for a number";
    // Zero is what the failed request above returned, so a mod may pass it on to the free function
    // unchecked.
    ctx.r4 = 0;
    call("tolvak_free_config_string");
}

TEST_F(ConfigExports, FreeingWhatIsNoBlockLeavesTheHeapAlone) {
    set("text", std::string("kept"));
    call("tolvak_get_config_string", "text");
    const auto address = static_cast<std::uint32_t>(ctx.r2);
    // One address inside the block, one below the heap and three above the block. Both free
    // functions get each of them, and neither may alter the heap.
    for (const std::uint32_t bogus : {address + 8, 0x80000010u, 0x9FFFFFF0u, 0xFFFFFFF0u, address + 0x100000}) {
        ctx.r4 = sign_extend(bogus);
        call("tolvak_free_config_string");
        call("tolvak_free");
    }
    // "kept" and its zero take 5 bytes, hence a block of 16.
    const tolvak::state::HeapAllocation expected[] = {{address, 16}};
    EXPECT_NO_THROW(tolvak::state::validate_native_heap(rdram, expected));
    EXPECT_EQ(returned_string(), "kept");
}

TEST_F(ConfigExports, GuestStringsEndAtTheWindow) {
    // An option id whose bytes run to the end of the writable window with no
    // terminating zero: read up to there, never beyond.
    const std::uint32_t end = tolvak::guest_base_address + static_cast<std::uint32_t>(tolvak::guest_writable_size);
    for (std::uint32_t at = end - 64; at != end; ++at) {
        tolvak::write_u8(rdram, at, 'z');
    }
    EXPECT_EQ(read_guest_string(rdram, end - 64), std::string(64, 'z'));
    EXPECT_EQ(read_guest_string(rdram, end), "");
    EXPECT_EQ(read_guest_string(rdram, 0x7FFFFFF0u), "");
    // Sets a0 by hand, since the call() that takes a string would write it at text_address with a
    // terminating zero. No option has this id of 64 letters, so the preset 99 must turn into 0.
    ctx.r4 = sign_extend(end - 64);
    ctx.r2 = 99;
    call("tolvak_get_config_u32");
    EXPECT_EQ(ctx.r2, 0u);
}

TEST_F(ConfigExports, VersionDependenciesAndPaths) {
    // The three arguments are addresses for the export to write to, one word each for major, minor
    // and patch. The "-rc" of the version has no place in them.
    ctx.r4 = sign_extend(words_address);
    ctx.r5 = sign_extend(words_address + 4);
    ctx.r6 = sign_extend(words_address + 8);
    call("tolvak_get_mod_version");
    EXPECT_EQ(tolvak::read_u32(rdram, words_address), 3u);
    EXPECT_EQ(tolvak::read_u32(rdram, words_address + 4), 14u);
    EXPECT_EQ(tolvak::read_u32(rdram, words_address + 8), 159u);

    // The results as checked here: 0 for a dependency that is met, 1 for an id the caller does not
    // declare, 2 for a declared one that is not there, and 3 for one whose version is too low.
    const struct {
        const char* id;
        std::uint64_t result;
    } rows[] = {{"dep", 0}, {"old_dep", 3}, {"opt", 2}, {"undeclared", 1}, {"", 1}};
    for (const auto& row : rows) {
        call("tolvak_is_dependency_met", row.id);
        EXPECT_EQ(ctx.r2, row.result) << row.id;
    }

    call("tolvak_get_mod_folder_path");
    EXPECT_EQ(returned_string(), (dir / "mods").string());
    call("tolvak_get_mod_file_path");
    EXPECT_EQ(returned_string(), (dir / "mods" / "caller_folder").string());
}

TEST_F(ConfigExports, SaveFilesStayInTheModsOwnFolder) {
    // Starts from a save file with no sub-folder, so the first accepted name has to move the path
    // into the mod's own.
    kavrun::change_save_file(u8"", u8"game");
    const fs::path saves = dir / "saves";
    call("tolvak_get_save_file_path");
    EXPECT_EQ(returned_string(), (saves / "game.bin").string());

    // A dot within a name is fine, so slot.two becomes slot.two.bin, but separators of either
    // kind, ".." and an empty name are refused. The last row shows that a valid name still works
    // after refusals.
    const struct {
        std::string name;
        bool accepted;
    } rows[] = {
        {"slot_1", true}, {"slot.two", true}, {"../x", false}, {"/x", false},    {"a/b", false},
        {"..", false},    {"", false},        {"a\\b", false}, {"slot_3", true},
    };
    // Carries the expected path from row to row: a refused name must leave the last accepted file
    // in use, so after "../x" it is still slot.two.bin.
    fs::path current = saves / "game.bin";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        call("tolvak_change_save_file", row.name);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        if (row.accepted) {
            current = saves / "caller" / (row.name + ".bin");
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_EQ(errors, "TOLVAK_MODS save_file=refused mod=caller reason=not_a_plain_file_name\n");
        }
        EXPECT_EQ(kavrun::get_save_file_path(), current);
        call("tolvak_get_save_file_path");
        EXPECT_EQ(returned_string(), current.string());
    }
    // The refused names created nothing: the save folder holds the mod's
    // own sub-folder only.
    EXPECT_EQ(run("cd " + quote(dir.string()) + " && find saves | sort"), "saves\nsaves/caller\n");
}

} // namespace
