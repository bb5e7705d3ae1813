/*
 * Holds the audio output still for the life of an AudioPause, writes its state to a byte payload,
 * and puts such a payload back. The constructor claims the transaction flag, then lifecycle_mutex
 * and mutex, and pauses the device; the destructor undoes this through Impl::release. prepare does
 * the checks and allocations that can fail and touches nothing live, so commit has only to swap
 * and copy. Both locks are held throughout, so the object has to be destroyed on the thread that
 * made it.
 */
#include "jorvo/audio/audio_pause.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "host_state.hpp"
#include "jorvo/state/codec.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/audio.hpp"
#include "libtolvak/rsp_vu.hpp"

namespace jorvo::state {

namespace host = audio_host::detail;

namespace {

constexpr std::uint32_t audio_schema = 1;
constexpr std::size_t max_saved_pcm = audio::ring_samples;
// Twice max_staging, as the history may be twice the padding. Both limits only bound what is read;
// prepare checks against the real padding.
constexpr std::size_t max_history = 49'152;
constexpr std::size_t max_staging = 24'576;
constexpr std::uint32_t device_rate = 48'000;

bool rate_in_range(std::uint32_t hz) { return hz >= 8'000 && hz <= 192'000; }

// Writes the sample count, then each sample low byte first: -2 is 0xFFFE and becomes FE FF. Two
// samples thus take eight bytes, four of them the count.
void write_pcm(Writer& writer, std::span<const std::int16_t> samples) {
    if (samples.size() % 2 != 0 || samples.size() > max_saved_pcm) {
        throw std::runtime_error("Invalid saved PCM extent");
    }
    writer.u32(static_cast<std::uint32_t>(samples.size()));
    std::vector<std::uint8_t> bytes(2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(v);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    writer.raw(bytes);
}

std::vector<std::int16_t> read_pcm(Reader& reader, std::size_t limit) {
    const std::uint32_t count = reader.u32();
    // Checked before the vector is allocated, so a damaged count cannot ask for more than limit
    // samples.
    if (count % 2 != 0 || count > limit) {
        throw std::runtime_error("Invalid saved PCM length");
    }
    const std::span<const std::uint8_t> bytes = reader.raw(2 * std::size_t{count});
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

// SDL reads its hints from the environment too: only its default resampler
// is rebuilt by the saved history.
void require_default_resampler() {
    // An unset hint counts as the default.
    const char* mode = SDL_GetHint(SDL_HINT_AUDIO_RESAMPLING_MODE);
    const std::string_view value = mode != nullptr ? mode : "";
    if (!value.empty() && value != "0" && value != "default") {
        throw std::runtime_error(
            "Save states require SDL's default resampler; remove SDL_AUDIO_RESAMPLING_MODE override");
    }
}

} // namespace

// What one pause holds: the two locks, the state staged by prepare, and flags telling release how
// far the constructor got. The locks are taken in the order lifecycle, then output, and given back
// in reverse.
struct AudioPause::Impl {
    std::unique_lock<std::mutex> lifecycle_lock;
    std::unique_lock<std::mutex> output_lock;
    std::unique_ptr<audio::StateStream> prepared_converter; // after commit, the replaced live one
    std::vector<std::int16_t> prepared_output;
    // The samples that count; prepared_output itself is padded to the length of the ring.
    std::uint64_t prepared_output_count = 0;
    std::array<std::uint8_t, tolvak::rsp::vu::kDmemSize> prepared_dmem{};
    kavrun::state::AudioState prepared_audio_state;
    bool prepared = false;
    bool committed = false;
    // Set once both locks are held, even when no device is open; release may touch the playback
    // state only then.
    bool device_paused = false;
    bool owns_transaction = false;

    // Lets the output play again and gives the host back (also after a
    // failed constructor).
    void release() {
        if (device_paused) {
            if (const SDL_AudioDeviceID id = host::device.load(); id != 0) {
                // After a commit this flag speaks for the restored backlog. If that is too short
                // the device stays paused, and queue_samples starts it once enough is buffered.
                if (host::playback_started) {
                    SDL_PauseAudioDevice(id, 0);
                } else if (host::output.occupancy() / 2 >= host::prebuffer_target_frames) {
                    host::playback_started = true;
                    SDL_PauseAudioDevice(id, 0);
                }
            } else {
                // The silent clock restarts from now, so the time spent paused is not consumed
                // from the ring.
                host::silent_clock = host::clock_now();
            }
            // Without this the worker could take the pause for a stalled device and reopen it.
            host::observed_callback_progress = host::callback_progress.load();
            host::last_callback_progress = host::clock_now();
        }
        if (owns_transaction) {
            host::state_audio_paused.store(false);
        }
        prepared_converter.reset();
        prepared_output = {};
        if (output_lock.owns_lock()) {
            output_lock.unlock();
        }
        if (lifecycle_lock.owns_lock()) {
            lifecycle_lock.unlock();
        }
    }
};

AudioPause::AudioPause() : impl_(std::make_unique<Impl>()) {
    bool idle = false;
    // A second pause fails here before it owns anything. Setting the flag ahead of the locks makes
    // the worker and recover_after_resume stand back while this one waits for them.
    if (!host::state_audio_paused.compare_exchange_strong(idle, true)) {
        throw std::runtime_error("Audio save-state transaction already active");
    }
    impl_->owns_transaction = true;
    try {
        impl_->lifecycle_lock = std::unique_lock{host::lifecycle_mutex};
        impl_->output_lock = std::unique_lock{host::mutex};
        impl_->device_paused = true;
        if (!host::stream) {
            throw std::runtime_error("Audio output is unavailable for saving state");
        }
        if (const SDL_AudioDeviceID id = host::device.load(); id != 0) {
            // From here on the device callback does not run.
            SDL_PauseAudioDevice(id, 1);
        }
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the flag and locks
        // are given back here.
        impl_->release();
        throw;
    }
}

AudioPause::~AudioPause() { impl_->release(); }

// Reads the live state under the pause and changes none of it. The order of the writes is the
// format: prepare reads the same fields in the same order.
std::vector<std::uint8_t> AudioPause::capture() const {
    require_default_resampler();
    Writer writer;
    writer.u32(audio_schema);
    const kavrun::state::AudioState timing = kavrun::state::capture_audio();
    kavrun::state::validate_audio(timing);
    const audio::StateStream& converter = *host::stream;
    // The rate in the timing state and the converter's input rate must be equal, or the payload
    // would be refused by prepare.
    if (converter.input_rate() != timing.sample_rate || converter.output_rate() != device_rate) {
        throw std::runtime_error("Audio owners disagree at save-state boundary");
    }
    writer.u32(timing.sample_rate);
    writer.scalar(timing.buffer_offset_frames);
    writer.u32(converter.input_rate());
    writer.u32(converter.output_rate());
    write_pcm(writer, converter.history());
    write_pcm(writer, converter.staging());

    // The unread samples, oldest first, from the ring's read position on.
    const std::uint64_t read = host::output.read_position.load();
    const std::uint64_t write = host::output.write_position.load();
    // The positions count on past the ring's length, so their difference is the number of unread
    // samples and the modulo below finds each one.
    std::vector<std::int16_t> unread(write - read);
    for (std::uint64_t i = 0; i < unread.size(); ++i) {
        unread[i] = host::output.samples[(read + i) % audio::ring_samples];
    }
    write_pcm(writer, unread);
    writer.raw({dmem, tolvak::rsp::vu::kDmemSize});
    return writer.bytes();
}

// Works on local values until every check has passed and stores them at the end, so a throw leaves
// what was staged before as it was.
void AudioPause::prepare(std::span<const std::uint8_t> section) {
    Reader reader(section);
    if (reader.u32() != audio_schema) {
        throw std::runtime_error("Unsupported audio save-state schema");
    }
    kavrun::state::AudioState timing;
    timing.sample_rate = reader.u32();
    timing.buffer_offset_frames = reader.scalar<float>();
    const std::uint32_t input_rate = reader.u32();
    const std::uint32_t output_rate = reader.u32();
    kavrun::state::validate_audio(timing);
    if (!rate_in_range(input_rate) || !rate_in_range(output_rate)) {
        throw std::runtime_error("Unsupported save-state audio sample rate");
    }
    // Restored output goes into the ring unconverted, so its rate must be that of the output now
    // running.
    if (input_rate != timing.sample_rate || output_rate != host::output_frequency) {
        throw std::runtime_error("Incompatible save-state audio output format");
    }
    const std::vector<std::int16_t> history = read_pcm(reader, max_history);
    const std::vector<std::int16_t> staging = read_pcm(reader, max_staging);
    std::vector<std::int16_t> output = read_pcm(reader, max_saved_pcm);
    const std::span<const std::uint8_t> saved_dmem = reader.raw(tolvak::rsp::vu::kDmemSize);
    reader.finish();

    auto converter = std::make_unique<audio::StateStream>(input_rate, output_rate);
    const std::uint64_t p = converter->padding();
    // With a padding of 512 samples the history may be empty or 512 to 1,024 samples, and the
    // staging at most 510, as counts are even. With equal rates the padding is 0 and both must be
    // empty.
    const bool history_fits = history.size() <= 2 * p && (history.empty() || history.size() >= p);
    const bool staging_fits = p != 0 ? staging.size() < p : staging.empty();
    if (!history_fits || !staging_fits) {
        throw std::runtime_error("Invalid save-state resampler padding");
    }
    // The same hidden state: the history through the resampler (its output
    // is what the saved stream gave already), then the staging.
    converter->put(history);
    std::vector<std::int16_t> discarded;
    converter->take(discarded);
    converter->put(staging);
    // Less input than the padding stays in staging and gives no output. Output here, or a mirror
    // that differs from the saved samples, means this SDL did not rebuild the same state.
    if (SDL_AudioStreamAvailable(converter->converter()) != 0 || converter->history() != history ||
        converter->staging() != staging) {
        throw std::runtime_error("SDL resampler state reconstruction mismatch");
    }

    // Taken before the resize, which would hide how many samples are real.
    const std::uint64_t count = output.size();
    output.resize(audio::ring_samples, 0);
    impl_->prepared_converter = std::move(converter);
    impl_->prepared_output = std::move(output);
    impl_->prepared_output_count = count;
    std::copy(saved_dmem.begin(), saved_dmem.end(), impl_->prepared_dmem.begin());
    impl_->prepared_audio_state = timing;
    impl_->prepared = true;
}

// Swaps in the converter and rewrites the ring, the data memory and the timing. The ring's
// positions can be set one after the other because the device callback is paused and the locks
// keep other threads out. The sound resumes when the AudioPause is destroyed.
void AudioPause::commit() {
    Impl& impl = *impl_;
    if (!impl.prepared || impl.committed) {
        kavrun::error_handling::fatal("Audio pause committed without a prepared state or twice");
    }
    // The replaced converter moves into prepared_converter and is destroyed by release.
    std::swap(host::stream, impl.prepared_converter);
    host::input_frequency = impl.prepared_audio_state.sample_rate;
    std::copy_n(impl.prepared_output.begin(), impl.prepared_output_count, host::output.samples.begin());
    host::output.read_position.store(0);
    host::output.write_position.store(impl.prepared_output_count);
    // Samples are halved to frames: with a target of 800 frames, 1,600 restored samples are enough
    // to play at once.
    host::playback_started = impl.prepared_output_count / 2 >= host::prebuffer_target_frames;
    std::memcpy(dmem, impl.prepared_dmem.data(), tolvak::rsp::vu::kDmemSize);
    kavrun::state::restore_audio(impl.prepared_audio_state);
    impl.committed = true;
}

} // namespace jorvo::state
