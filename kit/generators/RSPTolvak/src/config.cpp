/*
 * Turns a configuration file into checked settings, reads the instruction words they point at and
 * later writes the generated source. load_config reads the keys through the small getters and
 * stops at the first problem, since fail throws with the file's path in front. The Config it
 * returns meets the size, alignment and fit rules that read_text and the translator build on, so a
 * Config filled in by other means must meet them too.
 */
#include "RSPTolvak/config.hpp"

#define TOML_HEADER_ONLY 1
// load_config catches the parse_error that parse_file throws in this mode; both macros take effect
// only when defined before the include.
#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include "jorvo/files/atomic_file.hpp"
#include "libtolvak/rsp_vu.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace RSPTolvak {
namespace {

// Being noreturn, it lets the getters dereference their optional right after the check that calls
// it.
[[noreturn]] void fail(const std::filesystem::path& file, const std::string& message) {
    throw std::runtime_error(file.string() + ": " + message);
}

std::uint32_t get_u32(const toml::table& table, const std::filesystem::path& file, const char* key) {
    if (!table.contains(key)) {
        fail(file, std::string("missing key ") + key);
    }
    // Read as 64 bits so that the range test sees the full value: 0x100000000 is refused here,
    // while a direct cast to 32 bits would make it 0.
    const auto value = table[key].value<std::int64_t>();
    if (!value || *value < 0 || *value > 0xFFFFFFFF) {
        fail(file, std::string(key) + " must be an integer from 0 to 0xFFFFFFFF");
    }
    return static_cast<std::uint32_t>(*value);
}

std::string get_string(const toml::table& table, const std::filesystem::path& file, const char* key) {
    if (!table.contains(key)) {
        fail(file, std::string("missing key ") + key);
    }
    const auto value = table[key].value<std::string>();
    if (!value || value->empty()) {
        fail(file, std::string(key) + " must be a non-empty string");
    }
    return *value;
}

// Accepts ASCII letters, digits and underscores with no leading digit: `_task2` passes, `2task`
// and `my-task` do not.
bool is_identifier(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

Config load_config(const std::filesystem::path& path) {
    toml::table table;
    try {
        table = toml::parse_file(path.string());
    } catch (const toml::parse_error& error) {
        fail(path, std::string("cannot parse: ") + std::string(error.description()));
    }
    // Made absolute so that the resolved paths are absolute too: for `conf/rsp.toml` read from
    // /work, `out.cpp` becomes /work/conf/out.cpp.
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    const auto resolve = [&folder](const std::string& value) {
        const std::filesystem::path p(value);
        return p.is_absolute() ? p : folder / p;
    };

    Config config;
    config.text_offset = get_u32(table, path, "text_offset");
    config.text_size = get_u32(table, path, "text_size");
    config.text_address = get_u32(table, path, "text_address");
    config.rom_file_path = resolve(get_string(table, path, "rom_file_path"));
    config.output_file_path = resolve(get_string(table, path, "output_file_path"));
    config.output_function_name = get_string(table, path, "output_function_name");

    if (config.text_size == 0 || config.text_size % 4 != 0) {
        fail(path, "text_size must be a positive multiple of 4");
    }
    // The generated dispatch clears the low two bits of a jump address, so words at unaligned
    // addresses could not be reached through it.
    if (config.text_address % 4 != 0) {
        fail(path, "text_address must be a multiple of 4");
    }
    // The text must fit in the 4 KiB instruction memory from where it runs.
    if ((config.text_address & tolvak::rsp::vu::kImemMask) + std::uint64_t{config.text_size} >
        tolvak::rsp::vu::kImemSize) {
        // The sum is taken in 64 bits, so a huge text_size cannot wrap past the check. For
        // text_address 0x04001080 the offset is 0x080, which leaves room for 0xF80 bytes.
        fail(path, "text does not fit in the instruction memory");
    }
    // The name becomes a C++ identifier in the generated source.
    if (!is_identifier(config.output_function_name)) {
        fail(path, "output_function_name must be a C++ identifier");
    }
    return config;
}

std::vector<std::uint32_t> read_text(const Config& config) {
    std::ifstream rom(config.rom_file_path, std::ios::binary);
    if (!rom) {
        throw std::runtime_error(config.rom_file_path.string() + ": cannot open");
    }
    std::vector<unsigned char> bytes(config.text_size);
    rom.seekg(config.text_offset);
    rom.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!rom || rom.gcount() != static_cast<std::streamsize>(bytes.size())) {
        throw std::runtime_error(config.rom_file_path.string() + ": too short for the text at offset " +
                                 std::to_string(config.text_offset));
    }
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Assembled by shifts, so the result does not depend on the host's byte order: bytes 12 34
        // 56 78 give 0x12345678. Widening before the shift keeps a top byte of 0x80 or more out of
        // the sign bit of an int.
        words[i] = (std::uint32_t{bytes[4 * i]} << 24) | (std::uint32_t{bytes[4 * i + 1]} << 16) |
                   (std::uint32_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
    }
    return words;
}

void write_output(const std::filesystem::path& path, const std::string& text) {
    try {
        jorvo::files::write_atomic_stream(path, jorvo::files::max_atomic_stream_bound, [&](std::FILE* out) {
            // With an item size of 1 the result is a byte count, so a partial write is noticed;
            // the exception is caught below and gains the path.
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
                throw std::runtime_error("short write");
            }
        });
    } catch (const std::exception& error) {
        throw std::runtime_error(path.string() + ": cannot write: " + error.what());
    }
}

} // namespace RSPTolvak
