// The transaction's participants in the running program: the OS layer's
// VI, timers, external messages and thread bindings, the audio output, the
// runtime core's save media and overlays, the game's memory and threads,
// the rendezvous's staging and the renderer; and the service's set-up with
// them.
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "jorvo/audio/audio_pause.hpp"
#include "jorvo/state/events.hpp"
#include "jorvo/state/save_media.hpp"
#include "jorvo/state/save_state_overlays.hpp"
#include "jorvo/state/game/save_state_service.hpp"
#include "jorvo/state/game/save_state_transaction.hpp"
#include "jorvo/state/timers.hpp"
#include "kavrun/audio.hpp"
#include "kavrun/events.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/renderer_context.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/timer.hpp"
#include "kavrun/vi.hpp"
#include "libtolvak/save.hpp"

namespace jorvo::state {

namespace {

using detail::Participants;
using detail::Pause;

// The participants of the running program.
class LiveParticipants final : public Participants {
public:
    // The state:: qualifier reaches the free function. Without it the name would find this member
    // and call itself; the other forwarding methods of the same name rely on it too.
    Image read_file(const std::filesystem::path& path) override { return state::read_file(path); }

    // A pause lasts as long as its object: emplace constructs it, and if the constructor throws,
    // the optional stays empty. The timer, audio and save-media steps further down work through
    // these same objects, so they may run only between the matching pause and resume.
    void pause(Pause pause, std::uint8_t* rdram) override {
        switch (pause) {
        case Pause::video: video_pause_.emplace(); break;
        case Pause::timers: timer_pause_.emplace(); break;
        case Pause::audio: audio_pause_.emplace(); break;
        case Pause::save_media: save_media_pause_.emplace(rdram); break;
        }
    }

    // Destroying the pause object ends the pause. Resetting an empty optional does nothing.
    void resume(Pause pause) noexcept override {
        switch (pause) {
        case Pause::video: video_pause_.reset(); break;
        case Pause::timers: timer_pause_.reset(); break;
        case Pause::audio: audio_pause_.reset(); break;
        case Pause::save_media: save_media_pause_.reset(); break;
        }
    }

    void retire_audio_dma() override { kavrun::state::retire_audio_dma(); }

    // The operation takes a plain function pointer and one data pointer, so the lambda captures
    // nothing and the three values it needs travel in Call. That struct lives in this stack frame,
    // so the body must have finished by the time run_renderer_operation returns.
    void run_on_renderer(void (*body)(void*), void* data) override {
        struct Call {
            LiveParticipants* self;
            void (*body)(void*);
            void* data;
        } call{this, body, data};
        kavrun::state::run_renderer_operation(
            [](kavrun::renderer::RendererContext& context, void* pointer) {
                const auto* c = static_cast<Call*>(pointer);
                // Set before the body starts, since capture_renderer and prepare_renderer
                // dereference context_ inside it without a check.
                c->self->context_ = &context;
                context.run_state_operation(c->body, c->data);
            },
            &call);
    }

    // Events and memory, in a save as in a restore, are checked against this one list. Taken
    // later, they would work with an empty one.
    void take_thread_bindings() override { bindings_ = kavrun::state::thread_bindings(); }

    std::vector<std::uint8_t> capture_events(std::span<const std::uint8_t> rdram) override {
        const std::vector<ExternalMessageState> messages = kavrun::state::capture_external_messages();
        const VideoState video = kavrun::state::capture_video();
        // What could not be restored is refused now.
        kavrun::state::validate_video(video, rdram);
        // Built only for the checks its constructor makes, with the same class prepare_events
        // uses. It is dropped at the end of the function without a commit, so the live messages
        // are not replaced.
        const kavrun::state::PreparedExternalMessages check(messages, rdram, bindings_);
        return encode_events(video, messages);
    }

    MemoryState capture_memory(std::span<const std::uint8_t> rdram, const RootStates& roots) override {
        return state::capture_memory(rdram, bindings_, roots);
    }

    std::vector<std::uint8_t> capture_overlays() override { return state::capture_overlays(); }

    // Encodes what the timer pause holds, so Pause::timers must be in force.
    std::vector<std::uint8_t> capture_timers() override { return encode_timers(timer_pause_->captured()); }

    std::vector<std::uint8_t> capture_audio() override { return audio_pause_->capture(); }

    std::vector<std::uint8_t> capture_renderer() override { return context_->capture_state(); }

    const GameState& captured_game_state() override { return state::captured_game_state(); }

    std::vector<std::uint8_t> capture_save_media() override { return encode_save_media(save_media_pause_->capture()); }

    files::AtomicWriteResult write_file(const std::filesystem::path& path, const Image& image) override {
        return state::write_file(path, image);
    }

    PreparedMemory prepare_memory(const MemoryState& saved, std::span<const std::uint8_t> rdram,
                                  const RootStates& roots) override {
        return state::prepare_memory(saved, rdram, bindings_, roots);
    }

    // The video state is checked before the messages are prepared, and video_ is assigned last. If
    // either step throws, video_ keeps its earlier value, and commit_video only ever sees a state
    // that passed against the given rdram.
    void prepare_events(std::span<const std::uint8_t> section, std::span<const std::uint8_t> rdram) override {
        EventsState events = decode_events(section);
        kavrun::state::validate_video(events.video, rdram);
        messages_ = std::make_unique<kavrun::state::PreparedExternalMessages>(events.messages, rdram, bindings_);
        video_ = events.video;
    }

    void prepare_overlays(std::span<const std::uint8_t> section) override { overlays_.emplace(section); }

    void prepare_timers(std::span<const std::uint8_t> section, std::span<const std::uint8_t> rdram) override {
        // The decoded timers are handed to the pause object, which also commits them. That is why
        // discard_prepared has no timer entry; audio and save media work the same way.
        timer_pause_->prepare(decode_timers(section), rdram);
    }

    void prepare_audio(std::span<const std::uint8_t> section) override { audio_pause_->prepare(section); }

    void prepare_save_media(std::span<const std::uint8_t> section) override {
        save_media_pause_->prepare(decode_save_media(section));
    }

    void stage_restore_roots(const RootStates& roots) override { state::stage_restore_roots(roots); }

    void stage_restore_game(std::uint8_t* rdram, const GameState& game) override {
        state::stage_restore_game(rdram, game);
    }

    void prepare_renderer(const std::vector<std::uint8_t>& section) override {
        renderer_ = context_->prepare_state(section);
        // A null result has to be refused here, while the restore can still be abandoned.
        // commit_renderer dereferences renderer_ unchecked, at a point where other participants
        // may already have committed.
        if (!renderer_) {
            throw std::logic_error("Renderer prepared no state");
        }
    }

    // Each commit uses what its prepare step left behind and does not check for it, so a commit
    // without its prepare would dereference an empty holder. Being noexcept, an exception that
    // escaped from one would end the program instead of leaving a half-restored game running.
    void commit_overlays() noexcept override { overlays_->commit(); }
    void commit_messages() noexcept override { messages_->commit(); }
    void commit_video() noexcept override { kavrun::state::restore_video(video_); }
    void commit_save_media() noexcept override { save_media_pause_->commit(); }
    void commit_audio() noexcept override { audio_pause_->commit(); }
    void commit_timers() noexcept override { timer_pause_->commit(); }
    void commit_renderer() noexcept override { renderer_->commit(); }

    // Each reset accepts an empty holder, so this also suits a save, which fills none of them, and
    // a restore that was refused partway. The renderer state goes first, the reverse of the order
    // in which the three are prepared.
    void discard_prepared() noexcept override {
        renderer_.reset();
        overlays_.reset();
        messages_.reset();
    }

private:
    // Members are destroyed in reverse order of declaration, so any pause still held when the
    // object goes away ends in the order save media, audio, timers, video, the reverse of the
    // order they are stopped in.
    std::optional<kavrun::state::VideoPause> video_pause_;
    std::optional<kavrun::state::TimerPause> timer_pause_;
    std::optional<AudioPause> audio_pause_;
    std::optional<tolvak::state::SaveMediaPause> save_media_pause_;

    // Borrowed from the renderer operation, not owned; null until run_on_renderer has entered its
    // callback.
    kavrun::renderer::RendererContext* context_ = nullptr;
    std::vector<kavrun::state::ThreadBinding> bindings_;

    // Filled by the prepare steps of a restore and read by the commits. A save leaves these four
    // untouched.
    VideoState video_;
    std::unique_ptr<kavrun::state::PreparedExternalMessages> messages_;
    std::optional<PreparedOverlays> overlays_;
    std::unique_ptr<kavrun::renderer::PreparedRendererState> renderer_;
};

} // namespace

// The slot is read once, so the file path and the log name cannot disagree. The participants are
// local to the call, so no pause, binding or prepared state carries over from one transaction to
// the next, even when run_transaction throws.
void transaction(Action action, std::uint8_t* rdram, const RootStates& roots) {
    const Slot slot = active_slot();
    LiveParticipants participants;
    detail::run_transaction(action, rdram, roots, state_directory() / slot_file_name(slot), slot_log_name(slot),
                            participants);
}

// Binds the service to the live participants through transaction; the set-up itself, with its
// check for an empty path, is shared with callers that supply another transaction.
void initialize(const std::filesystem::path& app_folder) { detail::initialize_service(app_folder, transaction); }

} // namespace jorvo::state
