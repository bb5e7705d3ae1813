// The kit's compiler driver. It accepts the module build's two command-line
// forms, whose first word selects the language ("cc" or "c++"):
//
//   zig cc|c++ -target TARGET -I DIR -I DIR -std=... -c SOURCE -o OBJECT FLAGS... [-DTOLVAK_NO_MODS]
//   zig c++ -target TARGET -o MODULE -shared -O2 -Wl,--no-undefined OBJECT...
//
// drops the target option and runs the system's GCC by absolute path: the
// module build gives its tools an empty PATH, so "-B/usr/bin/" tells GCC
// where its assembler and linker are.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "kit/compiler/module_recipe.hpp"

namespace recipe = jorvo::local_aot::recipe;

namespace {

constexpr const char* kCCompiler = "/usr/bin/gcc";
constexpr const char* kCxxCompiler = "/usr/bin/g++";
constexpr const char* kToolFolder = "-B/usr/bin/";

int usage(const char* reason) {
    std::fprintf(stderr,
                 "zig: %s\n"
                 "usage: zig cc|c++ -target %.*s -I DIR -I DIR -std=STD -c SOURCE -o OBJECT <compile flags> [%.*s]\n"
                 "       zig c++ -target %.*s -o MODULE -shared -O2 -Wl,--no-undefined OBJECT...\n",
                 reason, static_cast<int>(recipe::target.size()), recipe::target.data(),
                 static_cast<int>(recipe::no_mods.size()), recipe::no_mods.data(),
                 static_cast<int>(recipe::target.size()), recipe::target.data());
    return 2;
}

bool is_compile(std::vector<std::string_view> rest, bool c_language) {
    // -I DIR -I DIR -std=... -c SOURCE -o OBJECT + the compile flags, then
    // the game's no-mods definition when it takes no mods.
    constexpr std::size_t flag_count = std::size(recipe::compile_flags);
    if (rest.size() == 10 + flag_count && rest.back() == recipe::no_mods) {
        rest.pop_back();
    }
    if (rest.size() != 9 + flag_count) {
        return false;
    }
    if (rest[0] != "-I" || rest[2] != "-I" || rest[5] != "-c" || rest[7] != "-o") {
        return false;
    }
    if (rest[4] != (c_language ? recipe::c_standard : recipe::cpp_standard)) {
        return false;
    }
    for (std::size_t i = 0; i < flag_count; ++i) {
        if (rest[9 + i] != recipe::compile_flags[i]) {
            return false;
        }
    }
    return !rest[1].empty() && !rest[3].empty() && !rest[6].empty() && !rest[8].empty();
}

bool is_link(const std::vector<std::string_view>& rest) {
    // -o MODULE -shared -O2 -Wl,--no-undefined OBJECT...
    constexpr std::size_t flag_count = std::size(recipe::link_flags);
    if (rest.size() < 3 + flag_count + 1 || rest[0] != "-o" || rest[1].empty()) {
        return false;
    }
    for (std::size_t i = 0; i < flag_count; ++i) {
        if (rest[2 + i] != recipe::link_flags[i]) {
            return false;
        }
    }
    if (rest[2 + flag_count] != recipe::no_undefined) {
        return false;
    }
    for (std::size_t i = 3 + flag_count; i < rest.size(); ++i) {
        if (rest[i].empty() || rest[i].front() == '-') {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return usage("too few arguments");
    }
    const std::string_view mode = argv[1];
    if (mode != "cc" && mode != "c++") {
        return usage("the first argument must be cc or c++");
    }
    if (std::string_view(argv[2]) != "-target" || std::string_view(argv[3]) != recipe::target) {
        return usage("unsupported target");
    }
    const std::vector<std::string_view> rest(argv + 4, argv + argc);
    const bool c_language = mode == "cc";
    if (!is_compile(rest, c_language) && (c_language || !is_link(rest))) {
        return usage("unsupported command line");
    }

    const char* compiler = c_language ? kCCompiler : kCxxCompiler;
    std::vector<char*> arguments;
    arguments.push_back(const_cast<char*>(compiler));
    arguments.push_back(const_cast<char*>(kToolFolder));
    for (int i = 4; i < argc; ++i) {
        arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);
    ::execv(compiler, arguments.data());
    std::fprintf(stderr, "zig: cannot run %s: %s\n", compiler, std::strerror(errno));
    return 127;
}
