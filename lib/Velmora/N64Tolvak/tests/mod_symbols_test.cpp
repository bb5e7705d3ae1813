// The mod symbol file: reading files laid out field by field here (not by the
// writer), every refusal with its exact message, and the writer's round trip.
#include <N64Tolvak/mod_symbols.hpp>

#include "support/mod_context.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <array>
#include <functional>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

namespace {

using N64Tolvak::Context;
using N64Tolvak::ModSymbolsResult;

// A symbol file built from its records.
struct FileBuilder {
    // One section as the file stores it: seven header words (five fields, then the two counts),
    // followed by its function and relocation records.
    struct SectionRec {
        // Flag bit 0 is a fixed address and bit 1 is globally loaded. The reader takes the two
        // together (3) or neither (0), and refuses 1 and 2 alone.
        std::uint32_t flags = 0, rom = 0, ram = 0x80100000, size = 0x20, bss = 0;
        // Offset inside the section, then size in bytes. Both must be multiples of 4, and the
        // offset is added to rom and to ram to place the function.
        std::vector<std::array<std::uint32_t, 2>> funcs;
        // Offset inside the section, type, target offset, target section. A target section with
        // the top bit set is an index into this file's own sections (0x80000001 is section 1).
        // Other values are a game section's ROM address, apart from the special values for imports
        // and events.
        std::vector<std::array<std::uint32_t, 4>> relocs;
        // Count fields as written; by default the record counts.
        std::optional<std::uint32_t> num_funcs, num_relocs;
    };
    std::uint32_t version = 1;
    std::string strings;
    // Written in place of the padded length when set. The string bytes themselves stay as they
    // are, so the header and the data can disagree.
    std::optional<std::uint32_t> string_size;
    std::vector<SectionRec> sections;
    // Replaces the header's section count without adding or removing section records.
    std::optional<std::uint32_t> num_sections;
    // Names are a start and a size into strings. Dependencies hold an unused-here 0 and then the
    // name; imports and dependency events hold the name and then a dependency index; exports hold
    // a function index and then the name.
    std::vector<std::array<std::uint32_t, 3>> dependencies, imports, dependency_events, exports;
    // Both start with a function index, then the ROM address of the game section, the game
    // function's address and a last word of flags or the like. Function indices run on across
    // sections: with two functions in section 0, index 2 is the first one of section 1.
    std::vector<std::array<std::uint32_t, 4>> replacements, hooks;
    // A callback is a dependency event index and a function index; an event is a name start and
    // size.
    std::vector<std::array<std::uint32_t, 2>> callbacks, events;

    // Writes the low byte first whatever the host's byte order: 0x80100000 becomes 00 00 10 80.
    static void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    // Writes the bare words with no count or padding, so the matching count has to be in the
    // header or the section record already. N is deduced from the record type.
    template <std::size_t N>
    static void put_all(std::vector<std::uint8_t>& out, const std::vector<std::array<std::uint32_t, N>>& records) {
        for (const auto& r : records) {
            for (std::uint32_t v : r) {
                put(out, v);
            }
        }
    }

    // Lays the file out as 8 magic bytes, 11 header words, the strings, the sections and then the
    // eight record lists. Nothing is validated here, which lets a test write a broken file as
    // easily as a good one.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out = {'N', '6', '4', 'T', 'S', 'Y', 'M', 'S'};
        std::string padded = strings;
        // Pads a copy to a multiple of 4: the 17 bytes of valid_file become 20, the total its
        // error messages quote. Empty strings stay empty.
        while (padded.size() % 4 != 0) {
            padded.push_back('\0');
        }
        put(out, version);
        put(out, num_sections.value_or(static_cast<std::uint32_t>(sections.size())));
        // These counts start at byte 16 of the file, four bytes each, and have to follow the same
        // order as the put_all calls at the end, since the file has no other mark of which list is
        // which.
        for (std::size_t n : {dependencies.size(), imports.size(), dependency_events.size(), replacements.size(),
                              exports.size(), callbacks.size(), events.size(), hooks.size()}) {
            put(out, static_cast<std::uint32_t>(n));
        }
        put(out, string_size.value_or(static_cast<std::uint32_t>(padded.size())));
        out.insert(out.end(), padded.begin(), padded.end());
        for (const SectionRec& s : sections) {
            for (std::uint32_t v : {s.flags, s.rom, s.ram, s.size, s.bss}) {
                put(out, v);
            }
            // The counts come from the vectors unless a test overrides them, so an override
            // announces records that are not there.
            put(out, s.num_funcs.value_or(static_cast<std::uint32_t>(s.funcs.size())));
            put(out, s.num_relocs.value_or(static_cast<std::uint32_t>(s.relocs.size())));
            put_all(out, s.funcs);
            put_all(out, s.relocs);
        }
        put_all(out, dependencies);
        put_all(out, imports);
        put_all(out, dependency_events);
        put_all(out, replacements);
        put_all(out, exports);
        put_all(out, callbacks);
        put_all(out, events);
        // Hooks come last, so dropping the file's final byte cuts a hook record short, and an
        // added byte lies beyond every record.
        put_all(out, hooks);
        return out;
    }
};

// A valid file: two sections, relocations of every kind, and one record of
// every declaration. Strings: "*" (0,1) "mod_a" (1,5) "imp" (6,3)
// "ev" (9,2) "exp" (11,3) "own" (14,3).
FileBuilder valid_file() {
    FileBuilder f;
    f.strings = "*mod_aimpevexpown";
    FileBuilder::SectionRec s0;
    s0.rom = 0;
    s0.ram = 0x80100000;
    s0.size = 0x20;
    s0.funcs = {{0x0, 0x10}, {0x10, 0x10}};
    // The target offset 0x10 lies beyond section 1, which is 8 bytes long; the reader accepts it
    // and keeps it as it is.
    s0.relocs = {{0x0, 5, 0x10, 0x80000001}, // local section 1
                 {0x4, 6, 0x10, 0x80000001},
                 {0x8, 4, 0, 0xFFFFFFFE},        // import 0
                 {0xC, 4, 0, 0xFFFFFFFD},        // event 0
                 {0x10, 5, 0x1234, 0x00001000}}; // game section at ROM 0x1000
    FileBuilder::SectionRec s1;
    s1.flags = 3;
    // Section 1 follows section 0 directly in the binary, so its one function covers 0x20 to 0x28
    // and the smallest binary that holds the file's functions is 0x28 bytes.
    s1.rom = 0x20;
    s1.ram = 0x80200000;
    s1.size = 0x8;
    s1.funcs = {{0x0, 0x8}};
    f.sections = {s0, s1};
    f.dependencies = {{0, 0, 1}, {0, 1, 5}};
    f.imports = {{6, 3, 1}};
    f.dependency_events = {{9, 2, 0}};
    // The flags word has all 32 bits set, which shows how much of it the reader keeps.
    f.replacements = {{1, 0x1000, 0x80001000, 0xFFFFFFFF}};
    f.exports = {{2, 11, 3}};
    f.callbacks = {{0, 0}};
    f.events = {{14, 3}};
    f.hooks = {{0, 0x1000, 0x80001234, 1}};
    return f;
}

// Maps a game section's ROM address to its index. The index 7 is neither of the file's own section
// indices, so a mix-up of the two kinds shows in the parsed relocation.
const std::unordered_map<std::uint32_t, std::uint16_t> game_sections = {{0x1000, 7}};

using mod_context::binary_of;

// Parses against a generated binary and hands back what was printed, if out is given. The default
// size ends exactly where the last function of valid_file ends.
ModSymbolsResult parse(const std::vector<std::uint8_t>& file, Context& context, std::string* out = nullptr,
                       std::size_t binary_size = 0x28) {
    const std::vector<std::uint8_t> binary = binary_of(binary_size);
    testing::internal::CaptureStdout();
    const ModSymbolsResult result = N64Tolvak::parse_mod_symbols(file, binary, game_sections, context);
    // Pushes text still held in the stdio buffer into the capture before it is read back.
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) {
        *out = printed;
    }
    return result;
}

TEST(ModSymbols, ReadsEveryPartOfAValidFile) {
    Context c;
    std::string printed;
    ASSERT_EQ(parse(valid_file().bytes(), c, &printed), ModSymbolsResult::Ok);
    EXPECT_EQ(printed, "");

    ASSERT_EQ(c.sections.size(), 2u);
    EXPECT_EQ(c.sections[0].name, "mod_section_0");
    EXPECT_EQ(c.sections[1].name, "mod_section_1");
    EXPECT_TRUE(c.sections[0].relocatable && c.sections[1].relocatable);
    EXPECT_TRUE(c.sections[1].fixed_address && c.sections[1].globally_loaded);
    ASSERT_EQ(c.functions.size(), 3u);
    // Section address 0x80100000 plus the function's offset 0x10; the ROM address is likewise 0 +
    // 0x10.
    EXPECT_EQ(c.functions[1].vram, 0x80100010u);
    EXPECT_EQ(c.functions[1].rom, 0x10u);
    EXPECT_EQ(c.functions[2].section_index, 1);
    EXPECT_EQ(c.function_indices_by_vram.at(0x80200000), std::vector<std::size_t>{2});
    // Words keep the binary's byte order: the first byte of each four is the
    // lowest-addressed byte of the host word.
    std::uint32_t first = 0;
    // Built a second time because parse keeps its binary to itself; the comparison relies on
    // binary_of giving the same bytes for the same size.
    const std::vector<std::uint8_t> binary = binary_of(0x28);
    std::memcpy(&first, binary.data() + 0x10, 4);
    EXPECT_EQ(c.functions[1].words[0], first);

    const auto& relocs = c.sections[0].relocs;
    ASSERT_EQ(relocs.size(), 5u);
    // The record's offset 0 has become the full address 0x80100000, and 0x80000001 has lost its
    // top bit to give section 1. The last field is false for a target inside the mod and true for
    // the import, event and game targets below.
    EXPECT_EQ(relocs[0], (N64Tolvak::Reloc{0x80100000, 0x10, 0, 1, 5, false}));
    EXPECT_EQ(relocs[2], (N64Tolvak::Reloc{0x80100008, 0, 0, N64Tolvak::import_section, 4, true}));
    EXPECT_EQ(relocs[3], (N64Tolvak::Reloc{0x8010000C, 0, 0, N64Tolvak::event_section, 4, true}));
    // ROM address 0x1000 was looked up in game_sections and replaced by its index, 7.
    EXPECT_EQ(relocs[4], (N64Tolvak::Reloc{0x80100010, 0x1234, 0, 7, 5, true}));

    EXPECT_EQ(c.dependency_names, (std::vector<std::string>{"*", "mod_a"}));
    EXPECT_EQ(c.dependency_indices.at("mod_a"), 1u);
    ASSERT_EQ(c.import_symbols.size(), 1u);
    EXPECT_EQ(c.import_symbols[0].base.name, "imp");
    EXPECT_EQ(c.import_symbols[0].dependency_index, 1u);
    // Indexed by dependency first and then by name, so "imp" is found under dependency 1, "mod_a".
    EXPECT_EQ(c.import_indices[1].at("imp"), 0u);
    EXPECT_EQ(c.dependency_events.at(0).event_name, "ev");
    // The low byte of 0xFFFFFFFF is what remains.
    EXPECT_EQ(c.replacements.at(0).flags, 0xFF);
    EXPECT_EQ(c.exported_functions, std::vector<std::size_t>{2});
    // Function records carry no name; this one comes from the export record.
    EXPECT_EQ(c.functions[2].name, "exp");
    EXPECT_EQ(c.callbacks.at(0).dependency_event_index, 0u);
    EXPECT_EQ(c.event_symbols.at(0).base.name, "own");
    // The mod's own events can also be looked up by name among the reference symbols, under the
    // event section.
    EXPECT_EQ(c.reference_symbols_by_name.at("own").section_index, N64Tolvak::event_section);
    EXPECT_EQ(c.hooks.at(0).game_function_vram, 0x80001234u);
}

TEST(ModSymbols, ClassifiesFilesByHeader) {
    Context c;
    c.tracing = true; // any failure leaves a default context
    FileBuilder empty;
    const std::vector<std::uint8_t> empty_file = empty.bytes();
    // 8 magic bytes and 11 words of 4: version, section count, eight record counts and string
    // size.
    EXPECT_EQ(empty_file.size(), 52u);
    EXPECT_EQ(parse(empty_file, c), ModSymbolsResult::Ok);

    FileBuilder v2;
    v2.version = 2;
    EXPECT_EQ(parse(v2.bytes(), c), ModSymbolsResult::UnknownVersion);
    // Eleven bytes hold the whole magic but one byte too few of the version, which counts as no
    // symbol file rather than a corrupt one.
    EXPECT_EQ(parse(std::vector<std::uint8_t>(empty_file.begin(), empty_file.begin() + 11), c),
              ModSymbolsResult::NotSymbolFile);
    std::vector<std::uint8_t> bad_magic = empty_file;
    bad_magic[0] = 'X';
    EXPECT_EQ(parse(bad_magic, c), ModSymbolsResult::NotSymbolFile);
    EXPECT_EQ(c, Context{});
}

TEST(ModSymbols, ChecksFunctionsAgainstTheBinary) {
    Context c;
    // The last function ends at 0x28.
    EXPECT_EQ(parse(valid_file().bytes(), c, nullptr, 0x28), ModSymbolsResult::Ok);
    // The last function needs bytes 0x20 to 0x28, one more than this binary has.
    EXPECT_EQ(parse(valid_file().bytes(), c, nullptr, 0x27), ModSymbolsResult::FunctionOutsideBinary);
    // The parse before the failing one filled c, so a failure has to clear old contents and not
    // just add nothing.
    EXPECT_EQ(c, Context{});
}

// A function of no words, also one at the binary's very end: read
// without touching the binary (the sanitizer builds catch a copy into no
// storage).
TEST(ModSymbols, ReadsFunctionsWithoutWords) {
    FileBuilder f = valid_file();
    f.sections[0].funcs[1][1] = 0;
    // ROM 0x20 + 8 is 0x28, equal to the binary's size: a start at the end is in range when the
    // size is 0.
    f.sections[1].funcs[0] = {0x8, 0}; // at the binary's end
    Context c;
    ASSERT_EQ(parse(f.bytes(), c, nullptr, 0x28), ModSymbolsResult::Ok);
    ASSERT_EQ(c.functions.size(), 3u);
    EXPECT_TRUE(c.functions[1].words.empty());
    EXPECT_TRUE(c.functions[2].words.empty());
    EXPECT_EQ(c.functions[0].words.size(), 4u);
}

// One way to break valid_file. change edits the records before they are written, change_bytes the
// finished bytes; either may be null. message is the whole expected output, and an empty one means
// the refusal prints nothing.
struct CorruptCase {
    const char* label;
    std::function<void(FileBuilder&)> change;
    std::function<void(std::vector<std::uint8_t>&)> change_bytes;
    std::string message;
};

TEST(ModSymbols, RefusesCorruptFilesWithTheirMessages) {
    // The return type is spelled out so that the lambda yields a reference; with a deduced type it
    // would return a copy and the edits would not reach f.
    const auto& s = [](FileBuilder& f) -> FileBuilder::SectionRec& { return f.sections[0]; };
    const CorruptCase cases[] = {
        {"string size not a multiple of 4", [](FileBuilder& f) { f.string_size = 17; }, nullptr,
         "String data size of 17 is not a multiple of 4\n"},
        {"string data past the end",
         [](FileBuilder& f) {
             // A multiple of 4, so it passes the alignment check and fails on length instead.
             f.string_size = 0x10000;
             f.sections.clear();
         },
         nullptr, ""},
        {"section count the file cannot hold", [](FileBuilder& f) { f.num_sections = 0xFFFFFFFF; }, nullptr, ""},
        {"one section announced, nothing after the strings",
         [](FileBuilder& f) {
             // The file ends after 56 bytes, 52 of header and 4 of strings, while a section needs
             // 28 more for its header words alone.
             f = FileBuilder{};
             f.strings = "abcd";
             f.num_sections = 1;
         },
         nullptr, ""},
        {"globally loaded only", [&](FileBuilder& f) { s(f).flags = 2; }, nullptr,
         "A globally loaded section must have a fixed address\n"},
        {"fixed address only", [&](FileBuilder& f) { s(f).flags = 1; }, nullptr,
         "Fixed address sections that aren't globally loaded aren't currently supported\n"},
        {"function records past the end", [&](FileBuilder& f) { s(f).num_funcs = 0x40000000; }, nullptr,
         "Failed to read funcs (count: 1073741824)\n"},
        {"relocation records past the end", [&](FileBuilder& f) { s(f).num_relocs = 0xFFFFFFF0; }, nullptr,
         "Failed to read relocs (count: -16)\n"},
        {"unaligned function", [&](FileBuilder& f) { s(f).funcs[1][0] = 0x12; }, nullptr,
         "Function 1 in section 0 file offset is not a multiple of 4\n"},
        {"function size", [&](FileBuilder& f) { s(f).funcs[0][1] = 0xF; }, nullptr,
         "Function 0 in section 0 size is not a multiple of 4\n"},
        {"local section out of range", [&](FileBuilder& f) { s(f).relocs[1][3] = 0x80000002; }, nullptr,
         "Reloc 1 in section 0 references local section 2, but only 2 exist\n"},
        {"relocation type no generator handles", [&](FileBuilder& f) { s(f).relocs[2][1] = 7; }, nullptr,
         "Reloc 2 in section 0 has an unsupported type 7\n"},
        {"relocation type whose low byte no generator handles", [&](FileBuilder& f) { s(f).relocs[0][1] = 0x100; },
         nullptr, "Reloc 0 in section 0 has an unsupported type 0\n"},
        {"unknown game section", [&](FileBuilder& f) { s(f).relocs[4][3] = 0xABC0; }, nullptr,
         "Reloc 4 in section 0 has a target section vrom (0000ABC0) that doesn't match any original section\n"},
        {"dependency records past the end", nullptr,
         [](std::vector<std::uint8_t>& b) {
             // Bytes 16 to 19 are the dependency count; setting the lower two turns 2 into 65535.
             b[16] = 0xFF;
             b[17] = 0xFF;
         },
         "Failed to read dependencies (count: 65535)\n"},
        {"dependency name", [](FileBuilder& f) { f.dependencies[1][1] = 16; }, nullptr,
         "Dependency 1 has a name start of 16 and size of 5, which extend beyond the string data's total size of 20\n"},
        {"dependency name that wraps",
         [](FileBuilder& f) {
             // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look well inside the 20 string
             // bytes, so the bounds check must not rest on a wrapped sum.
             f.dependencies[0] = {0, 0xFFFFFFFF, 2};
         },
         nullptr,
         "Dependency 0 has a name start of 4294967295 and size of 2, which extend beyond the string data's total "
         "size of 20\n"},
        {"import name", [](FileBuilder& f) { f.imports[0][1] = 30; }, nullptr,
         "Import 0 has a name start of 6 and size of 30, which extend beyond the string data's total size of 20\n"},
        {"import dependency", [](FileBuilder& f) { f.imports[0][2] = 2; }, nullptr,
         "Import 0 belongs to dependency 2, but only 2 dependencies were specified\n"},
        {"dependency event name", [](FileBuilder& f) { f.dependency_events[0][0] = 19; }, nullptr,
         "Dependency event 0 has a name start of 19 and size of 2, which extend beyond the string data's total size "
         "of 20\n"},
        {"export function", [](FileBuilder& f) { f.exports[0][0] = 3; }, nullptr,
         "Export 0 has a function index of 3, but the symbol file only has 3 functions\n"},
        {"export name", [](FileBuilder& f) { f.exports[0][2] = 10; }, nullptr,
         "Export 0 has a name start of 11 and size of 10, which extend beyond the string data's total size of 20\n"},
        {"exported twice",
         [](FileBuilder& f) {
             // Function 2 is already exported as "exp"; the second record gives it the name at 14,
             // "own".
             f.exports.push_back({2, 14, 3});
         },
         nullptr, "Function 2 is exported twice (exp and own)\n"},
        {"callback event", [](FileBuilder& f) { f.callbacks[0][0] = 1; }, nullptr,
         "Callback 0 is connected to dependency event 1, but only 1 dependency events were specified\n"},
        {"callback event of an unknown dependency",
         [](FileBuilder& f) {
             // Dependency 5 does not exist, yet the refusal comes at the callback that uses the
             // event, with the same message as for an index out of range although 1 is below 2.
             f.dependency_events.push_back({9, 2, 5});
             f.callbacks[0][0] = 1;
         },
         nullptr, "Callback 0 is connected to dependency event 1, but only 2 dependency events were specified\n"},
        {"callback function", [](FileBuilder& f) { f.callbacks[0][1] = 9; }, nullptr,
         "Callback 0 uses function 9, but only 3 functions were specified\n"},
        {"event name", [](FileBuilder& f) { f.events[0][1] = 7; }, nullptr,
         "Event 0 has a name start of 14 and size of 7, which extend beyond the string data's total size of 20\n"},
        {"hook record cut short", nullptr, [](std::vector<std::uint8_t>& b) { b.pop_back(); },
         "Failed to read hooks (count: 1)\n"},
        {"trailing byte", nullptr, [](std::vector<std::uint8_t>& b) { b.push_back(0); }, ""},
    };
    // Each round starts from a fresh valid file. The record edits must come before bytes(), the
    // byte edits after it.
    for (const CorruptCase& c : cases) {
        FileBuilder f = valid_file();
        if (c.change) {
            c.change(f);
        }
        std::vector<std::uint8_t> bytes = f.bytes();
        if (c.change_bytes) {
            c.change_bytes(bytes);
        }
        Context context;
        std::string printed;
        EXPECT_EQ(parse(bytes, context, &printed), ModSymbolsResult::Corrupt) << c.label;
        EXPECT_EQ(printed, c.message) << c.label;
        EXPECT_EQ(context, Context{}) << c.label;
    }
}

TEST(ModSymbols, KeepsTheFirstOfRepeatedDependencies) {
    FileBuilder f = valid_file();
    // Records 0 and 1 merge into "mod_a" at index 0, so "*" moves from record 2 to index 1.
    // Indices in the other records still mean record numbers and have to be translated.
    f.dependencies = {{0, 1, 5}, {0, 1, 5}, {0, 0, 1}};
    f.imports = {{6, 3, 2}}; // names "*" through the third record
    f.dependency_events = {{9, 2, 1}, {9, 2, 0}};
    Context c;
    std::string printed;
    ASSERT_EQ(parse(f.bytes(), c, &printed), ModSymbolsResult::Ok);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(c.dependency_names, (std::vector<std::string>{"mod_a", "*"}));
    EXPECT_EQ(c.import_symbols.at(0).dependency_index, 1u);
    // Both event records name ("mod_a", "ev"): one entry.
    EXPECT_EQ(c.dependency_events.size(), 1u);
}

// A context as a mod's would be, written and read back: equal apart from
// what the format does not store.
TEST(ModSymbols, WriterAndReaderRoundTrip) {
    const std::vector<std::uint8_t> binary = binary_of(0x80);
    Context c = mod_context::full(binary);
    c.reference_sections = {{0x1000, true}, {0x2000, false}};

    const std::vector<std::uint8_t> file = N64Tolvak::symbols_to_bin_v1(c);
    ASSERT_FALSE(file.empty());

    // The reverse of reference_sections: each ROM address leads back to its position there, so the
    // relocations read back carry the indices they were written with.
    const std::unordered_map<std::uint32_t, std::uint16_t> by_rom = {{0x1000, 0}, {0x2000, 1}};
    Context read;
    testing::internal::CaptureStdout();
    const ModSymbolsResult result = N64Tolvak::parse_mod_symbols(file, binary, by_rom, read);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(result, ModSymbolsResult::Ok);

    // Not stored: the reference sections, the lists of section functions.
    Context expected = c;
    expected.reference_sections.clear();
    expected.section_function_indices.clear();
    EXPECT_EQ(read, expected);
}

TEST(ModSymbols, WriterPadsStringsAndRefusesUnwritableContexts) {
    Context c;
    c.dependency_names = {"thirteen_char"};
    c.dependency_indices = {{"thirteen_char", 0}};
    std::vector<std::uint8_t> file = N64Tolvak::symbols_to_bin_v1(c);
    // Header, 13 characters padded to 16, and one dependency record of three words.
    ASSERT_EQ(file.size(), 52u + 16u + 12u);
    // The low byte of the string size, which counts the padding: 16, not 13. The padding itself is
    // bytes 65 to 67, after 52 + 13.
    EXPECT_EQ(file[48], 16);
    EXPECT_EQ((std::vector<std::uint8_t>(file.begin() + 65, file.begin() + 68)), (std::vector<std::uint8_t>{0, 0, 0}));

    N64Tolvak::Section section;
    section.relocs = {{0x10, 0, 0, N64Tolvak::absolute_section, 2, false}};
    c.sections = {section};
    // Keeps one function list per section, matching the single section set above.
    c.section_function_indices.resize(1);
    testing::internal::CaptureStdout();
    file = N64Tolvak::symbols_to_bin_v1(c);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Internal error: reloc 0 in section 0 references an absolute symbol and should have been relocated "
              "already. Please report this issue.\n");
    // An empty vector is how the writer reports refusal; even a file without any records has its
    // 52 header bytes.
    EXPECT_TRUE(file.empty());

    // Index 3 is not a special section and the relocation is not marked as a reference, so it is
    // checked against the context's own sections, of which there is one.
    c.sections[0].relocs[0].target_section = 3;
    testing::internal::CaptureStdout();
    file = N64Tolvak::symbols_to_bin_v1(c);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Internal error: reloc 0 in section 0 references section 3, but only 1 exist. Please report this "
              "issue.\n");
    EXPECT_TRUE(file.empty());
}

} // namespace
