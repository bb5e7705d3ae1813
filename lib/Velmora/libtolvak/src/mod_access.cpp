/*
 * Gives the rest of the program one process-wide mod manager behind free functions. Apart from
 * start-up and the folder lookup, a call takes mod_context_mutex, runs one ModContext method and
 * releases the lock before returning. Start-up creates the folders and sets the paths first, then
 * a scan opens the mods and loads their saved configuration. The mutex is not recursive, so code
 * that runs inside a forwarded call must not come back through these functions, or it would wait
 * for itself.
 */
#include "mod_access.hpp"

#include <cstdio>
#include <string>

#include "libtolvak/game.hpp"

namespace tolvak::mods {

std::mutex mod_context_mutex;
// Built during static initialization and destroyed at exit. Statics go in reverse order, so the
// context, whose destructor joins its saving thread, is gone before the mutex above it. The
// pointer is const and cannot be reseated, but the context behind it can change.
const std::unique_ptr<ModContext> mod_context = std::make_unique<ModContext>();

namespace {

// The context under its lock, for one forwarded call.
template <typename Call>
auto locked(Call&& call) {
    // Held until the return value has been built. The plain auto return type drops references, so
    // a method that returns a reference to something inside the context is copied here while the
    // lock still protects it.
    std::lock_guard lock{mod_context_mutex};
    return call(*mod_context);
}

} // namespace

std::filesystem::path get_mods_directory() { return get_config_path() / "mods"; }

// Has to run before scan_mods, which reads the mods folder and then the configuration. It uses the
// context without mod_context_mutex; the two setters take the context's own mod_ops_mutex.
void initialize_mods() {
    // A folder that cannot be made ends the runtime start with the
    // file-system error.
    const std::filesystem::path config_path = get_config_path();
    // Missing parent folders are made as well, and a folder that already exists is no error, so
    // later starts pass through here unchanged.
    std::filesystem::create_directories(config_path / "mods");
    std::filesystem::create_directories(config_path / "mod_config");
    mod_context->set_mods_config_path(config_path / "mods.json");
    mod_context->set_mod_config_directory(config_path / "mod_config");
}

void scan_mods() {
    // The failures are moved into a local vector, so the printing below happens with the lock
    // released and slow output does not hold up other callers.
    std::vector<ModOpenErrorDetails> failures =
        locked([](ModContext& context) { return context.scan_mod_folder(get_mods_directory()); });
    for (const ModOpenErrorDetails& failure : failures) {
        std::printf("Error opening mod %s: %s (%s)\n", failure.mod_path.c_str(), error_to_string(failure.error).c_str(),
                    failure.error_param.c_str());
    }
    // Standard output is often fully buffered when it is not a terminal; the flush makes the
    // messages visible even if a later step ends the process.
    std::fflush(stdout);
    // Comes after the scan and takes the lock a second time, so another thread can reach the
    // context between the two steps.
    locked([](ModContext& context) { context.load_mods_config(); });
}

void close_mods() {
    locked([](ModContext& c) { c.close_mods(); });
}
void enable_mod(const std::string& mod_id, bool enabled) {
    locked([&](ModContext& c) { c.enable_mod(mod_id, enabled, true); });
}
// An empty game_id counts the game modes of all games, while an unknown one gives 0.
std::size_t game_mode_count(const std::string& game_id, bool include_disabled) {
    return locked([&](ModContext& c) { return c.game_mode_count(game_id, include_disabled); });
}
std::vector<ModDetails> get_all_mod_details(const std::string& game_id) {
    return locked([&](ModContext& c) { return c.get_all_mod_details(game_id); });
}
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_details_for_mod(mod_id); });
}
bool is_mod_game_registered(const std::string& game_id) {
    return locked([&](ModContext& c) { return c.is_game_registered(game_id); });
}
std::string get_latest_game_mode_id() {
    return locked([](ModContext& c) { return c.get_latest_game_mode_id(); });
}
// Null for an id that is not open. Otherwise the pointer leads into the context's own mod entry,
// and close_mods ends its life.
config::Config* get_mod_config(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_config(mod_id); });
}
// Written out instead of using locked(), whose return type would turn the reference into a
// temporary copy and leave the caller with a dangling reference. The lock covers the lookup only.
const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) {
    std::lock_guard lock{mod_context_mutex};
    return mod_context->get_mod_config_schema(mod_id);
}
config::ConfigValueVariant get_mod_config_value(std::size_t mod_index, const std::string& option_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_value(mod_index, option_id); });
}
config::ConfigValueVariant get_mod_config_value(const std::string& mod_id, const std::string& option_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_value(mod_id, option_id); });
}
DeprecationStatus get_mod_deprecation_status(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_deprecation_status(mod_id); });
}
Version get_mod_deprecation_version(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_deprecation_version(mod_id); });
}
std::string get_mod_display_name(std::size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_display_name(mod_index); });
}
std::filesystem::path get_mod_filename(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_filename(mod_id); });
}
// The index is a position among the opened mods and must be in range, because the context does not
// check it here.
std::string get_mod_id(std::size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_id(mod_index); });
}
std::string get_mod_id_from_filename(const std::filesystem::path& filename) {
    return locked([&](ModContext& c) { return c.get_mod_id_from_filename(filename); });
}
std::pair<std::string, std::string> get_mod_import_info(std::size_t mod_index, std::size_t import_index) {
    return locked([&](ModContext& c) { return c.get_mod_import_info(mod_index, import_index); });
}
// SIZE_MAX when the mod is not open or has no place in the order.
std::size_t get_mod_order_index(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_order_index(mod_id); });
}
std::size_t get_mod_order_index(std::size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_order_index(mod_index); });
}
std::filesystem::path get_mod_path(std::size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_path(mod_index); });
}
// The context hands out a reference to its stored bytes; locked() makes the copy, so the result
// stays valid after the mods are closed.
std::vector<char> get_mod_thumbnail(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_thumbnail(mod_id); });
}
Version get_mod_version(std::size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_version(mod_index); });
}
DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id) {
    return locked([&](ModContext& c) { return c.is_dependency_met(mod_index, dependency_id); });
}
bool is_mod_auto_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_auto_enabled(mod_id); });
}
bool is_mod_deprecated(const std::string& mod_id, const Version& version) {
    return locked([&](ModContext& c) { return c.is_mod_deprecated(mod_id, version); });
}
bool is_mod_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_enabled(mod_id); });
}
void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version) {
    locked([&](ModContext& c) { c.register_deprecated_mod(mod_id, status, version); });
}
void register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> mod_bytes) {
    locked([&](ModContext& c) { c.register_embedded_mod(mod_id, mod_bytes); });
}
// False when a content type id is unknown, the extension contains a dot, or the extension is
// already taken.
bool register_mod_container_type(const std::string& extension, const std::vector<ModContentTypeId>& content_types,
                                 bool requires_manifest) {
    return locked(
        [&](ModContext& c) { return c.register_container_type(extension, content_types, requires_manifest); });
}
ModContentTypeId register_mod_content_type(const ModContentType& content_type) {
    return locked([&](ModContext& c) { return c.register_content_type(content_type); });
}
void set_latest_game_mode_id(const std::string& game_mode_id) {
    locked([&](ModContext& c) { c.set_latest_game_mode_id(game_mode_id); });
}
void set_mod_config_value(std::size_t mod_index, const std::string& option_id,
                          const config::ConfigValueVariant& value) {
    locked([&](ModContext& c) { c.set_mod_config_value(mod_index, option_id, value); });
}
void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                          const config::ConfigValueVariant& value) {
    locked([&](ModContext& c) { c.set_mod_config_value(mod_id, option_id, value); });
}
void set_mod_index(const std::string& game_id, const std::string& mod_id, std::size_t index) {
    locked([&](ModContext& c) { c.set_mod_index(game_id, mod_id, index); });
}

} // namespace tolvak::mods
