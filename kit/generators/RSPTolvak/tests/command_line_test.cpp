// The RSPTolvak program as the module build runs it: from "/", with an empty
// PATH, the configuration file as its only argument.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jorvo_test/temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// A status of -1 means no child has been waited for; run replaces it with a value of 0 or more.
struct Result {
    int status = -1;
    std::string output; // standard output and standard error
};

// Runs a program by path with "/" as working folder and, unless `inherit`
// is set, only PATH= in the environment.
Result run(const std::vector<std::string>& arguments, const fs::path& log, bool inherit = false) {
    const pid_t child = fork();
    if (child == 0) {
        // The log is opened before chdir, so a relative path would still resolve against the
        // caller's folder. O_TRUNC drops what an earlier run wrote, so tests can reuse one log
        // name and read only the latest output.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        // The exit codes 126 and 127 make a failed chdir or execve show up as a nonzero status.
        // _exit leaves without running the atexit handlers and stream flushes inherited from the
        // test process.
        if (chdir("/") != 0) {
            _exit(126);
        }
        // The pointers borrow the strings in `arguments`, which outlive the execve call. The
        // const_cast only satisfies execve's parameter type.
        std::vector<char*> argv;
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        char path[] = "PATH=";
        char* envp[] = {path, nullptr};
        // execve does no PATH search, so the first argument must itself be a path to the program.
        execve(argv[0], argv.data(), inherit ? environ : envp);
        _exit(127);
    }
    Result result;
    int status = 0;
    // Waiting for the child to end also guarantees that the log is complete before it is read.
    waitpid(child, &status, 0);
    // A child killed by a signal gets 128 plus the signal number, for example 139 for signal 11,
    // so a crash cannot pass for status 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = jorvo_test::read_text(log);
    return result;
}

class RspTolvakProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "tools");
        fs::copy_file(RSPTOLVAK_DEMO_UCODE, folder / "tools" / "ucode.bin");
    }

    fs::path write_config(const std::string& text) {
        // The configuration sits beside ucode.bin and names its files without a folder. Since the
        // program runs from "/", the translation test passes only if those names are resolved
        // against the configuration's folder.
        const fs::path path = folder / "tools" / "rsp.toml";
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a child process reads it. An earlier configuration is overwritten.
        std::ofstream(path) << text;
        return path;
    }

    std::string config_text(std::uint64_t size, const std::string& name = "jorvo_audio") const {
        return "text_offset = 0\ntext_size = " + std::to_string(size) +
               "\ntext_address = 0x04001080\nrom_file_path = \"ucode.bin\"\n"
               "output_file_path = \"rsp.cpp\"\noutput_function_name = \"" +
               name + "\"\n";
    }

    std::uint64_t ucode_size() const { return fs::file_size(folder / "tools" / "ucode.bin"); }

    // This must be declared before `folder`, because members are initialised in declaration order
    // and `folder` takes its path from here.
    const jorvo_test::TempFolder temp_folder{"rsptolvak"};
    const fs::path folder = temp_folder.path();
};

TEST_F(RspTolvakProgram, TranslatesFromTheRootFolderWithoutPath) {
    const fs::path config = write_config(config_text(ucode_size()));
    const Result result = run({RSPTOLVAK_PROGRAM, config.string()}, folder / "log.txt");
    ASSERT_EQ(result.status, 0) << result.output;
    const fs::path output = folder / "tools" / "rsp.cpp";
    ASSERT_TRUE(fs::exists(output));
    const std::string source = jorvo_test::read_text(output);
    EXPECT_NE(source.find("RspExitReason jorvo_audio(std::uint8_t* rdram, std::uint32_t ucode_addr)"),
              std::string::npos);
    EXPECT_NE(source.find("#include \"libtolvak/rsp_vu_impl.hpp\""), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "tools" / "rsp.cpp.temp"));

    // The module build's command line for C++ sources, with warnings on:
    // the translation compiles cleanly.
    const fs::path object = folder / "part-0.o";
    // The compiler gets the inherited environment, unlike the translator, because a compiler
    // driver may look up its helper programs through PATH.
    const Result compiled = run({RSPTOLVAK_CXX,
                                 "-I",
                                 RSPTOLVAK_KIT_INCLUDE,
                                 "-std=c++20",
                                 "-c",
                                 output.string(),
                                 "-o",
                                 object.string(),
                                 "-O2",
                                 "-DNDEBUG",
                                 "-fno-strict-aliasing",
                                 "-fexceptions",
                                 "-funwind-tables",
                                 "-msse4.1",
                                 "-frounding-math",
                                 "-ffp-contract=off",
                                 "-fvisibility=hidden",
                                 "-fPIC",
                                 "-Wall",
                                 "-Wextra"},
                                folder / "compile.txt", true);
    EXPECT_EQ(compiled.status, 0) << compiled.output;
    // Warnings leave the exit status at 0, so only an empty log shows that there were none.
    EXPECT_EQ(compiled.output, "");
    EXPECT_TRUE(fs::exists(object));
}

TEST_F(RspTolvakProgram, RefusesBadConfigurations) {
    const std::uint64_t size = ucode_size();
    // Each text breaks one rule and otherwise stays valid, so the message identifies the check
    // that fired. For example, 0xF84 is a multiple of 4, but starting at offset 0x080 it ends at
    // 0x1004, one word past the 0x1000 bytes of instruction memory.
    const struct {
        const char* label;
        std::string text;
        const char* message;
    } cases[] = {
        {"missing key", "text_offset = 0\n", "missing key text_size"},
        {"size not whole words", config_text(size - 2), "multiple of 4"},
        {"text past the instruction memory", config_text(0xF84), "instruction memory"},
        {"text past the end of the file", config_text(size + 16), "too short"},
        {"function name that is not an identifier", config_text(size, "f(); int x"), "identifier"},
        {"not TOML", "text_offset = = 3\n", "cannot parse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path config = write_config(c.text);
        const Result result = run({RSPTOLVAK_PROGRAM, config.string()}, folder / "log.txt");
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        // The cases share one folder, so an output file left behind by one case would also fail
        // the cases after it.
        EXPECT_FALSE(fs::exists(folder / "tools" / "rsp.cpp"));
    }
    const Result no_argument = run({RSPTOLVAK_PROGRAM}, folder / "log.txt");
    EXPECT_NE(no_argument.status, 0);
    EXPECT_NE(no_argument.output.find("Usage"), std::string::npos);
}

} // namespace
