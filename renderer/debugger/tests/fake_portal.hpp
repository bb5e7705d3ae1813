// A private session bus (dbus-daemon with a configuration of the test's)
// and the fake file-chooser portal on it (fake_portal.py): answers from a
// script, every request recorded as a JSON line. Both are child processes,
// ended by their own process ids.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jorvo_test/temp_folder.hpp"

extern char** environ;

namespace xelu_portal_test {

// A file's URI, as the portal answers with it.
inline std::string fileUri(const std::filesystem::path& path) { return "file://" + path.string(); }

// The portal's answer that the file at `path` was chosen.
inline nlohmann::json chosen(const std::filesystem::path& path) { return {{"response", 0}, {"uris", {fileUri(path)}}}; }

// A child with its standard input and output on pipes.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of its output without the line feed; empty after
    // `seconds` without one, or at its end.
    std::string readLine(int seconds = 30) {
        std::string line;
        pollfd poller{output_, POLLIN, 0};
        char c = 0;
        while (output_ >= 0 && poll(&poller, 1, seconds * 1000) > 0 && read(output_, &c, 1) == 1) {
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return {};
    }
    bool writeLine(const std::string& line) {
        const std::string text = line + "\n";
        return input_ >= 0 && write(input_, text.data(), text.size()) == ssize_t(text.size());
    }
    // Its exit status after it ended by itself (waits up to `seconds`);
    // -1 when it did not.
    int waitExit(int seconds) {
        for (int i = 0; pid_ > 0 && i < seconds * 20; i++) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            poll(nullptr, 0, 50);
        }
        return -1;
    }
    void stop() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (output_ >= 0) {
            close(output_);
            output_ = -1;
        }
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// A session bus of its own, made this process's session bus.
class SessionBus {
public:
    SessionBus() {
        const std::filesystem::path config = folder_.path() / "session.conf";
        std::ofstream(config) << "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=" << folder_.path().string()
                              << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
                                 "</busconfig>\n";
        daemon_ = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config.string()});
        address_ = daemon_->readLine();
    }
    bool running() const { return !address_.empty(); }
    void makeCurrent() const { setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }
    const std::string& address() const { return address_; }

private:
    jorvo_test::TempFolder folder_{"xelu_bus"};
    std::unique_ptr<Child> daemon_;
    std::string address_;
};

// The fake portal on the current session bus, answering `script` (a JSON
// list, see fake_portal.py).
class FakePortal {
public:
    explicit FakePortal(const nlohmann::json& script) {
        std::ofstream(folder_.path() / "script.json") << script.dump();
        child_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", XELU_FAKE_PORTAL,
                                                                  (folder_.path() / "script.json").string(),
                                                                  (folder_.path() / "record.jsonl").string()});
        ready_ = child_->readLine() == "ready";
    }
    bool ready() const { return ready_; }
    // The method of the next request that arrived; empty after 30 s.
    std::string waitRequest() {
        const std::string line = child_->readLine();
        return line.rfind("request ", 0) == 0 ? line.substr(8) : std::string();
    }
    // Answers the oldest held request.
    bool release() { return child_->writeLine("release"); }
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> list;
        std::ifstream in(folder_.path() / "record.jsonl");
        for (std::string line; std::getline(in, line);) {
            list.push_back(nlohmann::json::parse(line));
        }
        return list;
    }
    Child& child() { return *child_; }

private:
    jorvo_test::TempFolder folder_{"xelu_portal"};
    std::unique_ptr<Child> child_;
    bool ready_ = false;
};

} // namespace xelu_portal_test
