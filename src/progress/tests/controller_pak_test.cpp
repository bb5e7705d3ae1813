// The controller-pak image: loading, repair and the file-system operations,
// each checked on the image file by the independent reader (mempak.py).
#include "jorvo/progress/controller_pak.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "test_support.hpp"

namespace jorvo {
namespace {

using namespace progress_testing;

// The codes that tell notes apart in these tests. Both parts are non-zero in each pair, because a
// zero company or game code is refused by allocate and erase and gets its note dropped on repair.
constexpr std::uint16_t company_a = 0x3459;
constexpr std::uint32_t game_a = 0x4E4A5645;
constexpr std::uint16_t company_b = 0x0101;
constexpr std::uint32_t game_b = 0x00000002;

// The multiplier 7 is odd, so the bytes repeat only after 256 positions and a block stored at the
// wrong offset within a page shows up. For example pattern(64, 1) starts 2, 9, 16.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + 7 * i + 1);
    }
    return bytes;
}

// The count is in bytes, and each byte gives two hex digits: zeros(288) is 576 characters long,
// ready to be put in front of hex() output.
std::string zeros(std::size_t count) { return std::string(2 * count, '0'); }

// ------------------------------------------------------------------ loading

struct LoadCase {
    const char* name;
    // No value means the file does not exist before the load, which is a different case from a
    // file of the wrong length.
    std::optional<Bytes> file;
    std::optional<Bytes> backup;
    // In this table 0 goes with a loaded pak, 10 with no usable file or backup, and 3 with a file
    // of the right size whose two allocation tables are both damaged.
    int result;
    bool loaded;
    // The reader's description of the file afterwards; empty: the file is
    // byte for byte as before.
    std::vector<std::string> file_after;
    // Whether the load wrote the file once: the backup then holds the
    // file as it was.
    bool written_once;
};

// Filler for images of the wrong length. The callers pass 32767 and 32769, one byte either side of
// the 32768 bytes (128 pages of 256) that an image must have.
Bytes sized(std::size_t size) { return Bytes(size, 0x5A); }

// The table assumes that the test opens the pak as number 2. Several rows put another number into
// the fixture, so that the expected header shows where the number in the result came from.
std::vector<LoadCase> load_cases() {
    std::vector<LoadCase> cases;
    {
        // 123 is the number of free pages: 128 less the five in front of the data area, which hold
        // the identity blocks, the table, its mirror and the two directory pages. The row has
        // written_once false although a file is created, since there was no earlier file to back
        // up.
        auto lines = formatted_header(2, 123);
        cases.push_back({"neither file nor backup: a formatted image is created", std::nullopt, std::nullopt, 0, true,
                         lines, false});
    }
    // A file that exists but cannot be used is not replaced with a formatted image. That happens
    // only when file and backup are both missing, so this row and the next two end in 10 and leave
    // the disk as it was.
    cases.push_back({"32767-byte file, no backup", sized(32767), std::nullopt, 10, false, {}, false});
    cases.push_back({"32769-byte file, 32767-byte backup", sized(32769), sized(32767), 10, false, {}, false});
    cases.push_back({"no file, 32769-byte backup", std::nullopt, sized(32769), 10, false, {}, false});
    {
        PakFixture pak = PakFixture::formatted(2);
        pak.note(0, company_a, game_a, "CAMPAIGN", "A", {5, 6});
        pak.data({5, 6}, pattern(64, 1));
        pak.seal();
        cases.push_back(
            {"a consistent image is loaded without writing", pak.bytes(), std::nullopt, 0, true, {}, false});
        // The bad file stays on disk at 32769 bytes; the image in memory comes from the backup
        // alone. The length of the file is how the test later knows which of the two to compare
        // with.
        cases.push_back({"32769-byte file with a readable backup: the backup is used, nothing written",
                         sized(32769),
                         pak.bytes(),
                         0,
                         true,
                         {},
                         false});
    }
    {
        PakFixture pak = PakFixture::formatted(2);
        pak.note(0, company_a, game_a, "CAMPAIGN", "A", {5, 6});
        pak.data({5, 6}, pattern(64, 1));
        pak.seal();
        // The table has two bytes for each page, so this is the high byte of the entry for page
        // 40. It is changed after seal(), and page 40 belongs to no note, so the damage shows in
        // the table itself and not in the chain of the note.
        pak[256 + 2 * 40] = 0x7F; // page 1 damaged, the mirror intact
        // 123 data pages less pages 5 and 6 of the note leave 121. The note and its 64 bytes must
        // survive the repair.
        auto lines = formatted_header(2, 121);
        lines.push_back(note_line(0, company_a, game_a, "CAMPAIGN", "A", 2, "5-6", hex(pattern(64, 1))));
        cases.push_back({"damaged page 1 with a good mirror is repaired from it and written once", pak.bytes(),
                         std::nullopt, 0, true, lines, true});
    }
    {
        PakFixture pak = PakFixture::formatted(2);
        // The two changes hit different bytes, so neither table can be confirmed by the other. The
        // load then gives 3 and must not write a guess over the image, nor leave a backup.
        pak[256 + 40] = 0x7F;
        pak[512 + 41] = 0x7F;
        cases.push_back({"both allocation tables damaged: not loaded, nothing written",
                         pak.bytes(),
                         std::nullopt,
                         3,
                         false,
                         {},
                         false});
    }
    {
        // The fixture carries number 9 while the test opens pak 2. With no valid copy to take the
        // number from, the expected header has the 2 given to the constructor.
        PakFixture pak = PakFixture::formatted(9);
        for (const std::size_t offset : {0x20u, 0x60u, 0x80u, 0xC0u}) {
            pak[offset + 25] = 2; // device id 0x0002
        }
        cases.push_back({"four invalid identity copies: a fresh block with the pak's own number", pak.bytes(),
                         std::nullopt, 0, true, formatted_header(2, 123), true});
    }
    {
        PakFixture pak = PakFixture::formatted(2);
        // The second copy gets number 4, while the third and fourth keep the fixture's 2. As the
        // first copy is made invalid below, a 4 in the expected header proves that the copies are
        // searched in order, and that a valid copy wins over the constructor's number.
        pak.identity(0x60, 4);
        pak[0x20 + 26] = 2; // first copy: two banks
        cases.push_back({"the first valid identity copy is written to all four places", pak.bytes(), std::nullopt, 0,
                         true, formatted_header(4, 123), true});
    }
    {
        PakFixture pak = PakFixture::formatted(2);
        pak.note(0, company_a, game_a, "FIRST", "A", {5, 6});
        pak.data({5, 6}, pattern(40, 3));
        // The chain is 7 then 6, and page 6 already belongs to note 0. The note in the lower
        // directory slot keeps the shared page; this one is dropped whole, so page 7 becomes free
        // as well.
        pak.note(1, company_b, game_b, "SECOND", "B", {7, 6}); // claims page 6 too
        pak.note(2, company_b, game_b, "BROKEN", "C", {10, 11});
        // Replaces the entry of the last page in the chain of note 2, so the chain leads out of
        // this bank and the note is dropped with pages 10 and 11.
        pak.set_entry(11, 0x0203); // a link into bank 2
        // A company code of 0 next to a valid game code makes the entry neither free nor a proper
        // note.
        pak.note(3, 0, game_b, "HALF", "D", {12});
        // The directory starts at 768 (page 3) with 32 bytes for each entry, so this is byte 20 of
        // slot 4, at offset 916.
        pak[768 + 32 * 4 + 20] = 0x41; // free entry with a stray name byte
        pak.set_entry(20, 1);          // a page nobody owns
        pak.note(5, company_b, game_b, "LAST", "E", {30});
        pak.seal();
        // Two notes remain, on pages 5, 6 and 30, which leaves 123 - 3 = 120 pages free. Pages 7,
        // 10, 11, 12 and 20 have gone back to the free ones. Note 5 keeps its slot number: repair
        // does not move entries up.
        auto lines = formatted_header(2, 120);
        lines.push_back(note_line(0, company_a, game_a, "FIRST", "A", 2, "5-6", hex(pattern(40, 3))));
        lines.push_back(note_line(5, company_b, game_b, "LAST", "E", 2, "30", ""));
        cases.push_back({"overlapping, broken and half-coded notes are dropped; the lower owner keeps its pages",
                         pak.bytes(), std::nullopt, 0, true, lines, true});
    }
    return cases;
}

// Runs each row in a folder of its own and checks the result code, the file, the backup and the
// image in memory, so that an unwanted write is caught even when the result code is right.
TEST(ControllerPakLoad, FileBackupAndRepairTable) {
    for (const LoadCase& c : load_cases()) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path file = folder / "paks/controller-2.mpk";
        const fs::path backup = with_suffix(file, ".bak");
        // Needed before the fixture files can be written, as they go into the paks subfolder.
        fs::create_directories(file.parent_path());
        if (c.file) {
            write_bytes(file, *c.file);
        }
        if (c.backup) {
            write_bytes(backup, *c.backup);
        }

        ControllerPak pak(file, 2);
        EXPECT_EQ(pak.load_or_create(), c.result);
        EXPECT_EQ(pak.loaded(), c.loaded);

        // An empty description stands for "unchanged", so a row that expects no file at all lands
        // here too and is told apart by c.file.
        if (c.file_after.empty()) {
            if (c.file) {
                EXPECT_EQ(read_bytes(file), *c.file) << "the file changed";
            } else {
                EXPECT_FALSE(fs::exists(file));
            }
        } else {
            EXPECT_EQ(describe_pak(file), c.file_after);
        }
        // A row with written_once set must also have a file, because its bytes are what the backup
        // is compared with.
        if (c.written_once) {
            EXPECT_EQ(read_bytes(backup), *c.file) << "the backup is not the file as it was";
        } else if (c.backup) {
            EXPECT_EQ(read_bytes(backup), *c.backup);
        } else {
            EXPECT_FALSE(fs::exists(backup)) << "a backup appeared";
        }
        if (c.loaded) {
            // The image in memory is the file, or the backup it was read from.
            const bool from_file = fs::file_size(file) == 32768;
            // file_size throws for a missing file, so a row that loads must end with a file on
            // disk, be it the original, a repaired one or a new one. A length other than 32768
            // means that the image was read from the backup.
            EXPECT_EQ(pak.image(), read_bytes(from_file ? file : backup));
        }
    }
}

TEST(ControllerPakLoad, NewImageHasTheFormattedTableHead) {
    TempFolder folder;
    // The test does not create the paks subfolder, so load_or_create has to make it.
    const fs::path file = folder / "paks/controller-1.mpk";
    ControllerPak pak(file, 1);
    ASSERT_EQ(pak.load_or_create(), 0);
    const Bytes bytes = read_bytes(file);
    ASSERT_EQ(bytes.size(), 32768u);
    // The two bytes at the head of page 1 are checked as plain values, in addition to what the
    // independent reader reports below.
    EXPECT_EQ(bytes[256], 0x00);
    EXPECT_EQ(bytes[257], 0x71);
    EXPECT_EQ(describe_pak(file), formatted_header(1, 123));
    // Loading again changes nothing.
    ControllerPak again(file, 1);
    // A freshly created image must already satisfy the checks of a load. If it needed repair, the
    // second load would write the file and leave a .bak behind.
    EXPECT_EQ(again.load_or_create(), 0);
    EXPECT_EQ(again.image(), bytes);
    EXPECT_FALSE(fs::exists(with_suffix(file, ".bak")));
}

// load_existing_read_only may mend or replace the image in memory but must leave the folder as it
// found it. Each row therefore checks the loaded note as well as both files, including that a
// missing one stays missing.
TEST(ControllerPakLoad, ReadOnlyLoadNeverWrites) {
    struct Case {
        const char* name;
        std::optional<Bytes> file;
        std::optional<Bytes> backup;
        int result;
        // The note the loaded image holds in slot 0, if any.
        std::optional<std::string> note;
    };
    PakFixture good = PakFixture::formatted(1);
    good.note(0, company_a, game_a, "GOOD", "A", {5});
    good.seal();
    PakFixture mirror_only = good;
    // Flipping every bit changes the byte whatever its value was. The offset lies in the table
    // entry of page 15, which no note uses.
    mirror_only[256 + 30] ^= 0xFF;
    PakFixture neither = good;
    neither[256 + 30] ^= 0xFF;
    neither[512 + 30] ^= 0xFF;
    PakFixture bad_ids = good;
    for (const std::size_t offset : {0x20u, 0x60u, 0x80u, 0xC0u}) {
        // Byte 26 holds the number of banks, so all four identity copies are now invalid.
        // load_or_create would write a new block for this, whereas the read-only load accepts the
        // file as it is.
        bad_ids[offset + 26] = 0;
    }
    // Holds a note with another name, so the name found in slot 0 tells whether the image came
    // from the file or from the backup.
    PakFixture other = PakFixture::formatted(1);
    other.note(0, company_b, game_b, "BACKUP", "B", {5});
    other.seal();

    // With both tables damaged this load falls back to the backup, or gives 10 if there is none;
    // load_or_create gives 3 for such a file without a backup.
    const std::vector<Case> cases = {
        {"valid file", good.bytes(), std::nullopt, 0, "GOOD"},
        {"page 1 damaged, mirror valid: taken from the mirror in memory", mirror_only.bytes(), std::nullopt, 0, "GOOD"},
        {"identity blocks are not examined", bad_ids.bytes(), std::nullopt, 0, "GOOD"},
        {"both tables damaged: the backup", neither.bytes(), other.bytes(), 0, "BACKUP"},
        {"both tables damaged, no backup", neither.bytes(), std::nullopt, 10, std::nullopt},
        {"short file, readable backup", sized(32767), other.bytes(), 0, "BACKUP"},
        {"nothing there", std::nullopt, std::nullopt, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path file = folder / "controller-1.mpk";
        const fs::path backup = with_suffix(file, ".bak");
        if (c.file) {
            write_bytes(file, *c.file);
        }
        if (c.backup) {
            write_bytes(backup, *c.backup);
        }
        ControllerPak pak(file, 1);
        EXPECT_EQ(pak.load_existing_read_only(), c.result);
        // Loaded and result 0 go together here, including where the backup was used.
        EXPECT_EQ(pak.loaded(), c.result == 0);
        if (c.note) {
            PakFileState state;
            ASSERT_EQ(pak.file_state(0, state), 0);
            // The string ends at the first zero byte, so this works for names shorter than their
            // field, such as the two used here.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(state.game_name.data())), *c.note);
            // Offset 256 is page 1. For the file with the damaged page 1 this shows that the copy
            // in memory was mended from the mirror, while the file check below shows that the disk
            // was not.
            EXPECT_TRUE(pak.valid_inode_page(256));
        }
        if (c.file) {
            EXPECT_EQ(read_bytes(file), *c.file);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
        if (c.backup) {
            EXPECT_EQ(read_bytes(backup), *c.backup);
        } else {
            EXPECT_FALSE(fs::exists(backup));
        }
    }
}

// --------------------------------------------------------------- operations

struct OperationCase {
    const char* name;
    // Runs on a freshly created pak; returns the result to check.
    std::function<int(ControllerPak&)> action;
    // What the last call in the action must return. Results of the steps before it are checked
    // inside the action itself.
    int result;
    // The reader's description of the file afterwards.
    std::vector<std::string> file_after;
};

// The header is for pak number 1, the number the operations test opens. The notes must be listed
// in the order of their directory slots.
std::vector<std::string> with_notes(int free, std::vector<std::string> notes) {
    auto lines = formatted_header(1, free);
    lines.insert(lines.end(), notes.begin(), notes.end());
    return lines;
}

// expected_index is the slot that the call must report: -1 when no slot is given, or -2 to leave
// it unchecked.
int allocate(ControllerPak& pak, std::uint16_t company, std::uint32_t game, const std::string& name,
             const std::string& ext, int length, int expected_index = -2) {
    // -7 is neither a slot nor the -1 of a failed call, so a call that forgets to set the index is
    // noticed.
    int index = -7;
    const int result = pak.allocate(company, game, note_name(name), note_ext(ext), length, index);
    if (expected_index != -2) {
        EXPECT_EQ(index, expected_index) << name;
    }
    return result;
}

std::vector<OperationCase> operation_cases() {
    // The lambdas below capture this by copy, because they run after this function has returned.
    const Bytes block = pattern(32, 9);
    // The data area holds 123 * 256 = 31488 bytes. A note of that length fills pages 5 to 127, and
    // one of 31489 bytes would need a 124th page, so it gets 7 and leaves the image unchanged.
    std::vector<OperationCase> cases = {
        {"allocating every data page takes pages 5 to 127 in order",
         [](ControllerPak& pak) { return allocate(pak, company_a, game_a, "ALL", "A", 31488, 0); }, 0,
         with_notes(0, {note_line(0, company_a, game_a, "ALL", "A", 0, "5-127", "")})},
        {"one byte more than the data pages hold",
         [](ControllerPak& pak) { return allocate(pak, company_a, game_a, "ALL", "A", 31489, -1); }, 7,
         formatted_header(1, 123)},
        {"too few free pages left",
         [](ControllerPak& pak) {
             // 122 pages leave one free. The 257 bytes asked for next need two, so the call fails
             // with 7 and that single page stays free.
             EXPECT_EQ(allocate(pak, company_a, game_a, "BIG", "A", 122 * 256, 0), 0);
             return allocate(pak, company_b, game_b, "TWO", "B", 257, -1);
         },
         7, with_notes(1, {note_line(0, company_a, game_a, "BIG", "A", 0, "5-126", "")})},
        {"length 0, company 0 and game 0 are refused",
         [](ControllerPak& pak) {
             EXPECT_EQ(allocate(pak, 0, game_a, "X", "A", 32, -1), 5);
             EXPECT_EQ(allocate(pak, company_a, 0, "X", "A", 32, -1), 5);
             return allocate(pak, company_a, game_a, "X", "A", 0, -1);
         },
         5, formatted_header(1, 123)},
        {"an existing name and extension gives 9 and its index",
         [](ControllerPak& pak) {
             // 300 bytes round up to two pages and 10 bytes to one, so the notes take 5-6 and 7.
             // The extension is part of what identifies a note, which is why SAVE with B gets a
             // slot of its own.
             EXPECT_EQ(allocate(pak, company_a, game_a, "SAVE", "A", 300, 0), 0);
             EXPECT_EQ(allocate(pak, company_a, game_a, "SAVE", "B", 10, 1), 0);
             // The length of 40 has no effect: the note that exists keeps its two pages, and its
             // slot 0 is reported along with the error.
             return allocate(pak, company_a, game_a, "SAVE", "A", 40, 0);
         },
         9,
         with_notes(120, {note_line(0, company_a, game_a, "SAVE", "A", 0, "5-6", ""),
                          note_line(1, company_a, game_a, "SAVE", "B", 0, "7", "")})},
        {"the seventeenth note finds no directory entry",
         [](ControllerPak& pak) {
             // One byte still takes a full page, so 16 notes use 16 pages and 107 stay free. The
             // next call therefore fails for want of a directory slot (8) and not for want of
             // pages (7).
             for (int i = 0; i < 16; ++i) {
                 EXPECT_EQ(allocate(pak, company_a, game_a, "N" + std::to_string(i), "A", 1, i), 0);
             }
             return allocate(pak, company_a, game_a, "N16", "A", 1, -1);
         },
         8,
         [] {
             // Called on the spot to build the expected lines: note i sits in slot i on page 5 +
             // i.
             std::vector<std::string> notes;
             for (int i = 0; i < 16; ++i) {
                 notes.push_back(note_line(i, company_a, game_a, "N" + std::to_string(i), "A", 0,
                                           std::to_string(5 + i), ""));
             }
             return with_notes(107, notes);
         }()},
        {"a note never written reads as 6",
         [](ControllerPak& pak) {
             EXPECT_EQ(allocate(pak, company_a, game_a, "NOTE", "A", 512, 0), 0);
             // The buffer is filled with 0xEE so that a refused read can be seen to leave it
             // untouched.
             Bytes out(32, 0xEE);
             const int result = pak.read_write(0, false, 0, out);
             EXPECT_EQ(out, Bytes(32, 0xEE));
             return result;
         },
         6, with_notes(121, {note_line(0, company_a, game_a, "NOTE", "A", 0, "5-6", "")})},
        {"one 32-byte write makes the whole note readable",
         [block](ControllerPak& pak) {
             EXPECT_EQ(allocate(pak, company_a, game_a, "NOTE", "A", 512, 0), 0);
             // A copy is needed because the captured block is const inside the lambda, while
             // read_write takes a span of writable bytes for reads and writes alike.
             Bytes data = block;
             // Offset 288 is 256 + 32, the second 32-byte block of the note's second page, so the
             // write has to follow the chain from page 5 to page 6.
             EXPECT_EQ(pak.read_write(0, true, 288, data), 0);
             Bytes whole(512, 0xEE);
             const int result = pak.read_write(0, false, 0, whole);
             // The parts that were not written read back as zeros. The reader's description stops
             // after the last written block, hence zeros(288) followed by the block.
             Bytes expected(512, 0);
             std::copy(block.begin(), block.end(), expected.begin() + 288);
             EXPECT_EQ(whole, expected);
             return result;
         },
         0, with_notes(121, {note_line(0, company_a, game_a, "NOTE", "A", 2, "5-6", zeros(288) + hex(block))})},
        {"offsets and sizes off the 32-byte grid or past the note",
         [block](ControllerPak& pak) {
             EXPECT_EQ(allocate(pak, company_a, game_a, "NOTE", "A", 512, 0), 0);
             Bytes data = block;
             Bytes odd(48, 1);
             // In turn: an offset off the grid, a size off the grid, an empty span, a negative
             // offset, an offset right at the end of the 512 bytes, a slot without a note and,
             // last, a slot beyond the 16 of the directory. None of them may mark the note as
             // written.
             EXPECT_EQ(pak.read_write(0, true, 16, data), 5);
             EXPECT_EQ(pak.read_write(0, true, 0, odd), 5);
             EXPECT_EQ(pak.read_write(0, true, 0, std::span<std::uint8_t>{}), 5);
             EXPECT_EQ(pak.read_write(0, true, -32, data), 5);
             EXPECT_EQ(pak.read_write(0, true, 512, data), 5);
             EXPECT_EQ(pak.read_write(1, true, 0, data), 5);
             return pak.read_write(16, true, 0, data);
         },
         5, with_notes(121, {note_line(0, company_a, game_a, "NOTE", "A", 0, "5-6", "")})},
        {"deleting frees the pages and clears their data",
         [block](ControllerPak& pak) {
             EXPECT_EQ(allocate(pak, company_a, game_a, "GONE", "A", 256, 0), 0);
             EXPECT_EQ(allocate(pak, company_b, game_b, "KEPT", "B", 256, 1), 0);
             Bytes data = block;
             // Puts non-zero bytes into page 5 first; without them the check for cleared data
             // would pass on a page that had been zero from the start.
             EXPECT_EQ(pak.read_write(0, true, 0, data), 0);
             const auto name = note_name("GONE");
             const auto ext = note_ext("A");
             const int result = pak.erase(company_a, game_a, name.data(), ext.data());
             // Page 5, bytes 1280 to 1535 of the image, was the whole of the deleted note.
             EXPECT_TRUE(std::all_of(pak.image().begin() + 5 * 256, pak.image().begin() + 6 * 256,
                                     [](std::uint8_t b) { return b == 0; }));
             return result;
         },
         0, with_notes(122, {note_line(1, company_b, game_b, "KEPT", "B", 0, "6", "")})},
        {"deleting with no name and extension takes the first note of the codes",
         [](ControllerPak& pak) {
             EXPECT_EQ(allocate(pak, company_a, game_a, "ONE", "A", 1, 0), 0);
             EXPECT_EQ(allocate(pak, company_b, game_b, "TWO", "B", 1, 1), 0);
             EXPECT_EQ(allocate(pak, company_a, game_a, "THREE", "C", 1, 2), 0);
             // Slots 0 and 2 both match the codes. One call removes just the lower one, so THREE
             // stays in slot 2 and 121 pages are free.
             return pak.erase(company_a, game_a, nullptr, nullptr);
         },
         0,
         with_notes(121, {note_line(1, company_b, game_b, "TWO", "B", 0, "6", ""),
                          note_line(2, company_a, game_a, "THREE", "C", 0, "7", "")})},
        {"deleting a missing note or with zero codes",
         [](ControllerPak& pak) {
             EXPECT_EQ(allocate(pak, company_a, game_a, "ONE", "A", 1, 0), 0);
             const auto other = note_name("OTHER");
             EXPECT_EQ(pak.erase(0, game_a, nullptr, nullptr), 5);
             EXPECT_EQ(pak.erase(company_a, 0, nullptr, nullptr), 5);
             // A null extension matches whatever is there, but a name that is given is still
             // compared, so the note ONE is not taken in its place.
             return pak.erase(company_a, game_a, other.data(), nullptr);
         },
         5, with_notes(122, {note_line(0, company_a, game_a, "ONE", "A", 0, "5", "")})},
        {"note state, free bytes and counts",
         [](ControllerPak& pak) {
             EXPECT_EQ(allocate(pak, company_a, game_a, "STATE", "Z", 700, 0), 0);
             PakFileState state;
             EXPECT_EQ(pak.file_state(0, state), 0);
             // The size is reported in whole pages: 700 bytes take three, which gives 768 and
             // leaves 120 pages free.
             EXPECT_EQ(state.file_size, 768u);
             EXPECT_EQ(state.game_code, game_a);
             EXPECT_EQ(state.company_code, company_a);
             EXPECT_EQ(state.ext_name, note_ext("Z"));
             EXPECT_EQ(state.game_name, note_name("STATE"));
             EXPECT_EQ(pak.file_state(1, state), 5);
             EXPECT_EQ(pak.file_state(-1, state), 5);
             int bytes = 0;
             int max = 0;
             int used = 0;
             EXPECT_EQ(pak.free_bytes(bytes), 0);
             EXPECT_EQ(bytes, 120 * 256);
             EXPECT_EQ(pak.num_files(max, used), 0);
             EXPECT_EQ(max, 16);
             EXPECT_EQ(used, 1);
             int index = -7;
             // The name fits but the extension does not, so the search fails and must replace the
             // -7 with -1.
             EXPECT_EQ(pak.find(company_a, game_a, note_name("STATE").data(), note_ext("Y").data(), index), 5);
             EXPECT_EQ(index, -1);
             // A null name leaves the extension to decide, and Z finds slot 0.
             const int result = pak.find(company_a, game_a, nullptr, note_ext("Z").data(), index);
             EXPECT_EQ(index, 0);
             return result;
         },
         0, with_notes(120, {note_line(0, company_a, game_a, "STATE", "Z", 0, "5-7", "")})},
    };
    return cases;
}

// After each action the file is read by the independent reader and also compared with the image in
// memory, so an operation that changes one without the other fails, even when it returns the right
// code.
TEST(ControllerPakOperations, ResultsAndImageTable) {
    for (const OperationCase& c : operation_cases()) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path file = folder / "paks/controller-1.mpk";
        ControllerPak pak(file, 1);
        ASSERT_EQ(pak.load_or_create(), 0);
        EXPECT_EQ(c.action(pak), c.result);
        EXPECT_EQ(describe_pak(file), c.file_after);
        EXPECT_EQ(read_bytes(file), pak.image()) << "the image in memory differs from its file";
    }
}

// The pak is constructed but not loaded. Most calls then give 1, while read_write and file_state
// give 5, the same as for a slot without a note.
TEST(ControllerPakOperations, NotLoadedRefusesEverything) {
    TempFolder folder;
    ControllerPak pak(folder / "controller-1.mpk", 1);
    int index = 3;
    EXPECT_EQ(pak.find(company_a, game_a, nullptr, nullptr, index), 1);
    EXPECT_EQ(index, -1);
    index = 3;
    EXPECT_EQ(pak.allocate(company_a, game_a, note_name("A"), note_ext("A"), 32, index), 1);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(pak.erase(company_a, game_a, nullptr, nullptr), 1);
    // The codes are checked before the loaded state, so a zero company code gives 5 here and not
    // 1.
    EXPECT_EQ(pak.erase(0, game_a, nullptr, nullptr), 5);
    int bytes = 0;
    int max = 0;
    EXPECT_EQ(pak.free_bytes(bytes), 1);
    // bytes merely serves as the second output here; its value is not looked at.
    EXPECT_EQ(pak.num_files(max, bytes), 1);
    EXPECT_EQ(pak.repair_id(), 1);
    EXPECT_EQ(pak.check_and_repair(), 1);
    Bytes data(32, 0);
    EXPECT_EQ(pak.read_write(0, false, 0, data), 5);
    PakFileState state;
    EXPECT_EQ(pak.file_state(0, state), 5);
    // Neither the constructor nor a refused call may create a file or folder.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// An operation that cannot save its result must undo its change in memory too, or later calls
// would work on an image that the file does not hold.
TEST(ControllerPakOperations, FailedWriteRestoresTheImage) {
    TempFolder folder;
    const fs::path file = folder / "controller-1.mpk";
    ControllerPak pak(file, 1);
    ASSERT_EQ(pak.load_or_create(), 0);
    int index = -1;
    ASSERT_EQ(pak.allocate(company_a, game_a, note_name("NOTE"), note_ext("A"), 64, index), 0);
    // Taken after the note exists but before it is written, so that write, allocate and erase
    // below each have something to change and to undo.
    const Bytes before = read_bytes(file);
    ASSERT_EQ(pak.image(), before);

    // The temporary file's name is taken by a folder: every write fails.
    fs::create_directory(with_suffix(file, ".temp"));
    Bytes data = pattern(64, 4);
    EXPECT_EQ(pak.read_write(0, true, 0, data), 4);
    EXPECT_EQ(pak.allocate(company_b, game_b, note_name("MORE"), note_ext("B"), 64, index), 4);
    // The index still held slot 0 from the allocation above, so a failed save has to set it to -1
    // as other failures do.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(pak.erase(company_a, game_a, nullptr, nullptr), 4);
    EXPECT_EQ(pak.image(), before);
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_EQ(pak.read_write(0, false, 0, data), 6) << "the failed write left the note marked as written";
}

} // namespace
} // namespace jorvo
