// Files dropped on the program's window by an XDND source, as a file manager
// drops them, as soon as the window exists, which may be before the program
// has built its UI: a texture pack lands in the mods folder, a hostile
// package lands nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::ChildProcess;
using jorvo::test::ProcessResult;
using jorvo::test::run_process;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

// A zip with these (name, text) entries, stored under the exact names.
void write_zip(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> arguments = {JORVO_TEST_PYTHON, "-c",
                                          "import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    for name, text in zip(sys.argv[2::2], sys.argv[3::2]):\n"
                                          "        z.writestr(zipfile.ZipInfo(name), text)\n",
                                          out.string()};
    for (const auto& [name, text] : entries) {
        arguments.push_back(name);
        arguments.push_back(text);
    }
    const ProcessResult made = run_process(JORVO_TEST_PYTHON, arguments, {}, 60, out.string() + ".log");
    ASSERT_TRUE(made.exited && made.status == 0) << made.output;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WindowDrop, ATexturePackLandsInTheModsFolderAndAHostilePackageNowhere) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    const fs::path app = folder.path() / "app";
    const fs::path drops = folder.path() / "drop";
    fs::create_directories(drops);
    // A texture pack: the supported game takes no mods, so a mod container
    // would be refused as one for a different game.
    const fs::path good = drops / "Pack.xpk";
    write_zip(good, {{"xelu.json", "{}"}, {"tex/0.png", "png"}});
    const fs::path hostile = drops / "Evil.zip";
    write_zip(hostile, {{"../../evil.so", "ELF"}, {"../escape.tkm", "PK"}});

    const std::map<std::string, std::string> environment = {{"DISPLAY", x.display()},
                                                            {"APP_FOLDER_PATH", app.string()},
                                                            {"SDL_AUDIODRIVER", "dummy"},
                                                            {"SDL_VIDEODRIVER", ""}};
    ChildProcess program{JORVO_TEST_PROGRAM, {JORVO_TEST_PROGRAM}, environment, folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());

    // The launcher's window, once the program shows it.
    std::string window;
    for (int attempt = 0; attempt < 240 && window.empty() && program.running(); ++attempt) {
        const ProcessResult found = run_process("/usr/bin/xdotool", {"xdotool", "search", "--name", "Ostrelline"},
                                                {{"DISPLAY", x.display()}}, 30, folder.path() / "xdotool.txt");
        window = found.output.substr(0, found.output.find('\n'));
        if (window.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    ASSERT_FALSE(window.empty()) << jorvo::test::read_file(folder.path() / "console.txt");

    // The window answers XdndFinished, which ends the source, once it has
    // taken the drop; the program handles drops in their order, the hostile
    // package first, once its UI is built.
    for (const fs::path& file : {hostile, good}) {
        const ProcessResult dropped =
            run_process(JORVO_TEST_PYTHON, {JORVO_TEST_PYTHON, XDND_DROP, window, file.string()},
                        {{"DISPLAY", x.display()}}, 60, folder.path() / "xdnd.txt");
        if (!(dropped.exited && dropped.status == 0)) {
            // Whether the window went away with the program tells a drop the
            // program did not answer from a program that ended.
            const bool running = program.running();
            const ProcessResult ended = running ? ProcessResult{} : program.wait(5);
            FAIL() << file << "\n"
                   << dropped.output << "\nthe program "
                   << (running
                           ? std::string{"still runs"}
                           : (ended.exited ? "exited with status " : "ended by signal ") + std::to_string(ended.status))
                   << "; its output:\n"
                   << jorvo::test::read_file(folder.path() / "console.txt");
        }
    }

    // The pack in place tells that both drops were handled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(app / "mods" / "Pack.xpk") && program.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(program.running()) << jorvo::test::read_file(folder.path() / "console.txt");
    EXPECT_EQ(names_in(app / "mods"), std::vector<std::string>{"Pack.xpk"});
    EXPECT_EQ(jorvo::test::read_file(app / "mods" / "Pack.xpk"), jorvo::test::read_file(good));
    for (const std::string& name : names_in(folder.path())) {
        EXPECT_EQ(name.find("evil"), std::string::npos) << name;
        EXPECT_EQ(name.find("escape"), std::string::npos) << name;
    }

    program.signal(SIGTERM);
    const ProcessResult outcome = program.wait(120);
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.status;
    // The second drop opens its notification over the first one's error
    // prompt: no misuse of the UI is reported on the way.
    const std::string console = jorvo::test::read_file(folder.path() / "console.txt");
    EXPECT_EQ(console.find("[ERROR]"), std::string::npos) << console;
}

} // namespace
