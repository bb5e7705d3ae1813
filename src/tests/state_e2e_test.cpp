// Save states end to end on the demo cartridge: the program's test build
// with the real renderer on lavapipe with the validation layer (any message
// fails the test), on an X server of its own, asking the save-state service
// for saves and restores of the checkpoint slot at chosen frames. The
// cartridge's record of each frame is a function of the frame number alone,
// so a run that never restored is the reference every run's frames are held
// against: after a restore the game goes on with the frames that followed
// the saved one, and after a refused restore with its own.
//
// The pictures are held frame by frame the same way: the program names the
// frame each presented picture shows, with the XXH3 of the game's picture
// (before the UI drew on it), and each must be the reference run's picture
// of that frame. The present thread skips screens when it falls behind, so
// only the frames both runs presented are compared; the reference run and
// the round trip wait for every screen to be presented (slower), the other
// runs compare what they presented.
//
// The reference run is made once for all the program's test entries, into
// STATE_E2E_REFERENCE in the build tree: "reference.log" holds a first line
// naming the program with its and the cartridge's SHA-256, then the run's
// frame and picture lines; "app" is the application folder it ran in, whose
// module cache every run's folder starts from (the program checks the
// module against its receipt before it loads it), so that the module is
// built once: the reference run itself starts from the module the test run
// prepared (the jorvo_prepared_module entry) when there is one, and builds
// it only when there is none. The entry jorvo_state_e2e_reference makes it anew
// (STATE_E2E_REFERENCE_REMAKE=1) before the others run; a process run alone
// makes it when it is missing or was made by another program or cartridge,
// and only a reference whose run ended cleanly is written. A lock on the
// folder keeps processes started side by side from making it twice.
//
// Every run of one process shares one application folder; each case sets
// up the slot file it needs. The runs draw the console's picture (320 x 240,
// no multisampling), which lavapipe renders in about half the CPU time of
// the default settings' window-sized multisampled one; the save-state hotkeys'
// tests run the defaults. The kills can be
// shared out between processes: STATE_E2E_KILL_SHARD="K/N" makes the
// kills whose number leaves K when divided by N (each kill's moment is drawn
// from a generator seeded with its number, the same in any share).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/checksum/sha256.hpp"
#include "jorvo/state/file.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "kavrun/threads.hpp"
#include "prepared_module.hpp"
#include "process.hpp"
#include "validation_capture.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::lines_starting;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::read_bytes;
using jorvo_test::read_text;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

using Bytes = std::vector<std::uint8_t>;
// Frame number to the frame's line.
using Frames = std::map<long, std::string>;
// Frame number to the XXH3 of its presented picture.
using Images = std::map<long, std::string>;

// The graphics settings of every run's application folder.
constexpr const char* graphics_settings =
    R"({"res_option": "Original", "ar_option": "Original", "msaa_option": "None", "hr_option": "Original"})";

constexpr const char* restored_line = "JORVO_STATE restored=1 slot=checkpoint abi=1 ordinary_save_unchanged=1\n";

long frame_number(const std::string& line) { return std::stol(line.substr(line.find("number=") + 7)); }

// The frame lines of a log in order, as (number, line).
std::vector<std::pair<long, std::string>> frames_of(const std::string& log) {
    std::vector<std::pair<long, std::string>> frames;
    for (const std::string& line : lines_starting(log, "STATE_E2E frame ")) {
        frames.emplace_back(frame_number(line), line);
    }
    return frames;
}

// The presented pictures of a log in order, as (frame, XXH3).
std::vector<std::pair<long, std::string>> images_of(const std::string& log) {
    std::vector<std::pair<long, std::string>> images;
    for (const std::string& line : lines_starting(log, "STATE_E2E image ")) {
        const std::size_t hash = line.find("xxh3=");
        images.emplace_back(std::stol(line.substr(line.find("frame=") + 6)), line.substr(hash + 5, 16));
    }
    return images;
}

// The python check of a slot file's header, checksum and section records:
// "ok" and a newline when it holds.
std::string python_check(const std::filesystem::path& file) {
    const TempFolder folder("jorvo_state_check");
    return jorvo::test::run_process(JORVO_TEST_PYTHON, {JORVO_TEST_PYTHON, STATE_FILE_CHECK, file.string()}, {}, 120,
                                    folder / "check.txt")
        .output;
}

struct ProgramRun {
    jorvo::test::ProcessResult outcome;
    std::string log;
    // Ended with status 0, without a fatal error or a validation message.
    bool clean = false;
};

// Holds an exclusive lock on a file for its lifetime; the program's runs
// started meanwhile do not inherit it.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file)
            : descriptor_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (descriptor_ < 0 || ::flock(descriptor_, LOCK_EX) != 0) {
            throw std::system_error(errno, std::generic_category(), "lock " + file.string());
        }
    }
    ~FileLock() { ::close(descriptor_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int descriptor_;
};

class StateE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vondo::testing::ValidationCapture::install();
        vondo::testing::ValidationCapture::takeMessages();
        x_server = std::make_unique<XServer>();
        folder = std::make_unique<TempFolder>();
        reference_run();
    }
    static void TearDownTestSuite() {
        x_server.reset();
        folder.reset();
    }

    static std::filesystem::path app() { return folder->path() / "app"; }
    static std::filesystem::path slot() { return app() / "states" / "checkpoint.jorvostate"; }

    static std::map<std::string, std::string> environment(const std::string& plan, long frames_after,
                                                          const std::filesystem::path& log,
                                                          const std::filesystem::path& app_folder = app()) {
        return {{"DISPLAY", x_server->display()},
                {"JORVO_DEBUG_LOG", log.string()},
                {"APP_FOLDER_PATH", app_folder.string()},
                {"SDL_AUDIODRIVER", "dummy"},
                {"SDL_VIDEODRIVER", "x11"},
                {"SDL_AUDIO_RESAMPLING_MODE", ""},
                {"STATE_E2E_PLAN", plan},
                {"STATE_E2E_FRAMES_AFTER", std::to_string(frames_after)}};
    }

    // Runs the program to its own end with the plan, in this process's
    // application folder unless another is named; the run's log is checked
    // for a clean end and a silent validation layer.
    static ProgramRun run(const std::string& plan, long frames_after, std::map<std::string, std::string> extra = {},
                          const std::filesystem::path& app_folder = app()) {
        const std::filesystem::path log = folder->path() / ("run-" + std::to_string(++runs) + ".log");
        std::map<std::string, std::string> env = environment(plan, frames_after, log, app_folder);
        for (auto& [name, value] : extra) {
            env[name] = value;
        }
        ProgramRun result;
        result.outcome = jorvo::test::run_process(STATE_E2E_PROGRAM, {STATE_E2E_PROGRAM, DEMO_ROM_PATH}, env, 900,
                                                  folder->path() / "console.txt");
        result.log = read_file(log);
        const bool ended = result.outcome.exited && result.outcome.status == 0;
        EXPECT_TRUE(ended) << "status " << result.outcome.status << "\n" << result.log;
        const bool no_fatal = result.log.find("Fatal error") == std::string::npos;
        EXPECT_TRUE(no_fatal) << result.log;
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
        result.clean = ended && no_fatal && messages.empty();
        return result;
    }

    // A run that never saved nor restored, from frame 0 to reference_frames
    // - 1 (the cases' runs end by frame 130 or so: the killed runs last at
    // most 1.5 seconds after their first save): its frame lines and its
    // presented pictures.
    static constexpr long reference_frames = 200;
    struct Reference {
        Frames frames;
        Images images;
    };
    static std::filesystem::path reference_folder() { return STATE_E2E_REFERENCE; }
    static std::filesystem::path reference_log() { return reference_folder() / "reference.log"; }

    // The first line of the reference's file: what made it.
    static std::string reference_key() {
        return std::string("STATE_E2E reference program=") + STATE_E2E_PROGRAM +
               " sha256=" + jorvo::Sha256::digest(read_bytes(STATE_E2E_PROGRAM)) +
               " rom_sha256=" + jorvo::Sha256::digest(read_bytes(DEMO_ROM_PATH)) +
               " frames=" + std::to_string(reference_frames) + " graphics=" + graphics_settings + "\n";
    }

    // Runs the reference in the reference's application folder, which
    // keeps only its module cache from an earlier run, with the prepared
    // module copied into it when the test run has one, and writes its file
    // when the run ended cleanly, showed each frame one way and presented
    // enough of them; returns the file's text.
    static std::string make_reference(const std::string& key) {
        const std::filesystem::path app_folder = reference_folder() / "app";
        std::filesystem::create_directories(app_folder);
        for (const auto& entry : std::filesystem::directory_iterator(app_folder)) {
            if (entry.path().filename() != "cache") {
                std::filesystem::remove_all(entry.path());
            }
        }
        jorvo::test::seed_prepared_module(app_folder);
        jorvo_test::write_text(app_folder / "graphics.json", graphics_settings);
        const ProgramRun made = run("", reference_frames, {{"STATE_E2E_EVERY_PICTURE", "1"}}, app_folder);
        bool good = made.clean;
        // A frame presented twice shows the same picture both times.
        Images images;
        for (const auto& [number, hash] : images_of(made.log)) {
            const auto [found, added] = images.emplace(number, hash);
            EXPECT_EQ(found->second, hash) << "the reference run showed frame " << number << " two ways";
            good = good && found->second == hash;
        }
        EXPECT_GE(images.size(), std::size_t(reference_frames) * 5 / 6) << made.log;
        good = good && images.size() >= std::size_t(reference_frames) * 5 / 6;

        std::string text = key;
        for (const std::string& line : lines_starting(made.log, "STATE_E2E frame ")) {
            text += line + "\n";
        }
        for (const std::string& line : lines_starting(made.log, "STATE_E2E image ")) {
            text += line + "\n";
        }
        if (good) {
            jorvo::files::write_atomic(reference_log(),
                                       {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        }
        return text;
    }

    // The reference, read or made, with this process's application folder
    // started from the reference's module cache.
    static const Reference& reference_run() {
        static const Reference plain = [] {
            std::filesystem::create_directories(reference_folder());
            const FileLock lock(reference_folder() / "lock");
            const std::string key = reference_key();
            const char* remake = std::getenv("STATE_E2E_REFERENCE_REMAKE");
            std::string text = remake != nullptr && std::string(remake) == "1" ? "" : read_text(reference_log());
            if (text.rfind(key, 0) != 0) {
                text = make_reference(key);
            }
            std::filesystem::create_directories(app());
            jorvo_test::write_text(app() / "graphics.json", graphics_settings);
            if (std::filesystem::exists(reference_folder() / "app" / "cache")) {
                std::filesystem::copy(reference_folder() / "app" / "cache", app() / "cache",
                                      std::filesystem::copy_options::recursive |
                                          std::filesystem::copy_options::overwrite_existing);
            }
            Reference result;
            for (const auto& [number, line] : frames_of(text)) {
                result.frames.emplace(number, line);
            }
            for (const auto& [number, hash] : images_of(text)) {
                result.images.emplace(number, hash);
            }
            return result;
        }();
        return plain;
    }
    // Every frame of every run before its first restore must be among these.
    static const Frames& reference() { return reference_run().frames; }

    // Each picture of `images` is the reference's picture of its frame where
    // the reference presented that frame; returns how many were compared.
    static std::size_t expect_reference_images(const std::vector<std::pair<long, std::string>>& images) {
        std::size_t compared = 0;
        for (const auto& [number, hash] : images) {
            const auto found = reference_run().images.find(number);
            if (found != reference_run().images.end()) {
                EXPECT_EQ(hash, found->second) << "picture of frame " << number;
                ++compared;
            }
        }
        return compared;
    }

    // Each frame of `frames` (at least `count`, the first `count` checked)
    // is the reference's frame of its number, and they follow one another.
    static void expect_reference_frames(const std::vector<std::pair<long, std::string>>& frames, std::size_t count) {
        ASSERT_GE(frames.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& [number, line] = frames[i];
            if (i != 0) {
                EXPECT_EQ(number, frames[i - 1].first + 1) << line;
            }
            const auto found = reference().find(number);
            ASSERT_NE(found, reference().end()) << "frame " << number << " is beyond the reference run";
            EXPECT_EQ(line, found->second);
        }
    }

    // The log split at its restore line: the frames before and after.
    static std::pair<std::vector<std::pair<long, std::string>>, std::vector<std::pair<long, std::string>>>
    split_at_restore(const std::string& log) {
        const std::size_t at = log.find(restored_line);
        if (at == std::string::npos) {
            return {frames_of(log), {}};
        }
        return {frames_of(log.substr(0, at)), frames_of(log.substr(at))};
    }

    static std::unique_ptr<XServer> x_server;
    static std::unique_ptr<TempFolder> folder;
    static int runs;
};

std::unique_ptr<XServer> StateE2E::x_server;
std::unique_ptr<TempFolder> StateE2E::folder;
int StateE2E::runs = 0;

// The reference run of this program and cartridge is on file for the other
// entries (the entry jorvo_state_e2e_reference makes it anew before them).
TEST_F(StateE2E, TheReferenceRunIsOnFileForThisProgram) {
    EXPECT_EQ(read_text(reference_log()).rfind(reference_key(), 0), 0u)
        << "no clean reference run of this program in " << reference_log();
    EXPECT_GE(reference_run().images.size(), std::size_t(reference_frames) * 5 / 6);
}

// The checkpoint saved at frame 33 (two frames after an EEPROM write, so
// that the game writes none between the restore and the check of the files)
// and restored at frame 120: the 60 frames after the restore repeat those
// after the saved one; the RDRAM the restore installs is the saved section
// 1 but for the seven threads' host context fields; the restore writes no
// file of the game's progress.
TEST_F(StateE2E, ACheckpointRestoredRepeatsTheFramesThatFollowedItsSave) {
    std::filesystem::remove(slot());
    const std::filesystem::path dump = folder->path() / "restored.rdram";
    const ProgramRun result =
        run("save@33,restore@120", 70, {{"STATE_E2E_RDRAM_DUMP", dump.string()}, {"STATE_E2E_EVERY_PICTURE", "1"}});
    const std::string& log = result.log;

    const auto saved = lines_starting(log, "JORVO_STATE saved=1 ");
    ASSERT_EQ(saved.size(), 1u) << log;
    EXPECT_TRUE(std::regex_match(saved[0], std::regex("JORVO_STATE saved=1 slot=checkpoint abi=1 durable=1 "
                                                      "source=[0-9a-f]{64}")))
        << saved[0];
    EXPECT_EQ(lines_starting(log, "JORVO_STATE restored=1 ").size(), 1u) << log;
    EXPECT_EQ(lines_starting(log, "JORVO_STATE failed").size(), 0u) << log;
    const auto completed = lines_starting(log, "STATE_E2E completed ");
    ASSERT_EQ(completed.size(), 2u) << log;
    EXPECT_NE(completed[0].find("action=save succeeded=1 "), std::string::npos) << completed[0];
    EXPECT_NE(completed[1].find("action=restore succeeded=1 "), std::string::npos) << completed[1];

    const auto [before, after] = split_at_restore(log);
    expect_reference_frames(before, before.size());
    ASSERT_FALSE(after.empty()) << log;
    EXPECT_GE(after.front().first, 34);
    EXPECT_LE(after.front().first, 40);
    expect_reference_frames(after, 60);
    // The pictures: all of the run's against the reference, and enough of
    // those 60 frames (and of the saved one, which the restore shows first)
    // to count.
    expect_reference_images(images_of(log));
    std::vector<std::pair<long, std::string>> after_images;
    for (const auto& image : images_of(log.substr(log.find(restored_line)))) {
        if (image.first >= after.front().first - 1 && image.first < after.front().first + 60) {
            after_images.push_back(image);
        }
    }
    EXPECT_GE(expect_reference_images(after_images), 55u) << log;

    EXPECT_EQ(python_check(slot()), "ok\n");
    const jorvo::state::Image image = jorvo::state::read_file(slot());
    const Bytes restored = read_bytes(dump);
    ASSERT_EQ(restored.size(), image.sections[0].size());
    // The host context field of each of the seven threads (section 2: the
    // schema, the count, then 20-byte binding records led by the thread's
    // guest address) holds this process's pointer, the saved one zero.
    std::vector<std::size_t> context_fields;
    const Bytes& threads = image.sections[1];
    for (std::size_t k = 0; k < 7; ++k) {
        const std::size_t at = 8 + 20 * k;
        const std::uint32_t thread = threads[at] | (threads[at + 1] << 8) | (threads[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(threads[at + 3]) << 24);
        context_fields.push_back(thread - 0x80000000u + offsetof(kavrun::OSThread, context));
    }
    std::size_t outside = 0;
    for (std::size_t i = 0; i < restored.size(); ++i) {
        if (restored[i] == image.sections[0][i]) {
            continue;
        }
        const bool in_context = std::any_of(context_fields.begin(), context_fields.end(), [&](std::size_t field) {
            return i >= field && i < field + sizeof(kavrun::OSThread::context);
        });
        outside += in_context ? 0 : 1;
    }
    EXPECT_EQ(outside, 0u);

    const auto files_before = lines_starting(log, "STATE_E2E file phase=before ");
    auto files_after = lines_starting(log, "STATE_E2E file phase=after ");
    for (std::string& line : files_after) {
        line.replace(line.find("phase=after"), 11, "phase=before");
    }
    EXPECT_FALSE(files_before.empty()) << log;
    EXPECT_EQ(files_after, files_before);
    EXPECT_FALSE(lines_starting(log, "STATE_E2E file phase=before path=saves/").empty()) << log;
}

// The program saves the checkpoint again and again and is killed at a
// moment drawn from a seeded generator: the slot file is always a whole
// save, old or new, which the program's decoder and the python check
// accept, and which a new run restores and goes on from with the frames
// that followed the saved one.
TEST_F(StateE2E, AProgramKilledWhileSavingLeavesAWholeSlotFile) {
    const int kills = std::getenv("STATE_E2E_KILLS") != nullptr ? std::atoi(std::getenv("STATE_E2E_KILLS")) : 20;
    int share = 0;
    int shares = 1;
    if (const char* shard = std::getenv("STATE_E2E_KILL_SHARD"); shard != nullptr && shard[0] != '\0') {
        ASSERT_EQ(std::sscanf(shard, "%d/%d", &share, &shares), 2) << shard;
        ASSERT_TRUE(shares > 0 && share >= 0 && share < shares) << shard;
    }
    for (int k = share; k < kills; k += shares) {
        SCOPED_TRACE("kill " + std::to_string(k));
        std::mt19937 random(0x80 + k);
        std::filesystem::remove(slot());
        const std::filesystem::path log = folder->path() / ("kill-" + std::to_string(k) + ".log");
        {
            ChildProcess program(STATE_E2E_PROGRAM, {STATE_E2E_PROGRAM, DEMO_ROM_PATH}, environment("save*", 0, log),
                                 folder->path() / "console.txt");
            ASSERT_TRUE(program.started());
            ASSERT_TRUE(wait_for_log(program, log, 600, [](const std::string& text) {
                return text.find("JORVO_STATE saved=1 ") != std::string::npos;
            })) << read_file(log);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
            program.signal(SIGKILL);
            const auto outcome = program.wait(60);
            EXPECT_FALSE(outcome.exited);
        }
        vondo::testing::ValidationCapture::takeMessages();
        EXPECT_EQ(python_check(slot()), "ok\n");
        EXPECT_NO_THROW(jorvo::state::read_file(slot()));
        const Bytes kept = read_bytes(slot());

        const ProgramRun restored = run("restore@5", 30);
        EXPECT_EQ(lines_starting(restored.log, "JORVO_STATE restored=1 ").size(), 1u) << restored.log;
        const auto [before, after] = split_at_restore(restored.log);
        expect_reference_frames(before, before.size());
        expect_reference_frames(after, 25);
        expect_reference_images(images_of(restored.log));
        EXPECT_EQ(read_bytes(slot()), kept);
    }
}

// Damaged and foreign slot files: each restore is refused with its reason,
// the file stays as it was, and the game goes on with its own frames.
TEST_F(StateE2E, ADamagedOrForeignSlotFileIsRefusedAndTheGameGoesOn) {
    std::filesystem::remove(slot());
    const ProgramRun saving = run("save@40", 5);
    ASSERT_EQ(lines_starting(saving.log, "JORVO_STATE saved=1 ").size(), 1u) << saving.log;
    const Bytes good = read_bytes(slot());
    ASSERT_GT(good.size(), 96u + 8u * 1024u * 1024u);

    const auto changed = [&](auto change) {
        Bytes bytes = good;
        change(bytes);
        return bytes;
    };
    // Section 2 with the first thread's stack moved: decoded, changed and
    // encoded again, so that only its content is foreign.
    jorvo::state::Image other_layout = jorvo::state::read_file(slot());
    other_layout.sections[1][8 + 12] ^= 0x10;
    const struct {
        const char* label;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"a flipped byte", changed([](Bytes& b) { b[96 + 8 + 4096] ^= 0x01; }), "Save-state checksum mismatch"},
        {"a truncated file", changed([](Bytes& b) { b.resize(b.size() - 100); }), "Truncated or extended save state"},
        {"another ROM's digest", changed([](Bytes& b) { b[48] ^= 0xFF; }), "Save state belongs to an unsupported ROM"},
        {"another game-state ABI", changed([](Bytes& b) { b[80] = 2; }),
         "Save state uses an incompatible game state ABI"},
        {"section 2 from another thread layout", jorvo::state::encode(other_layout),
         "Save-state thread layout differs from this process"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::create_directories(slot().parent_path());
        jorvo_test::write_bytes(slot(), c.file);
        const ProgramRun refused = run("restore@20", 40);
        EXPECT_EQ(lines_starting(refused.log, "JORVO_STATE failed=restore reason="),
                  std::vector<std::string>{std::string("JORVO_STATE failed=restore reason=") + c.reason})
            << refused.log;
        EXPECT_TRUE(lines_starting(refused.log, "JORVO_STATE restored=1").empty());
        const auto completed = lines_starting(refused.log, "STATE_E2E completed ");
        ASSERT_EQ(completed.size(), 1u) << refused.log;
        EXPECT_NE(completed[0].find("action=restore succeeded=0 "), std::string::npos) << completed[0];
        expect_reference_frames(frames_of(refused.log), frames_of(refused.log).size());
        EXPECT_GE(frames_of(refused.log).size(), 60u);
        expect_reference_images(images_of(refused.log));
        EXPECT_EQ(read_bytes(slot()), c.file);
    }
}

// With another SDL resampler a save fails with its reason; the previous
// slot file stays and the game goes on.
TEST_F(StateE2E, ASaveWithAnotherResamplerFailsAndKeepsThePreviousFile) {
    std::filesystem::remove(slot());
    const ProgramRun saving = run("save@10", 5);
    ASSERT_EQ(lines_starting(saving.log, "JORVO_STATE saved=1 ").size(), 1u) << saving.log;
    const Bytes previous = read_bytes(slot());
    const ProgramRun refused = run("save@20", 40, {{"SDL_AUDIO_RESAMPLING_MODE", "best"}});
    EXPECT_EQ(lines_starting(refused.log, "JORVO_STATE failed=save reason="),
              std::vector<std::string>{"JORVO_STATE failed=save reason=Save states require SDL's default resampler; "
                                       "remove SDL_AUDIO_RESAMPLING_MODE override"})
        << refused.log;
    EXPECT_TRUE(lines_starting(refused.log, "JORVO_STATE saved=1").empty());
    expect_reference_frames(frames_of(refused.log), frames_of(refused.log).size());
    expect_reference_images(images_of(refused.log));
    EXPECT_EQ(read_bytes(slot()), previous);
}

} // namespace
