// Reference tools the tests compare with: a command's standard output, and
// the XXH3-64 digest the xxhsum tool computes for bytes (an oracle
// independent of the hashing library the code under test links; Debian's
// xxhash package puts it on the PATH).
#pragma once

#include "jorvo_test/temp_folder.hpp"

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>

namespace jorvo_test {

// Standard output of a command run through the shell; throws when the shell
// cannot be started.
inline std::string command_output(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string output;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    ::pclose(pipe);
    return output;
}

// XXH3-64 of the bytes, as `xxhsum -H3` prints it for a file holding them
// ("XXH3 (file) = digest" or "digest  file"); throws on any other output.
inline std::uint64_t xxhsum_h3(std::span<const std::uint8_t> bytes) {
    const TempFolder folder("jorvo_xxhsum");
    const std::filesystem::path file = folder / "bytes.bin";
    write_bytes(file, bytes);
    const std::string text = command_output("xxhsum -H3 '" + file.string() + "'");
    const std::size_t equals = text.rfind("= ");
    const std::string digest = equals != std::string::npos ? text.substr(equals + 2, 16) : text.substr(0, 16);
    if (digest.size() != 16 || digest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw std::runtime_error("unexpected xxhsum output: " + text);
    }
    return std::stoull(digest, nullptr, 16);
}

} // namespace jorvo_test
