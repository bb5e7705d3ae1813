#pragma once

// The records the recording interface keeps in the recorder's state: the
// render workers, the audio streams and the tracking of the runtime's
// graphics tasks and VI ticks. They live as long as the state (the
// process's is never destroyed), so a re-armed capture keeps them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace XELU {

class ThreadBuffer;

// Render workers, in order of registration.
inline constexpr std::size_t RenderWorkerRecords = 1024;
inline constexpr std::size_t RenderWorkerNameCapacity = 64;

struct RenderWorkerRecord {
    std::uint64_t workerId;
    std::uint64_t logicalQueueId;
    std::uint64_t nativeQueueId;
    std::uint32_t commandListType;
    char name[RenderWorkerNameCapacity]; // NUL-terminated
};

// Audio output streams ("xelu-audio-v2").
inline constexpr std::size_t AudioStreamSlots = 64;

// The context word of a stream.
inline constexpr std::uint64_t AudioStreamActive = 1ull << 63;
inline constexpr unsigned AudioPhaseShift = 40;
inline constexpr unsigned AudioChannelShift = 32;

struct AudioStreamSlot {
    std::atomic<std::uint64_t> streamId; // 0: free; a claimed slot keeps its id
    // Bit 63 active, bits 40-47 phase, 32-39 channels, 0-31 sample rate.
    std::atomic<std::uint64_t> context;
    // The buffer of the stream's callback events (detailed mode); written
    // before the stream turns active.
    ThreadBuffer* buffer;
    std::atomic<bool> busy; // held by one callback writer at a time
};

// The runtime's graphics tasks, by the low 8 bits of their ids, and its VI.
inline constexpr std::size_t GraphicsTaskSlots = 256;

struct GraphicsTaskSlot {
    std::atomic<std::uint8_t> busy; // guards the other fields
    std::uint64_t taskId;           // 0: free
    std::uint64_t submitted;        // ns
    std::uint64_t started;          // ns, 0: not started
    std::uint32_t type;
};

struct RuntimeEventState {
    std::array<GraphicsTaskSlot, GraphicsTaskSlots> tasks{};
    std::atomic<std::uint64_t> previousSubmission{0}; // ns, 0: none
    std::atomic<std::uint64_t> previousCompletion{0};
    std::atomic<std::uint64_t> viSequence{0}; // VI calls made while recording
    std::atomic<std::uint64_t> viPrevious{0}; // ns of the previous VI, 0: none
    // The once-only metadata of the graphics tasks, graphics actions and VI.
    std::atomic<bool> taskMetadataDone{false};
    std::atomic<bool> actionMetadataDone{false};
    std::atomic<bool> viMetadataDone{false};
};

} // namespace XELU
