// A saved controls file reaches the disk before it replaces the old one,
// so a power loss leaves either the old or the new file, never a torn one.
// fsync and rename are interposed to record their order.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "reference_tools.hpp"
#include "tolvakinput/controls_file.hpp"

namespace {

std::mutex calls_mutex;
std::vector<std::string> calls;

std::string fd_path(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
}

} // namespace

extern "C" int fsync(int fd) {
    using fsync_fn = int (*)(int);
    static const auto real = reinterpret_cast<fsync_fn>(::dlsym(RTLD_NEXT, "fsync"));
    {
        std::lock_guard lock(calls_mutex);
        calls.push_back("fsync " + fd_path(fd));
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using rename_fn = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<rename_fn>(::dlsym(RTLD_NEXT, "rename"));
    {
        std::lock_guard lock(calls_mutex);
        calls.push_back(std::string("rename ") + from + " " + to);
    }
    return real(from, to);
}

namespace tolvakinput {
namespace {

TEST(DurableControlsSave, NewFileIsSyncedBeforeItReplacesTheTarget) {
    testing::TempFolder folder;
    const std::string path = (folder / "controls.json").string();
    profiles::initialize_input_bindings();
    ASSERT_TRUE(profiles::save_controls_config(path));
    {
        std::lock_guard lock(calls_mutex);
        calls.clear();
    }
    ASSERT_TRUE(profiles::save_controls_config(path));

    std::lock_guard lock(calls_mutex);
    const auto position = [&](const std::string& call) {
        const auto it = std::find(calls.begin(), calls.end(), call);
        EXPECT_NE(it, calls.end()) << call;
        return it - calls.begin();
    };
    const auto synced = position("fsync " + path + ".temp");
    const auto replaced = position("rename " + path + ".temp " + path);
    EXPECT_LT(synced, replaced);
    // The backup copy is synced before it becomes the backup, too.
    EXPECT_LT(position("fsync " + path + ".bak.temp"), position("rename " + path + ".bak.temp " + path + ".bak"));
}

} // namespace
} // namespace tolvakinput
