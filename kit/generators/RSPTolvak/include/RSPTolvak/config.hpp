// The generator's configuration file and the microcode text it names.
#ifndef RSPTOLVAK_CONFIG_HPP
#define RSPTOLVAK_CONFIG_HPP

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace RSPTolvak {

struct Config {
    std::uint32_t text_offset = 0;          // byte offset of the text in the ROM file
    std::uint32_t text_size = 0;            // bytes, a multiple of 4
    std::uint32_t text_address = 0;         // where the text runs (instruction memory)
    std::filesystem::path rom_file_path;    // resolved against the file's folder
    std::filesystem::path output_file_path; // resolved against the file's folder
    std::string output_function_name;
};

// Reads and checks a configuration file; relative paths in it are taken from
// the folder that holds the file. Throws std::runtime_error naming the file
// and the key at fault.
Config load_config(const std::filesystem::path& path);

// The text's instruction words (the ROM stores them big-endian). Throws
// std::runtime_error when the file cannot be read or is too short.
std::vector<std::uint32_t> read_text(const Config& config);

// Writes the output through a temporary file renamed into place.
void write_output(const std::filesystem::path& path, const std::string& text);

} // namespace RSPTolvak

#endif
