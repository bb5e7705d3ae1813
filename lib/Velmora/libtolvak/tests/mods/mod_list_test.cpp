// The mod list file "mods.json": the saved order and enabled mods applied
// after a scan, automatic enabling of dependencies, moving mods, and the
// file the saving thread writes (read back with jq).
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mod_test_support.hpp"

namespace {

using namespace mod_test;
using tolvak::mods::ModContext;

// Fixture for the mod list cases. Each case writes mod folders under a temporary directory, opens
// them in a chosen order with open(), which then applies mods.json, and checks the context's order
// and enabled sets. To see what reaches the disk it calls flush() and reads the file back.
class ModList : public ::testing::Test {
protected:
    void SetUp() override {
        make_app_folder(dir);
        make_context();
    }
    // Destroying the context can write mods.json, so it has to happen while the temporary folder
    // still exists.
    void TearDown() override { context.reset(); }

    // A context whose batches end only when it is destroyed: every save a
    // case asks for is written exactly then.
    void make_context() {
        context.emplace(std::chrono::hours{24});
        // The second game is there for MovingMods, whose mod x belongs to it; the other cases use
        // test_game alone.
        context->register_game("test_game");
        context->register_game("other_game");
        context->set_mods_config_path(list_file());
        context->set_mod_config_directory(dir / "mod_config");
    }

    // The folder is named after the manifest's id, which is how open() finds it again.
    void add_mod(const nlohmann::json& manifest) {
        write_mod_folder(dir / "mods" / manifest["id"].get<std::string>(), manifest);
    }
    void add_mods(std::initializer_list<const char*> ids) {
        for (const char* id : ids) {
            add_mod(manifest_for(id));
        }
    }

    // Opens the mods in the given order (one scan per mod keeps the opening
    // order independent of the directory's), then applies the list file.
    void open(const std::vector<std::string>& ids) {
        // Cases call this repeatedly on one context, so the mods of the previous call are dropped
        // first; otherwise they would stay in the order being checked. A failed ASSERT below
        // returns from this helper only, before the list file is applied, and the calling test
        // goes on.
        context->close_mods();
        for (const std::string& id : ids) {
            std::string detail;
            ASSERT_EQ(context->open_mod_from_path(dir / "mods" / id, detail, {}, true),
                      tolvak::mods::ModOpenError::Good)
                << id;
        }
        context->load_mods_config();
    }

    // mod_order holds indices of opened mods, not ids; translating them lets a case compare
    // against plain names.
    std::vector<std::string> order() const {
        std::vector<std::string> ids;
        for (const std::size_t index : context->mod_order) {
            ids.push_back(context->get_mod_id(index));
        }
        return ids;
    }
    // An unordered set has no fixed iteration order, so it is sorted before it is compared.
    std::vector<std::string> sorted(std::unordered_set<std::string> set) const {
        std::vector<std::string> ids(set.begin(), set.end());
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Destroys the context, which writes what is pending, and makes a new one.
    void flush() {
        // The old context has to be gone before a case looks at the file, since its destruction
        // does the writing. The new one has no mods opened: a case that goes on must call open()
        // again.
        context.reset();
        make_context();
    }

    fs::path list_file() const { return dir / "mods.json"; }

    // The mod list file as jq reads it: enabled ids sorted.
    std::string jq_view() const {
        // The enabled ids are sorted because they come from a set, while the order is left as
        // saved because it is what the cases check. jq ends its line with a newline, so expected
        // strings end with one too.
        int status = 0;
        const std::string text =
            run("jq -c '{enabled: (.enabled_mods | sort), order: .mod_order, mode: .latest_game_mode}' " +
                    quote(list_file().string()),
                &status);
        EXPECT_EQ(status, 0) << text;
        return text;
    }

    // Declaration order matters: dir is computed from temp, and canonical() needs the folder to
    // exist already. The context comes last so that it is destroyed before the folder.
    jorvo_test::TempFolder temp{"jorvo_mod_list"};
    fs::path dir = fs::canonical(temp.path());
    // Optional so that it can be destroyed and built again within one case.
    std::optional<ModContext> context;
};

// The opening order is not alphabetical, so a sorted result would show. A mod that is off by
// default still keeps its place in the order.
TEST_F(ModList, WithoutAFileModsKeepTheirOrderAndDefaults) {
    nlohmann::json off = manifest_for("off");
    off["enabled_by_default"] = false;
    add_mod(off);
    add_mods({"a", "b"});
    open({"b", "off", "a"});
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "off", "a"}));
    EXPECT_EQ(sorted(context->enabled_mods), (std::vector<std::string>{"a", "b"}));
    flush();
    EXPECT_FALSE(fs::exists(list_file())) << "nothing asked for a save";
}

// In the first row c, d and e are not in the saved order, so they come first in opening order and
// take their defaults, which leaves c off. b is listed but not enabled, so it stays off, and the
// id "gone" matches no opened mod and is dropped.
TEST_F(ModList, TheFileOrdersAndEnables) {
    nlohmann::json off = manifest_for("c");
    off["enabled_by_default"] = false;
    add_mod(off);
    add_mods({"a", "b", "d", "e"});
    const struct {
        const char* label;
        const char* file;
        std::vector<std::string> order;
        std::vector<std::string> enabled;
        const char* mode;
    } rows[] = {
        {"saved order, new mods first",
         R"({"mod_order": ["b", "a", "gone"], "enabled_mods": ["a"], "latest_game_mode": "m1"})",
         {"c", "d", "e", "b", "a"},
         {"a", "d", "e"},
         "m1"},
        {"a listed mod stays off; unlisted ones take their default",
         R"({"mod_order": ["a", "b", "c", "d", "e"], "enabled_mods": ["c"]})",
         {"a", "b", "c", "d", "e"},
         {"c"},
         "kept"},
        {"enabled_mods holding a number enables none from the list",
         R"({"mod_order": ["a", "b", "c", "d", "e"], "enabled_mods": ["a", 1]})",
         {"a", "b", "c", "d", "e"},
         {},
         "kept"},
        {"mod_order holding a number makes every mod new",
         R"({"mod_order": ["e", 2], "enabled_mods": "a"})",
         {"a", "b", "c", "d", "e"},
         {"a", "b", "d", "e"},
         "kept"},
        {"a mode that is no string",
         R"({"latest_game_mode": 5, "mod_order": {}})",
         {"a", "b", "c", "d", "e"},
         {"a", "b", "d", "e"},
         ""},
        {"an array root", R"([1, 2])", {"a", "b", "c", "d", "e"}, {"a", "b", "d", "e"}, "kept"},
        {"text after the value is not read",
         R"({"mod_order": ["e"], "enabled_mods": []} trailing)",
         {"a", "b", "c", "d", "e"},
         {"a", "b", "d"},
         "kept"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        write_text(list_file(), row.file);
        // Set before each load to tell two outcomes apart: a file without a mode leaves "kept" in
        // place, while a mode of the wrong type replaces it with an empty string.
        context->latest_game_mode_id = "kept";
        open({"a", "b", "c", "d", "e"});
        EXPECT_EQ(order(), row.order);
        EXPECT_EQ(sorted(context->enabled_mods), row.enabled);
        EXPECT_EQ(context->get_latest_game_mode_id(), row.mode);
        // The index lookup must stay the exact inverse of mod_order after every load.
        for (std::size_t i = 0; i < context->mod_order.size(); ++i) {
            EXPECT_EQ(context->get_mod_order_index(context->mod_order[i]), i);
        }
    }
}

// The backup's content differs from the defaults, which would give a, b with both enabled, so the
// result can only come from the backup.
TEST_F(ModList, ACorruptFileFallsBackToItsBackup) {
    add_mods({"a", "b"});
    write_text(list_file(), "{ not json");
    write_text(fs::path(list_file().string() + ".bak"), R"({"mod_order": ["b", "a"], "enabled_mods": ["b"]})");
    open({"a", "b"});
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(sorted(context->enabled_mods), std::vector<std::string>{"b"});
}

TEST_F(ModList, DependenciesAreEnabledAutomatically) {
    // Every mod here is off by default, so whatever ends up enabled comes from the enable_mod
    // calls below. A dependency may carry a version after a colon.
    const auto with = [](const char* id, std::vector<std::string> required, std::vector<std::string> optional = {}) {
        nlohmann::json manifest = manifest_for(id);
        manifest["dependencies"] = required;
        manifest["optional_dependencies"] = optional;
        manifest["enabled_by_default"] = false;
        return manifest;
    };
    add_mod(with("a", {"b"}, {"opt"}));
    add_mod(with("b", {"c:1.0.0", "stale:2.0.0"}));
    add_mod(with("c", {}));
    add_mod(with("d", {"c"}));
    add_mod(with("opt", {}));
    add_mod(with("stale", {}));
    add_mod(with("missing_user", {"not_installed"}));
    context->register_deprecated_mod("stale", tolvak::mods::DeprecationStatus::UpdateRequired, {2, 0, 0, ""});
    open({"a", "b", "c", "d", "opt", "stale", "missing_user"});
    EXPECT_TRUE(context->enabled_mods.empty());

    // b is required by a directly, and c only through b, so the search for dependencies has to be
    // transitive.
    context->enable_mod("a", true, true);
    EXPECT_EQ(sorted(context->enabled_mods), std::vector<std::string>{"a"});
    EXPECT_EQ(sorted(context->auto_enabled_mods), (std::vector<std::string>{"b", "c"}))
        << "not the optional one, not the one deprecated at its required version";
    context->enable_mod("d", true, true);
    context->enable_mod("c", true, true);
    EXPECT_EQ(sorted(context->auto_enabled_mods), (std::vector<std::string>{"b", "c"}))
        << "a dependency the user enabled too is still listed";

    // With a off nothing needs b any more, but d still requires c.
    context->enable_mod("a", false, true);
    EXPECT_EQ(sorted(context->auto_enabled_mods), std::vector<std::string>{"c"}) << "d still needs c";
    context->enable_mod("d", false, true);
    EXPECT_TRUE(context->auto_enabled_mods.empty());
    // A required id is listed even though no such mod is opened.
    context->enable_mod("missing_user", true, true);
    EXPECT_EQ(sorted(context->auto_enabled_mods), std::vector<std::string>{"not_installed"});
    context->enable_mod("nobody", true, true);

    flush();
    // Only mods enabled by the user are saved: c was enabled explicitly and outlives its
    // dependents, while the automatic not_installed and the unknown nobody are absent.
    EXPECT_EQ(jq_view(),
              R"({"enabled":["c","missing_user"],"order":["a","b","c","d","opt","stale","missing_user"],"mode":""})"
              "\n");
}

TEST_F(ModList, DeprecatedAndLoadedModsDoNotChange) {
    add_mods({"old", "code", "plain"});
    // This file alone makes the mod count as one with code; its content is not parsed when the mod
    // is opened.
    write_text(dir / "mods" / "code" / "mod_syms.bin", "x");
    context->register_deprecated_mod("old", tolvak::mods::DeprecationStatus::UninstallRequired, {-1, -1, -1, ""});
    write_text(list_file(), R"({"mod_order": ["old", "code", "plain"], "enabled_mods": []})");
    open({"old", "code", "plain"});
    context->enable_mod("old", true, true);
    EXPECT_FALSE(context->is_mod_enabled("old"));

    // Setting the active game directly puts the context in the loaded state without loading
    // anything. It comes after the check of "old", whose refusal therefore stems from the
    // deprecation alone.
    context->active_game = context->mod_game_ids.at("test_game");
    context->enable_mod("code", true, true);
    EXPECT_FALSE(context->is_mod_enabled("code")) << "code cannot change while mods are loaded";
    flush();
    // A save would indent the file, so finding the exact text written above shows that none took
    // place.
    EXPECT_EQ(read_text(list_file()), R"({"mod_order": ["old", "code", "plain"], "enabled_mods": []})")
        << "refused changes queue no save";
}

// a is on by default, so neither call changes the enabled set; only the third argument, which asks
// for a save, decides whether a file appears.
TEST_F(ModList, AlreadyEnabledStillQueuesASave) {
    add_mods({"a"});
    open({"a"});
    context->enable_mod("a", true, false);
    flush();
    EXPECT_FALSE(fs::exists(list_file()));
    open({"a"});
    context->enable_mod("a", true, true);
    flush();
    EXPECT_EQ(jq_view(), R"({"enabled":["a"],"order":["a"],"mode":""})"
                         "\n");
}

TEST_F(ModList, MovingMods) {
    add_mods({"a", "b", "c", "d"});
    add_mod(manifest_for("x", "other_game"));
    // Rows run in sequence, each starting from the order the previous one left. The mod is taken
    // out first, then the index counts the remaining mods: all of them for an empty game id,
    // otherwise only those of that game. Moving b to 2 in test_game leaves x, c, a, d; the game's
    // mod at 2 is d, so b lands before it. An index past the end puts the mod last.
    const struct {
        const char* game;
        const char* mod;
        std::size_t index;
        std::vector<std::string> order;
    } rows[] = {
        {"", "a", 2, {"b", "c", "a", "d", "x"}},
        {"", "x", 0, {"x", "b", "c", "a", "d"}},
        {"", "b", 10, {"x", "c", "a", "d", "b"}},
        {"", "nobody", 0, {"x", "c", "a", "d", "b"}},
        {"test_game", "b", 0, {"x", "b", "c", "a", "d"}}, // before c, the first of its game
        {"test_game", "b", 2, {"x", "c", "a", "b", "d"}},
        {"test_game", "c", 3, {"x", "a", "b", "d", "c"}},
        {"other_game", "x", 5, {"a", "b", "d", "c", "x"}},
        {"unknown_game", "a", 0, {"b", "d", "c", "x", "a"}}, // no mod of that game: last
    };
    open({"a", "b", "c", "d", "x"});
    for (const auto& row : rows) {
        context->set_mod_index(row.game, row.mod, row.index);
        EXPECT_EQ(order(), row.order) << row.game << " " << row.mod << " " << row.index;
        for (std::size_t i = 0; i < context->mod_order.size(); ++i) {
            EXPECT_EQ(context->get_mod_order_index(context->mod_order[i]), i);
        }
    }
    context->set_latest_game_mode_id("mode_x");
    flush();
    // The order is the one the last row produced, and all five mods are enabled by default.
    EXPECT_EQ(jq_view(), R"({"enabled":["a","b","c","d","x"],"order":["b","d","c","x","a"],"mode":"mode_x"})"
                         "\n");
    // Indented by four, keys sorted: Python's dump of the same document.
    EXPECT_EQ(read_text(list_file()),
              run(std::string(JORVO_TEST_PYTHON) + " -c " +
                  quote("import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), indent=4, "
                        "sort_keys=True))") +
                  " " + quote(list_file().string())));
}

} // namespace
