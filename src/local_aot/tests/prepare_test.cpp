/*
 * Runs the whole preparation of a native module against a kit of shell-script tools and checks its
 * result, its standard error, its prompts and the files in the cache. A build generates sources,
 * compiles and links them in a staging folder, checks the staged module, commits it and then its
 * receipt, and loads the committed copy. A later run whose receipt matches the module skips the
 * build. Environment variables make single fake tools fail or hang, and replaced installation
 * callbacks refuse a module or request a stop. Two tests fork a real process, to hold the lock or
 * to be killed in the middle of a commit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jorvo/files/atomic_file.hpp"
#include "preparation_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using preparation_fixture::Preparation;

TEST_F(Preparation, FirstRunCompilesSecondReusesTheCommittedModule) {
    ASSERT_TRUE(prepare_fresh()) << errors;
    EXPECT_TRUE(logged("JORVO_LOCAL_AOT result=compiled elapsed_ms=")) << errors;
    // The five sources are the two generated funcs_*.c files, rsp.cpp, imports.c and module.cpp.
    // The generator also writes funcs.h, funcs_notes.txt and an .inl file, which must not be
    // counted.
    EXPECT_TRUE(logged("JORVO_LOCAL_AOT stage=Compiling native game code completed=0 total=5\n")) << errors;
    EXPECT_TRUE(logged("JORVO_LOCAL_AOT stage=Compiling native game code completed=5 total=5\n")) << errors;
    // "check" is the trial load of the staged module before the commit, and "keep" is the load of
    // the committed module that stays in the process.
    EXPECT_EQ(loads, (std::vector<std::string>{"game.so check", "game.so keep"}));
    EXPECT_EQ(registrations, 1);
    EXPECT_EQ(rom_reads, 1);
    expect_no_build_leftovers();
    EXPECT_FALSE(fs::exists(cache() / "compiler.log"));
    // The lock file remains after a successful run, while the compiler log is removed.
    EXPECT_TRUE(fs::exists(cache() / "install.lock"));
    const fs::path module = cache() / "game.so";
    // The receipt is one line of identity, size and digest. The fake module is "MODULE " and five
    // "OBJECT" lines, so 8 + 35 bytes and a size field of 43.
    EXPECT_EQ(jorvo_test::read_text(cache() / "receipt.txt"), *kit_identity + ":" +
                                                                  std::to_string(fs::file_size(module)) + ":" +
                                                                  test_support::sha256sum(module) + "\n");

    // Only the load list is cleared; the registration counter runs on, which is why 2 is expected
    // below.
    loads.clear();
    ASSERT_TRUE(prepare_fresh()) << errors;
    EXPECT_TRUE(logged("JORVO_LOCAL_AOT result=cached elapsed_ms=")) << errors;
    // A cached run reports no stage at all, and it loads the module directly with "keep", without
    // a trial load.
    EXPECT_FALSE(logged("stage="));
    EXPECT_EQ(loads, (std::vector<std::string>{"game.so keep"}));
    EXPECT_EQ(registrations, 2);

    // Within one process, a loaded module is only re-validated.
    testing::internal::CaptureStderr();
    // Calls prepare directly, because prepare_fresh would clear the loaded flag and so imitate a
    // new process. With the flag set there is no output and no second registration of the
    // sections.
    EXPECT_TRUE(jorvo::local_aot::prepare(*rom, installation));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(registrations, 2);
}

// Game functions are compiled inlinable only for a game no mod can reach,
// and the receipt names the form: a module built one way is rebuilt, never
// loaded, when the game is prepared the other way.
TEST_F(Preparation, AModuleBuiltForTheOtherFormOfGameFunctionsIsRebuilt) {
    using jorvo::local_aot::GameFunctions;
    const std::string objects = "OBJECT\nOBJECT\nOBJECT\nOBJECT\nOBJECT\n";
    const std::string inlinable_objects =
        "OBJECT no-mods\nOBJECT no-mods\nOBJECT no-mods\nOBJECT no-mods\nOBJECT no-mods\n";
    struct Step {
        GameFunctions functions;
        const char* result;
        std::string module;
        // The part of the receipt before the size. The suffix "+no-mods" keeps a receipt of one
        // form from matching a request for the other.
        std::string receipt_identity;
    };
    // The order matters, since each step starts from the cache the previous one left. The last
    // step rebuilds although this form was built before, because the cache has one game.so and the
    // inlinable build replaced it.
    const Step steps[] = {
        {GameFunctions::replaceable, "result=compiled", "MODULE \n" + objects, *kit_identity},
        {GameFunctions::replaceable, "result=cached", "MODULE \n" + objects, *kit_identity},
        {GameFunctions::inlinable, "result=compiled", "MODULE \n" + inlinable_objects, *kit_identity + "+no-mods"},
        {GameFunctions::inlinable, "result=cached", "MODULE \n" + inlinable_objects, *kit_identity + "+no-mods"},
        {GameFunctions::replaceable, "result=compiled", "MODULE \n" + objects, *kit_identity},
    };
    for (const Step& step : steps) {
        installation.game_functions = step.functions;
        loads.clear();
        ASSERT_TRUE(prepare_fresh()) << errors;
        EXPECT_TRUE(logged(step.result)) << step.receipt_identity << errors;
        const fs::path module = cache() / "game.so";
        EXPECT_EQ(jorvo_test::read_text(module), step.module);
        EXPECT_EQ(jorvo_test::read_text(cache() / "receipt.txt"), step.receipt_identity + ":" +
                                                                      std::to_string(fs::file_size(module)) + ":" +
                                                                      test_support::sha256sum(module) + "\n");
        // A module of the other form is never loaded, not even to check it.
        EXPECT_EQ(loads.back(), "game.so keep");
        // A reused module is loaded once, a new one twice: staged and committed. A trial load of
        // the old module would make the count three.
        EXPECT_EQ(loads.size(), std::string(step.result) == "result=cached" ? 1u : 2u);
    }
}

TEST_F(Preparation, ATamperedReceiptOrModuleIsRebuiltNotTrusted) {
    ASSERT_TRUE(prepare_fresh()) << errors;
    const std::string receipt = jorvo_test::read_text(cache() / "receipt.txt");
    const std::string module = jorvo_test::read_text(cache() / "game.so");
    struct Case {
        const char* label;
        std::function<void()> tamper;
    };
    // Each case spoils one thing in an otherwise valid cache. The receipt has to be exactly one
    // line, so even a single space after the line feed invalidates it. The changed module grows by
    // one byte, so both its size and its digest stop matching the receipt.
    const Case cases[] = {
        {"second line", [&] { test_support::write_file(cache() / "receipt.txt", receipt + "more\n"); }},
        {"byte after the line feed", [&] { test_support::write_file(cache() / "receipt.txt", receipt + " "); }},
        {"receipt over 256 bytes", [&] { test_support::write_file(cache() / "receipt.txt", std::string(300, 'a')); }},
        {"receipt missing", [&] { fs::remove(cache() / "receipt.txt"); }},
        {"module changed", [&] { test_support::write_file(cache() / "game.so", module + "x"); }},
        {"module missing", [&] { fs::remove(cache() / "game.so"); }},
    };
    for (const auto& c : cases) {
        c.tamper();
        // The rebuild also restores a valid cache for the next case.
        ASSERT_TRUE(prepare_fresh()) << c.label << ": " << errors;
        EXPECT_TRUE(logged("result=compiled")) << c.label;
        // The fake tools write the same bytes in each build, so the new receipt and module can be
        // compared with the originals byte for byte.
        EXPECT_EQ(jorvo_test::read_text(cache() / "receipt.txt"), receipt) << c.label;
        EXPECT_EQ(jorvo_test::read_text(cache() / "game.so"), module) << c.label;
    }
}

TEST_F(Preparation, ARejectedRomTouchesNoCache) {
    struct Case {
        const char* label;
        std::size_t size;
        bool flip;
    };
    // The supported size is 33,554,432 bytes, or 32 MiB. The first two cases miss it by one byte
    // on either side, and the third keeps the size so that only the digest can reveal the change.
    const Case cases[] = {
        {"one byte short", 33'554'431, false},
        {"one byte long", 33'554'433, false},
        {"right size, other digest", 33'554'432, true},
    };
    for (const auto& c : cases) {
        // Clears the prompts of the previous case, because failure_prompt_text returns the first
        // failure prompt it finds.
        fake_ui::reset();
        std::vector<std::uint8_t> image(*rom);
        image.resize(c.size);
        if (c.flip) {
            image[100] ^= 1;
        }
        testing::internal::CaptureStderr();
        // The image differs from the fixture's ROM, which prepare_fresh would pass, so the capture
        // and the call are done here.
        EXPECT_FALSE(jorvo::local_aot::prepare(image, installation)) << c.label;
        errors = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged("Local AOT: The ROM does not match JORVO North America revision 0")) << c.label;
        const std::string text = failure_prompt_text();
        // The prompt names the log's path even when no log was written, as in this test, hence its
        // words "if available".
        EXPECT_EQ(text, "Native code setup did not finish. No existing game data was changed.\n\n"
                        "The ROM does not match JORVO North America revision 0\n\nCompiler log (if available):\n" +
                            (cache() / "compiler.log").string())
            << c.label;
        // The ROM is checked before any folder is made, so not even an empty cache may remain.
        EXPECT_FALSE(fs::exists(config.path() / "cache")) << c.label;
    }
    // The third image has the supported size, so handing it to initialize_rom would have raised
    // this counter.
    EXPECT_EQ(rom_reads, 0);
}

TEST_F(Preparation, SymbolicLinksAndStrangeFilesInTheCacheAreRefused) {
    const fs::path elsewhere = config.path() / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* label;
        std::function<void()> plant;
        std::string message;
    };
    const std::string link_message = "Local compilation cache contains a symbolic link";
    const Case cases[] = {
        {"linked cache folder", [&] { fs::create_directory_symlink(elsewhere, config.path() / "cache"); },
         link_message},
        {"linked kit folder",
         [&] {
             fs::create_directories(config.path() / "cache" / "local-aot");
             fs::create_directory_symlink(elsewhere, cache());
         },
         link_message},
        {"linked module",
         [&] {
             fs::create_directories(cache());
             // The content begins with "MODULE", which the fixture's loader accepts, so the
             // refusal comes from the link and not from the file behind it.
             test_support::write_file(elsewhere / "game.so", "MODULE");
             fs::create_symlink(elsewhere / "game.so", cache() / "game.so");
         },
         link_message},
        {"linked staging folder",
         [&] {
             fs::create_directories(cache());
             fs::create_directory_symlink(elsewhere, cache() / "pending");
         },
         link_message},
        {"module is a folder", [&] { fs::create_directories(cache() / "game.so"); },
         "The local module cache contains an unexpected file type"},
    };
    for (const auto& c : cases) {
        fake_ui::reset();
        // remove_all deletes a link itself and does not follow it, so clearing the cache leaves
        // the "elsewhere" folder in place.
        fs::remove_all(config.path() / "cache");
        c.plant();
        EXPECT_FALSE(prepare_fresh()) << c.label;
        EXPECT_TRUE(logged("Local AOT: " + c.message + "\n")) << c.label << ": " << errors;
        EXPECT_NE(failure_prompt_text().find(c.message), std::string::npos) << c.label;
        // Nothing may be written through a link. Only the linked module case has a file here, the
        // game.so it put there itself.
        EXPECT_TRUE(fs::is_empty(elsewhere) || fs::exists(elsewhere / "game.so")) << c.label;
        fs::remove_all(config.path() / "cache");
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
    }
}

TEST_F(Preparation, ASecondProcessIsToldAnotherInstanceIsPreparing) {
    // The holder opens the lock file with O_CREAT, which creates the file but not the folders
    // above it.
    fs::create_directories(cache());
    int ready[2];
    // One pipe reports that the lock is taken, the other tells the holder to end. The holder has
    // its own copy of the write end, so it needs an actual byte; closing the parent's end would
    // not wake its read.
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The lock belongs to this open file, and the process keeps it until it exits. It then
        // leaves through _exit, so it runs neither the test framework's code nor the destructor of
        // the temporary folder it shares with the parent.
        const int fd = ::open((cache() / "install.lock").c_str(), O_RDWR | O_CREAT, 0600);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        char byte = locked ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // A 0 means the child could not open or lock the file, and then the rest would prove nothing.
    ASSERT_EQ(byte, 1);
    // The holder keeps the lock until it is released below, so a preparation
    // that waited for the lock would never return here.
    EXPECT_FALSE(prepare_fresh());
    int early = 0;
    // With WNOHANG a result of 0 means the child is still running, so the refusal came while the
    // lock was held.
    EXPECT_EQ(::waitpid(holder, &early, WNOHANG), 0) << "the holder must still hold the lock";
    EXPECT_TRUE(logged("Local AOT: Another Jorvo instance is preparing this installation\n")) << errors;
    (void)!::write(release[1], &byte, 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
    // Once the other process is done, the preparation goes ahead.
    EXPECT_TRUE(prepare_fresh()) << errors;
}

TEST_F(Preparation, AFailingToolKeepsItsLogAndTheOlderModule) {
    ASSERT_TRUE(prepare_fresh()) << errors;
    const std::string module = jorvo_test::read_text(cache() / "game.so");
    const std::string receipt = jorvo_test::read_text(cache() / "receipt.txt");
    // A receipt that no longer matches forces a rebuild, which then fails.
    test_support::write_file(cache() / "receipt.txt", "stale\n");
    // Each pass fails one step later in the build, and the module and the stale receipt must
    // survive all four.
    for (const char* step : {"N64Tolvak", "RSPTolvak", "compile", "link"}) {
        fake_ui::reset();
        ::setenv("FAKE_FAIL", step, 1);
        EXPECT_FALSE(prepare_fresh()) << step;
        EXPECT_TRUE(logged("Local AOT: Offline tool ")) << step << ": " << errors;
        EXPECT_TRUE(logged("JORVO_LOCAL_AOT stage=Removing temporary setup files completed=0 total=0")) << step;
        const std::string log = jorvo_test::read_text(cache() / "compiler.log");
        // The fake generator prints this line before it decides to fail, so the log has it even
        // when the generator is the failing step.
        EXPECT_NE(log.find("N64Tolvak "), std::string::npos) << step << ": " << log;
        EXPECT_EQ(jorvo_test::read_text(cache() / "game.so"), module) << step;
        // The old receipt is neither removed nor rewritten before a new module is ready to be
        // committed.
        EXPECT_EQ(jorvo_test::read_text(cache() / "receipt.txt"), "stale\n") << step;
        EXPECT_NE(
            failure_prompt_text().find("\n\nCompiler log (if available):\n" + (cache() / "compiler.log").string()),
            std::string::npos)
            << step;
        expect_no_build_leftovers();
    }
    ::unsetenv("FAKE_FAIL");
    // Nothing left by the four failures may block a good build, and its receipt equals the first
    // one because the module bytes are the same.
    EXPECT_TRUE(prepare_fresh()) << errors;
    EXPECT_EQ(jorvo_test::read_text(cache() / "receipt.txt"), receipt);
}

std::size_t processors() {
    // Counts the processors this process may run on, which can be fewer than the machine has. If
    // the query fails the answer is 1, and the tests that need parallel compiles are skipped.
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
}

// The sources compile side by side, as many at once as there are
// processors; the counts on the prompt are the compiles that have ended, and
// the link takes the objects in the sources' order whatever order they ended
// in.
TEST_F(Preparation, SourcesCompileSideBySide) {
    if (processors() < 2) {
        GTEST_SKIP() << "one processor: the compiles run one after another";
    }
    ::setenv("FAKE_TOGETHER", "1", 1);
    ASSERT_TRUE(prepare_fresh()) << errors;
    // A compile that saw no other one start within its 10 seconds would write "OBJECT alone". The
    // start markers stay in the folder, so the fifth compile of an odd number finds those of the
    // earlier ones and does not wait.
    EXPECT_EQ(jorvo_test::read_text(cache() / "game.so"), "MODULE \nOBJECT\nOBJECT\nOBJECT\nOBJECT\nOBJECT\n");
    // The counts only grow, from none to all.
    std::vector<int> counts;
    const std::string line = "JORVO_LOCAL_AOT stage=Compiling native game code completed=";
    for (std::size_t at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1)) {
        // stoi stops at the first character that is not a digit, so "completed=3 total=5" gives 3.
        counts.push_back(std::stoi(errors.substr(at + line.size())));
    }
    ASSERT_FALSE(counts.empty()) << errors;
    EXPECT_EQ(counts.front(), 0);
    EXPECT_EQ(counts.back(), 5);
    // Equal neighbours are allowed, since the same count may be reported more than once.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << errors;
}

// A compile that fails ends the build at once: the compiles still running
// are killed with their process groups, and the log keeps what every tool
// wrote.
TEST_F(Preparation, AFailingCompileStopsTheOthers) {
    if (processors() < 2) {
        GTEST_SKIP() << "one processor: the compiles run one after another";
    }
    ::setenv("FAKE_FAIL", "funcs_00.c", 1);
    ::setenv("FAKE_HANG", "compile", 1);
    // The compile of funcs_00.c waits until another compile has reported that it hangs and only
    // then exits with 3, so at least one is running when the failure arrives.
    EXPECT_FALSE(prepare_fresh());
    // The message must name the compile that failed by itself, not one that was killed because of
    // it.
    EXPECT_TRUE(logged("Local AOT: Offline tool zig exited with status 3")) << errors;
    expect_no_build_leftovers();
    std::istringstream log(jorvo_test::read_text(cache() / "compiler.log"));
    int hanging = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("hanging ")) {
            ++hanging;
            // "hanging " has 8 characters and the process id follows.
            const pid_t pid = std::stoi(line.substr(8));
            // Signal 0 sends nothing and only asks whether the process exists. One that was killed
            // but not yet reaped still exists, so the state Z in its stat file also counts as
            // ended.
            EXPECT_TRUE(::kill(pid, 0) != 0 ||
                        jorvo_test::read_text("/proc/" + std::to_string(pid) + "/stat").find(") Z") !=
                            std::string::npos)
                << "compile " << pid << " outlived the build";
        }
    }
    // How many compiles were running depends on the number of processors, so only the minimum is
    // fixed.
    EXPECT_GE(hanging, 1);
}

TEST_F(Preparation, AGeneratorThatWritesNoCodeFailsTheBuild) {
    ::setenv("FAKE_NO_CODE", "1", 1);
    // The generator makes the cpu folder and exits with 0, so the failure has to come from finding
    // no sources and not from an exit status.
    EXPECT_FALSE(prepare_fresh());
    EXPECT_TRUE(logged("Local AOT: Vavureiler produced no local game code\n")) << errors;
    EXPECT_TRUE(fs::exists(cache() / "compiler.log"));
    expect_no_build_leftovers();
}

TEST_F(Preparation, ACancelAfterTheCommitStillEndsAsCancelledAndTheModuleIsReused) {
    // The stop arrives while the staged module is checked; the commit that
    // follows has no test point, the clearing after it has.
    const auto check = installation.load;
    installation.load = [check](const fs::path& module, bool keep) {
        // Only the trial load of the staged module passes keep as false, so this places the stop
        // just before the commit.
        if (!keep) {
            fake_ui::request_stop();
        }
        return check(module, keep);
    };
    EXPECT_FALSE(prepare_fresh());
    EXPECT_TRUE(logged("JORVO_LOCAL_AOT result=cancelled\n")) << errors;
    // The run reports a cancel, yet the commit is complete; the receipt is written last, so its
    // presence shows that.
    EXPECT_TRUE(fs::exists(cache() / "receipt.txt"));
    expect_no_build_leftovers();

    // Without the reset the stop request would still stand and cancel the second run too.
    fake_ui::reset();
    installation.load = check;
    EXPECT_TRUE(prepare_fresh()) << errors;
    EXPECT_TRUE(logged("JORVO_LOCAL_AOT result=cached")) << errors;
}

TEST_F(Preparation, AnIncompatibleModuleIsNeverCommitted) {
    ::setenv("FAKE_MODULE_TAG", "", 1);
    // Refuses every module, so the build fails at the trial load, after linking and before the
    // commit.
    installation.load = [this](const fs::path&, bool) {
        loads.push_back("refused");
        return false;
    };
    EXPECT_FALSE(prepare_fresh());
    EXPECT_TRUE(logged("Local AOT: Locally compiled module failed compatibility validation")) << errors;
    EXPECT_FALSE(fs::exists(cache() / "game.so"));
    EXPECT_FALSE(fs::exists(cache() / "receipt.txt"));
    expect_no_build_leftovers();
}

TEST_F(Preparation, LeftoversOfAnInterruptedBuildAreRemovedFirst) {
    ASSERT_TRUE(prepare_fresh()) << errors;
    // Recreates what a build that was cut off leaves behind, next to a module and receipt that are
    // still valid.
    test_support::write_file(cache() / "pending" / "input.z64", "rom");
    test_support::write_file(cache() / "tools" / "compiler" / "zig", "x");
    ASSERT_TRUE(prepare_fresh()) << errors;
    EXPECT_TRUE(logged("JORVO_LOCAL_AOT stage=Removing interrupted setup files completed=0 total=0\n"));
    // The leftovers are cleared even though nothing needs building, and clearing them must not
    // cost the valid module.
    EXPECT_TRUE(logged("result=cached")) << errors;
    expect_no_build_leftovers();
}

// A preparing process killed at each step of committing the module and its
// receipt: a receipt on disk always describes the module on disk, and the
// next start either reuses that module or builds again.
struct CommitCrash {
    const char* label;
    jorvo::files::detail::WriteStep step;
    int occurrence; // 0: the module's write, 1: the receipt's
    bool committed; // the receipt was in place
};

// Joins the fixture's folders and fake installation with a crash point as parameter, so each point
// is a test of its own with a fresh cache.
class PreparationCommitCrash : public Preparation, public ::testing::WithParamInterface<CommitCrash> {};

// The observer is a plain function without captures, so its target and counters are globals. They
// are set in the forked child, and the parent's copies stay unchanged.
CommitCrash crash_target{};
// Counts how often each step was reported, indexed by the step's value, so the array must have
// room for the largest one.
int crash_seen[4] = {};

void crash_at_target(jorvo::files::detail::WriteStep step, std::size_t) {
    // The value before the increment is the number of earlier reports of this step. The first
    // "synced" gives 0 and belongs to the module, the second gives 1 and belongs to the receipt.
    const int seen = crash_seen[static_cast<int>(step)]++;
    if (step == crash_target.step && seen == crash_target.occurrence) {
        // SIGKILL cannot be caught, so no destructor or cleanup runs and the files stay exactly as
        // they were at this step.
        std::raise(SIGKILL);
    }
}

TEST_P(PreparationCommitCrash, AReceiptAlwaysDescribesTheModuleOnDisk) {
    using jorvo::files::detail::WriteStep;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_target = GetParam();
        // Set in the child only, so the parent's own preparation further down runs without a crash
        // point.
        jorvo::files::detail::set_step_observer(crash_at_target);
        prepare_fresh();
        // Reached only when the crash point was not hit; the parent then sees a normal exit and
        // fails. _Exit also skips the destructors, which would delete the folder the parent is
        // about to inspect.
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was never reached";

    const fs::path module = cache() / "game.so";
    const fs::path receipt = cache() / "receipt.txt";
    // A module without a receipt is possible, for example after "module_renamed", but it counts as
    // not committed and is built again.
    EXPECT_EQ(fs::exists(receipt), GetParam().committed);
    if (fs::exists(receipt)) {
        ASSERT_TRUE(fs::exists(module));
        EXPECT_EQ(jorvo_test::read_text(receipt), *kit_identity + ":" + std::to_string(fs::file_size(module)) + ":" +
                                                      test_support::sha256sum(module) + "\n");
    }

    // Runs in the parent on the files the killed child left, as the next start of the program
    // would.
    ASSERT_TRUE(prepare_fresh()) << errors;
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(logged(GetParam().committed ? "JORVO_LOCAL_AOT result=cached" : "JORVO_LOCAL_AOT result=compiled"))
        << errors;
    EXPECT_EQ(jorvo_test::read_text(receipt), *kit_identity + ":" + std::to_string(fs::file_size(module)) + ":" +
                                                  test_support::sha256sum(module) + "\n");
}

using Step = jorvo::files::detail::WriteStep;
// The points follow the order of the commit: the module is created, written, synced and renamed,
// then the receipt. Only the receipt's rename completes the commit, so the last case alone expects
// the module to be reused.
INSTANTIATE_TEST_SUITE_P(Steps, PreparationCommitCrash,
                         ::testing::Values(CommitCrash{"module_created", Step::created, 0, false},
                                           CommitCrash{"module_partly_written", Step::wrote, 0, false},
                                           CommitCrash{"module_synced", Step::synced, 0, false},
                                           CommitCrash{"module_renamed", Step::renamed, 0, false},
                                           CommitCrash{"receipt_created", Step::created, 1, false},
                                           CommitCrash{"receipt_synced", Step::synced, 1, false},
                                           CommitCrash{"receipt_renamed", Step::renamed, 1, true}),
                         [](const ::testing::TestParamInfo<CommitCrash>& info) {
                             // The label becomes part of the test's name, so it must be unique and
                             // may contain only letters, digits and underscores.
                             return std::string(info.param.label);
                         });

} // namespace
