// The audio output's streams ("xelu-audio-v2"): a table of 64 streams in
// the recorder's state, their instants recorded on the calling thread, and
// the device callbacks written without a lock or an allocation through a
// writer that holds the stream: into the passive ring, or (detailed mode)
// into the stream's own buffer, which only its callbacks fill.
#include "xelu/profiler/performance_profiler.hpp"

#if !(defined(XELU_PROFILER_COMPILED_OUT) && XELU_PROFILER_COMPILED_OUT)

#include <mutex>

#include "recording_internal.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/recorder.hpp"

namespace XELU {
namespace {

using Category = PerformanceCategory;
using ProfilerDetail::configured;
using ProfilerDetail::recording;

constexpr std::uint32_t LowestSampleRate = 8000;
constexpr std::uint32_t HighestSampleRate = 768000;
constexpr std::uint32_t MostChannels = 32;
constexpr AudioProfile::Phase LastPhase = 6;
// A frame count must stay below bit 56 because callbackBegin packs the phase into the top byte of
// the same 64-bit argument.
constexpr std::uint64_t FrameLimit = 1ull << 56; // frames, and the phase above them
constexpr std::uint64_t PhaseBits = 0xFFull << AudioPhaseShift;

// The codes of "Audio.InstrumentationError".
enum class AudioError : std::uint64_t {
    StreamZero = 1,
    AlreadyStarted = 2,
    TableFull = 3,
    Unregistered = 4,
    NotActive = 5,
    InvalidFormat = 6,
    InvalidPhase = 7,
    PhaseRace = 8,
    NoCallbackBuffer = 10,
};

// A stream's context is one 64-bit word, so a single atomic load gives a consistent set: the rate
// in the low 32 bits, then one byte each for channels and phase, and the AudioStreamActive flag.
std::uint64_t sampleRate(std::uint64_t context) { return context & 0xFFFF'FFFFu; }
std::uint64_t channels(std::uint64_t context) { return (context >> AudioChannelShift) & 0xFF; }
std::uint64_t phaseOf(std::uint64_t context) { return (context >> AudioPhaseShift) & 0xFF; }

// Two relaxed additions and nothing else, which is why the device callback path uses this in place
// of audioError, which records an event.
void countRejectedAndDropped(ProfilerState& state) {
    state.rejectedEvents.fetch_add(1, std::memory_order_relaxed);
    state.droppedEvents.fetch_add(1, std::memory_order_relaxed);
}

// Counts the call as rejected, not as dropped, and leaves an instant that carries the stream and
// the numeric code.
void audioError(ProfilerState& state, std::uint64_t stream, AudioError code) {
    state.rejectedEvents.fetch_add(1, std::memory_order_relaxed);
    PerformanceProfiler::recordCriticalInstant(Category::Cpu, "Audio.InstrumentationError", stream,
                                               static_cast<std::uint64_t>(code), 0);
}

// The stream's slot, claimed when `create`; none (reported, or only counted
// when `quiet`) when it cannot be had.
AudioStreamSlot* audioStream(ProfilerState& state, std::uint64_t stream, bool create, bool quiet) {
    if (!configured(state)) {
        return nullptr;
    }
    const auto fail = [&](AudioError code) -> AudioStreamSlot* {
        if (quiet) {
            countRejectedAndDropped(state);
        } else {
            audioError(state, stream, code);
        }
        return nullptr;
    };
    if (stream == 0) {
        return fail(AudioError::StreamZero);
    }
    // Folds the upper half of the id into the lower before the modulo, so ids that differ only
    // above bit 32 can still start at different slots. With 64 slots, 0x1'0000'0005 becomes
    // 0x1'0000'0004 and starts at slot 4.
    const std::uint64_t home = ((stream >> 32) ^ stream) % AudioStreamSlots;
    // Linear probing with wrap-around: a full round visits each slot once, and a claim that finds
    // no room in that round reports TableFull.
    for (std::uint64_t probe = 0; probe < AudioStreamSlots; ++probe) {
        AudioStreamSlot& slot = state.audioStreams[(home + probe) % AudioStreamSlots];
        std::uint64_t id = slot.streamId.load(std::memory_order_acquire);
        // When another thread wins the slot, the failed exchange loads the winner's id into `id`,
        // so the next test still notices that the same stream was claimed concurrently. The strong
        // form matters: a spurious failure would leave `id` at 0 and pass over a free slot.
        if (create && id == 0 && slot.streamId.compare_exchange_strong(id, stream, std::memory_order_acq_rel)) {
            return &slot;
        }
        if (id == stream) {
            // stop() clears the active flag but leaves the id in its slot, so starting the same id
            // a second time also ends here.
            return create ? fail(AudioError::AlreadyStarted) : &slot;
        }
        // A claim takes the first empty slot on its probe path, so a lookup that meets an empty
        // slot knows that the id is not further on. Resetting a streamId to 0 would break this for
        // ids stored behind it.
        if (!create && id == 0) {
            break;
        }
    }
    return fail(create ? AudioError::TableFull : AudioError::Unregistered);
}

// Callers record this just before their own event, so the rate and channels stand next to it in
// the recording.
void recordContext(std::uint64_t stream, std::uint64_t context) {
    PerformanceProfiler::recordCriticalInstant(Category::Cpu, "Audio.StreamContext", stream, sampleRate(context),
                                               channels(context));
}

// Writes the callback events of one device callback while it holds its
// stream; counted in flight for its life.
class AudioCallbackWriter {
public:
    // The in-flight count is a member, so it ends after the destructor body has run: the stream is
    // released while the writer is still counted.
    explicit AudioCallbackWriter(ProfilerState& state) : state_(state), inFlight_(state.inFlight) {}
    ~AudioCallbackWriter() {
        // slot_ stays null unless hold() succeeded, so a refused callback does not clear the busy
        // flag of the one that holds the stream.
        if (slot_ != nullptr) {
            slot_->busy.store(false, std::memory_order_release);
        }
    }
    AudioCallbackWriter(const AudioCallbackWriter&) = delete;
    AudioCallbackWriter& operator=(const AudioCallbackWriter&) = delete;

    // Takes the stream for this callback; false (counted) when it is not
    // recording, unregistered, inactive or held by another callback.
    bool hold(std::uint64_t stream) {
        // Refuses without touching the counters, so a paused recorder does not show up as lost
        // events.
        if (!recording(state_)) {
            return false;
        }
        AudioStreamSlot* slot = audioStream(state_, stream, false, true);
        if (slot == nullptr) {
            return false;
        }
        // This copy serves the whole callback: a phase change that arrives later does not alter
        // the events still to be written.
        context_ = slot->context.load(std::memory_order_acquire);
        // The active test comes first, so an inactive stream is refused without its busy flag
        // being set. An exchange that returns true means another callback is inside; this one
        // gives up at once instead of waiting on the device thread.
        if ((context_ & AudioStreamActive) == 0 || slot->busy.exchange(true, std::memory_order_acquire)) {
            countRejectedAndDropped(state_);
            return false;
        }
        slot_ = slot;
        stream_ = stream;
        return true;
    }

    std::uint64_t context() const { return context_; }

    // Call this only after hold() returned true: without it the stream id is 0, and slot_ is
    // dereferenced whenever there is no passive ring.
    void emit(const char* name, std::uint64_t argument0, std::uint64_t argument1) {
        Event event{};
        copyEventName(event, name);
        event.timestamp_ns = ProfilerDetail::profilerNanoseconds(state_);
        event.correlation_id = stream_;
        event.argument0 = argument0;
        event.argument1 = argument1;
        event.category = Category::Cpu;
        event.kind = EventKind::Instant;
        ProfilerDetail::stampProducer(state_, event);
        // The passive ring excludes the other path, matching start(), which takes a buffer only
        // when that ring is absent. The busy flag keeps two callbacks of one stream from appending
        // to its buffer at once.
        if (state_.passiveRing) {
            state_.passiveRing->write(event);
        } else if (slot_->buffer != nullptr) {
            // The detailed ring receives an extra copy; the event still goes to the journal
            // through the stream's buffer.
            if (state_.detailedRing) {
                state_.detailedRing->write(event);
            }
            appendStreamedJournalEvent(state_, *slot_->buffer, event);
        } else {
            countRejectedAndDropped(state_);
        }
    }

private:
    ProfilerState& state_;
    ProfilerDetail::InFlight inFlight_;
    AudioStreamSlot* slot_ = nullptr;
    std::uint64_t stream_ = 0;
    std::uint64_t context_ = 0;
};

// A free thread buffer for a stream's callbacks (detailed mode), or none.
ThreadBuffer* takeCallbackBuffer(ProfilerState& state) {
    // The lock covers the walk over the list, while the exchange on `available` decides who owns a
    // buffer. `available` is set to true anew in each round because a failed exchange overwrites
    // it with false.
    std::lock_guard lock(state.threadBuffersMutex);
    for (const auto& buffer : state.threadBuffers) {
        bool available = true;
        if (buffer->available.compare_exchange_strong(available, false, std::memory_order_acq_rel)) {
            // Clears the sampler so that nothing from an earlier owner of the buffer carries over.
            buffer->durationSampler.fill({});
            buffer->retainedFull = true;
            buffer->setThreadName(AudioCallbackBufferName);
            return buffer.get();
        }
    }
    return nullptr;
}

} // namespace

// Prepares everything before the stream becomes visible as active: the format is checked, a slot
// claimed, a buffer taken in detailed mode, and the context stored last. A bad format is reported
// before the id is looked at and claims no slot.
void AudioProfile::start(std::uint64_t stream, std::uint32_t sampleRate, std::uint32_t channels) {
    ProfilerState& state = XELU::state();
    if (!configured(state)) {
        return;
    }
    if (sampleRate < LowestSampleRate || sampleRate > HighestSampleRate || channels < 1 || channels > MostChannels) {
        audioError(state, stream, AudioError::InvalidFormat);
        return;
    }
    AudioStreamSlot* slot = audioStream(state, stream, true, false);
    if (slot == nullptr) {
        return;
    }
    if (!state.passiveRing) {
        // Taken here, on the calling thread, because it needs a mutex that the device callback
        // must not wait for.
        slot->buffer = takeCallbackBuffer(state);
        if (slot->buffer == nullptr) {
            audioError(state, stream, AudioError::NoCallbackBuffer);
            return;
        }
    }
    // The release store pairs with the acquire load in hold(): a callback that sees the active
    // flag also sees the buffer pointer. For 48000 Hz stereo the low half is 48000, the channel
    // byte 2 and the phase byte 0.
    slot->context.store(AudioStreamActive | (std::uint64_t{channels} << AudioChannelShift) | sampleRate,
                        std::memory_order_release);
    PerformanceProfiler::setMetadata("producer.audio_stream.schema", "xelu-audio-v2");
    PerformanceProfiler::setMetadata("producer.audio_stream.supported", "1");
    PerformanceProfiler::setMetadata("producer.audio_stream.enabled", "1");
    PerformanceProfiler::recordCriticalInstant(Category::Cpu, "Audio.StreamStart", stream, sampleRate, channels);
}

void AudioProfile::stop(std::uint64_t stream) {
    ProfilerState& state = XELU::state();
    AudioStreamSlot* slot = audioStream(state, stream, false, false);
    if (slot == nullptr) {
        return;
    }
    // The previous value tells who ended the stream: of two racing stops, one sees the flag set
    // and records the stop, the other reports NotActive. The clear does not wait for callbacks, so
    // one that has already passed its check still writes its events.
    const std::uint64_t context = slot->context.fetch_and(~AudioStreamActive, std::memory_order_acq_rel);
    if ((context & AudioStreamActive) == 0) {
        audioError(state, stream, AudioError::NotActive);
        return;
    }
    recordContext(stream, context);
    PerformanceProfiler::recordCriticalInstant(Category::Cpu, "Audio.StreamStop", stream, 0, 0);
}

void AudioProfile::phase(std::uint64_t stream, Phase phase) {
    ProfilerState& state = XELU::state();
    if (phase > LastPhase) {
        // The range is checked before the lookup, so audioStream has not yet made its own test for
        // a configured recorder; without this one, errors would be counted while profiling is off.
        if (configured(state)) {
            audioError(state, stream, AudioError::InvalidPhase);
        }
        return;
    }
    AudioStreamSlot* slot = audioStream(state, stream, false, false);
    if (slot == nullptr) {
        return;
    }
    std::uint64_t context = slot->context.load(std::memory_order_acquire);
    if ((context & AudioStreamActive) == 0) {
        audioError(state, stream, AudioError::NotActive);
        return;
    }
    const std::uint64_t changed = (context & ~PhaseBits) | (std::uint64_t{phase} << AudioPhaseShift);
    // An exchange rather than a plain store, because a store could write the active flag back
    // after a concurrent stop() cleared it. A lost race is reported and not retried, leaving the
    // other thread's context in place.
    if (!slot->context.compare_exchange_strong(context, changed, std::memory_order_acq_rel)) {
        audioError(state, stream, AudioError::PhaseRace);
        return;
    }
    recordContext(stream, changed);
    PerformanceProfiler::recordCriticalInstant(Category::Cpu, "Audio.StreamPhase", stream, phase, 0);
}

void AudioProfile::produced(std::uint64_t stream, std::uint64_t count0, std::uint64_t count1) {
    ProfilerState& state = XELU::state();
    // Asks for recording, not just configured, so calls during a pause return without an event or
    // an error.
    if (!recording(state)) {
        return;
    }
    AudioStreamSlot* slot = audioStream(state, stream, false, false);
    if (slot == nullptr) {
        return;
    }
    const std::uint64_t context = slot->context.load(std::memory_order_acquire);
    if ((context & AudioStreamActive) == 0) {
        audioError(state, stream, AudioError::NotActive);
        return;
    }
    recordContext(stream, context);
    PerformanceProfiler::recordCriticalInstant(Category::Cpu, "Audio.ProducerFrames", stream, count0, count1);
}

void AudioProfile::callbackBegin(std::uint64_t stream, std::uint64_t callback, std::uint64_t requestedFrames,
                                 std::uint64_t queuedFrames) {
    ProfilerState& state = XELU::state();
    if (!configured(state)) {
        return;
    }
    AudioCallbackWriter writer(state);
    if (!writer.hold(stream)) {
        return;
    }
    // Checked after hold(), so one bad call on an unknown stream is counted once. The writer's
    // destructor releases the stream on this return as well.
    if (callback == 0 || requestedFrames == 0 || requestedFrames >= FrameLimit) {
        countRejectedAndDropped(state);
        return;
    }
    const std::uint64_t context = writer.context();
    writer.emit("Audio.StreamContext", sampleRate(context), channels(context));
    // The phase goes above the frames: 512 frames in phase 3 give 0x0300'0000'0000'0200.
    writer.emit("Audio.CallbackBeginV2", callback, requestedFrames | (phaseOf(context) << 56));
    writer.emit("Audio.CallbackOccupancy", callback, queuedFrames);
}

// Takes the stream anew, since callbackBegin released it on return. If the stream is stopped
// between the two, the end event is refused and counted as dropped.
void AudioProfile::callbackEnd(std::uint64_t stream, std::uint64_t callback, std::uint64_t silenceFrames) {
    ProfilerState& state = XELU::state();
    if (!configured(state)) {
        return;
    }
    AudioCallbackWriter writer(state);
    if (!writer.hold(stream)) {
        return;
    }
    // Unlike the requested frames at the beginning, zero silent frames is a valid value here.
    if (callback == 0 || silenceFrames >= FrameLimit) {
        countRejectedAndDropped(state);
        return;
    }
    writer.emit("Audio.CallbackEnd", callback, silenceFrames);
}

} // namespace XELU

#endif
