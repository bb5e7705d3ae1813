/*
 * Runs small shell scripts through execute and checks what a build tool experiences: its exit
 * status, log, environment, optional loader and cancellation. The fixture gives each test its own
 * temporary folder, with scripts under "tools/generators" and "pending" as the working folder.
 * Scripts report by printing, so most expectations are read back from compiler.log, which grows
 * with each run until a test removes it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fake_ui.hpp"
#include "jorvo/local_aot/build.hpp"
#include "jorvo/local_aot/progress.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace jorvo::local_aot;
using test_support::TempFolder;
using test_support::write_file;

namespace {

// The environment variables belong to the whole process, so TearDown clears them even when a test
// stops early at a failed assertion.
class ToolRun : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ui::reset();
        working = folder.path() / "pending";
        fs::create_directories(working);
    }
    void TearDown() override {
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("JORVO_AOT_LOADER");
        ::unsetenv("JORVO_AOT_LIBRARY_PATH");
        ::unsetenv("JORVO_TOOL_TEST_VALUE");
        fake_ui::reset();
    }

    // A shell script tool; the tools run with an empty PATH, so it names
    // programs by absolute path.
    std::string tool(const std::string& name, const std::string& body) {
        // The folder name matters: the loader test relies on programs under "generators" being
        // treated differently from others.
        const fs::path path = folder.path() / "tools" / "generators" / name;
        write_file(path, "#!/bin/sh\n" + body, true);
        return path.string();
    }

    // Turns the outcome into text, so that success and each failure message can be compared the
    // same way. Every call has its own Progress and therefore a fresh cancel flag.
    std::string run(const std::vector<std::string>& arguments, const fs::path& library = {}) {
        Progress progress;
        try {
            execute(arguments, working, progress, library);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no error)";
    }

    std::string log() const { return jorvo_test::read_text(working / "compiler.log"); }

    TempFolder folder;
    fs::path working;
};

TEST_F(ToolRun, ReportsTheToolsExitStatus) {
    struct Case {
        const char* label;
        std::string body;
        std::string message;
    };
    // A tool killed by a signal is reported as a shell would do it, 128 plus the signal number:
    // SIGSEGV is 11, giving 139. A tool that stops itself must count as failed with status 1, or
    // the caller would wait for it without end.
    const Case cases[] = {
        {"success", "exit 0\n", "(no error)"},
        {"exit code", "exit 2\n",
         "Offline tool status-tool exited with status 2; see compiler.log in the installation cache."},
        {"segmentation fault", "kill -SEGV $$\n",
         "Offline tool status-tool exited with status 139; see compiler.log in the installation cache."},
        {"stopped", "kill -STOP $$\n",
         "Offline tool status-tool exited with status 1; see compiler.log in the installation cache."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run({tool("status-tool", c.body)}), c.message) << c.label;
    }
}

// Two runs share one log, so the expected text proves that the second appends. The "/" line is the
// output of pwd, and "$*" joins the arguments "a b" and "c" with a space.
TEST_F(ToolRun, AppendsOutputAndErrorsToTheLogAndRunsFromTheRoot) {
    const std::string first = tool("first", "echo out-one; echo err-one >&2; /bin/pwd\n");
    const std::string second = tool("second", "echo \"args=$*\"\n");
    ASSERT_EQ(run({first}), "(no error)");
    ASSERT_EQ(run({second, "a b", "c"}), "(no error)");
    EXPECT_EQ(log(), "out-one\nerr-one\n/\nargs=a b c\n");
    // The mask keeps the nine permission bits, and the log must be readable and writable by its
    // owner alone (0600).
    EXPECT_EQ(fs::status(working / "compiler.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ToolRun, ToolsSeeAFilteredEnvironment) {
    ::setenv("LD_PRELOAD", "/nonexistent/preload.so", 1);
    ::setenv("JORVO_TOOL_TEST_VALUE", "kept", 1);
    // The library folder is only passed on as ZIG_LIB_DIR here, so it need not exist.
    ASSERT_EQ(run({tool("environment", "/usr/bin/env\n")}, "/kit/compiler/lib"), "(no error)");
    const std::string seen = log();
    EXPECT_EQ(seen.find("LD_PRELOAD"), std::string::npos);
    EXPECT_NE(seen.find("JORVO_TOOL_TEST_VALUE=kept\n"), std::string::npos);
    // The leading line feed ties the match to a whole variable name; without it a name that merely
    // ends in PATH could match.
    EXPECT_NE(seen.find("\nPATH=\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TMPDIR=" + (working / "temporary").string() + "\n"), std::string::npos);
    EXPECT_NE(seen.find("ZIG_GLOBAL_CACHE_DIR=" + (working / "zig-global").string() + "\n"), std::string::npos);
    EXPECT_NE(seen.find("ZIG_LOCAL_CACHE_DIR=" + (working / "zig-local").string() + "\n"), std::string::npos);
    EXPECT_NE(seen.find("ZIG_LIB_DIR=/kit/compiler/lib\n"), std::string::npos);
    // SetUp creates just "pending", so this folder has to come from execute.
    EXPECT_TRUE(fs::is_directory(working / "temporary"));

    // Without a library folder there is no ZIG_LIB_DIR at all.
    fs::remove(working / "compiler.log");
    ASSERT_EQ(run({tool("environment", "/usr/bin/env\n")}), "(no error)");
    EXPECT_EQ(log().find("ZIG_LIB_DIR"), std::string::npos);
}

TEST_F(ToolRun, GeneratorsRunThroughTheLoaderOnlyWhenBothSettingsAreGiven) {
    const std::string loader = tool("loader", "echo \"loader $*\"\n");
    const std::string generator = tool("N64Tolvak", "echo direct\n");
    ::setenv("JORVO_AOT_LOADER", loader.c_str(), 1);
    // With JORVO_AOT_LOADER set but no library path, the generator must run directly.
    ASSERT_EQ(run({generator, "cpu.toml"}), "(no error)");
    EXPECT_EQ(log(), "direct\n");

    ::setenv("JORVO_AOT_LIBRARY_PATH", "/libs", 1);
    fs::remove(working / "compiler.log");
    testing::internal::CaptureStderr();
    ASSERT_EQ(run({generator, "cpu.toml"}), "(no error)");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log(), "loader --library-path /libs " + generator + " cpu.toml\n");
    EXPECT_NE(errors.find("JORVO_LOCAL_AOT loader=" + loader), std::string::npos) << errors;

    // A program outside "generators" never runs through the loader.
    const fs::path compiler = folder.path() / "tools" / "compiler" / "zig";
    write_file(compiler, "#!/bin/sh\necho compiler\n", true);
    fs::remove(working / "compiler.log");
    ASSERT_EQ(run({compiler.string()}), "(no error)");
    EXPECT_EQ(log(), "compiler\n");
}

TEST_F(ToolRun, MissingProgramCannotBeLaunched) {
    // Error 2 is ENOENT, and the message differs from the exit status one because no tool ever
    // ran.
    EXPECT_EQ(run({(folder.path() / "missing").string()}), "Cannot launch offline compiler (error 2)");
}

bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled.
    if (::kill(pid, 0) != 0) {
        return true;
    }
    // Killed but not yet reaped by its new parent.
    const std::string stat = jorvo_test::read_text("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the command name in parentheses, and that name may itself contain
    // ")", hence the search from the end. In "12 (a) b) Z 1" the last ")" is followed by a space
    // and then Z, a zombie.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The tool and its background helper would each sleep for 30 seconds, so an early end of both can
// only come from the cancel.
TEST_F(ToolRun, CancelKillsTheToolsWholeProcessGroupQuickly) {
    // The tool starts a helper of its own, reports both ids, then waits.
    const std::string sleeper = tool("sleeper", "/bin/sleep 30 &\necho \"$$ $!\"\n/bin/sleep 30\n");
    // Carries the steady clock's tick count between the threads; it is turned back into a time
    // point after the join.
    std::atomic<std::int64_t> pressed_at{0};
    std::thread canceller([&] {
        // Wait until the tool has started its helper, then press Cancel.
        const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The script's single line holds a space between the two ids, so a space in the log means
        // that the helper has been started.
        while (log().find(' ') == std::string::npos && std::chrono::steady_clock::now() < started_by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Opens the prompt that Progress queued, since there is no button to press before that.
        // Output in the log implies that Progress already exists.
        fake_ui::drain();
        // Noted before the press, so the measured delay includes the press itself.
        pressed_at = std::chrono::steady_clock::now().time_since_epoch().count();
        fake_ui::press_button();
    });
    Progress progress;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point cancelled_at;
    EXPECT_THROW(
        {
            try {
                execute({sleeper}, working, progress, {});
            } catch (const Cancelled&) {
                // Records the moment of the throw and passes the exception on for EXPECT_THROW to
                // see.
                cancelled_at = std::chrono::steady_clock::now();
                throw;
            }
        },
        Cancelled);
    canceller.join();
    EXPECT_LT(cancelled_at - start, std::chrono::seconds(10));
    const std::chrono::steady_clock::time_point pressed{std::chrono::steady_clock::duration(pressed_at.load())};
    // One 50 ms poll, with room for a loaded machine.
    EXPECT_LT(cancelled_at - pressed, std::chrono::milliseconds(1000));

    pid_t tool_pid = 0;
    pid_t helper_pid = 0;
    // Both ids start at 0, so a log without two numbers fails the assertions below instead of
    // probing a meaningless process.
    std::istringstream(log()) >> tool_pid >> helper_pid;
    ASSERT_GT(tool_pid, 0);
    ASSERT_GT(helper_pid, 0);
    // Checked without waiting, unlike the helper: the tool must be gone by the time execute has
    // thrown.
    EXPECT_TRUE(process_gone(tool_pid));
    // The helper was killed with the group; a killed process still has to be
    // given the processor to end, which a busy machine can put off.
    const auto helper_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool helper_gone = process_gone(helper_pid);
    while (!helper_gone && std::chrono::steady_clock::now() < helper_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        helper_gone = process_gone(helper_pid);
    }
    EXPECT_TRUE(helper_gone) << "the tool's own child survived the cancel";
}

} // namespace
