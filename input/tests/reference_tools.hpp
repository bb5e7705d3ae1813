// The input tests' reference tools: a command's output and Python's form of a
// JSON document. Temporary folders and whole-file reads and writes are
// jorvo_test's (temp_folder.hpp).
#pragma once

#include "jorvo_test/temp_folder.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tolvakinput::testing {

using jorvo_test::read_text;
using jorvo_test::TempFolder;
using jorvo_test::write_text;

// Standard output of a command (run through the shell).
inline std::string run_command(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string output;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    pclose(pipe);
    return output;
}

// The document re-encoded by Python's json module with four-space indent,
// sorted keys and raw UTF-8: the independent form saved files must match.
inline std::string python_canonical_json(const std::filesystem::path& path) {
    return run_command(
        JORVO_TEST_PYTHON
        " -c 'import json,sys; "
        "d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
        "sys.stdout.buffer.write(json.dumps(d,indent=4,sort_keys=True,ensure_ascii=False).encode(\"utf-8\"))' '" +
        path.string() + "'");
}

} // namespace tolvakinput::testing
