#pragma once

// Fuzz programs that write their own first corpus (jorvo_add_fuzz_target's
// WRITES_SEEDS): the program defines write_fuzz_seeds; with
// JORVO_FUZZ_WRITE_SEEDS set, the shared LLVMFuzzerInitialize
// (fuzz_seeds.cpp) hands it the folder given last on the command line, and
// the program ends.

#include <filesystem>

namespace jorvo_test {

void write_fuzz_seeds(const std::filesystem::path& folder);

} // namespace jorvo_test
