// Runs a GPU test on software Vulkan with the Khronos validation layer writing
// every error and warning to a log file, which the test then reads.
#pragma once

#include <string>

namespace vondo::testing {

class ValidationCapture {
public:
    // Points the loader at lavapipe and the validation layer at a fresh log
    // file; must run before the first Vulkan interface is created.
    static void install();
    // The messages written since the last call (empty when the layer stayed silent).
    static std::string takeMessages();
    static const std::string& logPath();
};

} // namespace vondo::testing
