#pragma once

// Native libraries for the mod loading tests, built with the tests from the
// fixtures' C sources by the host compiler, as a mod author would build them
// (the build's list names each one and its flags).

#include <string>

#include "mod_test_support.hpp"

namespace mod_test {

// Copies the built fixture library <name>.so to out.
inline fs::path build_library(const fs::path& out, const std::string& name) {
    std::error_code error;
    fs::copy_file(fs::path(JORVO_MOD_LIBRARIES) / (name + ".so"), out, error);
    EXPECT_FALSE(error) << name << ": " << error.message();
    return out;
}

} // namespace mod_test
