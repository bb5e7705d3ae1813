// RSPTolvak <rsp.toml>: translates the RSP microcode the file names into the
// C++ source of one function.
#include <cstdio>
#include <exception>

#include "RSPTolvak/config.hpp"
#include "RSPTolvak/translator.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: RSPTolvak <configuration file>\n");
        return 2;
    }
    try {
        const RSPTolvak::Config config = RSPTolvak::load_config(argv[1]);
        const auto words = RSPTolvak::read_text(config);
        const std::string source = RSPTolvak::translate(words, config.text_address, config.output_function_name);
        RSPTolvak::write_output(config.output_file_path, source);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "RSPTolvak: %s\n", error.what());
        return 1;
    }
    return 0;
}
