// Fuzz target: a SPIR-V module as the optimiser reads one, then specialised
// with a few constants as the renderer specialises its shaders.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "morsk/morsk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    morsk::Shader shader;
    if (!shader.parse(data, size)) {
        return 0;
    }
    const morsk::SpecConstant constants[] = {{0, {1}}, {1, {0}}, {2, {0xFFFFFFFF}}, {3, {7, 0}}};
    for (const bool removeDeadCode : {true, false}) {
        std::vector<uint8_t> optimized;
        morsk::Optimizer::run(shader, constants, 4, optimized, morsk::Options{removeDeadCode});
    }
    return 0;
}
