// Fuzz target: a texture pack's database ("xelu.json" at the pack's
// root) read as a pack is mounted, then resolved against a pack that holds a
// few replacement files.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "xelu/textures/file_system.hpp"
#include "xelu/textures/replacement_database.hpp"
#include "xelu/textures/replacement_resolved_path.hpp"

namespace {

// A pack of a few named files, each four bytes long.
class FewFiles : public XELU::FileSystem {
public:
    class Iterator : public XELU::FileSystemIteratorImplementation {
    public:
        explicit Iterator(size_t index) : index(index) {}
        // The reference stays valid because the list is static. The end iterator's index equals
        // the list size, so it must not be read.
        const std::string& value() override { return names()[index]; }
        void increment() override { index++; }
        bool compare(const XELU::FileSystemIteratorImplementation* other) const override {
            // The cast is unchecked: both iterators must come from FewFiles.
            return index == static_cast<const Iterator*>(other)->index;
        }

    private:
        size_t index;
    };

    static const std::vector<std::string>& names() {
        static const std::vector<std::string> list = {"a.png", "sub/b.dds", "sub/c#1234ABCD#0#1_all.png",
                                                      "0123456789abcdef.png", "x/y/z.PNG"};
        return list;
    }
    XELU::FileSystemIterator begin() const override { return std::make_shared<Iterator>(0); }
    XELU::FileSystemIterator end() const override { return std::make_shared<Iterator>(names().size()); }
    bool load(const std::string& path, uint8_t* destination, uint64_t size) const override {
        // A read of up to four bytes succeeds, so a caller may ask for just the start of a file; a
        // longer one fails.
        if (!exists(path) || size > 4) {
            return false;
        }
        std::memset(destination, 0x5A, size_t(size));
        return true;
    }
    uint64_t getSize(const std::string& path) const override { return exists(path) ? 4 : 0; }
    bool exists(const std::string& path) const override {
        for (const std::string& name : names()) {
            if (name == path) {
                return true;
            }
        }
        return false;
    }
    // Names match exactly, including case, and an unknown path gives an empty string.
    std::string makeCanonical(const std::string& path) const override { return exists(path) ? path : ""; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XELU::ReplacementDatabase database;
    try {
        // The flags turn exceptions on and comments off. Malformed JSON and fields of the wrong
        // type both end in the catch below, while an exception of another kind escapes and counts
        // as a finding.
        const nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, true, false);
        from_json(json, database);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    // Only databases with a hash version below 8 go on to be resolved.
    if (database.configuration.hashVersion >= 8) {
        return 0;
    }
    // The same order as in the pruning test: hash maps first, then paths. Operations and shifts
    // come last because they work on the resolved map that resolvePaths fills.
    database.buildHashMaps();
    const FewFiles pack;
    XELU::ReplacementResolvedPathMap resolved;
    std::vector<uint64_t> missing;
    database.resolvePaths(pack, 0, resolved, false, &missing, nullptr);
    database.resolveOperations(resolved);
    database.resolveShifts(resolved);
    nlohmann::json written;
    // Writing back runs outside the try block, so a database that was read but cannot be turned
    // into JSON again ends the run.
    to_json(written, database);
    return 0;
}
