// Part of the test module: every host function, for those that the test's
// model of the operating system (generator_test.cpp, which the module binds
// by name and whose definitions come first) does not define. A game hook
// answers as a host without its feature would, changing nothing and
// answering 0; any other host function ends the test, so that a service the
// model lacks cannot pass unnoticed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jorvo_tolvak.h"

namespace {

void require_game_hook(const char* name) {
    if (std::strncmp(name, "jorvo_", 6) != 0) {
        std::fprintf(stderr, "host function %s is not in the test's model\n", name);
        std::abort();
    }
}

template <typename Result>
Result absent(const char* name) {
    require_game_hook(name);
    return Result{};
}

template <>
void absent<void>(const char* name) {
    require_game_hook(name);
}

} // namespace

#pragma GCC diagnostic ignored "-Wunused-parameter"
#define JORVO_ABSENT_HOST_FUNCTION(index, ret, name, params, args)                                                     \
    extern "C" __attribute__((visibility("default"))) ret name params { return absent<ret>(#name); }
JORVO_HOST_FUNCTIONS(JORVO_ABSENT_HOST_FUNCTION)
#undef JORVO_ABSENT_HOST_FUNCTION
