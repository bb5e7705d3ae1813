// The font hook and the font cache: the five atlases read once per game
// session, their images rebuilt only where the atlases or the files changed,
// and the folder queued as the renderer's base texture pack.
#include "jorvo/prompts/font_textures.hpp"

#include <xxhash.h>

#include <mutex>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/rom_digest.hpp"
#include "jorvo/renderer_bridge/texture_packs.hpp"
#include "xelu/textures/tmem_hasher.hpp"

namespace jorvo::fonts {
namespace {

// Object keys in lexicographic order.
using Json = nlohmann::basic_json<std::map>;

constexpr int manifest_version = 1;
constexpr int hash_version = 6;
constexpr int configuration_version = 3;
constexpr std::uintmax_t manifest_limit = 8192;
constexpr std::size_t dds_file_bytes = dds_header_bytes + reconstructed_bytes;

struct State {
    std::filesystem::path directory;
    bool loaded = false;
    // The menu font, replaced whole on each publication and read from the
    // UI's thread under the slot's own short lock. (libstdc++ 12's atomic
    // shared pointer releases its lock in a load without ordering the read,
    // which ThreadSanitizer rightly reports.)
    std::mutex menu_font_lock;
    std::shared_ptr<const Atlas> menu_font;
};

State& state() {
    static State s;
    return s;
}

// The file's bytes; empty when its size cannot be read or exceeds `limit`,
// or it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path, std::uintmax_t limit) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > limit) {
        return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return {};
    }
    return bytes;
}

// Replaces the file with `bytes` through the durable writer, unless it holds
// exactly these bytes already.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size == bytes.size()) {
        const std::vector<std::uint8_t> old = read_file(path, size);
        if (old.size() == bytes.size() && std::equal(old.begin(), old.end(), bytes.begin())) {
            return;
        }
    }
    jorvo::files::write_atomic(path, bytes);
}

void write_json(const std::filesystem::path& path, const Json& json) {
    const std::string text = json.dump(2);
    write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string hex_name(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

std::uint64_t source_digest(const Atlas& atlas) {
    const XXH64_hash_t seed = XXH3_64bits(atlas.texels.data(), atlas.texels.size());
    return XXH3_64bits_withSeed(atlas.glyphs.data(), sizeof atlas.glyphs, seed);
}

} // namespace

std::uint64_t texture_hash(const Atlas& atlas) {
    // The odd 64-byte rows lie in texture memory with their 32-bit words
    // swapped, as the chip's loads leave them.
    std::array<std::uint8_t, 4096> tmem{};
    for (std::size_t j = 0; j < atlas.texels.size(); ++j) {
        tmem[(j & 64u) != 0 ? (j ^ 4u) : j] = atlas.texels[j];
    }
    XELU::LoadTile tile;
    tile.fmt = 4; // intensity
    tile.siz = 0; // 4 bits a texel
    tile.line = 8;
    return XELU::TMEMHasher::hash(tmem.data(), tile, atlas_width, atlas_height, 0, hash_version);
}

void initialize(const std::filesystem::path& app_folder) {
    state().directory = app_folder / "cache" / "native-fonts-v1";
}

void reset() { state().loaded = false; }

std::shared_ptr<const Atlas> menu_atlas() {
    State& s = state();
    const std::lock_guard lock(s.menu_font_lock);
    return s.menu_font;
}

std::size_t prepare_cache(const std::filesystem::path& folder, const Atlases& atlases) {
    std::filesystem::create_directories(folder);
    const std::vector<std::uint8_t> old_bytes = read_file(folder / "cache.json", manifest_limit);
    Json old = Json::parse(old_bytes.begin(), old_bytes.end(), nullptr, false);
    const auto accepted = [](const Json& m) {
        return m.is_object() && m.value("version", Json()) == manifest_version &&
               m.value("rom", Json()) == tolvak::supported_rom_sha256 &&
               m.value("hashVersion", Json()) == hash_version && m.value("atlases", Json()).is_array() &&
               m["atlases"].size() == atlas_count;
    };
    if (!accepted(old)) {
        old = Json{{"atlases", Json::array()}};
    }
    const Json& old_atlases = old["atlases"];

    Json manifest{{"version", manifest_version},
                  {"rom", tolvak::supported_rom_sha256},
                  {"hashVersion", hash_version},
                  {"atlases", Json::array()}};
    Json database{{"configuration",
                   {{"configurationVersion", configuration_version},
                    {"hashVersion", hash_version},
                    {"defaultOperation", "preload"},
                    {"defaultShift", "none"}}},
                  {"textures", Json::array()}};
    std::size_t rebuilt = 0;
    for (std::size_t k = 0; k < atlas_count; ++k) {
        const std::string name = hex_name(texture_hash(atlases[k]));
        const std::uint64_t source = source_digest(atlases[k]);
        const std::filesystem::path file = folder / (name + ".dds");
        const std::vector<std::uint8_t> existing = read_file(file, dds_file_bytes);
        std::uint64_t digest = XXH3_64bits(existing.data(), existing.size());
        const bool reuse = k < old_atlases.size() && old_atlases[k].is_object() &&
                           old_atlases[k].value("source", Json()) == source &&
                           old_atlases[k].value("digest", Json()) == digest && existing.size() == dds_file_bytes;
        if (!reuse) {
            const std::vector<std::uint8_t> dds = encode_dds(reconstruct(atlases[k]));
            digest = XXH3_64bits(dds.data(), dds.size());
            write_file(file, dds);
            ++rebuilt;
        }
        manifest["atlases"].push_back({{"source", source}, {"digest", digest}});
        database["textures"].push_back({{"path", name}, {"hashes", {{"xelu", name}}}});
    }
    write_json(folder / "xelu.json", database);
    write_json(folder / "cache.json", manifest);
    return rebuilt;
}

} // namespace jorvo::fonts

// The font hook, at the end of the game's image conversion: s3 holds the
// resource record it converted.
extern "C" void jorvo_prepare_font_textures(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::fonts;
    State& s = state();
    if (s.loaded || s.directory.empty()) {
        return;
    }
    // A game that has not loaded its font resource yet keeps a null pointer,
    // and a null record is never the fonts.
    const auto resource = static_cast<std::uint32_t>(ctx->r19);
    if (resource == 0 || tolvak::read_u32(rdram, font_resource_pointer) != resource) {
        return;
    }
    try {
        Atlases atlases;
        if (!read_atlases(rdram, resource, atlases)) {
            throw std::runtime_error("Unsupported native font resource metadata");
        }
        auto menu = std::make_shared<const Atlas>(atlases[menu_atlas_index]);
        {
            const std::lock_guard lock(s.menu_font_lock);
            s.menu_font.swap(menu);
        }
        const std::size_t rebuilt = prepare_cache(s.directory, atlases);
        tolvakui::renderer::set_base_texture_pack(s.directory);
        s.loaded = true;
        std::fprintf(stderr, "JORVO_FONTS atlases=5 rebuilt=%zu scale=8 native_layout=1 path=%s\n", rebuilt,
                     s.directory.string().c_str());
    } catch (const std::exception& error) {
        s.loaded = true;
        std::fprintf(stderr, "JORVO_FONTS enhancement_failed=%s; retaining original fonts\n", error.what());
    }
}
