/*
 * Helpers for tests that need real packs on disk: they write and read files, build a small PNG in
 * memory, run shell commands and make database records. The writers create the parent folders
 * first, so a test can name a nested file inside a fresh temporary folder at once. Text and bytes
 * pass through binary streams, so no line ending is changed on the way.
 */
#pragma once

// Folders and files for the texture-pack tests.

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "xelu/textures/replacement_database.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

namespace packs_test {

namespace fs = std::filesystem;

// A fresh folder, removed at the end of the test.
using TempDir = jorvo_test::TempFolder;

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a command; its exit status.
inline int run(const std::string& command) {
    // std::system returns a wait status and not an exit code, so the code is unpacked here. A
    // command ended by a signal has no exit code and gives -1.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and shell signs literal, so the path itself must not hold a single
// quote.
inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A PNG of one colour, 8-bit RGBA, written with zlib.
inline std::vector<uint8_t> solidPng(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 3; i >= 0; i--) {
            out.push_back(uint8_t(v >> (8 * i)));
        }
    };
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < height; y++) {
        // Each row starts with its filter type, 0 for none, so a 2 by 1 image has 1 + 2 * 4 = 9
        // raw bytes.
        rows.push_back(0);
        for (uint32_t x = 0; x < width; x++) {
            rows.insert(rows.end(), {r, g, b, 255});
        }
    }
    // compress takes the buffer's capacity in packedSize and puts the real length there, so the
    // buffer starts at the worst case and is cut afterwards.
    uLongf packedSize = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, rows.data(), uLong(rows.size()));
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length field counts the data alone, while the checksum covers the four letters of the
    // kind as well.
    auto chunk = [&](const char* kind, const std::vector<uint8_t>& data) {
        be32(png, uint32_t(data.size()));
        std::vector<uint8_t> body(kind, kind + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        be32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
    };
    std::vector<uint8_t> header;
    be32(header, width);
    be32(header, height);
    // Eight bits per sample, colour type 6 (RGBA), the standard compression and filter methods, no
    // interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// Appends `value` in little-endian byte order.
inline void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
}

// A database record of one texture: its hash, path and operation.
inline XELU::ReplacementTexture record(const std::string& hash, const std::string& path,
                                       XELU::ReplacementOperation operation = XELU::ReplacementOperation::Auto) {
    XELU::ReplacementTexture texture;
    texture.hashes.xelu = hash;
    texture.path = path;
    texture.operation = operation;
    return texture;
}

} // namespace packs_test
