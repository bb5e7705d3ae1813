#pragma once

// Texture-pack actions: any thread describes a change of the mounted texture
// packs as an action in one process-wide lock-free queue; the Gfx thread takes
// them all at a screen update and, when the sources changed, remounts them in
// one transaction that rolls the pack paths back when the cache refuses.

#include <concurrentqueue.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "libtolvak/config.hpp"
#include "libtolvak/mods.hpp"
#include "xelu/textures/replacement_map.hpp"

namespace tolvakui::renderer {

struct TexturePackEnableAction {
    std::string mod_id;
};
struct TexturePackDisableAction {
    std::string mod_id;
};
struct TexturePackSecondaryEnableAction {
    std::string mod_id;
};
struct TexturePackSecondaryDisableAction {
    std::string mod_id;
};
struct TexturePackUpdateAction {};
struct TexturePackBaseAction {
    std::filesystem::path pack_path;
};
struct TexturePackBuiltinAction {
    std::filesystem::path pack_path;
    std::shared_ptr<std::promise<void>> completion;
};
struct TexturePackUserAction {
    std::filesystem::path pack_path;
    std::shared_ptr<std::promise<void>> completion;
};

using TexturePackAction =
    std::variant<TexturePackEnableAction, TexturePackDisableAction, TexturePackSecondaryEnableAction,
                 TexturePackSecondaryDisableAction, TexturePackUpdateAction, TexturePackBaseAction,
                 TexturePackBuiltinAction, TexturePackUserAction>;

// Many producers, one consumer (the Gfx thread).
extern moodycamel::ConcurrentQueue<TexturePackAction> texture_pack_action_queue;

// The id of the mod configuration option that switches a mod's pack on and off.
inline constexpr const char* special_option_texture_pack_enabled = "_tolvak_texture_pack_enabled";

// Producers: each queues an action and returns without waiting. The futures
// become ready when the Gfx thread has processed the action, with the
// exception of a failed remount.
void set_base_texture_pack(const std::filesystem::path& path);
std::future<void> set_builtin_texture_pack(const std::filesystem::path& path);
std::future<void> set_user_texture_pack(const std::filesystem::path& path);
void secondary_enable_texture_pack(const std::string& mod_id);
void secondary_disable_texture_pack(const std::string& mod_id);
void enable_texture_pack(const tolvak::mods::ModContext& context, const tolvak::mods::ModHandle& mod);
void disable_texture_pack(const tolvak::mods::ModHandle& mod);
void trigger_texture_pack_update();

// Whether the option is a valid pack switch: the special id and a boolean, or
// an enumeration of exactly two values. With show_errors a wrongly shaped
// option with the special id shows a message box.
bool is_texture_pack_enable_config_option(const tolvak::config::ConfigOption& option, bool show_errors);

// Gives the UI's mod configuration the check above and the secondary
// switches as its texture-pack switch.
void register_texture_pack_switch();

// What the transaction needs of the texture cache.
class TexturePackCache {
public:
    virtual ~TexturePackCache() = default;
    virtual bool loadReplacementDirectories(const std::vector<XELU::ReplacementDirectory>& directories) = 0;
    virtual bool queueReplacementDirectoryEnabled(const std::filesystem::path& path, bool enabled) = 0;
};

// The renderer's texture cache in that role.
template <typename Cache>
class TexturePackCacheOf : public TexturePackCache {
public:
    explicit TexturePackCacheOf(Cache& cache) : cache(cache) {}
    bool loadReplacementDirectories(const std::vector<XELU::ReplacementDirectory>& directories) override {
        return cache.loadReplacementDirectories(directories);
    }
    bool queueReplacementDirectoryEnabled(const std::filesystem::path& path, bool enabled) override {
        return cache.queueReplacementDirectoryEnabled(path, enabled);
    }

private:
    Cache& cache;
};

// What the transaction needs of the mod manager; the mod manager's own
// functions by default.
struct TexturePackMods {
    std::function<std::size_t(const std::string&)> order_index =
        static_cast<std::size_t (*)(const std::string&)>(tolvak::mods::get_mod_order_index);
    std::function<std::filesystem::path(const std::string&)> filename = tolvak::mods::get_mod_filename;
};

// The renderer context's texture-pack bookkeeping; a new context starts empty.
struct TexturePackState {
    std::set<std::string> enabled_texture_packs;
    std::set<std::string> secondary_disabled_texture_packs;
    std::filesystem::path base_texture_pack;
    std::filesystem::path builtin_texture_pack;
    std::filesystem::path user_texture_pack;
    bool builtin_texture_pack_enabled = false;
};

// The source list of a remount, in priority order (later entries win). A mod
// the mod manager does not know has no pack and is left out.
std::vector<XELU::ReplacementDirectory> texture_pack_sources(const TexturePackState& state,
                                                             const TexturePackMods& mods);

// The transaction, run by the Gfx thread at every screen update with the
// configuration's `modernTextures`.
void check_texture_pack_actions(TexturePackState& state, bool modern_textures, TexturePackCache& cache,
                                const TexturePackMods& mods = {});

} // namespace tolvakui::renderer
