#include "jorvo/crc32.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(engine());
    }
    return bytes;
}

// The CRC-32 of each input as computed by Python's zlib, in one run.
std::vector<std::uint32_t> zlib_crc32(const std::vector<std::vector<std::uint8_t>>& inputs) {
    std::string pattern = (std::filesystem::temp_directory_path() / "jorvo_crc32_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    const std::filesystem::path dir = pattern;
    std::string command =
        JORVO_TEST_PYTHON " -c 'import sys,zlib; [print(zlib.crc32(open(f,\"rb\").read())) for f in sys.argv[1:]]'";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto path = dir / std::to_string(i);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(inputs[i].data()), static_cast<std::streamsize>(inputs[i].size()));
        command += " '" + path.string() + "'";
    }
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::uint32_t> values;
    char line[64];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        values.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    return values;
}

TEST(Crc32, CheckValueAndEmptyInput) {
    const std::string_view check = "123456789";
    EXPECT_EQ(jorvo::crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
    EXPECT_EQ(jorvo::crc32({}), 0u);
    EXPECT_EQ(jorvo::crc32({}, 0x12345678u), 0x12345678u);
}

TEST(Crc32, MatchesZlibAndContinuesAcrossPieces) {
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const std::size_t size : {1u, 7u, 64u, 1000u, 65537u}) {
        inputs.push_back(random_bytes(size, static_cast<std::uint32_t>(size)));
    }
    const std::vector<std::uint32_t> expected = zlib_crc32(inputs);
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::span<const std::uint8_t> all(inputs[i]);
        const std::uint32_t whole = jorvo::crc32(all);
        EXPECT_EQ(whole, expected[i]) << "length " << all.size();
        const std::size_t cut = all.size() / 3;
        EXPECT_EQ(jorvo::crc32(all.subspan(cut), jorvo::crc32(all.first(cut))), whole) << "length " << all.size();
    }
}

} // namespace
