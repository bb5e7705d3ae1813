// Game threads making and destroying mod textures while the UI thread draws
// frames and then ends the UI, as the runtime's shutdown does under a mod
// (also under ThreadSanitizer): every call returns, each texture made gets
// an id of its own, every live id is destroyed without a fatal mod error
// (before and after the end), the UI is given each texture made while it
// lived, once, with the bytes the guest held, and none made after its end.
// A thread that never comes back fails the program with a message instead
// of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"
#include "image_log.hpp"
#include "runtime_support.hpp"
#include "tolvakui/api/ui_api.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace tolvakui::test {
namespace {

// One game thread's textures: RGBA32 pixels and an encoded file's bytes of
// its own in guest memory (the bytes are never decoded here).
struct ThreadTextures {
    unsigned width, height;
    std::uint32_t file_size;
};
constexpr ThreadTextures thread_textures[] = {{2, 3, 7}, {1, 1, 1}, {0, 0, 0}, {5, 4, 33}};
constexpr std::uint32_t guest_data = 0x80010000u, guest_data_stride = 0x1000u, guest_file_offset = 0x800u;
constexpr std::uint32_t guest_stack = 0x80200000u;

// Rounds each thread makes before the UI ends, and after it saw the end.
constexpr int rounds_before_end = 40, rounds_after_end = 10;
// Past this the program gives up on its threads: one of them waits forever.
constexpr std::chrono::seconds hang_limit{120};

// One round of a game thread: a picture made, a file made, the picture
// destroyed. `before_end`: the round ended before the UI began ending;
// `after_end`: it began after the UI had ended.
struct Round {
    std::uint32_t picture = 0, file = 0;
    bool before_end = false, after_end = false;
};

std::string texture_name(std::uint32_t id) { return "?/mod_api/" + std::to_string(id); }

class TexturesWhileTheUiEnds : public UiRuntime {
protected:
    void SetUp() override {
        static const bool registered = [] {
            register_ui_exports();
            return true;
        }();
        ASSERT_TRUE(registered);
        UiRuntime::SetUp();
        memory = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory);
        tolvakui::UiLock lock;
        tolvakui::ui_runtime().ui_state->render_interface = std::make_unique<LoggingBackend>(log);
    }

    // The bytes thread t holds in guest memory, in the guest's order.
    static std::vector<char> picture_bytes(std::size_t t) {
        std::vector<char> bytes(std::size_t{thread_textures[t].width} * thread_textures[t].height * 4);
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            bytes[k] = static_cast<char>(t * 37 + k * 11 + 1);
        }
        return bytes;
    }
    static std::vector<char> file_bytes(std::size_t t) {
        std::vector<char> bytes(thread_textures[t].file_size);
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            bytes[k] = static_cast<char>(255 - t * 19 - k * 7);
        }
        return bytes;
    }
    void write_guest(std::uint32_t address, const std::vector<char>& bytes) {
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            tolvak::write_u8(memory.rdram(), address + static_cast<std::uint32_t>(k),
                             static_cast<std::uint8_t>(bytes[k]));
        }
    }

    ImageLog log; // outlives the backend, which the UI state's end destroys
    tolvak::GuestMemory memory;
};

// Ends the program with the message when the test is not done in time.
class HangGuard {
public:
    explicit HangGuard(std::string what)
            : what_(std::move(what)), thread_([this] {
                  std::unique_lock lock{mutex_};
                  if (!cv_.wait_for(lock, hang_limit, [this] { return done_; })) {
                      ADD_FAILURE() << what_ << " within " << hang_limit.count() << " s: a thread waits forever";
                      std::fflush(nullptr);
                      std::_Exit(EXIT_FAILURE);
                  }
              }) {}
    ~HangGuard() {
        {
            std::lock_guard lock{mutex_};
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

TEST_F(TexturesWhileTheUiEnds, EveryCallReturnsItsResultAndTheUiGetsExactlyTheTexturesMadeWhileItLived) {
    constexpr std::size_t threads = std::size(thread_textures);
    for (std::size_t t = 0; t < threads; ++t) {
        const std::uint32_t at = guest_data + static_cast<std::uint32_t>(t) * guest_data_stride;
        write_guest(at, picture_bytes(t));
        write_guest(at + guest_file_offset, file_bytes(t));
    }
    const tolvak_func_t create_picture = tolvak::overlays::get_base_export("tolvakui_create_texture_rgba32");
    const tolvak_func_t create_file = tolvak::overlays::get_base_export("tolvakui_create_texture_image_bytes");
    const tolvak_func_t destroy = tolvak::overlays::get_base_export("tolvakui_destroy_texture");
    ASSERT_NE(create_picture, nullptr);
    ASSERT_NE(create_file, nullptr);
    ASSERT_NE(destroy, nullptr);

    std::vector<std::vector<Round>> rounds(threads);
    std::vector<std::atomic<int>> progress(threads);
    std::atomic<bool> ending{false}, ended{false};
    {
        const HangGuard guard{"the game threads and the UI's end did not finish"};
        std::vector<std::thread> game;
        for (std::size_t t = 0; t < threads; ++t) {
            game.emplace_back([&, t] {
                tolvak_context guest{};
                guest.r29 = tolvak::sign_extend(guest_stack);
                const auto call = [&](tolvak_func_t function, std::initializer_list<std::uint32_t> args) {
                    gpr* registers[] = {&guest.r4, &guest.r5, &guest.r6};
                    std::size_t i = 0;
                    for (const std::uint32_t arg : args) {
                        *registers[i++] = tolvak::sign_extend(arg);
                    }
                    function(memory.rdram(), &guest);
                    return static_cast<std::uint32_t>(guest.r2);
                };
                const std::uint32_t at = guest_data + static_cast<std::uint32_t>(t) * guest_data_stride;
                const ThreadTextures& mine = thread_textures[t];
                for (int after = 0; after < rounds_after_end;) {
                    Round round;
                    round.after_end = ended.load();
                    round.picture = call(create_picture, {at, mine.width, mine.height});
                    round.file = call(create_file, {at + guest_file_offset, mine.file_size});
                    call(destroy, {round.picture});
                    round.before_end = !ending.load();
                    rounds[t].push_back(round);
                    progress[t].fetch_add(1);
                    after += round.after_end ? 1 : 0;
                }
                // The files' textures stay live until the mod destroys them,
                // the UI's end notwithstanding.
                for (const Round& round : rounds[t]) {
                    call(destroy, {round.file});
                }
            });
        }
        // The UI thread draws frames until every thread has made its rounds
        // with the UI, then ends the UI while they go on.
        const auto behind = [&] {
            return std::any_of(progress.begin(), progress.end(),
                               [](const std::atomic<int>& done) { return done.load() < rounds_before_end; });
        };
        while (behind()) {
            frame();
        }
        ending.store(true);
        deinit_ui();
        ended.store(true);
        for (std::thread& thread : game) {
            thread.join();
        }
    }

    // Each texture made has an id of its own, from one run of ids.
    std::set<std::uint32_t> ids;
    std::size_t made = 0;
    for (const std::vector<Round>& list : rounds) {
        for (const Round& round : list) {
            ids.insert(round.picture);
            ids.insert(round.file);
            made += 2;
        }
    }
    ASSERT_EQ(ids.size(), made) << "an id was handed out twice";
    EXPECT_EQ(*ids.rbegin() - *ids.begin() + 1, made) << "the ids are not one run";

    // The UI got each texture once, with its thread's bytes, from each
    // thread's first textures up to the UI's end and none after.
    std::map<std::string, const QueuedImage*> queued;
    std::lock_guard lock{log.mutex};
    for (const QueuedImage& image : log.images) {
        EXPECT_TRUE(queued.emplace(image.name, &image).second) << image.name << " was given to the UI twice";
    }
    std::size_t found = 0;
    for (std::size_t t = 0; t < threads; ++t) {
        SCOPED_TRACE("game thread " + std::to_string(t));
        const std::vector<char> picture = picture_bytes(t), file = file_bytes(t);
        bool gone = false;
        for (std::size_t r = 0; r < rounds[t].size(); ++r) {
            const Round& round = rounds[t][r];
            for (const bool is_file : {false, true}) {
                const std::string name = texture_name(is_file ? round.file : round.picture);
                const auto it = queued.find(name);
                const bool given = it != queued.end();
                found += given ? 1 : 0;
                if (round.before_end) {
                    EXPECT_TRUE(given) << name << " (round " << r << ") was made before the UI's end";
                }
                if (round.after_end || gone) {
                    EXPECT_FALSE(given) << name << " (round " << r << ") was made after the UI's end";
                }
                gone = gone || !given;
                if (given) {
                    const QueuedImage& image = *it->second;
                    EXPECT_EQ(image.file, is_file) << name;
                    EXPECT_EQ(image.bytes, is_file ? file : picture) << name;
                    EXPECT_EQ(image.width, is_file ? 0u : thread_textures[t].width) << name;
                    EXPECT_EQ(image.height, is_file ? 0u : thread_textures[t].height) << name;
                }
            }
        }
        EXPECT_TRUE(gone) << "no texture was made after the UI's end";
    }
    EXPECT_EQ(found, queued.size()) << "the UI was given textures that no thread made";
}

} // namespace
} // namespace tolvakui::test
