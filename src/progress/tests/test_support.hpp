#pragma once

// Fixtures of the progress-storage tests: temporary folders, files, pak
// images built byte by byte from the pak layout, and the independent image
// reader (mempak.py).

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace jorvo::progress_testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using jorvo_test::TempFolder;

inline Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline fs::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// Every file below a folder (none when it does not exist): its bytes and
// modification time, by path.
inline std::map<std::string, std::pair<Bytes, fs::file_time_type>> files_below(const fs::path& folder) {
    std::map<std::string, std::pair<Bytes, fs::file_time_type>> files;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files[entry.path().string()] = {read_bytes(entry.path()), fs::last_write_time(entry.path())};
            }
        }
    }
    return files;
}

// Standard output of a shell command; fails the test on a non-zero status.
inline std::string run_command(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// The independent reader's description of each image file, by path.
inline std::map<std::string, std::vector<std::string>> describe_paks(const std::vector<fs::path>& files) {
    std::string command = JORVO_TEST_PYTHON " '" JORVO_MEMPAK_READER "'";
    for (const auto& file : files) {
        command += " '" + file.string() + "'";
    }
    std::map<std::string, std::vector<std::string>> described;
    std::istringstream lines(run_command(command));
    std::string current;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("== ", 0) == 0) {
            current = line.substr(3);
            described[current];
        } else {
            described[current].push_back(line);
        }
    }
    return described;
}

inline std::vector<std::string> describe_pak(const fs::path& file) { return describe_paks({file})[file.string()]; }

inline std::string hex(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

inline std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

// ------------------------------------------------------------ profiles

inline std::string profile_tool(const std::string& arguments) {
    return run_command(JORVO_TEST_PYTHON " '" JORVO_PROFILE_READER "' " + arguments);
}

inline Bytes from_hex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A payload with a valid checksum, computed by the independent tool: byte k
// (k >= 2) is (fill + 3k) & 255.
inline Bytes valid_payload(int fill) {
    static std::map<int, Bytes> made;
    auto found = made.find(fill);
    if (found == made.end()) {
        found = made.emplace(fill, from_hex(profile_tool("payload " + std::to_string(fill)))).first;
    }
    return found->second;
}

// The first 512 bytes as a payload.
inline std::array<std::uint8_t, 512> to_payload(const Bytes& bytes) {
    std::array<std::uint8_t, 512> payload{};
    std::copy_n(bytes.begin(), payload.size(), payload.begin());
    return payload;
}

// A profile file for the independent tool to write; `options` as the tool
// takes them ("reserved=1 size=559 version=2").
struct ProfileFile {
    fs::path path;
    std::uint64_t generation;
    std::uint64_t bonuses;
    int fill;
    std::string options;
};

inline void write_profile_files(const std::vector<ProfileFile>& files) {
    if (files.empty()) {
        return;
    }
    std::string arguments = "write";
    for (const ProfileFile& file : files) {
        fs::create_directories(file.path.parent_path());
        arguments += (arguments == "write" ? " '" : " + '") + file.path.string() + "' " +
                     std::to_string(file.generation) + " " + std::to_string(file.bonuses) + " " +
                     std::to_string(file.fill) + " " + file.options;
    }
    profile_tool(arguments);
}

inline void write_profile_file(const fs::path& path, std::uint64_t generation, std::uint64_t bonuses, int fill,
                               const std::string& options = "") {
    write_profile_files({{path, generation, bonuses, fill, options}});
}

// The tool's one-line description of a profile file.
inline std::string describe_profile(const fs::path& path) {
    std::istringstream lines(profile_tool("read '" + path.string() + "'"));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    return line;
}

inline std::string profile_line(std::uint64_t generation, std::uint64_t bonuses, const Bytes& payload) {
    return "profile valid=1 generation=" + std::to_string(generation) + " bonuses=" + std::to_string(bonuses) +
           " payload=" + hex(payload.data(), payload.size());
}

// A pak image assembled from the layout's rules, for tests to start from.
class PakFixture {
public:
    static constexpr std::size_t page = 256;

    PakFixture() : bytes_(32768, 0) {}

    // A formatted image: identity blocks carrying `number`, every data page
    // free, the table and its mirror sealed.
    static PakFixture formatted(std::uint32_t number) {
        PakFixture pak;
        for (const std::size_t offset : {0x20u, 0x60u, 0x80u, 0xC0u}) {
            pak.identity(offset, number);
        }
        for (int p = 5; p < 128; ++p) {
            pak.set_entry(p, 3);
        }
        pak.seal();
        return pak;
    }

    void identity(std::size_t offset, std::uint32_t number) {
        std::uint8_t* block = bytes_.data() + offset;
        std::memset(block, 0, 32);
        std::memcpy(block, "JORVO-N64TOLVAK-PAK", 19);
        put32(block + 20, number);
        block[24] = 0;
        block[25] = 1;
        block[26] = 1;
        unsigned sum = 0;
        for (int i = 0; i < 28; i += 2) {
            sum += (block[i] << 8) | block[i + 1];
        }
        put16(block + 28, static_cast<std::uint16_t>(sum));
        put16(block + 30, static_cast<std::uint16_t>(0xFFF2 - sum));
    }

    void set_entry(int p, std::uint16_t value) { put16(bytes_.data() + page + 2 * p, value); }

    // Page 1's checksum, then page 1 copied to page 2.
    void seal() {
        unsigned sum = 0;
        for (std::size_t i = 10; i < page; ++i) {
            sum += bytes_[page + i];
        }
        bytes_[page] = 0;
        bytes_[page + 1] = static_cast<std::uint8_t>(sum);
        std::memcpy(bytes_.data() + 2 * page, bytes_.data() + page, page);
    }

    // A directory entry for a note over `pages`, linked in page 1 (not sealed).
    void note(int slot, std::uint16_t company, std::uint32_t game, const std::string& name, const std::string& ext,
              const std::vector<int>& pages, std::uint8_t status = 2) {
        std::uint8_t* entry = bytes_.data() + 3 * page + 32 * slot;
        std::memset(entry, 0, 32);
        put32(entry, game);
        put16(entry + 4, company);
        entry[7] = static_cast<std::uint8_t>(pages.empty() ? 0 : pages.front());
        entry[8] = status;
        std::memcpy(entry + 12, ext.data(), std::min<std::size_t>(ext.size(), 4));
        std::memcpy(entry + 16, name.data(), std::min<std::size_t>(name.size(), 16));
        for (std::size_t i = 0; i < pages.size(); ++i) {
            set_entry(pages[i], i + 1 < pages.size() ? static_cast<std::uint16_t>(pages[i + 1]) : 1);
        }
    }

    // Note data: `data` laid over the note's pages from its start.
    void data(const std::vector<int>& pages, const Bytes& data) {
        for (std::size_t k = 0; k < data.size(); ++k) {
            bytes_[static_cast<std::size_t>(pages[k / page]) * page + k % page] = data[k];
        }
    }

    std::uint8_t& operator[](std::size_t offset) { return bytes_[offset]; }
    const Bytes& bytes() const { return bytes_; }
    void write(const fs::path& path) const { write_bytes(path, bytes_); }

    static void put16(std::uint8_t* p, std::uint16_t value) {
        p[0] = static_cast<std::uint8_t>(value >> 8);
        p[1] = static_cast<std::uint8_t>(value);
    }
    static void put32(std::uint8_t* p, std::uint32_t value) {
        put16(p, static_cast<std::uint16_t>(value >> 16));
        put16(p + 2, static_cast<std::uint16_t>(value));
    }

private:
    Bytes bytes_;
};

// The 16 name bytes and 4 extension bytes of a note, zero-padded.
inline std::array<std::uint8_t, 16> note_name(const std::string& text) {
    std::array<std::uint8_t, 16> name{};
    std::memcpy(name.data(), text.data(), std::min<std::size_t>(text.size(), 16));
    return name;
}
inline std::array<std::uint8_t, 4> note_ext(const std::string& text) {
    std::array<std::uint8_t, 4> ext{};
    std::memcpy(ext.data(), text.data(), std::min<std::size_t>(text.size(), 4));
    return ext;
}
inline std::string padded_hex(const std::string& text, std::size_t size) {
    Bytes bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
    return hex(bytes);
}

// The reader's first lines for a formatted image with `free` free pages.
inline std::vector<std::string> formatted_header(std::uint32_t number, int free) {
    return {"id valid=4 same=1 number=" + std::to_string(number) + " label=4a4f52564f2d4e3634544f4c56414b2d50414b00",
            "page0 rest_zero=1", "table valid=1 system=1 mirror_valid=1 mirror_same=1", "free " + std::to_string(free)};
}

// The reader's line for a note.
inline std::string note_line(int slot, std::uint16_t company, std::uint32_t game, const std::string& name,
                             const std::string& ext, int status, const std::string& pages, const std::string& data) {
    char codes[64];
    std::snprintf(codes, sizeof codes, "company=%04x game=%08x", company, game);
    return "note " + std::to_string(slot) + " " + codes + " name=" + padded_hex(name, 16) +
           " ext=" + padded_hex(ext, 4) + " status=" + std::to_string(status) + " pages=" + pages + " data=" + data;
}

} // namespace jorvo::progress_testing
