// The fixture entry jorvo_prepared_module: the program itself, started on
// the demo cartridge on an X server of its own in an empty application
// folder under the build tree, prepares the module as at a player's first
// start; once it reports the module compiled it is asked to end as a logout
// does, and its cache is what the tests not about the first use start from.
// The folder is emptied first: a module of an earlier run is never used.
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "jorvo_test/x_server.hpp"
#include "prepared_module.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::ChildProcess;
using jorvo::test::read_file;

constexpr const char* kCompiled = "JORVO_LOCAL_AOT result=compiled";

TEST(PreparedModule, TheProgramPreparesTheDemoModuleInAnEmptyApplicationFolder) {
    const fs::path app = jorvo::test::prepared_module_app();
    const fs::path root = app.parent_path();
    fs::remove_all(root);
    fs::create_directories(app);
    const fs::path log = root / "program.log";
    const fs::path console = root / "console.txt";

    jorvo_test::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ChildProcess program{JORVO_PROGRAM,
                         {JORVO_PROGRAM, DEMO_ROM_PATH},
                         {{"DISPLAY", x.display()},
                          {"JORVO_DEBUG_LOG", log.string()},
                          {"APP_FOLDER_PATH", app.string()},
                          {"SDL_AUDIODRIVER", "dummy"},
                          {"SDL_VIDEODRIVER", "x11"}},
                         console};
    ASSERT_TRUE(program.started());
    const bool compiled = jorvo::test::wait_for_log(
        program, log, 600, [](const std::string& text) { return text.find(kCompiled) != std::string::npos; });
    program.signal(SIGTERM);
    const jorvo::test::ProcessResult outcome = program.wait(180);
    const std::string shown = "log:\n" + read_file(log) + "\nconsole:\n" + read_file(console);
    ASSERT_TRUE(compiled) << "no \"" << kCompiled << "\"\n" << shown;
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << "status " << outcome.status << "\n" << shown;
    EXPECT_TRUE(jorvo::test::prepared_module_cache(app).has_value())
        << "no module and receipt under " << (app / "cache" / "local-aot") << "\n"
        << shown;
}

} // namespace
