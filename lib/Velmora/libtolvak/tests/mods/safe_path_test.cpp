// Names from outside joined to a folder: every malicious name is refused, and
// writing through whatever the helper accepts leaves nothing outside the
// folder (find over the whole temporary root is the witness).
#include "libtolvak/safe_path.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "mod_test_support.hpp"

namespace {

using namespace mod_test;

TEST(OutsideNames, MaliciousNamesAreRefusedAndNothingLandsOutside) {
    const jorvo_test::TempFolder temp("jorvo_outside_names");
    const fs::path root = fs::canonical(temp.path());
    const fs::path folder = root / "mods";
    fs::create_directories(folder / "sub");
    fs::create_directories(root / "elsewhere");
    fs::create_symlink(root / "elsewhere", folder / "out_link");   // a folder link leading out
    fs::create_symlink(root / "secret.txt", folder / "file_link"); // a file link leading out
    fs::create_symlink(folder / "sub", folder / "in_link");        // a link that stays inside
    fs::create_symlink(folder, folder / "self_link");              // the folder itself
    write_text(root / "secret.txt", "secret");

    const std::string long_name(tolvak::max_outside_name_bytes, 'a');
    // The longest accepted name, in parts a file system takes (255 bytes at most).
    std::string almost_long;
    while (almost_long.size() + 201 < tolvak::max_outside_name_bytes) {
        almost_long += std::string(200, 'a') + "/";
    }
    almost_long += std::string(tolvak::max_outside_name_bytes - 1 - almost_long.size(), 'b');
    const std::string longest_part(255, 'p');
    const struct {
        std::string name;
        bool relative_ok; // a safe relative name, inside once resolved
        bool plain_ok;    // also a plain file name
    } rows[] = {
        {"save.bin", true, true},
        {"sub/save.bin", true, false},
        {"in_link/save.bin", true, false},
        {"a..b", true, true},
        {"..hidden", true, true},
        {".hidden", true, true},
        {almost_long, true, false},
        {longest_part, true, true},
        {"", false, false},
        {"/etc/passwd", false, false},
        {"/", false, false},
        {"..", false, false},
        {".", false, false},
        {"../x", false, false},
        {"a/../../b", false, false},
        {"sub/../x", false, false},
        {"./x", false, false},
        {"x/.", false, false},
        {"a//b", false, false},
        {"sub/", false, false},
        {"a\\..\\b", false, false},
        {"a\\b", false, false},
        {std::string("a\0b", 3), false, false},
        {long_name, false, false},
        {"out_link/x", false, false},
        {"file_link", false, false},
        {"self_link", false, false},
        {"out_link", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("name of " + std::to_string(row.name.size()) + " bytes: " + row.name.substr(0, 40));
        const std::optional<fs::path> child = tolvak::safe_child(folder, row.name);
        EXPECT_EQ(child.has_value(), row.relative_ok);
        EXPECT_EQ(tolvak::safe_file_in(folder, row.name).has_value(), row.plain_ok);
        // The text alone: the links below are plain names that lead out.
        const bool leads_out = row.name == "file_link" || row.name == "self_link" || row.name == "out_link";
        EXPECT_EQ(tolvak::is_plain_file_name(row.name), row.plain_ok || leads_out);
        if (child) {
            EXPECT_EQ(*child, folder / row.name);
            std::ofstream(*child) << "written";
        }
    }

    // Outside the folder only the fixture's own files exist.
    const std::string listing = run("cd " + quote(root.string()) + " && find . -path ./mods -prune -o -print | sort");
    EXPECT_EQ(listing, ".\n./elsewhere\n./secret.txt\n");
    EXPECT_EQ(read_text(root / "secret.txt"), "secret");
}

} // namespace
