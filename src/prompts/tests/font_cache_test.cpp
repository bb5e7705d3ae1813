// The font cache folder and the font hook: what a first preparation writes
// (its JSON read by jq and Python, its digests by xxhsum), what later ones
// reuse or rebuild, and the hook's once-per-session rule and its lines.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "font_fixture.hpp"
#include "jorvo/prompts/font_textures.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/rom_digest.hpp"
#include "jorvo/renderer_bridge/texture_packs.hpp"

namespace {

namespace fs = std::filesystem;
using Times = std::map<std::string, fs::file_time_type>;

std::string hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// Every file's modification time, each first set an hour back so that a
// rewrite shows even within the clock's granularity.
Times age(const fs::path& folder) {
    Times times;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        fs::last_write_time(entry.path(), old);
        times[entry.path().filename().string()] = fs::last_write_time(entry.path());
    }
    return times;
}

std::vector<std::string> changed(const fs::path& folder, const Times& before) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const auto found = before.find(name);
        if (found == before.end() || found->second != fs::last_write_time(entry.path())) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string jq(const fs::path& file, const std::string& filter) {
    return jorvo_test::command_output("jq -r '" + filter + "' '" + file.string() + "'");
}

std::string python(const std::string& script, const fs::path& file) {
    return jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " -c \"" + script + "\" '" + file.string() +
                                      "'");
}

TEST(FontCache, AFirstPreparationWritesTheImagesTheDatabaseAndTheManifest) {
    const font_test::GuestFonts fonts;
    const jorvo_test::TempFolder app("jorvo_font_cache");
    const fs::path folder = app / "native-fonts-v1";
    EXPECT_EQ(jorvo::fonts::prepare_cache(folder, fonts.atlases), 5u);

    std::string names;
    for (const auto& atlas : fonts.atlases) {
        const std::string name = hex(jorvo::fonts::texture_hash(atlas));
        names += name + "\n";
        const fs::path file = folder / (name + ".dds");
        ASSERT_TRUE(fs::exists(file)) << name;
        const jorvo_test::Bytes dds = jorvo_test::read_bytes(file);
        EXPECT_EQ(dds, jorvo::fonts::encode_dds(jorvo::fonts::reconstruct(atlas)));
    }
    EXPECT_EQ(jq(folder / "xelu.json", ".configuration | [.configurationVersion, .hashVersion, .defaultOperation, "
                                       ".defaultShift] | map(tostring) | join(\" \")"),
              "3 6 preload none\n");
    EXPECT_EQ(jq(folder / "xelu.json", ".textures[] | select(.path == .hashes.xelu) | .path"), names);
    EXPECT_EQ(
        jq(folder / "cache.json", "[.version, .rom, .hashVersion, (.atlases | length)] | map(tostring) | join(\" \")"),
        "1 " + std::string(tolvak::supported_rom_sha256) + " 6 5\n");
    // jq reads numbers as doubles: the 64-bit digests are read by Python's
    // json, and compared with xxhsum over each file and with the sources.
    const std::string digests = python("import json, sys\n"
                                       "for a in json.load(open(sys.argv[1]))['atlases']: print(a['digest'])",
                                       folder / "cache.json");
    std::string expected;
    for (const auto& atlas : fonts.atlases) {
        const jorvo_test::Bytes dds =
            jorvo_test::read_bytes(folder / (hex(jorvo::fonts::texture_hash(atlas)) + ".dds"));
        expected += std::to_string(jorvo_test::xxhsum_h3(dds)) + "\n";
    }
    EXPECT_EQ(digests, expected);
    // Two-space indents, keys in order, no trailing newline.
    const std::string manifest = jorvo_test::read_text(folder / "cache.json");
    EXPECT_EQ(manifest.substr(0, 18), "{\n  \"atlases\": [\n ");
    EXPECT_NE(manifest.back(), '\n');
    EXPECT_LT(manifest.find("\"hashVersion\""), manifest.find("\"rom\""));
}

TEST(FontCache, AValidCacheIsReusedAndOnlyWhatChangedIsRebuilt) {
    const font_test::GuestFonts fonts;
    const std::string first = hex(jorvo::fonts::texture_hash(fonts.atlases[0])) + ".dds";
    const std::string third = hex(jorvo::fonts::texture_hash(fonts.atlases[2])) + ".dds";
    const auto set_manifest = [](const fs::path& folder, const std::string& filter) {
        const std::string text = jq(folder / "cache.json", filter);
        jorvo_test::write_text(folder / "cache.json", text);
    };
    struct Row {
        const char* label;
        std::function<void(const fs::path&)> change;
        std::size_t rebuilt;
        std::vector<std::string> written;
    };
    // A rebuilt image equal to the file on disk is not written again, and a
    // manifest equal to its file neither: only what differs is written, and
    // the manifest always ends as it was.
    const Row rows[] = {
        {"nothing changed", [](const fs::path&) {}, 0, {}},
        {"one image deleted", [&](const fs::path& f) { fs::remove(f / third); }, 1, {third}},
        {"one image changed by hand",
         [&](const fs::path& f) {
             jorvo_test::Bytes dds = jorvo_test::read_bytes(f / first);
             dds[5000] ^= 1;
             jorvo_test::write_bytes(f / first, dds);
         },
         1,
         {first}},
        {"one image cut short", [&](const fs::path& f) { fs::resize_file(f / first, 2'097'279); }, 1, {first}},
        {"version 2", [&](const fs::path& f) { set_manifest(f, ".version = 2"); }, 5, {"cache.json"}},
        {"hashVersion 5", [&](const fs::path& f) { set_manifest(f, ".hashVersion = 5"); }, 5, {"cache.json"}},
        {"another ROM", [&](const fs::path& f) { set_manifest(f, ".rom = \"00\""); }, 5, {"cache.json"}},
        {"four atlases", [&](const fs::path& f) { set_manifest(f, ".atlases |= .[0:4]"); }, 5, {"cache.json"}},
        {"not JSON", [](const fs::path& f) { jorvo_test::write_text(f / "cache.json", "{"); }, 5, {"cache.json"}},
        {"a manifest of 8,193 bytes",
         [](const fs::path& f) {
             std::string text = jorvo_test::read_text(f / "cache.json");
             text.insert(text.size() - 1, 8193 - text.size(), ' ');
             jorvo_test::write_text(f / "cache.json", text);
         },
         5,
         {"cache.json"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const jorvo_test::TempFolder app("jorvo_font_reuse");
        const fs::path folder = app / "native-fonts-v1";
        ASSERT_EQ(jorvo::fonts::prepare_cache(folder, fonts.atlases), 5u);
        const std::string manifest = jorvo_test::read_text(folder / "cache.json");
        row.change(folder);
        const Times before = age(folder);
        EXPECT_EQ(jorvo::fonts::prepare_cache(folder, fonts.atlases), row.rebuilt);
        EXPECT_EQ(changed(folder, before), row.written);
        EXPECT_EQ(jorvo_test::read_text(folder / "cache.json"), manifest);
    }

    // Other atlas data: its image is rebuilt under its own name; the old
    // image stays and the database no longer names it.
    const jorvo_test::TempFolder app("jorvo_font_other");
    const fs::path folder = app / "native-fonts-v1";
    ASSERT_EQ(jorvo::fonts::prepare_cache(folder, fonts.atlases), 5u);
    font_test::GuestFonts other;
    other.atlases[4].texels[0] ^= 0x10;
    EXPECT_EQ(jorvo::fonts::prepare_cache(folder, other.atlases), 1u);
    const std::string old_name = hex(jorvo::fonts::texture_hash(fonts.atlases[4]));
    EXPECT_TRUE(fs::exists(folder / (old_name + ".dds")));
    EXPECT_EQ(jq(folder / "xelu.json", "[.textures[].path] | index(\"" + old_name + "\")"), "null\n");
    // Only the glyph boxes changed: the same name, a new source digest.
    other.atlases[3].glyphs[2].width ^= 1;
    EXPECT_EQ(jorvo::fonts::prepare_cache(folder, other.atlases), 1u);
}

// The game's image conversion ending with s3 at the resource it converted.
void convert(font_test::GuestFonts& fonts, std::uint32_t resource) {
    tolvak_context ctx{};
    ctx.r19 = tolvak::sign_extend(resource);
    jorvo_prepare_font_textures(fonts.rdram(), &ctx);
}

std::vector<std::filesystem::path> queued_base_packs() {
    std::vector<std::filesystem::path> paths;
    tolvakui::renderer::TexturePackAction action;
    while (tolvakui::renderer::texture_pack_action_queue.try_dequeue(action)) {
        if (const auto* base = std::get_if<tolvakui::renderer::TexturePackBaseAction>(&action)) {
            paths.push_back(base->pack_path);
        }
    }
    return paths;
}

// One process's game sessions, from before start-up named the folder.
void game_sessions() {
    {
        const jorvo_test::TempFolder app("jorvo_font_hook");
        font_test::GuestFonts fonts;
        const fs::path folder = app / "cache" / "native-fonts-v1";
        EXPECT_EQ(jorvo::fonts::menu_atlas(), nullptr);
        // Before start-up named the folder, nothing happens.
        convert(fonts, fonts.resource);
        EXPECT_EQ(jorvo::fonts::menu_atlas(), nullptr);
        jorvo::fonts::initialize(app.path());
        EXPECT_FALSE(fs::exists(app / "cache"));

        testing::internal::CaptureStderr();
        convert(fonts, fonts.resource + 0x100); // another resource: not the fonts
        const std::uint32_t loaded = tolvak::read_u32(fonts.rdram(), jorvo::fonts::font_resource_pointer);
        tolvak::write_u32(fonts.rdram(), jorvo::fonts::font_resource_pointer, 0);
        convert(fonts, 0); // no font resource loaded yet
        tolvak::write_u32(fonts.rdram(), jorvo::fonts::font_resource_pointer, loaded);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(fs::exists(folder));

        testing::internal::CaptureStderr();
        convert(fonts, fonts.resource);
        convert(fonts, fonts.resource); // once a session
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "JORVO_FONTS atlases=5 rebuilt=5 scale=8 native_layout=1 path=" + folder.string() + "\n");
        EXPECT_EQ(queued_base_packs(), std::vector<fs::path>{folder});
        auto menu = jorvo::fonts::menu_atlas();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(font_test::same(*menu, fonts.atlases[2]));

        // The next game start: the valid cache is reused.
        jorvo::fonts::reset();
        testing::internal::CaptureStderr();
        convert(fonts, fonts.resource);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "JORVO_FONTS atlases=5 rebuilt=0 scale=8 native_layout=1 path=" + folder.string() + "\n");
        EXPECT_EQ(queued_base_packs(), std::vector<fs::path>{folder});
        EXPECT_NE(jorvo::fonts::menu_atlas(), menu); // published anew
        menu = jorvo::fonts::menu_atlas();

        // Broken font data: the game keeps its fonts until the next start,
        // and the menu font stays.
        jorvo::fonts::reset();
        tolvak::write_u32(fonts.rdram(), fonts.resource + 0x1C, 20);
        testing::internal::CaptureStderr();
        convert(fonts, fonts.resource);
        convert(fonts, fonts.resource);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "JORVO_FONTS enhancement_failed=Unsupported native font resource metadata; retaining original "
                  "fonts\n");
        EXPECT_TRUE(queued_base_packs().empty());
        EXPECT_EQ(jorvo::fonts::menu_atlas(), menu);

        // A folder that cannot be made.
        jorvo::fonts::reset();
        tolvak::write_u32(fonts.rdram(), fonts.resource + 0x1C, 21);
        jorvo_test::write_text(app / "blocked", "");
        jorvo::fonts::initialize(app / "blocked");
        testing::internal::CaptureStderr();
        convert(fonts, fonts.resource);
        const std::string failed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed.rfind("JORVO_FONTS enhancement_failed=", 0), 0u) << failed;
        EXPECT_TRUE(queued_base_packs().empty());
    }
}

TEST(FontHook, PreparesOncePerGameSessionWhenTheFontResourceIsConverted) {
    JORVO_EXPECT_IN_FRESH_PROCESS(game_sessions());
}

} // namespace
