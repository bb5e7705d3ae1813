// The LLVMFuzzerInitialize of every fuzz program that writes its own seeds.
#include <cstdlib>

#include "jorvo_test/fuzz_seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (std::getenv("JORVO_FUZZ_WRITE_SEEDS") != nullptr && *argc > 1) {
        jorvo_test::write_fuzz_seeds((*argv)[*argc - 1]);
        std::exit(0);
    }
    return 0;
}
