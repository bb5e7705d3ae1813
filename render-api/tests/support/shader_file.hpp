// SPIR-V of the test shaders, compiled at build time.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vondo::testing {

inline std::vector<char> loadShader(const std::string& name) {
    std::ifstream file(std::string(VONDO_TEST_SHADER_DIR) + "/" + name + ".spv", std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace vondo::testing
