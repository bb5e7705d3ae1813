// Loads a controls file in a process of its own and prints the result and
// the resulting tables.
#include <cstdio>
#include <iostream>

#include "controls_dump.hpp"
#include "tolvakinput/controls_file.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <controls.json>\n", argv[0]);
        return 2;
    }
    const bool loaded = tolvakinput::profiles::load_controls_config(argv[1]);
    std::cout << "loaded=" << loaded << "\n" << tolvakinput::testing::dump_tables();
    return 0;
}
