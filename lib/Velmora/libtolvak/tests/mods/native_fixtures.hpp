#pragma once

// Native libraries for the mod loading tests, built from the fixtures'
// C sources with the host compiler as a mod author would build them.

#include <string>

#include "mod_test_support.hpp"

namespace mod_test {

// Builds fixtures/<source> into out with the extra compiler flags; fails the
// test when the compiler does.
inline fs::path build_library(const fs::path& out, const std::string& source, const std::string& flags = {},
                              const std::string& optimisation = "-O1") {
    int status = 0;
    const std::string log =
        run("cc -shared -fPIC " + optimisation + " -I" + quote(JORVO_KIT_INCLUDE) + " " + flags + " " +
                quote(std::string(JORVO_MOD_FIXTURES) + "/" + source) + " -o " + quote(out.string()) + " 2>&1",
            &status);
    EXPECT_EQ(status, 0) << log;
    return out;
}

} // namespace mod_test
