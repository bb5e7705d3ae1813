#pragma once

// The save and restore transaction: what runs on the game's idle thread once
// all five roots are parked. It stops every other producer of game-visible
// state in a fixed order (video, timers, the audio DMA, audio, the save-media
// writer), runs its body on the Gfx thread with the renderer drained, and
// lets them run again in reverse order, whatever happened.
//
// A save captures the ten sections and replaces the slot file. A restore
// reads and decodes the slot file before it stops anything, prepares every
// participant from its section, and only when all of them have accepted
// commits them all; a refusal anywhere before the commits leaves the running
// game as it was. Failures are exceptions whose text is the reason the
// player sees.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/state/file.hpp"
#include "jorvo/state/save_state_memory.hpp"
#include "jorvo/state/game/save_state_rendezvous.hpp"

namespace jorvo::state {

// The build's source fingerprint, 64 hexadecimal digits: what every save of
// this build records as its source.
const char* source_fingerprint();

// The rendezvous's transaction for the service's active slot.
void transaction(Action action, std::uint8_t* rdram, const RootStates& roots);

namespace detail {

// The producers a transaction stops, in the order it stops them.
enum class Pause {
    video,
    timers,
    audio,
    save_media
};

// The participants of one transaction, one operation per step. The program's
// own are the OS layer, the audio output, the runtime core, the renderer and
// the game side; tests put fakes in their place. The prepare steps keep what
// they prepared until the matching commit or until discard_prepared.
class Participants {
public:
    virtual ~Participants() = default;

    // Opening of a restore.
    virtual Image read_file(const std::filesystem::path& path) = 0;

    // Stopping and restarting; each resume follows its successful pause.
    virtual void pause(Pause pause, std::uint8_t* rdram) = 0;
    virtual void resume(Pause pause) noexcept = 0;
    virtual void retire_audio_dma() = 0;

    // Runs body(data) on the Gfx thread inside the renderer's state
    // operation; rethrows what it threw.
    virtual void run_on_renderer(void (*body)(void* data), void* data) = 0;
    // The guest threads' bindings, taken first in the body.
    virtual void take_thread_bindings() = 0;

    // Save body. capture_events validates what it captured as a restore
    // would and returns section 5.
    virtual std::vector<std::uint8_t> capture_events(std::span<const std::uint8_t> rdram) = 0;
    virtual MemoryState capture_memory(std::span<const std::uint8_t> rdram, const RootStates& roots) = 0;
    virtual std::vector<std::uint8_t> capture_overlays() = 0;
    virtual std::vector<std::uint8_t> capture_timers() = 0;
    virtual std::vector<std::uint8_t> capture_audio() = 0;
    virtual std::vector<std::uint8_t> capture_renderer() = 0;
    virtual const GameState& captured_game_state() = 0;
    virtual std::vector<std::uint8_t> capture_save_media() = 0;
    virtual files::AtomicWriteResult write_file(const std::filesystem::path& path, const Image& image) = 0;

    // Restore body: the prepare steps in their order, each given the RDRAM
    // image that goes live with it where it checks guest memory.
    virtual PreparedMemory prepare_memory(const MemoryState& saved, std::span<const std::uint8_t> rdram,
                                          const RootStates& roots) = 0;
    virtual void prepare_events(std::span<const std::uint8_t> section, std::span<const std::uint8_t> rdram) = 0;
    virtual void prepare_overlays(std::span<const std::uint8_t> section) = 0;
    virtual void prepare_timers(std::span<const std::uint8_t> section, std::span<const std::uint8_t> rdram) = 0;
    virtual void prepare_audio(std::span<const std::uint8_t> section) = 0;
    virtual void prepare_save_media(std::span<const std::uint8_t> section) = 0;
    virtual void stage_restore_roots(const RootStates& roots) = 0;
    virtual void stage_restore_game(std::uint8_t* rdram, const GameState& state) = 0;
    virtual void prepare_renderer(const std::vector<std::uint8_t>& section) = 0;

    // Commit steps, in their order after the RDRAM copy; none may fail.
    virtual void commit_overlays() noexcept = 0;
    virtual void commit_messages() noexcept = 0;
    virtual void commit_video() noexcept = 0;
    virtual void commit_save_media() noexcept = 0;
    virtual void commit_audio() noexcept = 0;
    virtual void commit_timers() noexcept = 0;
    virtual void commit_renderer() noexcept = 0;

    // Drops the prepared renderer state, overlays and messages, committed
    // or not; on the Gfx thread at the end of the body.
    virtual void discard_prepared() noexcept = 0;
};

// One transaction on the given participants into or from the slot file at
// path, whose name in the log lines is slot_name.
void run_transaction(Action action, std::uint8_t* rdram, const RootStates& roots, const std::filesystem::path& path,
                     const char* slot_name, Participants& participants);

} // namespace detail

} // namespace jorvo::state
