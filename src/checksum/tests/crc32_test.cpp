/*
 * Tests the CRC-32 function against fixed values and, on seeded pseudo-random buffers, against a
 * second implementation run in a python3 child process. Each buffer travels to the child through a
 * temporary file, and the decimal number it prints is parsed back. The same buffers then show that
 * a checksum continued over two pieces equals the one over the whole.
 */
#include "jorvo/crc32.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Repeatable: the standard fixes mt19937's sequence for a seed, and each byte keeps the low 8 bits
// of one draw.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(engine());
    }
    return bytes;
}

// The CRC-32 of `bytes` as computed by Python's zlib.
std::uint32_t zlib_crc32(const std::vector<std::uint8_t>& bytes) {
    // The process id keeps test processes that run side by side from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("jorvo_crc32_" + std::to_string(::getpid()) + ".bin");
    {
        // The inner scope closes the stream, which flushes it before Python reads the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string command =
        "python3 -c 'import sys,zlib; print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' '" +
        path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char chunk[64];
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        text += chunk;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
    // With no output from python3, stoul throws and the test fails.
    return static_cast<std::uint32_t>(std::stoul(text));
}

TEST(Crc32, CheckValueAndEmptyInput) {
    const std::string_view check = "123456789";
    EXPECT_EQ(jorvo::crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
    EXPECT_EQ(jorvo::crc32({}), 0u);
    EXPECT_EQ(jorvo::crc32({}, 0x12345678u), 0x12345678u);
}

TEST(Crc32, MatchesZlibAndContinuesAcrossPieces) {
    for (const std::size_t size : {1u, 7u, 64u, 1000u, 65537u}) {
        const auto bytes = random_bytes(size, static_cast<std::uint32_t>(size));
        const std::uint32_t whole = jorvo::crc32(bytes);
        EXPECT_EQ(whole, zlib_crc32(bytes)) << "length " << size;
        // Size 1 gives a cut of 0, so the first piece is empty; size 7 splits into 2 and 5.
        const std::size_t cut = size / 3;
        const std::span<const std::uint8_t> all(bytes);
        EXPECT_EQ(jorvo::crc32(all.subspan(cut), jorvo::crc32(all.first(cut))), whole) << "length " << size;
    }
}

} // namespace
