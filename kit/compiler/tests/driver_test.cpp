/*
 * Runs the real driver through the shell and judges it by exit status and by the files it leaves.
 * One test compiles a C and a C++ source, links them and looks for both functions in the module;
 * the other alters a valid compile line in one respect at a time and expects a refusal. Command
 * lines are built from the recipe constants the driver compares against, so a recipe change
 * reaches both sides.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kit/compiler/module_recipe.hpp"
#include "jorvo_test/reference_tool.hpp"

namespace fs = std::filesystem;
namespace recipe = jorvo::local_aot::recipe;

namespace {

// Enough for words without a single quote; one inside the text would end the quoting early.
std::string quote(const std::string& text) { return "'" + text + "'"; }

// Runs the driver the way the module build does: empty PATH, output captured.
int run_driver(const std::vector<std::string>& arguments, const fs::path& folder) {
    // The command starts in the root folder, so sources and objects must be given as absolute
    // paths. TMPDIR keeps the compiler's intermediate files in the test's folder.
    std::string command = "cd / && env -i PATH= TMPDIR=" + quote(folder.string()) + " " + JORVO_ZIG_DRIVER;
    for (const auto& argument : arguments) {
        command += " " + quote(argument);
    }
    // Appending keeps the output of earlier runs in the same log.
    command += " >>" + quote((folder / "driver.log").string()) + " 2>&1";
    const int status = std::system(command.c_str());
    // A run that did not exit normally gives -1, which matches none of the statuses the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Positions matter to the callers that replace words: 0 is the mode, 2 the target, 7 the language
// standard, 9 the source, 11 the object, and the compile flags start at 12. The same include
// folder is passed twice because the driver insists on two -I pairs.
std::vector<std::string> compile_line(const std::string& mode, const fs::path& source, const fs::path& object,
                                      const fs::path& include) {
    std::vector<std::string> line = {mode,
                                     "-target",
                                     std::string(recipe::target),
                                     "-I",
                                     include.string(),
                                     "-I",
                                     include.string(),
                                     std::string(mode == "cc" ? recipe::c_standard : recipe::cpp_standard),
                                     "-c",
                                     source.string(),
                                     "-o",
                                     object.string()};
    for (auto flag : recipe::compile_flags) {
        line.emplace_back(flag);
    }
    return line;
}

std::string dynamic_symbols(const fs::path& module) {
    return jorvo_test::command_output("nm -D --defined-only " + quote(module.string()));
}

class CompilerDriver : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(folder / "header.h") << "int twice(int);\n";
        std::ofstream(folder / "a.c")
            << "#include \"header.h\"\n"
               "__attribute__((visibility(\"default\"))) int twice(int x) { return 2 * x; }\n";
        // Calls twice() from the C source, so the link, which forbids undefined symbols, succeeds
        // only with both objects. The visibility attributes in both sources override
        // -fvisibility=hidden, without which nm -D would not list the functions.
        std::ofstream(folder / "b.cpp") << "#include <vector>\nextern \"C\" int twice(int);\n"
                                           "extern \"C\" __attribute__((visibility(\"default\"))) int sum_twice() {"
                                           " std::vector<int> v{1, 2}; return twice(v[0] + v[1]); }\n";
    }
    const jorvo_test::TempFolder temp_folder{"compiler_driver"};
    // Initialised from temp_folder, so it must stay declared after it.
    const fs::path folder = temp_folder.path();
};

TEST_F(CompilerDriver, BuildsAModuleFromCAndCxxWithAnEmptyPath) {
    // The game's no-mods definition, which a game no mod can reach adds to
    // its compiles, is the one addition the driver takes.
    auto no_mods = compile_line("cc", folder / "a.c", folder / "part-0.o", folder);
    no_mods.emplace_back(recipe::no_mods);
    ASSERT_EQ(run_driver(no_mods, folder), 0);
    // Compiled without the no-mods definition, so both accepted lengths are exercised: 20 words
    // after the target above, 19 here.
    ASSERT_EQ(run_driver(compile_line("c++", folder / "b.cpp", folder / "part-1.o", folder), folder), 0);
    std::vector<std::string> link = {"c++", "-target", std::string(recipe::target), "-o",
                                     (folder / "game.so").string()};
    for (auto flag : recipe::link_flags) {
        link.emplace_back(flag);
    }
    link.emplace_back(recipe::no_undefined);
    link.push_back((folder / "part-0.o").string());
    link.push_back((folder / "part-1.o").string());
    ASSERT_EQ(run_driver(link, folder), 0);
    const std::string symbols = dynamic_symbols(folder / "game.so");
    // The leading space keeps sum_twice from satisfying the search for twice.
    EXPECT_NE(symbols.find(" twice"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find(" sum_twice"), std::string::npos) << symbols;
}

TEST_F(CompilerDriver, RefusesCommandLinesOutsideTheBuildRecipe) {
    const auto good = compile_line("cc", folder / "a.c", folder / "part-0.o", folder);
    struct Case {
        const char* label;
        std::vector<std::string> line;
    };
    std::vector<Case> cases;
    // Copies the good line and replaces a single word, leaving the length valid so that the
    // refusal comes from the word itself.
    auto with = [&](const char* label, std::size_t index, std::string value) {
        auto line = good;
        line[index] = std::move(value);
        cases.push_back({label, std::move(line)});
    };
    with("unknown mode", 0, "ld");
    with("other target", 2, "aarch64-linux-gnu");
    with("C++ standard for a C source", 7, std::string(recipe::cpp_standard));
    with("flag replaced", 12, "-O0");
    auto shorter = good;
    shorter.pop_back();
    cases.push_back({"flag missing", shorter});
    auto extra = good;
    extra.push_back("-fplugin=evil.so");
    cases.push_back({"flag added", extra});
    auto other_definition = good;
    other_definition.push_back("-DTOLVAK_MOD_LIBRARY");
    cases.push_back({"another definition in place of the no-mods one", other_definition});
    auto no_mods_twice = good;
    // The driver strips one trailing definition only when 20 words follow the target; two make 21,
    // so nothing is stripped and the count is refused.
    no_mods_twice.emplace_back(recipe::no_mods);
    no_mods_twice.emplace_back(recipe::no_mods);
    cases.push_back({"no-mods definition twice", no_mods_twice});
    auto no_mods_early = good;
    // Index 3 is just after the target. The last word is then still a compile flag, so the
    // definition is not stripped and 20 words remain where 19 are required.
    no_mods_early.insert(no_mods_early.begin() + 3, std::string(recipe::no_mods));
    cases.push_back({"no-mods definition among the paths", no_mods_early});
    // These words would be a valid link under c++; the cc mode alone makes the driver refuse them.
    cases.push_back({"link through cc",
                     {"cc", "-target", std::string(recipe::target), "-o", "x.so", "-shared", "-O2",
                      std::string(recipe::no_undefined), "a.o"}});
    cases.push_back({"no arguments", {}});
    for (const auto& c : cases) {
        // Status 2 is the driver's usage error; 127 would mean that it accepted the line but could
        // not start the compiler.
        EXPECT_EQ(run_driver(c.line, folder), 2) << c.label;
    }
    // The altered compile lines still name this object, so its absence shows that none of them got
    // as far as producing it.
    EXPECT_FALSE(fs::exists(folder / "part-0.o"));
}

} // namespace
