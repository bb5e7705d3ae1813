// Writes the mod list file again and again, alternating between two
// documents, until it is killed.
#include "libtolvak/mods.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s mods.json\n", argv[0]);
        return 2;
    }
    std::vector<std::string> order;
    for (int i = 0; i < 4000; ++i) {
        order.push_back("mod_number_" + std::to_string(i));
    }
    const std::unordered_set<std::string> enabled(order.begin(), order.begin() + 2000);
    for (unsigned round = 0;; ++round) {
        tolvak::mods::save_mods_config(argv[1], round % 2 == 0 ? "even" : "odd", enabled, order);
    }
}
