/*
 * Carries out one save or restore while video, timers, audio and save media are paused.
 * run_transaction() reads the slot file first for a restore, takes the pauses and has body() run
 * on the renderer, which goes on to save_body() or restore_body(). A save gathers the sections
 * into an Image and writes it. A restore prepares all it needs before it overwrites the live RDRAM
 * and commits, so a refusal comes before that copy. Failures travel as exceptions, and destructors
 * discard what was prepared and release the pauses.
 */
#include "jorvo/state/game/save_state_transaction.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <stdexcept>

#include "jorvo/state/game/save_state_service.hpp"
#include "jorvo/state/game/save_state_timing.hpp"
#include "tolvak/memory/guest_memory.hpp"

#ifndef JORVO_SOURCE_FINGERPRINT
#error "JORVO_SOURCE_FINGERPRINT must name the build's fingerprint"
#endif

namespace jorvo::state {

namespace {

using detail::Participants;
using detail::Pause;

// What the body on the Gfx thread works on; lives on the idle thread's
// stack for the whole transaction.
struct Work {
    Action action;
    std::uint8_t* rdram;
    const RootStates& roots;
    const std::filesystem::path& path;
    const char* slot_name;
    Image* image; // the decoded slot file of a restore
    Participants& participants;
};

std::span<const std::uint8_t> live_rdram(const std::uint8_t* rdram) { return {rdram, tolvak::rdram_size}; }

void save_body(Work& w) {
    Participants& p = w.participants;
    Image image;
    image.source = parse_fingerprint(source_fingerprint());
    std::vector<std::uint8_t> events = p.capture_events(live_rdram(w.rdram));
    MemoryState memory = p.capture_memory(live_rdram(w.rdram), w.roots);
    image.sections[memory_section] = std::move(memory.rdram);
    image.sections[threads_section] = std::move(memory.threads);
    image.sections[overlays_section] = p.capture_overlays();
    image.sections[timers_section] = p.capture_timers();
    image.sections[events_section] = std::move(events);
    image.sections[audio_section] = p.capture_audio();
    timing::mark(timing::Phase::capture);
    image.sections[renderer_section] = p.capture_renderer();
    timing::mark(timing::Phase::renderer);
    const GameState& game = p.captured_game_state();
    image.sections[enhancements_section] = game.enhancements;
    image.sections[modernization_section] = game.modernization;
    image.sections[save_media_section] = p.capture_save_media();
    timing::mark(timing::Phase::capture);
    // The write happens inside body(), so the pauses last until it returns.
    const files::AtomicWriteResult written = p.write_file(w.path, image);
    timing::mark(timing::Phase::write);
    // A warning goes with a save that succeeded: the saved line is printed all the same, and its
    // durable field tells how the write ended.
    set_transaction_warning(written.warning);
    std::fprintf(stderr, "JORVO_STATE saved=1 slot=%s abi=%u durable=%u source=%s\n", w.slot_name, game_state_abi,
                 written.durable ? 1u : 0u, source_fingerprint());
}

void restore_body(Work& w) {
    Participants& p = w.participants;
    Image& image = *w.image;
    const PreparedMemory memory = p.prepare_memory(
        MemoryState{image.sections[memory_section], image.sections[threads_section]}, live_rdram(w.rdram), w.roots);
    // The copy below takes its length from this vector: a longer one would run past the live
    // RDRAM, and a shorter one would leave old bytes at its end.
    if (memory.rdram.size() != tolvak::rdram_size) {
        throw std::logic_error("Prepared game memory has the wrong size");
    }
    // Events and timers are prepared against the memory that will be live after the commit, not
    // against what the game holds now.
    const std::span<const std::uint8_t> next(memory.rdram);
    p.prepare_events(image.sections[events_section], next);
    p.prepare_overlays(image.sections[overlays_section]);
    p.prepare_timers(image.sections[timers_section], next);
    p.prepare_audio(image.sections[audio_section]);
    p.prepare_save_media(image.sections[save_media_section]);
    p.stage_restore_roots(memory.roots);
    p.stage_restore_game(w.rdram,
                         GameState{image.sections[enhancements_section], image.sections[modernization_section]});
    timing::mark(timing::Phase::prepare);
    p.prepare_renderer(image.sections[renderer_section]);
    timing::mark(timing::Phase::renderer);

    // Nothing from here on refuses.
    std::memcpy(w.rdram, memory.rdram.data(), memory.rdram.size());
    // The commits follow the copy, so the restored RDRAM is already in place when they run.
    p.commit_overlays();
    p.commit_messages();
    p.commit_video();
    p.commit_save_media();
    p.commit_audio();
    p.commit_timers();
    timing::mark(timing::Phase::commit);
    p.commit_renderer();
    // Second mark of this phase, so renderer_ms is the sum of prepare_renderer() and
    // commit_renderer().
    timing::mark(timing::Phase::renderer);
    std::fprintf(stderr, "JORVO_STATE restored=1 slot=%s abi=%u ordinary_save_unchanged=1\n", w.slot_name,
                 game_state_abi);
}

void body(void* data) {
    Work& w = *static_cast<Work*>(data);
    // Runs on each way out of body(): after a throw, after a finished commit, and after a save,
    // which prepares nothing. It is declared before the thread bindings are taken, so a throw
    // there is covered too.
    struct Discard {
        Participants& p;
        ~Discard() { p.discard_prepared(); }
    } discard{w.participants};
    w.participants.take_thread_bindings();
    // Charges the time since the pauses were complete, which is mostly the wait for
    // run_on_renderer() to get to this function.
    timing::mark(timing::Phase::renderer_wait);
    if (w.action == Action::save) {
        save_body(w);
    } else {
        restore_body(w);
    }
}

// The pauses taken so far, released in reverse order when it goes.
class HeldPauses {
public:
    HeldPauses(Participants& participants, std::uint8_t* rdram) : participants_(participants), rdram_(rdram) {}
    ~HeldPauses() {
        while (count_ != 0) {
            participants_.resume(held_[--count_]);
        }
    }
    HeldPauses(const HeldPauses&) = delete;
    HeldPauses& operator=(const HeldPauses&) = delete;

    // The pause is noted only once pause() has returned, so one that throws is not resumed while
    // the earlier ones are: if audio refuses, timers and then video resume. held_ has room for the
    // four pauses run_transaction() takes, and the index is not checked.
    void take(Pause pause) {
        participants_.pause(pause, rdram_);
        held_[count_++] = pause;
    }

private:
    Participants& participants_;
    std::uint8_t* rdram_;
    std::array<Pause, 4> held_{};
    std::size_t count_ = 0;
};

} // namespace

const char* source_fingerprint() { return JORVO_SOURCE_FINGERPRINT; }

void detail::run_transaction(Action action, std::uint8_t* rdram, const RootStates& roots,
                             const std::filesystem::path& path, const char* slot_name, Participants& participants) {
    // Clears what an earlier transaction left, so that its warning is not reported with this one.
    set_transaction_warning({});
    std::optional<Image> image;
    if (action == Action::restore) {
        // Read before anything is paused, so an unreadable file fails without stopping the game's
        // subsystems.
        image = participants.read_file(path);
        timing::mark(timing::Phase::read);
    }
    // Marks the resumption once the pauses below are let go, also when the
    // body threw.
    struct MarkResume {
        ~MarkResume() { timing::mark(timing::Phase::resume); }
    } mark_resume;
    HeldPauses pauses(participants, rdram);
    pauses.take(Pause::video);
    pauses.take(Pause::timers);
    participants.retire_audio_dma();
    pauses.take(Pause::audio);
    pauses.take(Pause::save_media);
    timing::mark(timing::Phase::pause);
    // A save passes a null image, which only restore_body() dereferences. The struct and what it
    // refers to belong to this call, so run_on_renderer() may return only when body() has
    // finished.
    Work work{action, rdram, roots, path, slot_name, image ? &*image : nullptr, participants};
    participants.run_on_renderer(body, &work);
}

} // namespace jorvo::state
