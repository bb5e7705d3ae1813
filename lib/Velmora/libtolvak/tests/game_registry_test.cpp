/*
 * Tests the ROM store through real files: images are offered, classified, converted to big-endian
 * order, stored, damaged, re-checked and imported from a search folder. The fixture gives each
 * test a temporary folder with a config subfolder for the store, and registers games under digests
 * from the xxhsum tool, so the expected values do not come from the code under test. The
 * configuration path, the game registry and the save type belong to the process and outlast a
 * test, which is why the tests register games under ids of their own.
 */
#include "game_registry.hpp"

#include "jorvo/errors/error_handling.hpp"
#include "jorvo/files/atomic_file.hpp"
#include "libtolvak/rom_digest.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;
using tolvak::RomSelectResult;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Fills the image from a seeded mt19937, whose sequence the C++ standard fixes, so equal arguments
// give equal bytes and digests. The name goes into a 20-byte field at 0x20 to 0x33, padded with
// spaces. The size must be at least 0x34 (52) bytes, or the fill would write outside the buffer.
Bytes make_image(std::size_t size, std::uint32_t seed, const std::string& header_name) {
    std::mt19937 engine(seed);
    Bytes image(size);
    for (auto& byte : image) {
        byte = static_cast<std::uint8_t>(engine());
    }
    const std::uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(magic), std::end(magic), image.begin());
    std::fill(image.begin() + 0x20, image.begin() + 0x34, ' ');
    std::copy(header_name.begin(), header_name.end(), image.begin() + 0x20);
    return image;
}

// Opening truncates an existing file, so a shorter image written over a longer one leaves no old
// tail behind.
void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so a comparison with a non-empty image fails
// instead of throwing.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Collects the command's standard output; a pipe that cannot be opened gives an empty string. The
// exit status is dropped, so callers judge by the text.
std::string run(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char chunk[256];
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        text += chunk;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return text;
}

// XXH3-64 of a file as xxhsum computes it: "XXH3 (path) = 0123456789abcdef".
std::uint64_t xxhsum_h3(const fs::path& path) {
    const std::string text = run("xxhsum -H3 '" + path.string() + "' 2>/dev/null");
    // The search runs from the end because the path in the parentheses may contain "= " too. The
    // 16 hex digits after the match are the 64-bit digest.
    const std::size_t at = text.rfind("= ");
    EXPECT_NE(at, std::string::npos) << text;
    return std::stoull(text.substr(at + 2, 16), nullptr, 16);
}

// The store works in config, while offers and reference files lie beside it in dir, so the two do
// not mix.
class GameRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        config = dir / "config";
        fs::create_directory(config);
        tolvak::register_config_path(config);
    }

    // Registers a game whose expected digest is xxhsum's digest of `image`.
    tolvak::GameEntry register_game(const std::u8string& id, const Bytes& image, std::uint64_t expected_size,
                                    const std::string& header_name = "JORVO TEST") {
        // The reference file exists just long enough for xxhsum to read it. An expected size of 0
        // leaves the size open: import.b further down is registered that way and still accepts its
        // 768-byte image.
        write_file(dir / "reference.z64", image);
        tolvak::GameEntry entry;
        entry.expected_rom_hash = xxhsum_h3(dir / "reference.z64");
        entry.header_name = header_name;
        entry.display_name = "Test game";
        entry.game_id = id;
        entry.expected_rom_size = expected_size;
        EXPECT_TRUE(tolvak::register_game(entry));
        fs::remove(dir / "reference.z64");
        return entry;
    }

    // The order of declaration matters: members are constructed from top to bottom, and dir is
    // initialised from temp_folder.path().
    jorvo_test::TempFolder temp_folder{"jorvo_games"};
    const std::filesystem::path dir = temp_folder.path();
    fs::path config;
};

// Swaps the two bytes of each 16-bit unit: 80 37 12 40 becomes 37 80 40 12. Applied twice it
// restores the input, and an odd last byte stays where it is.
Bytes swap_halfwords(const Bytes& image) {
    Bytes out = image;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        std::swap(out[i], out[i + 1]);
    }
    return out;
}

// Reverses each group of four bytes: 80 37 12 40 becomes 40 12 37 80. One to three bytes after the
// last full group keep their order.
Bytes reverse_words(const Bytes& image) {
    Bytes out = image;
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    return out;
}

TEST_F(GameRegistry, AFullSizeImageIsStoredBigEndianFromEveryByteOrder) {
    const std::size_t size = tolvak::supported_rom_size;
    const Bytes image = make_image(size, 11, "JORVO TEST");
    register_game(u8"full.size", image, size);
    const fs::path stored = config / "full.size.z64";

    write_file(dir / "big.z64", image);
    // 16-bit swapped order made by dd, independent of the code under test.
    ASSERT_EQ(std::system(("dd if='" + (dir / "big.z64").string() + "' of='" + (dir / "swapped.v64").string() +
                           "' conv=swab status=none")
                              .c_str()),
              0);
    write_file(dir / "little.n64", reverse_words(image));

    for (const char* name : {"big.z64", "swapped.v64", "little.n64"}) {
        SCOPED_TRACE(name);
        // The file stored in the previous round goes first, so each byte order has to produce the
        // result itself.
        fs::remove(stored);
        EXPECT_EQ(tolvak::select_rom(dir / name, u8"full.size"), RomSelectResult::stored);
        // cmp prints nothing for equal files and echo runs on its success, so exactly "same" means
        // equality byte for byte.
        EXPECT_EQ(run("cmp '" + (dir / "big.z64").string() + "' '" + stored.string() + "' && echo same"), "same\n");
        EXPECT_TRUE(tolvak::is_rom_valid(u8"full.size"));
    }
    EXPECT_EQ(tolvak::read_stored_rom(u8"full.size"), image);
}

TEST_F(GameRegistry, OfferedFilesAreClassified) {
    const std::size_t size = 4096;
    const Bytes image = make_image(size, 21, "JORVO TEST");
    register_game(u8"sized", image, size);
    register_game(u8"any.size", make_image(256, 22, "JORVO TEST"), 0);
    register_game(u8"long.header", make_image(256, 23, "JORVO TEST"), 0, "A NAME LONGER THAN TWENTY");

    // Turns 0x40 into 0x41, so the first word fits no accepted byte order while the rest of the
    // image stays intact.
    Bytes bad_magic = image;
    bad_magic[3] = 0x41;
    const Bytes other_revision = make_image(size, 24, "JORVO TEST");
    const Bytes other_game = make_image(size, 25, "SOMETHING ELSE");
    const Bytes swapped_whole = swap_halfwords(image);
    // The cut at 2048 bytes falls between 16-bit units, so this equals the swapped form of the
    // image's first half.
    const Bytes swapped_half(swapped_whole.begin(), swapped_whole.begin() + size / 2);
    struct Case {
        const char* label;
        Bytes contents; // written unless `missing`
        bool missing;
        const char8_t* game;
        RomSelectResult result;
    };
    // With a known first word, too few bytes give incomplete (1001 of 4096, for example); with a
    // bad first word the file is not_a_rom. At full length with another digest, a matching header
    // name gives wrong_revision and a different one wrong_game. The registered name of 25
    // characters cannot fit the 20-byte field, so no image can match it and the answer is
    // wrong_game.
    const Case cases[] = {
        {"matching image", image, false, u8"sized", RomSelectResult::stored},
        {"16-bit swapped", swap_halfwords(image), false, u8"sized", RomSelectResult::stored},
        {"little-endian words", reverse_words(image), false, u8"sized", RomSelectResult::stored},
        {"63 bytes", Bytes(63, 0x80), false, u8"any.size", RomSelectResult::not_a_rom},
        {"65 bytes", Bytes(65, 0x80), false, u8"any.size", RomSelectResult::not_a_rom},
        {"4 bytes over the expected size", Bytes(size + 4, 0x80), false, u8"sized", RomSelectResult::not_a_rom},
        {"unknown first word", bad_magic, false, u8"sized", RomSelectResult::not_a_rom},
        {"first half of the image", Bytes(image.begin(), image.begin() + size / 2), false, u8"sized",
         RomSelectResult::incomplete},
        {"first half, 16-bit swapped", Bytes(swapped_half.begin(), swapped_half.end()), false, u8"sized",
         RomSelectResult::incomplete},
        {"cut at an odd byte", Bytes(image.begin(), image.begin() + 1001), false, u8"sized",
         RomSelectResult::incomplete},
        {"short, unknown first word", Bytes(bad_magic.begin(), bad_magic.begin() + 1024), false, u8"sized",
         RomSelectResult::not_a_rom},
        {"right header, other digest", other_revision, false, u8"sized", RomSelectResult::wrong_revision},
        {"other header, other digest", other_game, false, u8"sized", RomSelectResult::wrong_game},
        {"registered header name over 20 bytes", other_revision, false, u8"long.header", RomSelectResult::wrong_game},
        {"unregistered game", image, false, u8"never.registered", RomSelectResult::unknown_game},
        {"missing file", {}, true, u8"sized", RomSelectResult::open_failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = dir / "offered.z64";
        // Without this, the missing-file case would find the offer of the round before it.
        fs::remove(path);
        if (!c.missing) {
            write_file(path, c.contents);
        }
        // The capture surrounds the call alone, so the text compared below is what select_rom
        // logged in this round.
        testing::internal::CaptureStderr();
        EXPECT_EQ(tolvak::select_rom(path, c.game), c.result);
        const std::string logged = testing::internal::GetCapturedStderr();
        if (c.result == RomSelectResult::stored) {
            // The accepted offers come in three byte orders but must leave the same big-endian
            // bytes on disk.
            EXPECT_EQ(read_file(config / "sized.z64"), image);
            EXPECT_EQ(logged, "");
        } else {
            // Each refusal is one line of the log, with the file's size.
            const std::string game(reinterpret_cast<const char*>(c.game));
            // A missing file is logged with size -1, the others with their byte count as offered,
            // such as 4100 for the file four bytes over the expected 4096.
            const std::string size_text = c.missing ? "-1" : std::to_string(c.contents.size());
            EXPECT_EQ(logged, "TOLVAK_ROM refused=" + std::string(tolvak::rom_select_result_name(c.result)) +
                                  " game=" + game + " size=" + size_text + " path=" + path.string() + "\n");
        }
    }
}

TEST_F(GameRegistry, TheStoredRomFollowsOffersAndDamage) {
    const Bytes image = make_image(1024, 31, "JORVO TEST");
    register_game(u8"lifecycle", image, 1024);
    const fs::path stored = config / "lifecycle.z64";
    write_file(dir / "good.z64", image);
    write_file(dir / "bad.z64", make_image(1024, 32, "OTHER"));

    // Registration alone does not make a game valid; a matching image has to be stored first.
    EXPECT_FALSE(tolvak::is_rom_valid(u8"lifecycle"));
    EXPECT_EQ(tolvak::select_rom(dir / "good.z64", u8"lifecycle"), RomSelectResult::stored);
    EXPECT_TRUE(tolvak::is_rom_valid(u8"lifecycle"));

    // A bad offer changes nothing.
    EXPECT_EQ(tolvak::select_rom(dir / "bad.z64", u8"lifecycle"), RomSelectResult::wrong_game);
    EXPECT_TRUE(tolvak::is_rom_valid(u8"lifecycle"));
    EXPECT_EQ(read_file(stored), image);

    // A second good offer replaces the file through the backup protocol.
    EXPECT_EQ(tolvak::select_rom(dir / "good.z64", u8"lifecycle"), RomSelectResult::stored);
    // The backup holds the image stored before. Both good offers are the same file, so it equals
    // image as well. The += works on a temporary copy of the path and leaves stored unchanged.
    EXPECT_EQ(read_file(fs::path(stored) += ".bak"), image);

    // Damage found by a read makes the game invalid from then on.
    fs::resize_file(stored, 512);
    EXPECT_TRUE(tolvak::read_stored_rom(u8"lifecycle").empty());
    EXPECT_FALSE(tolvak::is_rom_valid(u8"lifecycle"));

    // A re-check finds a repaired file again, and a missing one invalid.
    write_file(stored, image);
    tolvak::check_all_stored_roms();
    EXPECT_TRUE(tolvak::is_rom_valid(u8"lifecycle"));
    fs::remove(stored);
    // The game was valid just before, so this check has to withdraw validity, where the one above
    // had to grant it.
    tolvak::check_all_stored_roms();
    EXPECT_FALSE(tolvak::is_rom_valid(u8"lifecycle"));
    // An id that was not registered reads as empty, the same answer as for a damaged file.
    EXPECT_TRUE(tolvak::read_stored_rom(u8"not.registered").empty());
}

TEST_F(GameRegistry, AStoreThatCannotBeWrittenFailsAndLeavesTheGameInvalid) {
    const Bytes image = make_image(512, 41, "JORVO TEST");
    register_game(u8"unwritable", image, 512);
    write_file(dir / "good.z64", image);

    struct Case {
        const char* label;
        fs::path config;
    };
    // A one-byte file that serves as a configuration path below which nothing can be created.
    write_file(dir / "a-file", {1});
    const Case cases[] = {
        {"configuration folder missing", dir / "missing"},
        {"configuration path is a file", dir / "a-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tolvak::register_config_path(c.config);
        EXPECT_EQ(tolvak::select_rom(dir / "good.z64", u8"unwritable"), RomSelectResult::store_failed);
        EXPECT_FALSE(tolvak::is_rom_valid(u8"unwritable"));
    }
    // A folder where the temporary file goes also stops the store.
    tolvak::register_config_path(config);
    // The new image is first written under its stored name plus ".temp", and a directory of that
    // name cannot be opened for writing.
    fs::create_directory(config / "unwritable.z64.temp");
    EXPECT_EQ(tolvak::select_rom(dir / "good.z64", u8"unwritable"), RomSelectResult::store_failed);
    EXPECT_FALSE(tolvak::is_rom_valid(u8"unwritable"));
}

// An image is large: a store that fails takes back what it wrote, so that
// a full disk is not left full, and keeps the image stored before. The
// disk fills at the writers' write calls: the new image's (the first) or
// the stored image's backup copy (the second, whose write calls follow the
// new image's one).
TEST_F(GameRegistry, AStoreThatFailsTakesBackWhatItWrote) {
    // Different seeds make the two images differ, so the last comparison can tell the old image
    // from the offered one.
    const Bytes stored_before = make_image(512, 43, "JORVO TEST");
    const Bytes offered = make_image(512, 44, "JORVO TEST");
    struct Case {
        const char* label;
        std::size_t full_disk_from; // the write call from which the disk is full
        const char* blocked;        // a folder at this name of the folder, or nullptr
    };
    // The third case lets writes succeed (0) and makes store.z64.bak a folder with content, which
    // a renamed file cannot replace. It therefore tests the step after both copies are written.
    const Case cases[] = {
        {"full disk in the new image", 1, nullptr},
        {"full disk in the backup copy", 2, nullptr},
        {"the backup cannot take its place", 0, "store.z64.bak/inside"},
    };
    register_game(u8"store", offered, 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each round starts from an empty folder, since the blocking folder or a leftover of one
        // case would disturb the next.
        fs::remove_all(config);
        fs::create_directory(config);
        write_file(config / "store.z64", stored_before);
        if (c.blocked != nullptr) {
            fs::create_directories(config / c.blocked);
        }
        write_file(dir / "offered.z64", offered);
        jorvo::files::detail::fail_writes_from(c.full_disk_from);
        const RomSelectResult result = tolvak::select_rom(dir / "offered.z64", u8"store");
        // Writes work again before anything is asserted, so the injected failure cannot reach
        // later stores in this process.
        jorvo::files::detail::fail_writes_from(0);
        EXPECT_EQ(result, RomSelectResult::store_failed);
        EXPECT_FALSE(fs::exists(config / "store.z64.temp"));
        EXPECT_FALSE(fs::exists(config / "store.z64.bak.temp"));
        EXPECT_TRUE(read_file(config / "store.z64") == stored_before);
    }
}

// A store killed while it wrote (or a power cut) left its temporaries;
// they go when the ROM store learns its folder at the next start. What
// else lies there stays.
TEST_F(GameRegistry, AnInterruptedStoresTemporariesGoAtTheNextStart) {
    write_file(config / "jorvo.n64.us.1.0.z64.temp", Bytes(8192, 1));
    write_file(config / "jorvo.n64.us.1.0.z64.bak.temp", Bytes(4096, 2));
    write_file(config / "jorvo.n64.us.1.0.z64", Bytes(64, 3));
    write_file(config / "general.json.temp", Bytes(16, 4));
    fs::create_directory(config / "folder.z64.temp");
    // SetUp registered this folder while it was still empty. Registering it again, now with
    // leftovers inside, plays the part of the next start and triggers the cleanup.
    tolvak::register_config_path(config);
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(config)) {
        left.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    // The two plain files ending in ".z64.temp" and ".z64.bak.temp" are gone. The JSON temporary
    // has another ending and the folder is not a file, so both stay, as does the finished image.
    EXPECT_EQ(left, (std::vector<std::string>{"folder.z64.temp", "general.json.temp", "jorvo.n64.us.1.0.z64"}));
}

TEST_F(GameRegistry, RegisteringAGameIdTwiceFails) {
    tolvak::GameEntry entry;
    entry.display_name = "Twice";
    entry.game_id = u8"twice";
    EXPECT_TRUE(tolvak::register_game(entry));
    entry.display_name = "Twice again";
    EXPECT_FALSE(tolvak::register_game(entry));
    // The refused second registration must leave the fields of the first entry as they were.
    EXPECT_EQ(tolvak::find_game(u8"twice")->display_name, "Twice");
    // This entry is not registered: the stored name comes from the id itself plus ".z64", and the
    // dots within the id are kept.
    tolvak::GameEntry named;
    named.game_id = u8"jorvo.n64.us.1.0";
    // (The test framework cannot print UTF-8 strings, hence no EXPECT_EQ.)
    EXPECT_TRUE(named.stored_filename() == u8"jorvo.n64.us.1.0.z64");
}

TEST_F(GameRegistry, AGameWithoutDisplayNameEndsTheProcess) {
    tolvak::GameEntry entry;
    entry.game_id = u8"nameless";
    // EXPECT_EXIT runs its statement in a child process, so the exit ends the child and the test
    // goes on. The expected text is matched against the child's standard error, which is why the
    // callback installed below prints there; it is set inside the statement and so does not reach
    // the parent.
    EXPECT_EXIT(tolvak::register_game(entry), ::testing::ExitedWithCode(1),
                "Game display name was not set.\nExiting with exit status '1'. Function register_game");
    // The text also reaches the host's message box.
    EXPECT_EXIT(
        {
            kavrun::error_handling::set_callbacks(
                {[](const char* text) { std::fprintf(stderr, "message box: %s\n", text); }});
            tolvak::register_game(entry);
        },
        ::testing::ExitedWithCode(1), "message box: Game display name was not set.\n");
}

TEST_F(GameRegistry, TheSearchFolderImportTakesRomFilesOnly) {
    const fs::path search = dir / "search";
    fs::create_directory(search);
    const Bytes a = make_image(768, 51, "JORVO TEST");
    const Bytes b = make_image(768, 52, "JORVO TEST");
    const Bytes c = make_image(768, 53, "JORVO TEST");
    const Bytes d = make_image(768, 54, "JORVO TEST");
    register_game(u8"import.a", a, 768);
    register_game(u8"import.b", b, 0);
    register_game(u8"import.c", c, 768);
    register_game(u8"import.d", d, 768);
    // Files are matched to games by content, whatever their names. The upper-case extension must
    // be accepted too. The .bak and .rom files hold exact images of registered games, so their
    // extension is what keeps them out.
    write_file(search / "GAME.Z64", a);
    write_file(search / "game.v64", swap_halfwords(b));
    write_file(search / "game.z64.bak", c);
    write_file(search / "game.rom", d);
    // A directory with a ROM extension must be passed over without stopping the import.
    fs::create_directory(search / "folder.n64");

    tolvak::register_rom_search_path(search);
    tolvak::import_roms_from_search_path();
    EXPECT_TRUE(tolvak::is_rom_valid(u8"import.a"));
    EXPECT_TRUE(tolvak::is_rom_valid(u8"import.b"));
    EXPECT_FALSE(tolvak::is_rom_valid(u8"import.c"));
    EXPECT_FALSE(tolvak::is_rom_valid(u8"import.d"));
    // The offer was in 16-bit swapped order, so equality with b shows that the import converts as
    // select_rom does.
    EXPECT_EQ(read_file(config / "import.b.z64"), b);

    // A folder that does not exist and an empty path have no assertion after them: returning
    // without an exception or an exit is the expected result.
    tolvak::register_rom_search_path(dir / "no-such-folder");
    tolvak::import_roms_from_search_path();
    tolvak::register_rom_search_path({});
    tolvak::import_roms_from_search_path();
}

TEST(SaveType, QueriesFollowTheRunningGamesSaveType) {
    struct Case {
        tolvak::SaveType type;
        bool eeprom, sram, flash;
    };
    // Both EEPROM sizes open the same query, and allow_all opens all three.
    const Case cases[] = {
        {tolvak::SaveType::none, false, false, false},      {tolvak::SaveType::eeprom_4k, true, false, false},
        {tolvak::SaveType::eeprom_16k, true, false, false}, {tolvak::SaveType::sram, false, true, false},
        {tolvak::SaveType::flashram, false, false, true},   {tolvak::SaveType::allow_all, true, true, true},
    };
    // Holds as long as nothing earlier in this process has set a save type; for the same reason
    // the test puts none back at its end.
    EXPECT_EQ(tolvak::get_save_type(), tolvak::SaveType::none);
    for (const Case& c : cases) {
        tolvak::set_save_type(c.type);
        EXPECT_EQ(tolvak::eeprom_allowed(), c.eeprom) << static_cast<int>(c.type);
        EXPECT_EQ(tolvak::sram_allowed(), c.sram) << static_cast<int>(c.type);
        EXPECT_EQ(tolvak::flashram_allowed(), c.flash) << static_cast<int>(c.type);
    }
    tolvak::set_save_type(tolvak::SaveType::none);
}

} // namespace
