/*
 * Tests loading, publishing and saving of the controls file: which documents are rejected and with
 * which message, when the backup is used, how a document merges into the live tables, and what a
 * save writes. Most tests write a small JSON text into a temporary folder, load it and then read
 * the tables through the profile getters. The tables belong to the process and outlive a test, so
 * tests use their own profile keys. Where fresh tables are needed, a separate probe program loads
 * the file and prints its listing for comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>

#include "controls_dump.hpp"
#include "reference_tools.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakinput/json_files.hpp"

namespace tolvakinput {
namespace {

using namespace profiles;
using nlohmann::json;
using testing::command_output;
using testing::dump_tables;
using testing::python_canonical_json;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;
namespace fs = std::filesystem;

// Appends to the whole name instead of replacing the extension: controls.json becomes
// controls.json.bak.
fs::path backup_of(const fs::path& path) { return fs::path(path.string() + ".bak"); }

// Runs a load and returns what it wrote to standard error.
std::string load_capturing_stderr(const fs::path& path, bool& loaded) {
    ::testing::internal::CaptureStderr();
    // The load's result leaves through the reference, because the return value carries the
    // captured text.
    loaded = load_controls_config(path);
    return ::testing::internal::GetCapturedStderr();
}

// The first argument is a profile index, as the getter expects; a bad index gives an empty
// binding, not a throw.
InputField binding(int slot_profile, GameInput input, std::size_t slot) {
    return get_input_binding(slot_profile, input, slot);
}

// Its only profile has a key that no bad document uses, so finding that key shows that the backup
// was read.
const char* const valid_backup = R"({"version": 3, "controllers": [],
    "profiles": [{"key": "backup_marker", "name": "Backup", "device": "Keyboard"}]})";

// One rejected document: the label becomes the test's name, so it may hold only letters, digits
// and underscores, and must be unique.
struct BadDocument {
    const char* label;
    const char* text;
    // The reported message; null where the JSON library words it.
    const char* message;
};

// GoogleTest finds this overload by argument lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const BadDocument& row, std::ostream* out) { *out << row.label; }

class BadControlsDocument : public ::testing::TestWithParam<BadDocument> {};

// Each row supplies a faulty main file beside a good backup. The load must report the fault once,
// publish nothing from the faulty file and still succeed through the backup.
TEST_P(BadControlsDocument, IsReportedAndTheBackupIsLoaded) {
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    initialize_input_bindings();
    // Two rows need this live profile: one tries to turn it into a keyboard profile, the other
    // refers to it from a controller without listing it in the document.
    add_input_profile("live_pad", "Pad", InputDevice::Controller, false);
    write_text(path, GetParam().text);
    write_text(backup_of(path), valid_backup);

    bool loaded = false;
    const std::string log = load_capturing_stderr(path, loaded);
    EXPECT_TRUE(loaded);
    if (GetParam().message != nullptr) {
        // Comparing the whole log also shows that the good backup caused no message of its own.
        EXPECT_EQ(log, std::string("Invalid controls file: ") + GetParam().message + "\n");
    } else {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(log.rfind("Invalid controls file: ", 0), 0u) << log;
        // With the wording left open, the single line break still pins the report to one line.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    EXPECT_GE(get_input_profile_by_key("backup_marker"), 0);
    EXPECT_EQ(get_input_profile_by_key("never_published"), -1);
}

// Profiles named "never_published" sit before the fault: a rejected
// document publishes nothing.
INSTANTIATE_TEST_SUITE_P(
    Documents, BadControlsDocument,
    ::testing::Values(
        BadDocument{"root_array", "[]", "Controls must be an object"},
        BadDocument{"root_string", R"("controls")", "Controls must be an object"},
        BadDocument{"version_4", R"({"version": 4, "profiles": [], "controllers": []})",
                    "Unsupported controls version"},
        BadDocument{"version_0", R"({"version": 0, "profiles": [], "controllers": []})",
                    "Unsupported controls version"},
        BadDocument{"version_float", R"({"version": 3.0, "profiles": [], "controllers": []})",
                    "Unsupported controls version"},
        BadDocument{"version_string", R"({"version": "3", "profiles": [], "controllers": []})",
                    "Unsupported controls version"},
        BadDocument{"version_wraps_to_one", R"({"version": 4294967297, "profiles": [], "controllers": []})",
                    "Unsupported controls version"},
        BadDocument{"profiles_object", R"({"version": 3, "profiles": {}, "controllers": []})",
                    "Profiles and controllers must be arrays"},
        BadDocument{"controllers_null", R"({"version": 3, "profiles": [], "controllers": null})",
                    "Profiles and controllers must be arrays"},
        BadDocument{"profiles_missing", R"({"version": 3, "controllers": []})", nullptr},
        BadDocument{"duplicate_key", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "never_published", "name": "A", "device": "Keyboard"},
            {"key": "never_published", "name": "B", "device": "Keyboard"}]})",
                    "Invalid or duplicate input profile"},
        BadDocument{"empty_name", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "never_published", "name": "A", "device": "Keyboard"},
            {"key": "x", "name": "", "device": "Keyboard"}]})",
                    "Invalid or duplicate input profile"},
        BadDocument{"empty_key", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "", "name": "A", "device": "Keyboard"}]})",
                    "Invalid or duplicate input profile"},
        BadDocument{"device_gamepad", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Gamepad"}]})",
                    "Invalid or duplicate input profile"},
        BadDocument{"device_null", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": null}]})",
                    "Invalid or duplicate input profile"},
        BadDocument{"key_not_string", R"({"version": 3, "controllers": [], "profiles": [
            {"key": 5, "name": "A", "device": "Keyboard"}]})",
                    nullptr},
        BadDocument{"profile_not_object", R"({"version": 3, "controllers": [], "profiles": [7]})", nullptr},
        BadDocument{"custom_not_boolean", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard", "custom": "yes"}]})",
                    nullptr},
        BadDocument{"builtin_keyboard_as_controller", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "never_published", "name": "A", "device": "Keyboard"},
            {"key": "keyboard_sp", "name": "Keys", "device": "Controller"}]})",
                    "Built-in profile identity changed"},
        BadDocument{"builtin_custom", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "controller_sp", "name": "Pad", "device": "Controller", "custom": true}]})",
                    "Built-in profile identity changed"},
        BadDocument{"controller_uses_keyboard_profile", R"({"version": 3, "profiles": [
            {"key": "never_published", "name": "A", "device": "Controller"}],
            "controllers": [{"profile": "keyboard_sp",
                "guid": {"serial": "", "vendor": 1, "product": 2, "version": 3, "crc16": 4}}]})",
                    "Controller references an invalid profile"},
        BadDocument{"controller_uses_live_only_profile", R"({"version": 3, "profiles": [],
            "controllers": [{"profile": "live_pad",
                "guid": {"serial": "", "vendor": 1, "product": 2, "version": 3, "crc16": 4}}]})",
                    "Controller references an invalid profile"},
        BadDocument{"guid_missing_crc", R"({"version": 3, "profiles": [],
            "controllers": [{"profile": "controller_sp",
                "guid": {"serial": "", "vendor": 1, "product": 2, "version": 3}}]})",
                    nullptr},
        BadDocument{"mappings_array", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard", "mappings": []}]})",
                    "Mappings must be an object"},
        BadDocument{"bindings_object", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard", "mappings": {"A": {}}}]})",
                    "Input bindings must be an array"},
        BadDocument{"type_float", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard",
             "mappings": {"A": [{"input_type": 1.0, "input_id": 4}]}}]})",
                    "Input binding type or identifier is out of range"},
        BadDocument{"type_5", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard",
             "mappings": {"A": [{"input_type": 5, "input_id": 0}]}}]})",
                    "Input binding type or identifier is out of range"},
        BadDocument{"type_negative", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard",
             "mappings": {"A": [{"input_type": -1, "input_id": 0}]}}]})",
                    "Input binding type or identifier is out of range"},
        BadDocument{"id_past_32_bits", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard",
             "mappings": {"A": [{"input_type": 1, "input_id": 2147483648}]}}]})",
                    "Input binding type or identifier is out of range"},
        BadDocument{"id_string", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard",
             "mappings": {"A": [{"input_type": 1, "input_id": "4"}]}}]})",
                    "Input binding type or identifier is out of range"},
        BadDocument{"id_missing", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard", "mappings": {"A": [{"input_type": 1}]}}]})",
                    nullptr},
        BadDocument{"axis_zero", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Controller",
             "mappings": {"A": [{"input_type": 4, "input_id": 0}]}}]})",
                    "Invalid input binding type or identifier"},
        BadDocument{"axis_7", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Controller",
             "mappings": {"A": [{"input_type": 4, "input_id": -7}]}}]})",
                    "Invalid input binding type or identifier"},
        BadDocument{"mouse_zero_in_third_slot", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard", "mappings": {"A": [
                {"input_type": 1, "input_id": 4}, {"input_type": 1, "input_id": 5},
                {"input_type": 2, "input_id": 0}]}}]})",
                    "Invalid input binding type or identifier"},
        BadDocument{"mouse_33", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard",
             "mappings": {"A": [{"input_type": 2, "input_id": 33}]}}]})",
                    "Invalid input binding type or identifier"},
        BadDocument{"scancode_512", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Keyboard",
             "mappings": {"A": [{"input_type": 1, "input_id": 512}]}}]})",
                    "Invalid input binding type or identifier"},
        BadDocument{"button_21", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Controller",
             "mappings": {"A": [{"input_type": 3, "input_id": 21}]}}]})",
                    "Invalid input binding type or identifier"},
        BadDocument{"empty_slot_with_id", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "x", "name": "A", "device": "Controller",
             "mappings": {"A": [{"input_type": 0, "input_id": 1}]}}]})",
                    "Invalid input binding type or identifier"},
        BadDocument{"legacy_keyboard_not_object", R"({"keyboard": []})", "Mappings must be an object"},
        BadDocument{"live_profile_changes_device", R"({"version": 3, "controllers": [], "profiles": [
            {"key": "never_published", "name": "A", "device": "Keyboard"},
            {"key": "live_pad", "name": "Now keys", "device": "Keyboard"}]})",
                    "Input profile device changed"}),
    [](const auto& info) { return std::string(info.param.label); });

// With both copies faulty, each is reported under its own prefix, the main file first, and the
// load fails.
TEST(ControlsFile, BadBackupIsReportedAsBackupAndLoadFails) {
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    write_text(path, R"({"version": 9, "profiles": [], "controllers": []})");
    write_text(backup_of(path), "[]");
    // Starts as true, so the false expected below must come from the load.
    bool loaded = true;
    EXPECT_EQ(load_capturing_stderr(path, loaded), "Invalid controls file: Unsupported controls version\n"
                                                   "Invalid controls backup: Controls must be an object\n");
    EXPECT_FALSE(loaded);
}

// Text that does not parse, an empty file and a missing file count as having no copy and give no
// message. Only documents that parse but break the rules are reported.
TEST(ControlsFile, UnreadableCopiesFailSilently) {
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    write_text(path, "{ not json");
    write_text(backup_of(path), "");
    bool loaded = true;
    EXPECT_EQ(load_capturing_stderr(path, loaded), "");
    EXPECT_FALSE(loaded);
    EXPECT_EQ(load_capturing_stderr(folder / "missing.json", loaded), "");
    EXPECT_FALSE(loaded);
}

// A built-in profile that the document omits goes back to its default name and bindings, while its
// index stays the same.
TEST(ControlsFile, MissingBuiltInProfileReturnsToItsDefaults) {
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    // Renames both built-in profiles and moves A on the pad from button 0 to button 5, so that the
    // second load has something to undo.
    write_text(path, R"({"version": 3, "controllers": [], "profiles": [
        {"key": "controller_sp", "name": "Renamed Pad", "device": "Controller",
         "mappings": {"A": [{"input_type": 3, "input_id": 5}]}},
        {"key": "keyboard_sp", "name": "My Keys", "device": "Keyboard"}]})");
    ASSERT_TRUE(load_controls_config(path));
    const int controller = get_sp_controller_profile_index();
    const int keyboard = get_sp_keyboard_profile_index();
    EXPECT_EQ(get_input_profile_name(controller), "Renamed Pad");
    EXPECT_EQ(get_input_profile_name(keyboard), "My Keys");
    EXPECT_EQ(binding(controller, GameInput::A, 0), (InputField{3, 5}));
    // Inputs the mappings leave out keep the device defaults.
    EXPECT_EQ(binding(controller, GameInput::B, 0), (InputField{3, 2}));

    // Version 1 is accepted like version 3, and the empty profile list is what triggers the return
    // to defaults.
    write_text(path, R"({"version": 1, "controllers": [], "profiles": []})");
    ASSERT_TRUE(load_controls_config(path));
    EXPECT_EQ(get_input_profile_name(controller), "Controller (SP)");
    EXPECT_EQ(get_input_profile_name(keyboard), "Keyboard (SP)");
    EXPECT_EQ(binding(controller, GameInput::A, 0), (InputField{3, 0}));
    // The profile is rewritten in place; player selections hold indices and would point elsewhere
    // if it moved.
    EXPECT_EQ(get_sp_controller_profile_index(), controller);
}

// The older document form has a member per device at its root and no version. It rewrites the
// built-in profiles and leaves other profiles and controller records alone.
TEST(ControlsFile, LegacyFormSetsTheBuiltInsAndKeepsOtherProfiles) {
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    // Prepares state in the current form: a changed built-in pad, a custom profile and a
    // controller record that uses it.
    write_text(path, R"({"version": 3, "profiles": [
        {"key": "controller_sp", "name": "Pad", "device": "Controller",
         "mappings": {"A": [{"input_type": 3, "input_id": 7}]}},
        {"key": "legacy_kept", "name": "Kept", "device": "Controller", "custom": true}],
        "controllers": [{"profile": "legacy_kept",
            "guid": {"serial": "S", "vendor": 7, "product": 8, "version": 9, "crc16": 10}}]})");
    ASSERT_TRUE(load_controls_config(path));

    // The number under "profiles" would be rejected in a versioned document; here the load
    // succeeds because the older form does not read that member.
    write_text(path, R"({"keyboard": {"A": [{"input_type": 1, "input_id": 30}], "B": []}, "profiles": 5})");
    ASSERT_TRUE(load_controls_config(path));
    const int keyboard = get_sp_keyboard_profile_index();
    EXPECT_EQ(binding(keyboard, GameInput::A, 0), (InputField{1, 30}));
    // Listing one binding replaces the whole input, so the second slot becomes empty.
    EXPECT_EQ(binding(keyboard, GameInput::A, 1), InputField{});
    // An empty list unbinds the input, while START, which the document does not mention, keeps its
    // default of {1, 40}.
    EXPECT_EQ(binding(keyboard, GameInput::B, 0), InputField{});
    EXPECT_EQ(binding(keyboard, GameInput::START, 0), (InputField{1, 40}));
    // The document has no controller member, so the pad returns from button 7 to its default,
    // button 0.
    EXPECT_EQ(binding(get_sp_controller_profile_index(), GameInput::A, 0), (InputField{3, 0}));
    const int kept = get_input_profile_by_key("legacy_kept");
    ASSERT_GE(kept, 0);
    EXPECT_TRUE(is_input_profile_custom(kept));
    // The hash is left unset on purpose of the lookup: it is the four numbers that find the
    // record.
    ControllerGUID guid;
    guid.serial = "S";
    guid.vendor = 7;
    guid.product = 8;
    guid.version = 9;
    guid.crc16 = 10;
    const int record = get_controller_by_guid(guid);
    ASSERT_GE(record, 0);
    EXPECT_EQ(get_controller_profile_index(record), kept);
}

// Of three listed bindings the first two are kept and the third is dropped, though it must still
// be valid, as the mouse_zero_in_third_slot row shows. An unknown input name is skipped together
// with its value, even when that is not a list.
TEST(ControlsFile, MappingsKeepTwoBindingsAndDefaultsForAbsentInputs) {
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    write_text(path, R"({"version": 3, "controllers": [], "profiles": [
        {"key": "mapping_rules", "name": "Rules", "device": "Keyboard", "mappings": {
            "A": [{"input_type": 1, "input_id": 4}, {"input_type": 2, "input_id": 32},
                  {"input_type": 4, "input_id": -6}],
            "B": [],
            "SPRINT": [{"input_id": 225, "input_type": 1}],
            "NOT_AN_INPUT": 12}}]})");
    ASSERT_TRUE(load_controls_config(path));
    const int profile = get_input_profile_by_key("mapping_rules");
    ASSERT_GE(profile, 0);
    EXPECT_EQ(binding(profile, GameInput::A, 0), (InputField{1, 4}));
    EXPECT_EQ(binding(profile, GameInput::A, 1), (InputField{2, 32}));
    EXPECT_EQ(binding(profile, GameInput::B, 0), InputField{});
    // The members of this binding stand in the opposite order in the document, which makes no
    // difference.
    EXPECT_EQ(binding(profile, GameInput::SPRINT, 0), (InputField{1, 225}));
    EXPECT_EQ(binding(profile, GameInput::START, 0), (InputField{1, 40}));
    // The document has no "custom" member for this profile, and absence means false.
    EXPECT_FALSE(is_input_profile_custom(profile));
}

// Publishes a hand-built document to test the merge without the parser. A known key keeps its
// index and takes the new contents, an unknown key is appended, and the lists of custom profiles
// follow the new flags.
TEST(ControlsFile, PublishingMergesByKeyAndRebuildsCustomLists) {
    initialize_input_bindings();
    const int live = add_input_profile("merge_live", "Old", InputDevice::Controller, true);
    ParsedControls parsed;
    // The built-in profiles come first with their defaults; the test's own two are appended to
    // them.
    parsed.profiles = default_controls();
    // Same key and device as the live profile, but with a new name and the custom flag off, so the
    // profile has to leave the custom list.
    InputProfile replaced{"merge_live", "New", InputDevice::Controller, default_mappings(InputDevice::Controller),
                          false};
    InputProfile added{"merge_added", "Added", InputDevice::Keyboard, InputMappings{}, true};
    parsed.profiles.push_back(replaced);
    parsed.profiles.push_back(added);
    ControllerGUID guid;
    guid.serial = "first";
    guid.vendor = 0x4242;
    // No parser runs here to fill in the hash, so the test computes it.
    guid.hash = controller_guid_hash(guid);
    parsed.controllers.emplace_back(guid, "merge_live");
    publish_controls(parsed);

    EXPECT_EQ(get_input_profile_by_key("merge_live"), live);
    EXPECT_EQ(get_input_profile_name(live), "New");
    EXPECT_FALSE(is_input_profile_custom(live));
    const int added_index = get_input_profile_by_key("merge_added");
    ASSERT_GE(added_index, 0);
    const auto pads = get_indices_for_custom_profiles(InputDevice::Controller);
    const auto keyboards = get_indices_for_custom_profiles(InputDevice::Keyboard);
    // The index must be gone from the pad list, although the profile itself still exists.
    EXPECT_EQ(std::find(pads.begin(), pads.end(), live), pads.end());
    EXPECT_NE(std::find(keyboards.begin(), keyboards.end(), added_index), keyboards.end());

    // A record with the same hash takes the document's GUID and profile.
    const int record = get_controller_by_guid(guid);
    ASSERT_GE(record, 0);
    // The serial takes no part in the hash, so this still addresses the same record. Publishing
    // replaces the stored GUID, whereas add_controller keeps the first one.
    parsed.controllers[0].first.serial = "second";
    parsed.controllers[0].second = "controller_sp";
    const int count = get_controller_count();
    publish_controls(parsed);
    EXPECT_EQ(get_controller_count(), count);
    EXPECT_EQ(get_controller_guid(record).serial, "second");
    // The document names the profile by key; the record holds the index that key resolves to.
    EXPECT_EQ(get_controller_profile_index(record), get_sp_controller_profile_index());
}

// Fills the tables with every kind of profile, binding and record.
void populate_tables() {
    initialize_input_bindings();
    // A profile created by initialize_input_bindings has no bindings yet, so the defaults are
    // filled in here.
    reset_profile_bindings(get_sp_keyboard_profile_index(), InputDevice::Keyboard);
    reset_profile_bindings(get_sp_controller_profile_index(), InputDevice::Controller);
    set_input_binding(get_sp_keyboard_profile_index(), GameInput::RELOAD, 1, InputField{2, 3});
    // Quotes and characters outside ASCII in the name test the escaping on save and the decoding
    // on load.
    const int custom_pad = add_input_profile("round_custom_pad", "Pad \"ü\" ✓", InputDevice::Controller, true);
    reset_profile_bindings(custom_pad, InputDevice::Controller);
    // Here and below the identifiers sit at the edge of what a load accepts: axis -6, button 20,
    // scancode 511 and mouse button 32. The next value of each is rejected in the rows above.
    set_input_binding(custom_pad, GameInput::SCROLL_DOWN, 0, InputField{4, -6});
    set_input_binding(custom_pad, GameInput::SCROLL_DOWN, 1, InputField{3, 20});
    const int custom_keys = add_input_profile("round_custom_keys", "Keys", InputDevice::Keyboard, true);
    set_input_binding(custom_keys, GameInput::ZOOM_IN, 0, InputField{1, 511});
    // Adds a multiplayer keyboard profile, which is neither built in nor custom.
    const int mp = get_or_create_mp_keyboard_profile_index(2);
    set_input_binding(mp, GameInput::A, 1, InputField{2, 32});

    ControllerGUID pad;
    pad.serial = "SN-1";
    pad.vendor = 0x28DE;
    pad.product = 0x1205;
    pad.version = 0x100;
    pad.crc16 = 0xBEEF;
    // This pad gets a profile keyed by its own GUID text, while the second pad below shares the
    // custom profile.
    const int own =
        add_input_profile(get_string_from_controller_guid(pad), "Controller", InputDevice::Controller, false);
    add_controller(pad, own);
    // Leaves the serial, version and checksum at their defaults, so a record with an empty serial
    // is saved as well.
    ControllerGUID other;
    other.vendor = 0x045E;
    other.product = 0x028E;
    add_controller(other, custom_pad);
}

// Saves the populated tables and has another process load them, so nothing can match merely
// because it was still in memory.
TEST(ControlsFile, SavedFileLoadsIntoTheSameTablesInAFreshProcess) {
    populate_tables();
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    ASSERT_TRUE(save_controls_config(path));

    // The single quotes keep the shell from splitting either path at a space.
    const std::string probe = command_output(std::string("'") + CONTROLS_PROBE + "' '" + path.string() + "'");
    // The listing contains indices, so profiles and controllers must also come back in their
    // original order.
    EXPECT_EQ(probe, "loaded=1\n" + dump_tables());
}

// Checks the saved bytes against Python's rendering of the same document, then the document's
// structure.
TEST(ControlsFile, SavedFileHasTheWrittenSchemaAndCanonicalBytes) {
    populate_tables();
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    ASSERT_TRUE(save_controls_config(path));
    EXPECT_EQ(read_text(path), python_canonical_json(path));

    json document;
    ASSERT_TRUE(read_json_with_backups(path, document));
    EXPECT_EQ(document.at("version"), 3);
    // Compared with the live count, since profiles left by earlier tests are saved too.
    ASSERT_EQ(document.at("profiles").size(), static_cast<std::size_t>(get_input_profile_count()));
    for (const json& profile : document.at("profiles")) {
        // Each input is written out, bound or not; an omitted one would return as its default on
        // the next load.
        ASSERT_EQ(profile.at("mappings").size(), game_input_count) << profile.at("key");
        for (const auto& [name, slots] : profile.at("mappings").items()) {
            // Empty slots are written as well, so an input without bindings still has two entries.
            EXPECT_EQ(slots.size(), 2u) << name;
        }
    }
    EXPECT_EQ(document.at("controllers").size(), static_cast<std::size_t>(get_controller_count()));
    const json& first_guid = document.at("controllers").at(0).at("guid");
    // The five members are the serial and the four numbers. The hash can be derived from them, so
    // it is not stored.
    EXPECT_EQ(first_guid.size(), 5u);
    EXPECT_FALSE(first_guid.contains("hash"));
}

// Saves twice with a change between, then damages the main file and expects the load to bring back
// the first save.
TEST(ControlsFile, SaveKeepsThePreviousFileAsBackupAndLoadFallsBackToIt) {
    populate_tables();
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    ASSERT_TRUE(save_controls_config(path));
    const std::string first = read_text(path);
    const int profile = get_input_profile_by_key("round_custom_keys");
    // Makes the second save differ from the first, so the backup can be told apart from the main
    // file.
    set_input_binding(profile, GameInput::ZOOM_OUT, 0, InputField{1, 100});
    ASSERT_TRUE(save_controls_config(path));
    EXPECT_EQ(read_text(backup_of(path)), first);

    // The text starts with a complete, valid object; the word after it must make the whole file
    // unusable instead of being ignored.
    write_text(path, "{\"version\": 3, \"profiles\": [], \"controllers\": []} trailing");
    ASSERT_TRUE(load_controls_config(path));
    // The first save was made before ZOOM_OUT was bound, so an empty slot shows that the backup
    // was loaded.
    EXPECT_EQ(binding(profile, GameInput::ZOOM_OUT, 0), InputField{});
}

// Compares a fresh process whose two copies are both unusable with one that loads an empty
// document. The first reports failure, yet both must end up with the same tables.
TEST(ControlsFile, FirstLoadWithoutAUsableCopyGivesTheBuiltInDefaults) {
    TempFolder folder;
    const fs::path broken = folder / "broken.json";
    // The main file fails on trailing text and the backup on the type of its profiles, so both
    // kinds of rejection are covered.
    write_text(broken, R"({"version": 3, "profiles": [], "controllers": []} x)");
    write_text(backup_of(broken), R"({"version": 3, "profiles": {}, "controllers": []})");
    const fs::path empty = folder / "empty.json";
    write_text(empty, R"({"version": 3, "profiles": [], "controllers": []})");

    // Starts a new process for each file, because the tables here already hold other tests'
    // profiles. The report on standard error is discarded.
    const auto probe = [](const fs::path& path) {
        return command_output(std::string("'") + CONTROLS_PROBE + "' '" + path.string() + "' 2>/dev/null");
    };
    const std::string from_broken = probe(broken);
    const std::string from_empty = probe(empty);
    ASSERT_EQ(from_broken.rfind("loaded=0\n", 0), 0u) << from_broken;
    ASSERT_EQ(from_empty.rfind("loaded=1\n", 0), 0u) << from_empty;
    // The status line "loaded=0" with its line break is 9 characters long; what follows is the
    // table listing.
    EXPECT_EQ(from_broken.substr(9), from_empty.substr(9));
    // Space on the built-in keyboard profile's A, button A on the controller's.
    EXPECT_NE(from_broken.find("profile 0 key=keyboard_sp name=Keyboard (SP) device=1 custom=0\n 0: 1/26 0/0 1: 1/22 "
                               "0/0 2: 1/4 0/0 3: 1/7 0/0 4: 1/44 0/0"),
              std::string::npos)
        << from_broken;
    // Bindings read as type/id after the input's number, so " 4: 3/0 0/0" is A on button 0 with an
    // empty second slot. The keyboard profile comes first because it is created first.
    EXPECT_NE(from_broken.find("profile 1 key=controller_sp name=Controller (SP) device=0 custom=0\n 0: 4/-2 0/0 1: "
                               "4/2 0/0 2: 4/-1 0/0 3: 4/1 0/0 4: 3/0 0/0"),
              std::string::npos)
        << from_broken;
}

// A save does not create the parent folder; it returns false and does not throw.
TEST(ControlsFile, SaveIntoAMissingFolderFails) {
    initialize_input_bindings();
    TempFolder folder;
    EXPECT_FALSE(save_controls_config(folder / "absent" / "controls.json"));
}

// A profile name that cannot be written as JSON makes the save throw, and the file on disk must
// keep its former bytes.
TEST(ControlsFile, NameThatIsNotUtf8RaisesAndLeavesTheFile) {
    initialize_input_bindings();
    TempFolder folder;
    const fs::path path = folder / "controls.json";
    // A good save first, so there are contents to compare with after the failed one.
    ASSERT_TRUE(save_controls_config(path));
    const std::string before = read_text(path);
    // Published, not added: an earlier run of this case in the same process
    // left the profile behind with its valid name, which adding keeps.
    const auto name_profile = [](const char* name) {
        ParsedControls parsed;
        parsed.profiles = {InputProfile{"bad_text", name, InputDevice::Keyboard, InputMappings{}, false}};
        publish_controls(parsed);
    };
    // The byte C3 opens a two-byte UTF-8 sequence, but a space follows, so the name is not valid
    // text.
    name_profile("Bad \xC3 name");
    EXPECT_THROW(save_controls_config(path), json::type_error);
    // The failure has to come before the file is replaced; otherwise the user's last good controls
    // would be lost.
    EXPECT_EQ(read_text(path), before);

    // Give the profile a valid name again for later saves in this process.
    name_profile("Fixed");
    EXPECT_TRUE(save_controls_config(path));
}

} // namespace
} // namespace tolvakinput
