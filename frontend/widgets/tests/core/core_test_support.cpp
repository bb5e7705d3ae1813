/*
 * Sets up the UI state the test program runs in and runs code that may end its process in a forked
 * child. The environment registers itself before main and makes the state that contexts need. For
 * a child, two pipes replace its output streams; the parent drains both, then waits and turns the
 * wait status into a ChildResult.
 */
#include "core_test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "jorvo/errors/error_handling.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "uiengine/element.hpp"

namespace tolvakui::test {

// Only direct children count; text inside nested elements is left out.
std::string engine_text(const uiengine::Element* element) {
    std::string text;
    for (int i = 0; i < element->GetNumChildren(); i++) {
        if (const auto* node = dynamic_cast<const uiengine::ElementText*>(element->GetChild(i))) {
            text += node->GetText();
        }
    }
    return text;
}

namespace {

// The documents of contexts live in the UI state's engine context: the state
// exists (without a renderer) for the whole test program.
class UiStateEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        const tolvakui::UiLock lock;
        tolvakui::ui_runtime().ui_state = std::make_unique<UIState>(nullptr, nullptr);
    }
    void TearDown() override {
        // Contexts go before the state, because their documents live in the state's engine
        // context.
        const tolvakui::UiLock lock;
        destroy_all_contexts_locked(lock);
        tolvakui::ui_runtime().ui_state.reset();
    }
};
// Initialising this variable does the registration; googletest then owns the object.
[[maybe_unused]] const ::testing::Environment* const ui_state_environment =
    ::testing::AddGlobalTestEnvironment(new UiStateEnvironment);

// Reads until end of file, which comes only once every write end of the pipe is closed.
std::string drain(int fd) {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return data;
}

void box_to_stdout(const char* text) {
    std::string line = std::string("BOX ") + text + "\n";
    const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
    (void)written;
}

} // namespace

ChildResult run_in_child(const std::function<void()>& body) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        std::abort();
    }
    // Output still buffered at the fork would be copied into the child and written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        kavrun::error_handling::set_callbacks({box_to_stdout});
        body();
        std::fflush(nullptr);
        // Skips the exit handlers and static destructors inherited from the test program, hence
        // the explicit flush before it.
        _exit(0);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    ChildResult result;
    // Standard error is small; read standard output first, then the rest.
    result.out = drain(out_pipe[0]);
    result.err = drain(err_pipe[0]);
    int status = 0;
    // Waiting before draining could hang on a child blocked by a full pipe.
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    // A child killed by a signal, as by abort, gives exited false and status -1.
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace tolvakui::test
