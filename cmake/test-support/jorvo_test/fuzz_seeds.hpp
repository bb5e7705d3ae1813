#pragma once

// Fuzz programs that write their own first corpus: with
// JORVO_FUZZ_WRITE_SEEDS set, the program's LLVMFuzzerInitialize hands the
// folder given last on its command line to the writer, and the program ends.

#include <cstdlib>
#include <string>

namespace jorvo_test {

template <typename Writer>
void write_fuzz_seeds_if_asked(int argc, char** argv, const Writer& write) {
    if (std::getenv("JORVO_FUZZ_WRITE_SEEDS") != nullptr && argc > 1) {
        write(std::string(argv[argc - 1]));
        std::exit(0);
    }
}

} // namespace jorvo_test
