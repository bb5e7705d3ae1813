// Turns a fixture program (MIPS ELF) into C files through the vavureiler's
// C-text back end, with a table of the functions for the tests, split so
// that the host compiler can work on the parts in parallel:
//   n64tolvak_fixture_c <input.elf> <output prefix> <parts> <form>
// writes <prefix>0.c .. <prefix>N-1.c, each holding a run of neighbouring
// functions, as the generator's files do. The form is "locals" (the game's
// text: registers in locals, traps translated; functions "mips_NAME", table
// fixture_functions), "inlined" (the same text for a game no mod can reach,
// to be compiled with TOLVAK_NO_MODS; functions "inl_NAME", table
// inlined_fixture_functions) or "context" (the mod code's text; functions
// "ctxform_NAME", table context_fixture_functions). The locals program also
// defines the runtime's service pointers and the inserted texts' variable.
// A function that cannot be vavureiled is listed in the table's failures,
// with what the vavureiler said about it, and gets an empty body, so that
// the tests (not the build) report it: the build's output stays free of the
// refusals a form is expected to make.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include <N64Tolvak/cgenerator.hpp>
#include <N64Tolvak/vavureilation.hpp>

#include "elf_context.hpp"

namespace {

// Inserted text by function and instruction index; "EXIT" stands for the
// label of the instruction at the given index.
struct Insert {
    const char* function;
    std::int32_t index;
    const char* text;
    std::int32_t exit_index = -1;
};

const Insert inserts[] = {
    {"observe_hook_read", 2, "fixture_seen = (int64_t)ctx->r9;"},
    {"native_hook_write", 2, "ctx->r8 += 1;"},
    {"native_hook_write", 6, "if ((int32_t)ctx->r10 == 3) goto EXIT;", 11},
    {"native_hook_jump_wide", 1, "if ((int32_t)ctx->r4 == 7) { ctx->r2 = 0x100000000ull; goto EXIT; }", 4},
};

// The vavureiler's diagnostics (standard error) while it works on one
// function.
class DiagnosticsCapture {
public:
    DiagnosticsCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
            std::perror("capturing the vavureiler's diagnostics");
            std::exit(1);
        }
    }
    DiagnosticsCapture(const DiagnosticsCapture&) = delete;
    DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;
    ~DiagnosticsCapture() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::fclose(file_);
    }
    std::string text() {
        std::fflush(stderr);
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file_)) > 0;) {
            out.append(buffer, n);
        }
        return out;
    }

private:
    std::FILE* file_;
    int saved_ = -1;
};

std::string c_string_literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    const std::string form = argc == 5 ? argv[4] : "";
    if (form != "locals" && form != "inlined" && form != "context") {
        std::fprintf(stderr, "usage: %s input.elf output-prefix parts locals|inlined|context\n", argv[0]);
        return 2;
    }
    const std::size_t parts = std::max(1, std::atoi(argv[3]));
    const bool game_text = form != "context";
    const bool locals = form == "locals";
    const std::string prefix = locals ? "mips_" : game_text ? "inl_" : "ctxform_";
    const std::string table = locals      ? "fixture_functions"
                              : game_text ? "inlined_fixture_functions"
                                          : "context_fixture_functions";
    N64Tolvak::CTextOptions options;
    if (game_text) {
        options.form = N64Tolvak::CTextForm::Locals;
        options.translate_traps = true;
    }
    const n64tolvak_test::ElfImage elf = n64tolvak_test::read_elf(argv[1]);

    N64Tolvak::Context context = n64tolvak_test::context_from_elf(elf, prefix);
    for (N64Tolvak::Function& func : context.functions) {
        const std::string symbol = func.name.substr(prefix.size());
        for (const Insert& insert : inserts) {
            if (symbol == insert.function) {
                std::string text = insert.text;
                if (const std::size_t at = text.find("EXIT"); at != std::string::npos) {
                    text.replace(at, 4, fmt::format("L_{:08X}", func.vram + 4 * insert.exit_index));
                }
                func.inserted_text[insert.index] = text;
            }
        }
    }

    // Every form reaches the runtime's services through the pointers the
    // tests set, as a mod library does; the game's text defines its
    // functions as a game module does (whole and on their own, or inlinable
    // when compiled with TOLVAK_NO_MODS).
    std::string header = std::string("/* Generated from ") + argv[1] + "; do not edit. */\n" +
                         "#define TOLVAK_MOD_LIBRARY\n#include \"tolvak.h\"\n" +
                         (game_text ? "#undef TOLVAK_FUNC\n#define TOLVAK_FUNC TOLVAK_GAME_FUNC\n" : "") +
                         "\nextern int64_t fixture_seen;\n\n";
    for (const N64Tolvak::Function& func : context.functions) {
        header += "TOLVAK_FUNC void " + func.name + "(uint8_t* rdram, tolvak_context* ctx);\n";
    }
    header += "\n";
    std::vector<std::ostringstream> files(parts);
    for (std::ostringstream& file : files) {
        file << header;
    }
    std::ostringstream& out = files[0];
    if (locals) {
        out << "tolvak_func_t (*get_function)(int32_t vram);\n"
            << "gpr (*cop0_status_read)(tolvak_context* ctx);\n"
            << "void (*cop0_status_write)(tolvak_context* ctx, gpr value);\n"
            << "void (*switch_error)(const char* func, uint32_t vram, uint32_t jtbl);\n"
            << "void (*do_break)(uint32_t vram);\n"
            << "void (*tolvak_trigger_event)(uint8_t* rdram, tolvak_context* ctx, uint32_t event_index);\n"
            << "uint32_t base_event_index;\n"
            << "int64_t fixture_seen;\n\n";
    }

    std::vector<std::vector<std::uint32_t>> static_funcs(context.sections.size());
    std::vector<std::string> failures;
    std::vector<std::string> failure_reasons;
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        std::ostringstream text;
        std::ostringstream& part = files[i * parts / context.functions.size()];
        DiagnosticsCapture diagnostics;
        const bool vavureiled = N64Tolvak::vavureile_function(context, i, text, static_funcs, false, options);
        const std::string said = diagnostics.text();
        // Whatever the vavureiler said goes to the generator's log.
        std::fputs(said.c_str(), stdout);
        if (vavureiled) {
            part << text.str() << "\n";
        } else {
            failures.push_back(context.functions[i].name.substr(prefix.size()));
            failure_reasons.push_back(said);
            part << "TOLVAK_FUNC void " << context.functions[i].name
                 << "(uint8_t* rdram, tolvak_context* ctx) { (void)rdram; (void)ctx; }\n\n";
        }
    }

    out << "struct fixture_function { uint32_t vram; const char* name; tolvak_func_t func; };\n"
        << "const struct fixture_function " << table << "[] = {\n";
    for (const N64Tolvak::Function& func : context.functions) {
        out << fmt::format("    {{0x{:08X}u, \"{}\", {}}},\n", func.vram, func.name.substr(prefix.size()), func.name);
    }
    out << "    {0, 0, 0}\n};\n"
        << "const char* const " << table << "_failures[] = {";
    for (const std::string& name : failures) {
        out << "\"" << name << "\", ";
    }
    out << "0};\n"
        << "const char* const " << table << "_failure_reasons[] = {";
    for (const std::string& reason : failure_reasons) {
        out << c_string_literal(reason) << ", ";
    }
    out << "0};\n";

    for (std::size_t p = 0; p < parts; p++) {
        std::ofstream file(std::string(argv[2]) + std::to_string(p) + ".c");
        file << files[p].str();
        if (!file.good()) {
            return 1;
        }
    }
    return 0;
}
