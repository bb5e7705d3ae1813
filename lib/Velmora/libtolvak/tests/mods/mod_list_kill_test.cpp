// A process killed while it writes the mod list file leaves the old or the
// new file, complete, never a torn one.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "mod_test_support.hpp"

extern char** environ;

namespace {

using namespace mod_test;

TEST(ModListFile, AKilledWriterLeavesACompleteFile) {
    const jorvo_test::TempFolder temp("jorvo_mod_list_kill");
    const fs::path dir = fs::canonical(temp.path());
    const fs::path file = dir / "mods.json";
    const std::string jq_check = "jq -r '[.latest_game_mode, (.mod_order | length), (.enabled_mods | length)] | "
                                 "map(tostring) | join(\" \")' ";
    PublishWatch publishes(dir, "mods.json");
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        pid_t writer = 0;
        const std::string program = JORVO_MOD_LIST_WRITER;
        const std::string target = file.string();
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&writer, program.c_str(), nullptr, nullptr, argv, environ), 0);
        // Killed after a different number of its writes each round, so the
        // kill lands at different points of the next one.
        const int before = publishes.count();
        ASSERT_GE(publishes.wait_for(before + round % 4 + 1), before + round % 4 + 1);
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        for (const fs::path& copy : {file, fs::path(file.string() + ".bak")}) {
            if (!fs::exists(copy) && copy != file) {
                continue;
            }
            int jq_status = 0;
            const std::string view = run(jq_check + quote(copy.string()) + " 2>&1", &jq_status);
            EXPECT_EQ(jq_status, 0) << copy << ": " << view;
            EXPECT_TRUE(view == "even 4000 2000\n" || view == "odd 4000 2000\n") << copy << ": " << view;
        }
    }
}

} // namespace
