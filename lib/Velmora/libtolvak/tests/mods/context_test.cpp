// The mod context's registries, its queries on opened mods, the details the
// menus show, and the dependency checks of loading and of mods.
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "mod_test_support.hpp"

namespace {

using namespace mod_test;
using tolvak::Version;
using tolvak::mods::DependencyStatus;
using tolvak::mods::DeprecationStatus;
using tolvak::mods::ModContentTypeId;
using tolvak::mods::ModContext;
using tolvak::mods::ModLoadError;

// Gives each test a fresh context over its own folder. The usual order is add_mod, then scan to
// open the mods, then load where a test needs them to count as loaded.
class ModContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_app_folder(dir);
        // Registration order gives the games their indices, 0 and 1 here.
        context.register_game("test_game");
        context.register_game("other_game");
    }

    // Opens the mods written into the mods folder.
    void scan() {
        // A mod that fails to open is reported but does not end the test, so every failure of the
        // scan is listed with its path.
        const auto failures = context.scan_mod_folder(dir / "mods");
        for (const auto& failure : failures) {
            ADD_FAILURE() << failure.mod_path << ": " << tolvak::mods::error_to_string(failure.error);
        }
    }

    // Names the folder after the mod's id, which is why later checks expect dir / "mods" / "b" as
    // the file name of mod "b".
    fs::path add_mod(const nlohmann::json& manifest,
                     const std::vector<std::pair<std::string, std::string>>& files = {}) {
        return write_mod_folder(dir / "mods" / manifest["id"].get<std::string>(), manifest, files);
    }

    // The order in which a scan opens mods is not assumed, so tests look indices up by id. at()
    // throws for a mod that was not opened instead of giving a wrong index.
    std::size_t index_of(const std::string& mod_id) const { return context.opened_mods_by_id.at(mod_id); }

    // Marks the mods as the current load's.
    void load(std::initializer_list<const char*> ids) {
        // Fills the map directly and runs no load, so no dependency check or callback happens. The
        // mods must have been scanned first, or index_of throws.
        for (const char* id : ids) {
            context.loaded_mods_by_id[id] = index_of(id);
        }
    }

    // Declared before dir, which is initialised from it, and before context, which is therefore
    // destroyed first.
    jorvo_test::TempFolder temp{"jorvo_mod_context"};
    fs::path dir = fs::canonical(temp.path());
    ModContext context;
};

TEST_F(ModContextTest, ContainerAndContentTypes) {
    // A new context already knows two content types, and a type's id is its position in this list.
    EXPECT_EQ(context.content_types.size(), 2u);
    EXPECT_EQ(context.content_types[0].content_filename, "mod_syms.bin");
    EXPECT_EQ(context.content_types[1].content_filename, "patch.bps");
    EXPECT_EQ(context.rom_patch_content_type_id, ModContentTypeId{1});
    EXPECT_FALSE(context.is_content_runtime_toggleable(ModContentTypeId{0}));
    EXPECT_FALSE(context.is_content_runtime_toggleable(ModContentTypeId{1}));

    // The rows run in order on one context, and the order matters: "pak" is refused while type 2
    // does not exist, accepted with type 1, then refused because it is taken.
    const struct {
        const char* extension;
        std::vector<ModContentTypeId> types;
        bool registered;
    } rows[] = {
        {"tkm", {}, false},                    // already there
        {".tkm", {}, false},                   // written with its dot
        {"a.b", {}, false},                    // a dot inside
        {"pak", {ModContentTypeId{2}}, false}, // no content type 2 yet
        {"pak", {ModContentTypeId{1}}, true},
        {"pak", {}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(context.register_container_type(row.extension, row.types, false), row.registered) << row.extension;
    }
    // The refused attempts asked for requires_manifest false, so these two lines show that they
    // changed nothing in the existing entry.
    EXPECT_TRUE(context.container_types.at(".tkm").supported_content_types.empty());
    EXPECT_TRUE(context.container_types.at(".tkm").requires_manifest);
    // Still type 1: the last "pak" row, with its empty list, did not overwrite the entry.
    EXPECT_EQ(context.container_types.at(".pak").supported_content_types, std::vector{ModContentTypeId{1}});
    // Keys are stored with one leading dot and no other, which is why "a.b" has to be refused.
    for (const auto& [key, type] : context.container_types) {
        EXPECT_EQ(key.front(), '.');
        EXPECT_EQ(key.find('.', 1), std::string::npos) << key;
    }

    // The new type takes the next id, 2, and its second field makes it toggleable at runtime,
    // unlike the two built-in types.
    EXPECT_EQ(context.register_content_type({"pack.xelu", true, nullptr, nullptr, nullptr}), ModContentTypeId{2});
    EXPECT_TRUE(context.is_content_runtime_toggleable(ModContentTypeId{2}));
    // The same type id was refused for "pak" above; it is accepted now that type 2 is registered.
    EXPECT_TRUE(context.register_container_type("pak2", {ModContentTypeId{2}}, true));
}

TEST_F(ModContextTest, GamesKeepTheirFirstIndex) {
    // The fixture's context already has two games, so the indices are tested on an empty one.
    ModContext fresh;
    for (const char* id : {"A", "B", "A"}) {
        fresh.register_game(id);
    }
    EXPECT_EQ(fresh.mod_game_ids.size(), 2u);
    // The second "A" neither moves the game to a new index nor uses one up, so "B" gets 1.
    EXPECT_EQ(fresh.mod_game_ids.at("A"), 0u);
    EXPECT_EQ(fresh.mod_game_ids.at("B"), 1u);
    // SIZE_MAX stands for no active game; registering games does not select one.
    EXPECT_EQ(fresh.active_game, SIZE_MAX);
}

TEST_F(ModContextTest, Deprecation) {
    // The version is the last one affected: 1.2.3 and below are deprecated, 1.2.4 is not. Suffixes
    // do not count, so 1.2.3-beta is treated like 1.2.3.
    context.register_deprecated_mod("old", DeprecationStatus::UpdateRequired, {1, 2, 3, ""});
    // -1.-1.-1 with an empty suffix covers all versions, as the row with 65535.0.0 shows.
    context.register_deprecated_mod("every", DeprecationStatus::UninstallRequired, {-1, -1, -1, ""});
    // The status decides here: 0.0.0 is below 9.9.9, yet the mod does not count as deprecated.
    context.register_deprecated_mod("fine", DeprecationStatus::NotDeprecated, {9, 9, 9, ""});
    // With a suffix, -1.-1.-1 is an ordinary limit: 0.0.0 lies above it and is not deprecated,
    // while -1.-1.-1 itself is.
    context.register_deprecated_mod("suffixed", DeprecationStatus::IntegratedIntoGame, {-1, -1, -1, "+x"});
    const struct {
        const char* id;
        Version version;
        bool deprecated;
    } rows[] = {
        {"old", {1, 2, 3, ""}, true},         {"old", {1, 1, 9, ""}, true},       {"old", {1, 2, 4, ""}, false},
        {"old", {2, 0, 0, ""}, false},        {"old", {1, 2, 3, "-beta"}, true},  {"old", {0, 99, 99, "+z"}, true},
        {"every", {65535, 0, 0, ""}, true},   {"every", {0, 0, 0, ""}, true},     {"fine", {0, 0, 0, ""}, false},
        {"unknown", {0, 0, 0, ""}, false},    {"suffixed", {0, 0, 0, ""}, false}, // not -1.-1.-1 with an empty suffix
        {"suffixed", {-1, -1, -1, ""}, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(context.is_mod_deprecated(row.id, row.version), row.deprecated)
            << row.id << " " << row.version.to_string();
    }
    EXPECT_EQ(context.get_mod_deprecation_status("old"), DeprecationStatus::UpdateRequired);
    EXPECT_EQ(context.get_mod_deprecation_status("unknown"), DeprecationStatus::NotDeprecated);
    EXPECT_EQ(context.get_mod_deprecation_version("old"), (Version{1, 2, 3, ""}));
    const Version none = context.get_mod_deprecation_version("unknown");
    // Compared field by field so that the suffix must be empty too. An unknown mod gets the same
    // version that means all versions for a registered one, so the status has to be asked as well.
    EXPECT_EQ(std::tie(none.major, none.minor, none.patch, none.suffix), std::make_tuple(-1, -1, -1, std::string{}));

    const char* messages[] = {
        "Reason is unknown",
        "This mod has already been integrated into the game",
        "This version of the mod is known to cause issues. Please update it",
        "This mod is known to cause issues. Please uninstall it",
        "Reason is unknown",
    };
    // The array index is the status's numeric value. Values 0 and 4 both give the fallback text,
    // so the order of the messages has to match the enum.
    for (std::uint32_t status = 0; status < std::size(messages); ++status) {
        EXPECT_EQ(tolvak::mods::deprecation_status_to_message(static_cast<DeprecationStatus>(status)),
                  messages[status]);
    }
}

TEST_F(ModContextTest, OrderLookupAndQueriesOfUnknownMods) {
    for (const char* id : {"a", "b", "c"}) {
        add_mod(manifest_for(id));
    }
    scan();
    // Mod "b" is left out on purpose, to have an opened mod without a place in the order.
    context.mod_order = {index_of("c"), index_of("a")};
    // mod_order was assigned directly, and the lookup does not follow it until it is rebuilt.
    context.rebuild_mod_order_lookup();
    // The lookup is the inverse of mod_order: it is indexed by opened mod and holds the place in
    // the order. For the order c, a that gives c 0, a 1 and b SIZE_MAX.
    std::vector<std::size_t> expected(3, SIZE_MAX);
    expected[index_of("c")] = 0;
    expected[index_of("a")] = 1;
    EXPECT_EQ(context.mod_order_lookup, expected);
    EXPECT_EQ(context.get_mod_order_index("a"), 1u);
    EXPECT_EQ(context.get_mod_order_index("b"), SIZE_MAX);
    EXPECT_EQ(context.get_mod_order_index("nobody"), SIZE_MAX);

    EXPECT_EQ(context.get_mod_filename("nobody"), fs::path{});
    EXPECT_EQ(context.get_mod_filename("b"), dir / "mods" / "b");
    // The addresses are compared because these getters return references; for an unknown mod they
    // must refer to the context's own empty object, not to a temporary.
    EXPECT_EQ(&context.get_mod_config_schema("nobody"), &context.empty_schema);
    EXPECT_EQ(context.get_mod_config("nobody"), nullptr);
    EXPECT_EQ(&context.get_mod_thumbnail("nobody"), &context.empty_bytes);
    EXPECT_EQ(context.get_mod_config_value("nobody", "x"), tolvak::config::ConfigValueVariant{});
    // The number of opened mods is one past the last valid index, so this tests the bounds check
    // of the overload that takes an index.
    EXPECT_EQ(context.get_mod_config_value(context.num_opened_mods(), "x"), tolvak::config::ConfigValueVariant{});
    EXPECT_EQ(context.get_mod_id_from_filename("b"), "b");
    EXPECT_EQ(context.get_mod_id_from_filename("nobody"), "");
    EXPECT_FALSE(context.get_details_for_mod("nobody").has_value());

    context.enabled_mods.insert("a");
    // Closing must also clear the file name lookup, the enabled set and the order, since the
    // indices they lead to no longer name a mod.
    context.close_mods();
    EXPECT_EQ(context.num_opened_mods(), 0u);
    EXPECT_EQ(context.get_mod_id_from_filename("b"), "");
    EXPECT_FALSE(context.is_mod_enabled("a"));
    EXPECT_TRUE(context.mod_order.empty());
}

TEST_F(ModContextTest, GameModesAndDetails) {
    nlohmann::json mode = manifest_for("mode");
    mode["custom_gamemode"] = true;
    mode["description"] = "Long";
    mode["short_description"] = "Short";
    mode["authors"] = {"A", "B"};
    mode["dependencies"] = {"lib:1.0.0"};
    mode["enabled_by_default"] = false;
    add_mod(mode);
    // A game mode of the second game, to show that counts and lists are filtered by game.
    nlohmann::json other_mode = manifest_for("other_mode", "other_game");
    other_mode["custom_gamemode"] = true;
    add_mod(other_mode);
    add_mod(manifest_for("plain"));
    scan();

    // An empty game id means all games. The flag true also counts modes that are not enabled,
    // while false counts just the enabled ones.
    EXPECT_EQ(context.game_mode_count("", true), 2u);
    EXPECT_EQ(context.game_mode_count("test_game", true), 1u);
    EXPECT_EQ(context.game_mode_count("test_game", false), 0u);
    // An automatically enabled mod counts as enabled, so the count goes from 0 to 1 although
    // enabled_mods is untouched.
    context.auto_enabled_mods.insert("mode");
    EXPECT_EQ(context.game_mode_count("test_game", false), 1u);
    EXPECT_EQ(context.game_mode_count("never_registered", true), 0u);

    // The reverse of alphabetical order, so the lists below can match only if they follow
    // mod_order.
    context.mod_order = {index_of("plain"), index_of("other_mode"), index_of("mode")};
    const auto ids = [](const std::vector<tolvak::mods::ModDetails>& details) {
        std::vector<std::string> result;
        for (const auto& d : details) {
            result.push_back(d.mod_id);
        }
        return result;
    };
    EXPECT_EQ(ids(context.get_all_mod_details("")), (std::vector<std::string>{"plain", "other_mode", "mode"}));
    EXPECT_EQ(ids(context.get_all_mod_details("test_game")), (std::vector<std::string>{"plain", "mode"}));
    // An unregistered game gives nothing; it must not be taken for the empty id, which lists all
    // mods.
    EXPECT_TRUE(context.get_all_mod_details("never_registered").empty());

    const std::optional<tolvak::mods::ModDetails> details = context.get_details_for_mod("mode");
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->display_name, "Mod mode");
    EXPECT_EQ(details->description, "Long");
    EXPECT_EQ(details->short_description, "Short");
    EXPECT_EQ(details->version, (Version{1, 0, 0, ""}));
    EXPECT_EQ(details->authors, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(details->dependencies.size(), 1u);
    EXPECT_EQ(details->dependencies[0].mod_id, "lib");
    EXPECT_TRUE(details->runtime_toggleable);
    EXPECT_FALSE(details->enabled_by_default);
    EXPECT_TRUE(details->custom_gamemode);
}

TEST_F(ModContextTest, RuntimeToggleableFollowsTheContent) {
    // A thumbnail is not content, so this mod has no content type and stays toggleable.
    add_mod(manifest_for("settings_only"), {{"thumb.png", "png"}});
    add_mod(manifest_for("code"), {{"mod_syms.bin", "syms"}});
    add_mod(manifest_for("patch"), {{"patch.bps", "bps"}});
    scan();
    EXPECT_TRUE(context.opened_mods[index_of("settings_only")].runtime_toggleable);
    // One content type that cannot be toggled at runtime is enough to make the whole mod fixed.
    EXPECT_FALSE(context.opened_mods[index_of("code")].runtime_toggleable);
    EXPECT_FALSE(context.opened_mods[index_of("patch")].runtime_toggleable);
    EXPECT_EQ(context.opened_mods[index_of("code")].content_types, std::vector{ModContentTypeId{0}});
    EXPECT_EQ(context.opened_mods[index_of("patch")].content_types, std::vector{ModContentTypeId{1}});
}

TEST_F(ModContextTest, DependencyChecksOfALoad) {
    nlohmann::json user = manifest_for("user");
    // "id:version" asks for at least that version, and a bare id takes any. The five entries are
    // an exact match, a version too low, one higher, a mod that does not exist and one that is
    // opened but not loaded.
    user["dependencies"] = {"exact:1.2.0", "older:1.2.0", "newer:1.2.0", "absent", "opened_only"};
    // Mod "maybe" is loaded as 1.0.0, below the 9.0.0 asked for, yet an optional dependency yields
    // no error.
    user["optional_dependencies"] = {"maybe:9.0.0"};
    add_mod(user);
    nlohmann::json optional_only = manifest_for("optional_only");
    optional_only["optional_dependencies"] = {"absent"};
    add_mod(optional_only);
    const struct {
        const char* id;
        const char* version;
    } versions[] = {
        {"exact", "1.2.0"}, {"older", "1.1.9"}, {"newer", "2.0.0"}, {"opened_only", "1.0.0"}, {"maybe", "1.0.0"}};
    for (const auto& row : versions) {
        nlohmann::json manifest = manifest_for(row.id);
        manifest["version"] = row.version;
        add_mod(manifest);
    }
    scan();
    // "opened_only" is left out, because a dependency has to be loaded and not merely opened.
    load({"user", "optional_only", "exact", "older", "newer", "maybe"});

    // The list starts with an old entry to show that the check clears it before adding its own
    // errors.
    std::vector<std::pair<ModLoadError, std::string>> errors{{ModLoadError::InvalidGame, "stale"}};
    context.check_dependencies(context.opened_mods[index_of("user")], errors);
    // The errors follow the order of the dependencies in the manifest.
    const std::vector<std::pair<ModLoadError, std::string>> expected = {
        {ModLoadError::WrongDependencyVersion, "requires mod \"older\" 1.2.0, got 1.1.9"},
        {ModLoadError::MissingDependency, "absent"},
        {ModLoadError::MissingDependency, "opened_only"},
    };
    EXPECT_EQ(errors, expected);
    // The check also locks both sides of a dependency: the mod that has it and the loaded mods it
    // requires. "older" is locked too, although its version was wrong.
    EXPECT_FALSE(context.opened_mods[index_of("user")].runtime_toggleable);
    for (const char* loaded_dependency : {"exact", "older", "newer"}) {
        EXPECT_FALSE(context.opened_mods[index_of(loaded_dependency)].runtime_toggleable) << loaded_dependency;
    }
    EXPECT_TRUE(context.opened_mods[index_of("maybe")].runtime_toggleable) << "optional: left alone";

    context.check_dependencies(context.opened_mods[index_of("optional_only")], errors);
    EXPECT_TRUE(errors.empty());
    // Having an optional dependency is enough to lock the mod itself, even when that dependency is
    // absent.
    EXPECT_FALSE(context.opened_mods[index_of("optional_only")].runtime_toggleable);

    context.check_dependencies(context.opened_mods[index_of("exact")], errors);
    EXPECT_TRUE(errors.empty());
    // "exact" has no dependencies of its own; the check does not turn the flag back on, so the
    // order in which mods are checked does not undo a lock.
    EXPECT_FALSE(context.opened_mods[index_of("exact")].runtime_toggleable) << "was cleared as a dependency";
    EXPECT_TRUE(context.opened_mods[index_of("opened_only")].runtime_toggleable);
}

TEST_F(ModContextTest, DependenciesAsModsAskForThem) {
    nlohmann::json user = manifest_for("user");
    user["dependencies"] = {"exact:1.2.0", "older:1.2.0"};
    user["optional_dependencies"] = {"maybe", "newer:1.2.0"};
    add_mod(user);
    // The first element names std::pair so that the list's type can be deduced; the others convert
    // to it.
    for (const auto& [id, version] :
         {std::pair{"exact", "1.2.0"}, {"older", "1.1.9"}, {"newer", "2.0.0"}, {"undeclared", "1.0.0"}}) {
        nlohmann::json manifest = manifest_for(id);
        manifest["version"] = version;
        add_mod(manifest);
    }
    scan();
    load({"user", "exact", "older", "newer", "undeclared"});
    const std::size_t user_index = index_of("user");
    // Optional dependencies are answered like required ones: "newer" is found and "maybe", which
    // was not even opened, is not. "undeclared" is loaded, but the asking mod did not declare it,
    // and that is tested before whether it is there.
    const struct {
        const char* id;
        DependencyStatus status;
    } rows[] = {
        {"exact", DependencyStatus::Found},
        {"older", DependencyStatus::WrongVersion},
        {"newer", DependencyStatus::Found},
        {"maybe", DependencyStatus::NotFound},
        {"undeclared", DependencyStatus::InvalidDependency},
        {"", DependencyStatus::InvalidDependency},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(context.is_dependency_met(user_index, row.id), row.status) << row.id;
    }
}

TEST_F(ModContextTest, CodeContentJoinsTheLoadedCodeMods) {
    add_mod(manifest_for("code"), {{"mod_syms.bin", "x"}});
    scan();
    const tolvak::mods::ModHandle& mod = context.opened_mods[index_of("code")];
    // Called before load, so the callback finds the mod missing from the loaded mods and must add
    // nothing.
    ModContext::on_code_mod_enabled(context, mod);
    EXPECT_TRUE(context.loaded_code_mods.empty()) << "not among the loaded mods";
    load({"code"});
    // This time the call goes through the built-in type's own callback, which shows that type 0 is
    // wired to the same behaviour. The list receives the mod's index.
    context.content_types[0].on_enabled(context, mod);
    EXPECT_EQ(context.loaded_code_mods, std::vector<std::size_t>{index_of("code")});
}

TEST_F(ModContextTest, MovedHandlesKeepTheirContainerAndSettings) {
    nlohmann::json manifest = manifest_for("first");
    manifest["config_schema"] = {{"options", {{{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"default", 4}}}}};
    add_mod(manifest, {{"thumb.dds", "dds"}, {"data.bin", "payload"}});
    scan();
    // The index is kept and not a reference, because a reference into the list would dangle once
    // it grows.
    const std::size_t first = index_of("first");
    // Growing the list moves every handle.
    for (int i = 0; i < 40; ++i) {
        // Each id is distinct, since opened mods are looked up by id.
        const std::string id = "more" + std::to_string(i);
        tolvak::mods::ModManifest extra;
        extra.mod_id = id;
        context.add_opened_mod(std::move(extra), {}, {}, {}, {});
    }
    // Taken after the list has grown, so it refers to the handle at its new place.
    tolvak::mods::ModHandle& moved = context.opened_mods[first];
    bool exists = false;
    // Reading a file now shows that the open container moved along with the handle; a handle that
    // had lost it could not return the payload.
    const std::vector<char> data = moved.manifest.file_handle->read_file("data.bin", exists);
    EXPECT_TRUE(exists);
    EXPECT_EQ(std::string(data.begin(), data.end()), "payload");
    EXPECT_EQ(context.get_mod_config_value("first", "n"), tolvak::config::ConfigValueVariant{4.0});
    EXPECT_EQ(std::string(moved.thumbnail.begin(), moved.thumbnail.end()), "dds");
    EXPECT_NE(moved.vavureiler_context, nullptr);
}

} // namespace
