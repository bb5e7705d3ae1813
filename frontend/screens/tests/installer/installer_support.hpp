// A temporary root for installer tests: the configuration folder "app" with
// its "mods" folder, a "drop" folder for the files the user drops, and the
// archives and manifests they hold, made with Python's zipfile. Contents are
// compared through Debian's sha256sum and unzip, the tree through find.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "jorvo_test/temp_folder.hpp"

namespace installer_test {

namespace fs = std::filesystem;

// One entry of a zip made for a test: its stored name and its bytes.
struct Entry {
    std::string name;
    std::string bytes;
};

// The text of a valid "mod.json".
std::string manifest(const std::string& id, const std::string& display_name, const std::string& version = "1.0.0");

class Root {
public:
    Root();
    ~Root();

    fs::path mods() const { return root.path() / "app" / "mods"; }
    fs::path drop() const { return root.path() / "drop"; }
    const fs::path& path() const { return root.path(); }

    // A zip with these entries at path (created with its folders).
    fs::path zip(const fs::path& path, const std::vector<Entry>& entries) const;
    // The bytes of a zip with these entries (made in a scratch file).
    std::string zip_bytes(const std::vector<Entry>& entries) const;
    // A mod container: a zip holding "mod.json" and one code file.
    std::string container(const std::string& id, const std::string& display_name,
                          const std::string& version = "1.0.0") const;
    fs::path write(const fs::path& path, const std::string& bytes) const;

    // Every path below the root, relative and sorted, except those below
    // "drop" (the dropped sources); folders end in "/", links show their
    // target after " -> ".
    std::vector<std::string> tree() const;

private:
    jorvo_test::TempFolder root{"installer"};
    mutable int scratch_count = 0;
};

// sha256sum of a file, and of an archive entry as unzip -p gives it.
std::string sha256_of(const fs::path& path);
std::string sha256_of_entry(const fs::path& archive, const std::string& entry);

} // namespace installer_test
