// What the checksum tests share: random inputs, and a reference tool run over
// them as files.
#pragma once

#include "jorvo_test/temp_folder.hpp"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace jorvo_checksum_test {

inline std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(engine());
    }
    return bytes;
}

// Writes each input to a file named by its index in a fresh folder, runs
// `command` there with the file names after it, and returns the lines it
// printed (without their line ends).
inline std::vector<std::string> run_over_files(const std::vector<std::vector<std::uint8_t>>& inputs,
                                               const std::string& command) {
    const jorvo_test::TempFolder folder("jorvo_checksum");
    std::string line_command = "cd '" + folder.path().string() + "' && " + command;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        jorvo_test::write_bytes(folder / std::to_string(i), inputs[i]);
        line_command += " " + std::to_string(i);
    }
    std::vector<std::string> lines;
    std::FILE* pipe = ::popen(line_command.c_str(), "r");
    if (pipe == nullptr) {
        return lines;
    }
    char buffer[256];
    std::string line;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    ::pclose(pipe);
    return lines;
}

} // namespace jorvo_checksum_test
