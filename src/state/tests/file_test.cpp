/*
 * Checks the save-state file format from three sides: images are encoded and decoded again, a
 * Python script reads the header and checksum independently, and damaged files must be refused
 * with the right message. assemble and reseal build files whose header, size and checksum are
 * correct while their records are not, so a test can reach the checks behind the checksum. The
 * remaining tests cover the size limits, reading and writing real files, and the parsing of ROM
 * fingerprints.
 */
#include "jorvo/state/file.hpp"

#include "jorvo/checksum/crc32.hpp"
#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"

#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

#include <unistd.h>

namespace jorvo::state {
namespace {

using jorvo_test::Bytes;
using jorvo_test::runtime_error_of;
using jorvo_test::TempFolder;

// Steps of 7 over 32 bytes span less than 256, so no value repeats inside a digest: 0x40, 0x47,
// 0x4E and so on. A misplaced byte would therefore be noticed.
Digest digest_of(std::uint8_t seed) {
    Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<std::uint8_t>(seed + 7 * i);
    }
    return digest;
}

const Digest test_rom = digest_of(0x40);
// One seed apart, so it differs from test_rom in every byte.
const Digest other_rom = digest_of(0x41);

Image make_image(std::uint32_t seed) {
    // One size per section, and seed % 3 is added to each: seed 1 gives 1001, 58, 9 and so on,
    // while seed 3 gives the sizes as listed.
    static constexpr std::size_t sizes[section_count] = {1000, 57, 8, 33, 228, 12, 1, 5, 3, 800};
    // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
    std::mt19937 engine(seed);
    Image image;
    image.source = digest_of(static_cast<std::uint8_t>(seed));
    for (std::size_t k = 0; k < section_count; ++k) {
        image.sections[k].resize(sizes[k] + seed % 3);
        for (auto& byte : image.sections[k]) {
            byte = static_cast<std::uint8_t>(engine());
        }
    }
    return image;
}

// Overwrites four existing bytes, lowest first; the vector must already reach offset + 4.
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void append32(Bytes& bytes, std::uint32_t value) {
    // Grows first, because put32 does not extend the vector.
    bytes.resize(bytes.size() + 4);
    put32(bytes, bytes.size() - 4, value);
}

// Makes the size field and the checksum agree with the bytes again, so
// that the checks after them are reached.
Bytes reseal(Bytes bytes) {
    // The size is a 64-bit field whose low half lies at 84 and high half at 88. The checksum at 92
    // is taken with its own four bytes set to zero, so it must be cleared and computed last.
    put32(bytes, 84, static_cast<std::uint32_t>(bytes.size()));
    put32(bytes, 88, 0);
    put32(bytes, 92, 0);
    put32(bytes, 92, crc32(bytes));
    return bytes;
}

struct Record {
    std::uint32_t number;
    Bytes payload;
    // Kept apart from payload.size() so that a test can store a length that does not match the
    // bytes.
    std::uint32_t length; // as stored
};

// A file whose header is valid, holding the given records and tail.
Bytes assemble(const std::vector<Record>& records, const Bytes& tail = {}) {
    // Borrows a real header from the encoder and drops its sections. Size and checksum are stale
    // until reseal corrects them at the end.
    Bytes bytes = encode(make_image(1), test_rom);
    bytes.resize(file_header_size);
    for (const Record& record : records) {
        append32(bytes, record.number);
        append32(bytes, record.length);
        bytes.insert(bytes.end(), record.payload.begin(), record.payload.end());
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return reseal(bytes);
}

std::vector<Record> ten_records() {
    std::vector<Record> records;
    for (std::uint32_t k = 1; k <= section_count; ++k) {
        // Section numbers start at 1, and section k holds k bytes of value k, so section 3 is 03
        // 03 03.
        records.push_back({k, Bytes(k, static_cast<std::uint8_t>(k)), k});
    }
    return records;
}

TEST(SaveStateFile, EncodeThenDecodeGivesTheSameImage) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const Image image = make_image(seed);
        const Bytes bytes = encode(image, test_rom);
        std::size_t expected_size = file_header_size;
        for (const auto& section : image.sections) {
            // Each section is preceded by its number and its length, two words of 4 bytes.
            expected_size += 8 + section.size();
        }
        EXPECT_EQ(bytes.size(), expected_size);
        EXPECT_EQ(decode(bytes, test_rom), image);
    }
}

// Header layout and checksum as read by Python's struct and zlib modules.
TEST(SaveStateFile, HeaderAndChecksumAgreeWithPythonZlib) {
    const TempFolder dir{"jorvo_state"};
    const Image image = make_image(2);
    const Bytes bytes = encode(image, test_rom);
    const auto file = dir / "state.bin";
    jorvo_test::write_bytes(file, bytes);
    const auto script = dir / "check.py";
    {
        std::ofstream out(script);
        // The '<' formats have no padding, so the 64-bit size follows the ABI word directly at
        // offset 84. The script clears the checksum field before calling zlib.crc32, then walks
        // the ten sections, so `off` ends at the file length if their lengths are right.
        out << "import struct, sys, zlib\n"
               "b = bytearray(open(sys.argv[1], 'rb').read())\n"
               "fmt, count = struct.unpack_from('<II', b, 8)\n"
               "abi, size, crc = struct.unpack_from('<IQI', b, 80)\n"
               "b[92:96] = bytes(4)\n"
               "off, lengths = 96, []\n"
               "for k in range(1, 11):\n"
               "    number, length = struct.unpack_from('<II', b, off)\n"
               "    assert number == k\n"
               "    lengths.append(length)\n"
               "    off += 8 + length\n"
               "print(b[:8].decode(), fmt, count, b[16:48].hex(), b[48:80].hex(), abi, size, len(b), off,\n"
               "      crc, zlib.crc32(bytes(b)), ','.join(map(str, lengths)))\n";
    }
    const std::string command = JORVO_TEST_PYTHON " '" + script.string() + "' '" + file.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        output += chunk;
    }
    // A failed assert in the script gives a non-zero exit status and stops the test here, with the
    // output shown.
    ASSERT_EQ(::pclose(pipe), 0) << output;

    // Lowercase with two digits per byte, to match what Python's hex() prints.
    const auto hex = [](const Digest& digest) {
        std::string text;
        char pair[3];
        for (const std::uint8_t byte : digest) {
            std::snprintf(pair, sizeof pair, "%02x", byte);
            text += pair;
        }
        return text;
    };
    // The top byte is cast before its shift: as a promoted int, a value of 0x80 or more would move
    // into the sign bit.
    const std::uint32_t stored = static_cast<std::uint32_t>(bytes[92]) | (bytes[93] << 8) | (bytes[94] << 16) |
                                 (static_cast<std::uint32_t>(bytes[95]) << 24);
    std::string lengths;
    for (const auto& section : image.sections) {
        lengths += (lengths.empty() ? "" : ",") + std::to_string(section.size());
    }
    const std::string n = std::to_string(bytes.size());
    // The file length appears three times: as the size field, as the bytes read and as the offset
    // after the last section. The checksum appears twice, as stored and as zlib computes it.
    EXPECT_EQ(output, "JORVOSTA 2 10 " + hex(image.source) + " " + hex(test_rom) + " 1 " + n + " " + n + " " + n + " " +
                          std::to_string(stored) + " " + std::to_string(stored) + " " + lengths + "\n");
}

// Where a file has several faults, the message must name the check that runs first. The order is
// signature and size bounds, format, ROM, ABI, stored size, checksum, and then the records one
// after another.
TEST(SaveStateFile, DecoderRefusesDamageInCheckOrder) {
    const Bytes good = encode(make_image(1), test_rom);
    // Damages a copy without resealing it, so the checksum is stale unless the damage is caught by
    // an earlier check.
    const auto changed = [&](auto&& change) {
        Bytes bytes = good;
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* label;
        Bytes bytes;
        const char* message;
        // Overridden only where the file must also belong to another ROM, to show which check
        // comes first.
        const Digest* rom = &test_rom;
    };
    std::vector<Record> unordered = ten_records();
    std::swap(unordered[1], unordered[2]);
    std::vector<Record> duplicate = ten_records();
    duplicate[1].number = 1;
    std::vector<Record> empty_section = ten_records();
    // Neither bytes nor length, so the record is consistent in itself and only its emptiness can
    // be refused.
    empty_section[4] = {5, {}, 0};
    std::vector<Record> too_long = ten_records();
    // The last record claims 11 bytes where 10 remain. Nothing follows it, so the missing byte
    // cannot be borrowed from a next record.
    too_long[9].length = 11;
    std::vector<Record> nine = ten_records();
    nine.pop_back();

    const Case cases[] = {
        {"95 bytes", Bytes(good.begin(), good.begin() + 95), "Invalid save-state signature or file size"},
        {"magic differs in one place", changed([](Bytes& b) { b[5] ^= 0x20; }),
         "Invalid save-state signature or file size"},
        {"format 3, for another ROM", changed([](Bytes& b) { put32(b, 8, 3); }), "Unsupported save-state format",
         &other_rom},
        {"nine sections announced", changed([](Bytes& b) { put32(b, 12, 9); }), "Unsupported save-state format"},
        {"another ROM, checksum right", encode(make_image(1), other_rom), "Save state belongs to an unsupported ROM"},
        {"another ROM, also bad ABI and size",
         [] {
             // Three faults at once: wrong ROM, wrong ABI and one byte too many. The ROM must be
             // the one reported.
             Bytes b = encode(make_image(1), other_rom);
             put32(b, 80, 2);
             b.push_back(0);
             return b;
         }(),
         "Save state belongs to an unsupported ROM"},
        {"ABI 2, also wrong size", changed([](Bytes& b) {
             // With the ROM right, the ABI must be reported before the extra byte.
             put32(b, 80, 2);
             b.push_back(0);
         }),
         "Save state uses an incompatible game state ABI"},
        {"size field changed", changed([](Bytes& b) { put32(b, 84, static_cast<std::uint32_t>(b.size() - 1)); }),
         "Truncated or extended save state"},
        {"size field high half set", changed([](Bytes& b) { put32(b, 88, 1); }), "Truncated or extended save state"},
        {"one byte appended", changed([](Bytes& b) { b.push_back(0); }), "Truncated or extended save state"},
        {"one byte cut", Bytes(good.begin(), good.end() - 1), "Truncated or extended save state"},
        {"payload byte changed", changed([](Bytes& b) { b[b.size() - 10] ^= 1; }), "Save-state checksum mismatch"},
        {"fingerprint byte changed", changed([](Bytes& b) { b[20] ^= 0x80; }), "Save-state checksum mismatch"},
        {"stored checksum changed", changed([](Bytes& b) { b[95] ^= 1; }), "Save-state checksum mismatch"},
        {"header alone", assemble({}), "Truncated save state"},
        {"section number without length",
         [] {
             // Leaves six bytes behind the header, a whole section number and half a length, and
             // seals them so that the checksum does not refuse the file first.
             Bytes b = encode(make_image(1), test_rom);
             b.resize(file_header_size);
             append32(b, 1);
             b.push_back(0);
             b.push_back(0);
             return reseal(b);
         }(),
         "Truncated save state"},
        {"tenth section missing", assemble(nine), "Truncated save state"},
        {"sections 1, 3, 2", assemble(unordered), "Missing, duplicate or unordered save-state section"},
        {"section 1 twice", assemble(duplicate), "Missing, duplicate or unordered save-state section"},
        {"section of length 0", assemble(empty_section), "Invalid save-state section length"},
        {"section longer than the file", assemble(too_long), "Invalid save-state section length"},
        {"records end before the file", assemble(ten_records(), {0xAA}), "Unexpected trailing save-state data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(runtime_error_of([&] { decode(c.bytes, *c.rom); }), c.message);
    }
    // The same helpers without damage give an accepted file, so the refusals above come from the
    // damage and not from the way the files are built.
    EXPECT_EQ(runtime_error_of([&] { decode(assemble(ten_records()), test_rom); }), "");
}

TEST(SaveStateFile, EncoderRefusesEmptyOrOversizedSections) {
    Image image = make_image(1);
    image.sections[renderer_section].clear();
    EXPECT_EQ(runtime_error_of([&] { encode(image, test_rom); }), "Missing or oversized save-state section");

    // A file of exactly 128 MiB encodes and decodes; one byte more does not.
    Image big = make_image(0);
    // Adds up everything except the memory section's record. The further 8 taken off below are
    // that record's own number and length, which leaves the payload size that fills the file
    // exactly.
    std::size_t rest = file_header_size;
    for (std::size_t k = 0; k < section_count; ++k) {
        rest += k == memory_section ? 0 : 8 + big.sections[k].size();
    }
    const std::size_t largest = max_file_size - rest - 8;
    // Room for one byte more, so that the push_back below does not reallocate and copy the whole
    // section.
    big.sections[memory_section].reserve(largest + 1);
    big.sections[memory_section].assign(largest, 0x5A);
    Bytes header;
    {
        const Bytes bytes = encode(big, test_rom);
        EXPECT_EQ(bytes.size(), max_file_size);
        EXPECT_EQ(decode(bytes, test_rom).sections[memory_section].size(), largest);
        // Only the header outlives this block; the encoded copy is freed before the next large
        // buffer is needed.
        header.assign(bytes.begin(), bytes.begin() + file_header_size);
    }
    big.sections[memory_section].push_back(0);
    EXPECT_EQ(runtime_error_of([&] { encode(big, test_rom); }), "Missing or oversized save-state section");
    // Releases the large section before another buffer of that size is allocated.
    big = Image{};

    // Never touched beyond its header: the size is refused before any other
    // byte is read.
    const std::unique_ptr<std::uint8_t[]> huge(new std::uint8_t[max_file_size + 1]);
    // Signature and size share one message, so a genuine header in front leaves the size as the
    // only reason for refusal.
    std::copy(header.begin(), header.end(), huge.get());
    EXPECT_EQ(runtime_error_of([&] {
                  decode({huge.get(), max_file_size + 1}, test_rom);
              }),
              "Invalid save-state signature or file size");
}

TEST(SaveStateFile, FilesRoundTripAndBadFilesAreRefused) {
    const TempFolder dir{"jorvo_state"};
    const Image image = make_image(3);
    const auto path = dir / "manual.jorvostate";
    const auto result = write_file(path, image, test_rom);
    EXPECT_TRUE(result.durable);
    EXPECT_EQ(read_file(path, test_rom), image);
    // The file on disk is exactly what encode returns, with nothing added around it.
    EXPECT_EQ(jorvo_test::read_bytes(path), encode(image, test_rom));

    // The build's own ROM identity is used when none is given.
    write_file(path, image);
    EXPECT_EQ(read_file(path), image);
    EXPECT_EQ(runtime_error_of([&] { read_file(path, other_rom); }), "Save state belongs to an unsupported ROM");

    EXPECT_EQ(runtime_error_of([&] { read_file(dir / "missing.jorvostate"); }), "Cannot open save state");
    struct Case {
        const char* label;
        std::uintmax_t size;
    };
    // One size below the 96-byte header and one above the maximum, plus an empty file. read_file
    // has its own message for these, different from the one decode gives for a bad size.
    for (const Case& c : {Case{"empty", 0}, Case{"95 bytes", 95}, Case{"128 MiB + 1", max_file_size + 1}}) {
        SCOPED_TRACE(c.label);
        const auto sized = dir / "sized.jorvostate";
        jorvo_test::write_bytes(sized, {});
        std::filesystem::resize_file(sized, c.size); // sparse
        EXPECT_EQ(runtime_error_of([&] { read_file(sized, test_rom); }), "Invalid save-state file size");
    }

    // A 96-byte file with a correct header gets past the header checks.
    const auto header_only = dir / "header.jorvostate";
    jorvo_test::write_bytes(header_only, assemble({}));
    EXPECT_EQ(runtime_error_of([&] { read_file(header_only, test_rom); }), "Truncated save state");
}

TEST(SaveStateFile, FileThatGrowsDuringTheReadIsRefused) {
    const Bytes bytes = encode(make_image(1), test_rom);
    std::stringstream stream(std::string(bytes.begin(), bytes.end()), std::ios::in | std::ios::out | std::ios::binary);
    // read_whole takes the size from the stream's position, so it expects to be handed a stream
    // standing at its end.
    stream.seekg(0, std::ios::end); // opened at its end, size taken
    stream.seekp(0, std::ios::end);
    // A string stream keeps separate read and write positions, so the read position still marks
    // the old end and one byte now lies beyond it.
    stream.put('\x01'); // then the file grows
    EXPECT_EQ(runtime_error_of([&] { detail::read_whole(stream); }),
              "Save-state read failed or file changed during read");

    // The same start without growth must succeed, which ties the refusal above to the added byte.
    std::stringstream steady(std::string(bytes.begin(), bytes.end()), std::ios::in | std::ios::binary);
    steady.seekg(0, std::ios::end);
    EXPECT_EQ(detail::read_whole(steady), bytes);
}

TEST(SaveStateFile, FingerprintsParseFromEitherCase) {
    const std::string lower = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";
    std::string upper = lower;
    for (char& c : upper) {
        // toupper accepts only values of unsigned char or EOF, hence the inner cast.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Two digits make a byte, so 64 digits give 32: digits 20 and 21, "aa", become byte 10, and
    // the closing "10" becomes byte 31.
    const Digest parsed = parse_fingerprint(lower);
    EXPECT_EQ(parsed[0], 0x00);
    EXPECT_EQ(parsed[1], 0x11);
    EXPECT_EQ(parsed[10], 0xAA);
    EXPECT_EQ(parsed[31], 0x10);
    EXPECT_EQ(parse_fingerprint(upper), parsed);

    struct Case {
        const char* label;
        std::string text;
        const char* message;
    };
    // The cases with a bad character keep all 64 positions filled, so the length check passes and
    // only the character can be at fault. They put it first, in the middle and last, since a
    // parser could miss it in one half of a pair.
    const Case cases[] = {
        {"63 digits", lower.substr(1), "Invalid save-state source fingerprint length"},
        {"65 digits", lower + "0", "Invalid save-state source fingerprint length"},
        {"empty", "", "Invalid save-state source fingerprint length"},
        {"g first", "g" + lower.substr(1), "Invalid save-state source fingerprint"},
        {"g last", lower.substr(0, 63) + "g", "Invalid save-state source fingerprint"},
        {"G in the middle", lower.substr(0, 31) + "G" + lower.substr(32), "Invalid save-state source fingerprint"},
        {"space", " " + lower.substr(1), "Invalid save-state source fingerprint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(runtime_error_of([&] { parse_fingerprint(c.text); }), c.message);
    }
}

} // namespace
} // namespace jorvo::state
