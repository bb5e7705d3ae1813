// The mod installer on a temporary configuration folder: what each kind of
// dropped file gives (texts, files in the whole temporary root, contents
// against sha256sum of the source or of the archive entry), and how
// finishing and cancelling treat the files already installed.
#include "tolvakui/core/ui_mod_installer.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "installer_support.hpp"
#include "jorvo/files/atomic_file.hpp"
#include "libtolvak/mods.hpp"

namespace {

namespace fs = std::filesystem;
using installer_test::Entry;
using installer_test::Root;
using installer_test::sha256_of;
using installer_test::sha256_of_entry;
using tolvakui::ModInstaller;

// drop_rows copies this string while it is itself being initialized, and globals of one file are
// initialized in the order of their definitions, so it has to stay above the table.
const std::string loose_library_text = "The provided mod(s) must be installed without extracting the ZIP file(s). "
                                       "Please install the mod ZIP file(s) directly.";

// An installed file and where its bytes come from: a dropped file, or an
// entry of a dropped archive.
struct Content {
    std::string installed; // relative to the mods folder
    std::string dropped;   // relative to the drop folder
    std::string entry;     // empty: the dropped file itself
};

// One drop and all that is expected of it. An empty texts list also means that the staged files
// get installed; with one text or more, install() cancels the drop, so a row can list staged paths
// and still expect a tree without them.
struct DropRow {
    const char* label;
    // Writes the dropped files and whatever the mods folder holds before;
    // returns the drop in order.
    std::function<std::list<fs::path>(const Root&)> prepare;
    // Compared as a whole and in order, so an additional, missing or swapped text fails the row.
    std::vector<std::string> texts;  // "{drop}" stands for the drop folder
    // Read before the drop is completed, and given without the ".new" suffix that the copies carry
    // on disk until then.
    std::vector<std::string> staged; // final paths staged, relative to the mods folder
    // The complete listing, not a selection: a forgotten ".new" or ".old" file makes the row fail.
    // "{root}" stands for the temporary root, whose path is known only at run time.
    std::vector<std::string> tree;   // the temporary root afterwards, as Root::tree gives it
    std::vector<Content> contents;
};

// Replaces the first marker only and gives a text without one back unchanged. "{drop}/Foo.tkm is
// not a mod." becomes the drop folder's path followed by "/Foo.tkm is not a mod.".
std::string expand(std::string text, const Root& root) {
    const std::string marker = "{drop}";
    if (const std::size_t at = text.find(marker); at != std::string::npos) {
        text.replace(at, marker.size(), root.drop().string());
    }
    return text;
}

// A drop as the program completes one that needs no confirmation: every
// staged file swapped in when staging gave no text, all dropped otherwise.
std::vector<std::string> install(const std::list<fs::path>& files, const fs::path& mods,
                                 std::vector<std::string>& staged) {
    ModInstaller::Result result;
    ModInstaller::start_mod_installation(files, {}, result);
    // Taken before completion, so that rows whose drop is then cancelled can still show what was
    // staged. lexically_relative works on the path text alone, which matters because the final
    // file need not exist yet.
    for (const ModInstaller::Installation& installation : result.installations) {
        staged.push_back(installation.mod_file.lexically_relative(mods).string());
    }
    std::vector<std::string> completion;
    // A single text is enough to give up the whole drop. With Evil.zip, Good.tkm is staged, but
    // the four texts of the other entries lead to the cancelling branch and nothing is installed.
    if (result.error_messages.empty()) {
        ModInstaller::finish_mod_installation(result, completion);
    } else {
        ModInstaller::cancel_mod_installation(result, completion);
    }
    // Completion must have nothing to report in any row, so its texts are checked here and not
    // mixed into the returned ones, which come from staging alone.
    EXPECT_TRUE(completion.empty());
    return {result.error_messages.begin(), result.error_messages.end()};
}

// 1020 letters and the 4 of ".tkm". Linux file systems commonly allow 255 bytes for one name, so a
// file of this name cannot be created in the mods folder.
const std::string long_name = std::string(1020, 'n') + ".tkm"; // 1024 bytes

// Each row gives label, prepare, texts, staged, tree and contents, in that order. Rows that expect
// a text have no contents, since nothing of their drop may remain installed.
const std::vector<DropRow> drop_rows = {
    {"a good container",
     [](const Root& r) {
         return std::list<fs::path>{r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo"))};
     },
     {},
     {"Foo.tkm"},
     {"app/", "app/mods/", "app/mods/Foo.tkm"},
     {{"Foo.tkm", "Foo.tkm", ""}}},
    {"a container named in capitals is a package",
     [](const Root& r) {
         // The extension is matched with its case: the text expected is the one for a package
         // without mods, not the "is not a mod" of a bad container, although the bytes are those
         // of a good one.
         return std::list<fs::path>{r.write(r.drop() / "Foo.TKM", r.container("foo", "Foo"))};
     },
     {"No mods found in Foo.TKM."},
     {},
     {"app/", "app/mods/"},
     {}},
    {"a texture pack whose database is named in capitals",
     [](const Root& r) {
         // Unlike the extension in the row above, the name of the database entry is matched
         // whatever its case.
         return std::list<fs::path>{r.zip(r.drop() / "Pack.xpk", {{"XELU.JSON", "{}"}, {"tex/0.png", "png"}})};
     },
     {},
     {"Pack.xpk"},
     {"app/", "app/mods/", "app/mods/Pack.xpk"},
     {{"Pack.xpk", "Pack.xpk", ""}}},
    {"a texture pack that holds a manifest is a mod",
     [](const Root& r) {
         // There is no xelu.json in this archive. The manifest alone has to be enough for the .xpk
         // file to be staged.
         return std::list<fs::path>{r.zip(r.drop() / "Skin.xpk", {{"mod.json", installer_test::manifest("skin", "S")}})};
     },
     {},
     {"Skin.xpk"},
     {"app/", "app/mods/", "app/mods/Skin.xpk"},
     {{"Skin.xpk", "Skin.xpk", ""}}},
    {"a container without a manifest",
     [](const Root& r) {
         // The one text in the table that carries the full path of the dropped file; the others
         // give a bare file or entry name. Hence the "{drop}" marker.
         return std::list<fs::path>{r.zip(r.drop() / "Foo.tkm", {{"readme.txt", "no manifest"}})};
     },
     {"{drop}/Foo.tkm is not a mod."},
     {},
     {"app/", "app/mods/"},
     {}},
    {"a package of two mods and a library",
     [](const Root& r) {
         // The library is installed without a staged path of its own, because it travels with a
         // container of the same package. README.md must show up neither in the staged paths nor
         // in the tree.
         return std::list<fs::path>{r.zip(r.drop() / "Set.zip", {{"Bar.tkm", r.container("bar", "Bar")},
                                                                 {"Baz.offline.tkm", r.container("baz", "Baz")},
                                                                 {"libbaz.so", "ELF library"},
                                                                 {"README.md", "read me"}})};
     },
     {},
     {"Bar.tkm", "Baz.offline.tkm"},
     {"app/", "app/mods/", "app/mods/Bar.tkm", "app/mods/Baz.offline.tkm", "app/mods/libbaz.so"},
     {{"Bar.tkm", "Set.zip", "Bar.tkm"},
      {"Baz.offline.tkm", "Set.zip", "Baz.offline.tkm"},
      {"libbaz.so", "Set.zip", "libbaz.so"}}},
    {"a mod entry whose name holds .so. is a mod and a library",
     [](const Root& r) {
         // Both readings of the name lead to the same destination, so the row expects one staged
         // path and one file holding the entry's bytes, with no ".new" copy left from handling it
         // twice.
         return std::list<fs::path>{r.zip(r.drop() / "X.zip", {{"x.so.tkm", r.container("x", "X")}})};
     },
     {},
     {"x.so.tkm"},
     {"app/", "app/mods/", "app/mods/x.so.tkm"},
     {{"x.so.tkm", "X.zip", "x.so.tkm"}}},
    {"a package of a library only",
     [](const Root& r) { return std::list<fs::path>{r.zip(r.drop() / "Lib.zip", {{"libfoo.so", "ELF"}})}; },
     {"No mods found in Lib.zip."},
     {},
     {"app/", "app/mods/"},
     {}},
    {"a package without entries",
     [](const Root& r) { return std::list<fs::path>{r.zip(r.drop() / "Empty.zip", {})}; },
     {"No mods found in Empty.zip."},
     {},
     {"app/", "app/mods/"},
     {}},
    {"a package whose only mod is invalid",
     [](const Root& r) {
         // The entry has a mod's extension but cannot be read as one, so the text names both entry
         // and package, where a package with no such entry would give "No mods found".
         return std::list<fs::path>{r.zip(r.drop() / "P.zip", {{"Bad.tkm", "not a zip"}})};
     },
     {"Invalid mod (Bad.tkm) in P.zip."},
     {},
     {"app/", "app/mods/"},
     {}},
    {"an entry in a folder the mods folder lacks",
     [](const Root& r) {
         // The target would be app/mods/mods/Foo.tkm. Staging has to fail rather than create the
         // folder in between, and the tree confirms that no app/mods/mods/ appears.
         return std::list<fs::path>{r.zip(r.drop() / "P.zip", {{"mods/Foo.tkm", r.container("foo", "Foo")}})};
     },
     {"Unable to write to mod directory."},
     {},
     {"app/", "app/mods/"},
     {}},
    {"an entry in a folder the mods folder has",
     [](const Root& r) {
         // The only difference from the row above: once the subfolder exists, the same archive
         // installs and the entry keeps its relative path.
         fs::create_directory(r.mods() / "mods");
         return std::list<fs::path>{r.zip(r.drop() / "P.zip", {{"mods/Foo.tkm", r.container("foo", "Foo")}})};
     },
     {},
     {"mods/Foo.tkm"},
     {"app/", "app/mods/", "app/mods/mods/", "app/mods/mods/Foo.tkm"},
     {{"mods/Foo.tkm", "P.zip", "mods/Foo.tkm"}}},
    {"entries whose names leave the mods folder",
     [](const Root& r) {
         // Four bad names give four equal texts, the library's included. "../../x.so" seen from
         // app/mods would land in the temporary root itself, where the tree would show it.
         // Backslashes are ordinary characters in a Linux file name, yet that entry is refused
         // too. Good.tkm comes last to show that staging goes on after the failures.
         return std::list<fs::path>{r.zip(r.drop() / "Evil.zip", {{"../../x.so", "ELF"},
                                                                  {"/abs/x.tkm", r.container("abs", "Abs")},
                                                                  {long_name, r.container("long", "Long")},
                                                                  {"..\\..\\y.tkm", r.container("y", "Y")},
                                                                  {"Good.tkm", r.container("good", "Good")}})};
     },
     {"Unable to write to mod directory.", "Unable to write to mod directory.", "Unable to write to mod directory.",
      "Unable to write to mod directory."},
     {"Good.tkm"},
     {"app/", "app/mods/"},
     {}},
    {"a loose library beside a container refuses the drop",
     [](const Root& r) {
         // The good container comes first in the drop, and still nothing may be staged: one loose
         // library turns the whole drop down, not just its own file.
         return std::list<fs::path>{r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo")),
                                    r.write(r.drop() / "libfoo.so", "ELF")};
     },
     {loose_library_text},
     {},
     {"app/", "app/mods/"},
     {}},
    {"an archive named like a versioned library",
     [](const Root& r) {
         // The file is a readable archive with a good mod in it. Only the ".so." within its name
         // makes it count as a loose library.
         return std::list<fs::path>{r.zip(r.drop() / "cool.so.mods.zip", {{"Foo.tkm", r.container("foo", "Foo")}})};
     },
     {loose_library_text},
     {},
     {"app/", "app/mods/"},
     {}},
    {"a text file beside a good mod",
     [](const Root& r) {
         // The bad file is first, so the staged Foo.tkm shows that staging continues past it. The
         // cancelled drop must then take the staged copy away again.
         return std::list<fs::path>{r.write(r.drop() / "notes.txt", "notes"),
                                    r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo"))};
     },
     {"notes.txt is not a valid zip or mod."},
     {"Foo.tkm"},
     {"app/", "app/mods/"},
     {}},
    {"a deprecated mod, single and in a package",
     [](const Root& r) {
         // Both files carry the id that SetUp registers, under different file names, so the match
         // has to come from the manifest's id. For the packaged one the text names the entry, not
         // P.zip.
         return std::list<fs::path>{r.write(r.drop() / "Old.tkm", r.container("old_mod", "Old")),
                                    r.zip(r.drop() / "P.zip", {{"Old2.tkm", r.container("old_mod", "Old")}})};
     },
     {"Ignoring Old.tkm for installation. This mod is known to cause issues. Please uninstall it",
      "Ignoring Old2.tkm for installation. This mod is known to cause issues. Please uninstall it"},
     {},
     {"app/", "app/mods/"},
     {}},
    {"a stale staged copy blocks a single container",
     [](const Root& r) {
         // The name the staged copy needs is already taken. The drop fails, and the old file must
         // survive the cancelling, since this drop did not create it.
         r.write(r.mods() / "Foo.tkm.new", "stale");
         return std::list<fs::path>{r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo"))};
     },
     {"Unable to install Foo.tkm to mod directory."},
     {},
     {"app/", "app/mods/", "app/mods/Foo.tkm.new"},
     {}},
    {"a dangling link at the staged name is never followed",
     [](const Root& r) {
         // Writing through the link would create outside/planted. The tree lists the link with its
         // target, so it also proves that the link itself is still in place.
         fs::create_symlink(r.path() / "outside" / "planted", r.mods() / "Foo.tkm.new");
         return std::list<fs::path>{r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo"))};
     },
     {"Unable to install Foo.tkm to mod directory."},
     {},
     {"app/", "app/mods/", "app/mods/Foo.tkm.new -> " + std::string("{root}/outside/planted")},
     {}},
    {"a stale staged copy and a link are replaced inside a package",
     [](const Root& r) {
         // The opposite of the two rows above: for package entries a taken staged name is no
         // obstacle. The old file and the link have to give way, and after the swap only the final
         // names remain.
         r.write(r.mods() / "A.tkm.new", "stale");
         fs::create_symlink(r.path() / "outside" / "planted", r.mods() / "B.tkm.new");
         return std::list<fs::path>{
             r.zip(r.drop() / "P.zip", {{"A.tkm", r.container("a", "A")}, {"B.tkm", r.container("b", "B")}})};
     },
     {},
     {"A.tkm", "B.tkm"},
     {"app/", "app/mods/", "app/mods/A.tkm", "app/mods/B.tkm"},
     {{"A.tkm", "P.zip", "A.tkm"}, {"B.tkm", "P.zip", "B.tkm"}}},
    {"two files give their texts in drop order",
     [](const Root& r) {
         // Dropped in reverse alphabetical order, so that sorted texts would fail the comparison.
         return std::list<fs::path>{r.write(r.drop() / "b.txt", "b"), r.write(r.drop() / "a.txt", "a")};
     },
     {"b.txt is not a valid zip or mod.", "a.txt is not a valid zip or mod."},
     {},
     {"app/", "app/mods/"},
     {}},
};

// The deprecation entry is held outside the fixture and would outlast a test, so each test
// registers it and takes it back.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        tolvak::mods::register_deprecated_mod("old_mod", tolvak::mods::DeprecationStatus::UninstallRequired, {});
    }
    void TearDown() override {
        // Runs after a fatal assertion too, so "old_mod" does not stay deprecated for whatever
        // test comes next.
        tolvak::mods::register_deprecated_mod("old_mod", tolvak::mods::DeprecationStatus::NotDeprecated, {});
    }
};

TEST_F(Installer, EachKindOfDropGivesItsTextsAndFiles) {
    // Each row gets a Root of its own, so nothing one drop leaves behind can reach the next. The
    // checks are EXPECT, so a failing row is reported under its label and the others still run.
    for (const DropRow& row : drop_rows) {
        SCOPED_TRACE(row.label);
        Root root;
        const std::list<fs::path> files = row.prepare(root);
        std::vector<std::string> expected_texts;
        for (const std::string& text : row.texts) {
            expected_texts.push_back(expand(text, root));
        }
        std::vector<std::string> staged;
        // install() fills `staged` as well as returning the texts, so it has to run before the
        // comparison below and before the tree is read.
        EXPECT_EQ(install(files, root.mods(), staged), expected_texts);
        EXPECT_EQ(staged, row.staged);
        std::vector<std::string> expected_tree;
        for (std::string path : row.tree) {
            // 6 is the length of "{root}". Only the row with the dangling link uses the marker,
            // for the target of its link.
            if (const std::size_t at = path.find("{root}"); at != std::string::npos) {
                path.replace(at, 6, root.path().string());
            }
            expected_tree.push_back(path);
        }
        EXPECT_EQ(root.tree(), expected_tree);
        for (const Content& content : row.contents) {
            // A row such as {"Bar.tkm", "Set.zip", "Bar.tkm"} compares app/mods/Bar.tkm with the
            // entry Bar.tkm inside Set.zip. With an empty entry the dropped file itself is the
            // reference.
            const fs::path source = root.drop() / content.dropped;
            EXPECT_EQ(sha256_of(root.mods() / content.installed),
                      content.entry.empty() ? sha256_of(source) : sha256_of_entry(source, content.entry))
                << content.installed;
        }
    }
}

// What staging records: ids, names and versions from the manifest or the
// texture pack's name, libraries on the first staged container, and whether
// a final path is taken.
TEST_F(Installer, StagedInstallationsDescribeWhatTheyInstall) {
    Root root;
    // This file is what makes Bar need a confirmation: Bar.tkm is new, but the library staged with
    // it would replace an installed one.
    root.write(root.mods() / "libbaz.so", "old library");
    // The texture pack stands first in Set.zip, yet the library belongs to Bar, the first .tkm
    // file. The installations are expected in the order of the drop and, within the package, of
    // its entries.
    const std::list<fs::path> files = {
        root.zip(root.drop() / "Set.zip", {{"Pack.xpk", root.zip_bytes({{"xelu.json", "{}"}})},
                                           {"Bar.tkm", root.container("bar", "Bar Mod", "1.2.3")},
                                           {"Baz.offline.tkm", root.container("baz", "Baz")},
                                           {"libbaz.so", "ELF"}}),
        root.zip(root.drop() / "Single.xpk", {{"xelu.json", "{}"}}),
    };
    ModInstaller::Result result;
    ModInstaller::start_mod_installation(files, {}, result);
    EXPECT_TRUE(result.error_messages.empty());
    struct Expected {
        std::string id;
        std::string name;
        tolvak::Version version;
        std::string file;
        std::list<fs::path> libraries;
        bool confirm;
    };
    // baz is built without a version and is expected as 1.0.0, the default of the container
    // helper.
    const std::vector<Expected> expected = {
        {"Pack", "Pack", {}, "Pack.xpk", {}, false},
        {"bar", "Bar Mod", {1, 2, 3, {}}, "Bar.tkm", {root.mods() / "libbaz.so"}, true},
        {"baz", "Baz", {1, 0, 0, {}}, "Baz.offline.tkm", {}, false},
        {"Single", "Single", {0, 0, 0, {}}, "Single.xpk", {}, false},
    };
    // Fatal, because the loop below moves an iterator along with the expected rows and would run
    // past the end of a shorter list.
    ASSERT_EQ(result.installations.size(), expected.size());
    auto installation = result.installations.begin();
    for (const Expected& row : expected) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(installation->mod_id, row.id);
        EXPECT_EQ(installation->display_name, row.name);
        EXPECT_EQ(installation->mod_version.to_string(), row.version.to_string());
        EXPECT_EQ(installation->mod_file, root.mods() / row.file);
        EXPECT_EQ(installation->additional_files, row.libraries);
        EXPECT_EQ(installation->needs_overwrite_confirmation, row.confirm);
        // Until completion the bytes lie beside the final name, as in "Bar.tkm.new".
        EXPECT_TRUE(fs::exists(root.mods() / (row.file + ".new")));
        ++installation;
    }
    // Not empty on purpose: the check after the call then proves that cancelling clears the list
    // it is given, not merely that it adds nothing.
    std::vector<std::string> errors = {"left over"};
    ModInstaller::cancel_mod_installation(result, errors);
    EXPECT_TRUE(errors.empty());
    // All the staged copies are gone, the library's too, and the library installed before is still
    // there.
    EXPECT_EQ(root.tree(), (std::vector<std::string>{"app/", "app/mods/", "app/mods/libbaz.so"}));
}

// Finishing and cancelling a drop that replaces Foo.tkm.
TEST_F(Installer, CompletionReplacesOrKeepsTheInstalledFile) {
    struct Case {
        const char* label;
        bool finish;
        bool remove_staged; // the staged copy vanishes before finishing
        bool leftover_old;  // an interrupted earlier swap left Foo.tkm.old
        std::vector<std::string> errors;
        // Chooses the digest expected under the final name: that of version 2.0.0 if true, that of
        // 1.0.0 if not.
        bool new_installed;
    };
    const Case cases[] = {
        {"finished", true, false, false, {}, true},
        {"cancelled", false, false, false, {}, false},
        {"the staged copy vanished", true, true, false, {"Unable to rename Foo.tkm."}, false},
        {"a leftover of an earlier swap", true, false, true, {}, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        Root root;
        const fs::path installed = root.write(root.mods() / "Foo.tkm", root.container("foo", "Foo", "1.0.0"));
        // Taken now, because finishing overwrites this very path. The two containers differ in
        // their version, so their digests tell them apart.
        const std::string old_digest = sha256_of(installed);
        if (row.leftover_old) {
            root.write(root.mods() / "Foo.tkm.old", "older");
        }
        const fs::path dropped = root.write(root.drop() / "Foo.tkm", root.container("foo", "Foo", "2.0.0"));
        ModInstaller::Result result;
        ModInstaller::start_mod_installation({dropped}, {}, result);
        // Fatal, since front() on an empty list is undefined.
        ASSERT_EQ(result.installations.size(), 1u);
        EXPECT_TRUE(result.installations.front().needs_overwrite_confirmation);
        if (row.remove_staged) {
            // Has to come between staging and finishing, so that the swap finds nothing to rename.
            fs::remove(root.mods() / "Foo.tkm.new");
        }
        std::vector<std::string> errors;
        if (row.finish) {
            ModInstaller::finish_mod_installation(result, errors);
        } else {
            ModInstaller::cancel_mod_installation(result, errors);
        }
        EXPECT_EQ(errors, row.errors);
        // The same tree for all four cases: neither the staged copy nor Foo.tkm.old may remain,
        // even where the leftover was there from the start.
        EXPECT_EQ(root.tree(), (std::vector<std::string>{"app/", "app/mods/", "app/mods/Foo.tkm"}));
        EXPECT_EQ(sha256_of(installed), row.new_installed ? sha256_of(dropped) : old_digest);
    }
}

// A process killed in the middle of a swap leaves the old or the new file
// in place, never neither.
TEST_F(Installer, AKilledSwapLeavesTheOldOrTheNewFile) {
    using jorvo::files::detail::WriteStep;
    struct Case {
        const char* label;
        WriteStep step;
        bool new_installed;
    };
    const Case cases[] = {
        {"before the rename", WriteStep::synced, false},
        {"after the rename", WriteStep::renamed, true},
    };
    // Static because the observer below has an empty capture list and can name only variables with
    // static storage.
    static WriteStep kill_at;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        Root root;
        const fs::path installed = root.write(root.mods() / "Foo.tkm", root.container("foo", "Foo", "1.0.0"));
        const std::string old_digest = sha256_of(installed);
        const fs::path dropped = root.write(root.drop() / "Foo.tkm", root.container("foo", "Foo", "2.0.0"));
        ModInstaller::Result result;
        ModInstaller::start_mod_installation({dropped}, {}, result);
        ASSERT_EQ(result.installations.size(), 1u);

        // Set before the fork, so that the child's copy of the memory already holds the step to
        // die at.
        kill_at = row.step;
        // The swap runs in a child so that SIGKILL ends only that process, without destructors or
        // other cleanup, and the test can examine the files afterwards. Staging was done in the
        // parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Installed in the child alone; the parent's swaps stay unobserved.
            jorvo::files::detail::set_step_observer([](WriteStep step, std::size_t) {
                if (step == kill_at) {
                    ::kill(::getpid(), SIGKILL);
                }
            });
            // The texts are not looked at. Getting past the call means that the step never came:
            // the child then leaves by _exit, which skips the parent's inherited exit handlers,
            // and the signal check below fails.
            std::vector<std::string> errors;
            ModInstaller::finish_mod_installation(result, errors);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Without this check, a swap that ran to its end would pass the "after the rename" case
        // unnoticed.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(sha256_of(installed), row.new_installed ? sha256_of(dropped) : old_digest);
    }
}

} // namespace
