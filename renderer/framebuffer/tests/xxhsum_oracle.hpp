// XXH3-64 of a byte string as the xxhsum tool computes it: an oracle
// independent of the library the renderer links.
#pragma once

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace xelu_test {

inline uint64_t xxhsumH3(const std::vector<uint8_t>& bytes) {
    static std::atomic<uint32_t> counter{0};
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("xelu_fb_xxh_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".bin");
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string command = "xxhsum -H3 '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::filesystem::remove(path);
        throw std::runtime_error("cannot run xxhsum");
    }
    std::array<char, 512> line{};
    const bool got = std::fgets(line.data(), int(line.size()), pipe) != nullptr;
    pclose(pipe);
    std::filesystem::remove(path);
    const std::string text = got ? line.data() : "";
    const auto equals = text.rfind("= ");
    if (equals == std::string::npos) {
        throw std::runtime_error("unexpected xxhsum output: " + text);
    }
    return std::stoull(text.substr(equals + 2), nullptr, 16);
}

inline void appendLE32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
}

} // namespace xelu_test
