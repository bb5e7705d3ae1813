/*
 * Implements the guest's message queues on ring buffers in guest memory and brings in messages
 * from other threads. A sender that is not a game thread posts to external_messages, and the posts
 * are delivered later, at the start of a guest send or receive or during a wait for one. do_send
 * and do_recv do the ring work and park or wake guest threads through the two lists in the queue
 * header. Save states move undelivered posts into a prefix that goes ahead of the live queue.
 * Optional diagnostics follow VI messages by token from posting to receipt.
 */
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/mesgqueue.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "kavrun/threads.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "shutdown.hpp"
#include "state_seams.hpp"

namespace kavrun {

namespace {

// A post on its way to a guest queue. requeue_if_blocked decides what a full ring means: true
// keeps the message for a later try, false drops it. token is nonzero only for a VI message that
// the diagnostics follow.
struct QueuedMessage {
    PTR mq;
    std::int32_t mesg;
    bool jam;
    bool requeue_if_blocked;
    std::uint64_t token;
};

// Queue 0 is no queue: nothing is delivered there. The quit posts one such
// message to wake a waiting idle thread.
constexpr PTR no_queue = 0;

moodycamel::BlockingConcurrentQueue<QueuedMessage> external_messages{192};

// Messages a save state took out of the live queue or installed, delivered
// from the cursor on before anything of the live queue; empty in normal
// running. Changed by a capture or a restore while the guest threads are
// parked, drained by the guest threads.
struct {
    std::mutex mutex;
    std::vector<QueuedMessage> messages;
    std::size_t cursor = 0;
    // Lets deliver_prefix skip the mutex when nothing is pending. It is stored with release once
    // the vector is in place and loaded with acquire.
    std::atomic<bool> pending{false};
} state_message_prefix;

// Delivery diagnostics of VI messages. The slots are touched only by the
// running guest thread.
namespace diag {
using diagnostic_vi::Event;

std::atomic<diagnostic_vi::Callback> callback{nullptr};
std::atomic<std::uint64_t> next_sequence{1};

struct Slot {
    std::uint32_t address; // ring entry holding the tracked message
    std::uint32_t queue;
    std::uint32_t message;
    std::uint64_t token; // 0: free
};
std::array<Slot, 4096> slots{};

// Hashes a ring entry's address to one of 4096 slots. The shift drops the two alignment bits and
// the odd multiplier keeps neighbouring entries apart; only addresses a multiple of 0x4000 bytes
// apart share a slot, and then the newer tracked message takes it.
Slot& slot_for(std::uint32_t entry) { return slots[((entry >> 2) * 0x9E3779B1u) & 0xFFFu]; }

void report(diagnostic_vi::Callback cb, Event event, std::uint64_t token, std::uint32_t a, std::uint32_t b,
            std::uint32_t c) {
    if (cb != nullptr) {
        cb(event, token, a, b, c);
    }
}

// A message was written into a ring entry.
void written(std::uint32_t entry, PTR mq, OSMesg msg, std::uint64_t token) {
    const auto cb = callback.load(std::memory_order_acquire);
    if (cb == nullptr) {
        return;
    }
    Slot& slot = slot_for(entry);
    const auto queue = static_cast<std::uint32_t>(mq);
    if (token != 0) {
        // The slot still holds a message not seen as received. It was either overwritten in the
        // same ring entry, or pushed out by another entry that hashes to the same slot.
        if (slot.token != 0) {
            report(cb, slot.address == entry ? Event::SlotReplaced : Event::TrackingLost, slot.token, slot.queue, 0,
                   slot.address);
        }
        slot = Slot{entry, queue, msg, token};
        report(cb, Event::Delivered, token, queue, 0, entry);
    } else if (slot.address == entry) {
        if (slot.token != 0) {
            report(cb, Event::SlotReplaced, slot.token, slot.queue, 0, entry);
        }
        slot = Slot{};
    }
}

// A receive is taking the message out of a ring entry.
void taken(std::uint32_t entry, PTR mq, OSMesg msg) {
    const auto cb = callback.load(std::memory_order_acquire);
    if (cb == nullptr) {
        return;
    }
    Slot& slot = slot_for(entry);
    if (slot.token == 0 || slot.address != entry) {
        return;
    }
    const Slot recorded = slot;
    slot = Slot{};
    const auto thread = static_cast<std::uint32_t>(this_thread());
    // A mismatch means the entry changed without written() recording it, so the message received
    // is not the one that was tracked.
    if (recorded.message == msg && recorded.queue == static_cast<std::uint32_t>(mq)) {
        report(cb, Event::Consumed, recorded.token, recorded.queue, thread, entry);
    } else {
        report(cb, Event::SlotChanged, recorded.token, recorded.queue, thread, entry);
    }
}

void queue_reset(PTR mq) {
    const auto cb = callback.load(std::memory_order_acquire);
    if (cb == nullptr) {
        return;
    }
    // Slots are found by entry address, not by queue, so all of them have to be scanned.
    for (Slot& slot : slots) {
        if (slot.token != 0 && slot.queue == static_cast<std::uint32_t>(mq)) {
            report(cb, Event::QueueReset, slot.token, slot.queue, 0, slot.address);
            slot = Slot{};
        }
    }
}

void lost(std::uint64_t token, PTR mq) {
    if (token != 0) {
        report(callback.load(std::memory_order_acquire), Event::TrackingLost, token, static_cast<std::uint32_t>(mq), 0,
               0);
    }
}
} // namespace diag

OSMesgQueue* queue_ptr(std::uint8_t* rdram, PTR mq) {
    return tolvak::guest_ptr<OSMesgQueue>(rdram, static_cast<std::uint32_t>(mq));
}

std::uint32_t ring_entry(const OSMesgQueue* q, std::int32_t index) {
    return static_cast<std::uint32_t>(q->msg) + 4u * static_cast<std::uint32_t>(index);
}

// Puts msg at the tail of the ring or, with jam, in front of the oldest message. When the ring is
// full it returns false without block; with block it parks the running thread on the list at mq +
// 4 until a receive makes room.
bool do_send(std::uint8_t* rdram, PTR mq, OSMesg msg, bool jam, bool block, std::uint64_t token) {
    OSMesgQueue* q = queue_ptr(rdram, mq);
    // Tested again after each wake-up, as another thread may have filled the freed entry before
    // this one ran.
    while (q->validCount >= q->msgCount) {
        if (!block) {
            if (token != 0) {
                diag::report(diag::callback.load(std::memory_order_acquire), diagnostic_vi::Event::DeliveryBlocked,
                             token, static_cast<std::uint32_t>(mq), 0, 0);
            }
            return false;
        }
        thread_queue_insert(rdram, mq + 4, this_thread());
        run_next_thread_and_wait(rdram);
    }
    std::int32_t index;
    if (jam) {
        // Adding msgCount first keeps the remainder from going negative: with 8 entries and first
        // at 0, the jammed message goes to entry 7.
        q->first = (q->first + q->msgCount - 1) % q->msgCount;
        index = q->first;
    } else {
        // The first free entry, wrapped around: first 6 with 3 valid messages of 8 gives 9 % 8 =
        // 1.
        index = (q->first + q->validCount) % q->msgCount;
    }
    const std::uint32_t entry = ring_entry(q, index);
    tolvak::write_u32(rdram, entry, msg);
    diag::written(entry, mq, msg, token);
    q->validCount += 1;
    // The list at mq itself holds waiting receivers. One message wakes one of them, and it tests
    // validCount again in do_recv.
    if (!thread_queue_empty(rdram, mq)) {
        schedule_running_thread(rdram, thread_queue_pop(rdram, mq));
    }
    return true;
}

// Takes the oldest message, as the mirror of do_send: receivers wait on the list at mq, and a
// freed entry wakes one sender from mq + 4. With out at 0 the message is removed but its value is
// not stored.
bool do_recv(std::uint8_t* rdram, PTR mq, PTR out, bool block) {
    OSMesgQueue* q = queue_ptr(rdram, mq);
    while (q->validCount == 0) {
        if (!block) {
            return false;
        }
        thread_queue_insert(rdram, mq, this_thread());
        run_next_thread_and_wait(rdram);
    }
    const std::uint32_t entry = ring_entry(q, q->first);
    const OSMesg msg = tolvak::read_u32(rdram, entry);
    diag::taken(entry, mq, msg);
    if (out != 0) {
        tolvak::write_u32(rdram, static_cast<std::uint32_t>(out), msg);
    }
    q->validCount -= 1;
    q->first = (q->first + 1) % q->msgCount;
    if (!thread_queue_empty(rdram, mq + 4)) {
        schedule_running_thread(rdram, thread_queue_pop(rdram, mq + 4));
    }
    return true;
}

// Delivers one posted message; false when it did not fit and must be kept.
bool deliver(std::uint8_t* rdram, const QueuedMessage& m) {
    if (m.mq == no_queue) {
        return true;
    }
    bool sent = do_send(rdram, m.mq, static_cast<OSMesg>(m.mesg), m.jam, false, m.token);
    return sent || !m.requeue_if_blocked;
}

// Puts messages back at the tail of the live queue, where they may land behind posts that came in
// meanwhile. Callers do this after their dequeue loop, since a message returned inside it could be
// dequeued again at once.
void repost(const std::vector<QueuedMessage>& kept) {
    for (const auto& m : kept) {
        if (!external_messages.enqueue(m)) {
            diag::lost(m.token, m.mq);
        }
    }
}

// Delivers the messages pending in the prefix, in order; one that does not
// fit and may wait goes back to the live queue. True when there were any.
bool deliver_prefix(std::uint8_t* rdram) {
    if (!state_message_prefix.pending.load(std::memory_order_acquire)) {
        return false;
    }
    std::vector<QueuedMessage> kept;
    {
        std::lock_guard lock{state_message_prefix.mutex};
        auto& prefix = state_message_prefix;
        while (prefix.cursor < prefix.messages.size()) {
            const QueuedMessage m = prefix.messages[prefix.cursor++];
            if (!deliver(rdram, m)) {
                kept.push_back(m);
            }
        }
        prefix.messages.clear();
        prefix.cursor = 0;
        prefix.pending.store(false, std::memory_order_release);
    }
    repost(kept);
    return true;
}

// Waits until one posted message has been delivered or dropped (or the
// deadline passed). A message that has to be kept is set aside and the wait
// goes on: retrying it at once would spin the idle thread until the game
// makes room, which only another message can bring about.
void wait_and_deliver(std::uint8_t* rdram, const std::chrono::steady_clock::time_point* deadline) {
    detail::throw_if_exiting();
    // Delivery from the prefix already satisfies the wait: a receiver may be runnable now, so
    // control returns without sleeping.
    if (deliver_prefix(rdram)) {
        return;
    }
    std::vector<QueuedMessage> kept;
    while (true) {
        QueuedMessage m{};
        bool got;
        if (deadline == nullptr) {
            external_messages.wait_dequeue(m);
            got = true;
        } else {
            // Less than a microsecond left truncates to 0 and counts as passed.
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
            got = left.count() > 0 && external_messages.wait_dequeue_timed(m, left.count());
        }
        // Tested before delivery, so that the wake-up posted for the quit ends the thread instead
        // of being dropped as a post to queue 0.
        if (detail::exiting()) {
            throw thread_terminated{};
        }
        if (!got) {
            break;
        }
        if (deliver(rdram, m)) {
            break;
        }
        kept.push_back(m);
    }
    repost(kept);
}

void post(const QueuedMessage& m) {
    if (!external_messages.enqueue(m)) {
        diag::lost(m.token, m.mq);
    }
}

} // namespace

namespace detail {
// Has its effect only once exiting() is true: before that, a waiter takes this for an ordinary
// dropped post and just returns from its wait.
void wake_external_message_waiter() { external_messages.enqueue(QueuedMessage{no_queue, 0, false, false, 0}); }
} // namespace detail

namespace diagnostic_vi {

void setCallback(Callback callback) { diag::callback.store(callback, std::memory_order_release); }

const char* event_label(Event event) {
    switch (event) {
    case Event::Invalid: return "GuestVI.Invalid";
    case Event::Generated: return "GuestVI.Generated";
    case Event::Delivered: return "GuestVI.Delivered";
    case Event::Consumed: return "GuestVI.Consumed";
    case Event::DeliveryBlocked: return "GuestVI.DeliveryBlocked";
    case Event::TrackingLost: return "GuestVI.TrackingLost";
    case Event::QueueReset: return "GuestVI.QueueReset";
    case Event::StateReset: return "GuestVI.StateReset";
    case Event::SlotChanged: return "GuestVI.SlotChanged";
    case Event::SlotReplaced: return "GuestVI.SlotReplaced";
    }
    return "GuestVI.Invalid";
}

} // namespace diagnostic_vi

void enqueue_external_message(PTR mq, std::int32_t msg, bool jam, bool requeue_if_blocked) {
    external_messages.enqueue(QueuedMessage{mq, msg, jam, requeue_if_blocked, 0});
}

// With a callback set, the message gets a token, and Generated is reported before the post so that
// it precedes Delivered. Without one the token stays 0 and the message travels untracked.
void enqueue_external_vi_message(PTR mq, std::int32_t msg, bool jam, bool requeue_if_blocked) {
    std::uint64_t token = 0;
    if (const auto cb = diag::callback.load(std::memory_order_acquire)) {
        token = diag::next_sequence.fetch_add(1, std::memory_order_relaxed);
        if (token != 0) {
            cb(diagnostic_vi::Event::Generated, token, static_cast<std::uint32_t>(mq), 0, 0);
        } else {
            // The counter has wrapped to 0, which means untracked; the message is still posted.
            cb(diagnostic_vi::Event::TrackingLost, 0, static_cast<std::uint32_t>(mq), 0, 0);
        }
    }
    post(QueuedMessage{mq, msg, jam, requeue_if_blocked, token});
}

void dequeue_external_messages(std::uint8_t* rdram) {
    deliver_prefix(rdram);
    std::vector<QueuedMessage> kept;
    QueuedMessage m{};
    while (external_messages.try_dequeue(m)) {
        if (m.mq == no_queue) {
            // Posts to no queue are dropped; after the quit such a post is
            // the wake-up of a waiting idle thread and stays for it.
            if (detail::exiting()) {
                kept.push_back(m);
            }
        } else if (!deliver(rdram, m)) {
            kept.push_back(m);
        }
    }
    repost(kept);
}

void wait_for_external_message(std::uint8_t* rdram) { wait_and_deliver(rdram, nullptr); }

void wait_for_external_message_timed(std::uint8_t* rdram, std::uint32_t ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wait_and_deliver(rdram, &deadline);
}

namespace state {

namespace {

constexpr std::size_t max_pending = 65'536;

// The threads waiting in the list whose head word is at `head` must be
// bound threads that name that list as theirs.
void check_waiting(std::span<const std::uint8_t> rdram, std::span<const ThreadBinding> bindings, std::uint32_t head) {
    std::uint32_t thread = tolvak::read_u32(rdram.data(), head);
    for (std::size_t seen = 0; thread != 0; ++seen) {
        const bool bound = std::any_of(bindings.begin(), bindings.end(), [&](const ThreadBinding& b) {
            return static_cast<std::uint32_t>(b.thread) == thread;
        });
        // The count also stops a circular list: with 3 bindings, a fourth step is rejected even if
        // its thread is bound.
        if (!bound || seen == bindings.size()) {
            throw std::runtime_error("Invalid save-state blocked event receiver");
        }
        // The address is checked before any field of the thread is read. The sum is 64 bits wide,
        // so an address near the top cannot wrap around and pass.
        if (thread % 4 != 0 || thread < tolvak::guest_base_address ||
            std::uint64_t{thread} + sizeof(OSThread) > tolvak::rdram_end) {
            throw std::runtime_error("Invalid save-state event queue address");
        }
        if (tolvak::read_u32(rdram.data(), thread + offsetof(OSThread, queue)) != head) {
            throw std::runtime_error("Save-state blocked event thread has another queue owner");
        }
        thread = tolvak::read_u32(rdram.data(), thread + offsetof(OSThread, next));
    }
}

} // namespace

// Lists the undelivered external messages without consuming them: the live queue is drained into
// the prefix, from which delivery later goes on. Producers have to be stopped. With 5 messages in
// the prefix, the cursor at 2 and 4 live messages, the result holds 3 + 4 = 7, those of the prefix
// first. Tokens are not part of the saved state.
std::vector<ExternalMessageState> capture_external_messages() {
    auto& prefix = state_message_prefix;
    std::lock_guard lock{prefix.mutex};
    const std::size_t pending = prefix.messages.size() - prefix.cursor;
    const std::size_t live = external_messages.size_approx();
    if (pending > max_pending || pending + live > max_pending) {
        throw std::runtime_error("Too many pending external events for a save state");
    }
    std::vector<QueuedMessage> all(prefix.messages.begin() + static_cast<std::ptrdiff_t>(prefix.cursor),
                                   prefix.messages.end());
    std::size_t taken = 0;
    if (detail::capture_counted != nullptr) {
        detail::capture_counted();
    }
    for (QueuedMessage m{}; taken < live && external_messages.try_dequeue(m); ++taken) {
        all.push_back(m);
    }
    // From here on the messages taken are pending in the prefix, in their
    // order: nothing is lost whatever happens next.
    prefix.messages = std::move(all);
    prefix.cursor = 0;
    prefix.pending.store(!prefix.messages.empty(), std::memory_order_release);
    // Fewer messages than counted, or some left over, means the queue changed during the capture.
    // Those already taken stay pending in the prefix although this throws.
    if (taken < live || external_messages.size_approx() != 0) {
        throw std::runtime_error("External-event producers were not stopped during capture");
    }
    std::vector<ExternalMessageState> saved;
    saved.reserve(prefix.messages.size());
    for (const QueuedMessage& m : prefix.messages) {
        saved.push_back(
            {static_cast<std::uint32_t>(m.mq), static_cast<std::uint32_t>(m.mesg), m.jam, m.requeue_if_blocked});
    }
    return saved;
}

struct PreparedExternalMessages::Impl {
    std::vector<QueuedMessage> messages;
    bool committed = false;
};

// Checks each message against the given RDRAM image and builds the list in impl_ without touching
// the live queue or the prefix. Bad input therefore throws before any running state has changed;
// commit does the installing.
PreparedExternalMessages::PreparedExternalMessages(std::span<const ExternalMessageState> messages,
                                                   std::span<const std::uint8_t> rdram,
                                                   std::span<const ThreadBinding> bindings)
        : impl_(std::make_unique<Impl>()) {
    if (bindings.empty() || bindings.size() > 32 || messages.size() > max_pending ||
        rdram.size() != tolvak::rdram_size) {
        throw std::runtime_error("Invalid save-state external-event inventory");
    }
    impl_->messages.reserve(messages.size());
    for (const ExternalMessageState& m : messages) {
        const std::uint32_t queue = m.queue;
        if (queue % 4 != 0 || queue < tolvak::guest_base_address ||
            std::uint64_t{queue} + sizeof(OSMesgQueue) > tolvak::rdram_end) {
            throw std::runtime_error("Invalid save-state event queue address");
        }
        const auto valid =
            static_cast<std::int32_t>(tolvak::read_u32(rdram.data(), queue + offsetof(OSMesgQueue, validCount)));
        const auto first =
            static_cast<std::int32_t>(tolvak::read_u32(rdram.data(), queue + offsetof(OSMesgQueue, first)));
        const auto count =
            static_cast<std::int32_t>(tolvak::read_u32(rdram.data(), queue + offsetof(OSMesgQueue, msgCount)));
        // A full queue is valid, but first has to name an entry: with 8 entries, validCount may be
        // 0 to 8 and first 0 to 7. A count of at least 1 also keeps the later % msgCount defined.
        if (count < 1 || count > 0x200000 || valid < 0 || first < 0 || valid > count || first >= count) {
            throw std::runtime_error("Invalid save-state event queue counters");
        }
        const std::uint32_t buffer = tolvak::read_u32(rdram.data(), queue + offsetof(OSMesgQueue, msg));
        if (buffer % 4 != 0 || buffer < tolvak::guest_base_address ||
            std::uint64_t{buffer} + 4u * static_cast<std::uint64_t>(count) > tolvak::rdram_end) {
            throw std::runtime_error("Invalid save-state event queue address");
        }
        check_waiting(rdram, bindings, queue);
        check_waiting(rdram, bindings, queue + 4);
        impl_->messages.push_back(QueuedMessage{static_cast<PTR>(queue), static_cast<std::int32_t>(m.message), m.jam,
                                                m.requeue_if_blocked, 0});
    }
}

PreparedExternalMessages::~PreparedExternalMessages() = default;

// Replaces all pending posts, live and in the prefix, with the prepared ones. Guest threads and
// producers have to be stopped, or a post made after the drain would survive into the restored
// state.
void PreparedExternalMessages::commit() noexcept {
    if (impl_->committed) {
        // A second commit would swap the replaced prefix back in.
        error_handling::fatal("External messages committed twice");
    }
    diag::slots.fill(diag::Slot{});
    diag::report(diag::callback.load(std::memory_order_acquire), diagnostic_vi::Event::StateReset, 0, 0, 0, 0);
    for (QueuedMessage m{}; external_messages.try_dequeue(m);) {
    }
    auto& prefix = state_message_prefix;
    std::lock_guard lock{prefix.mutex};
    // A swap allocates nothing and so cannot fail inside this noexcept method; the old messages
    // are freed with impl_.
    std::swap(impl_->messages, prefix.messages);
    prefix.cursor = 0;
    prefix.pending.store(!prefix.messages.empty(), std::memory_order_release);
    impl_->committed = true;
}

} // namespace state

namespace detail {
// Optional hook, called by a capture between counting the live messages and taking them, with the
// prefix mutex held. Null skips it.
void (*capture_counted)() = nullptr;
} // namespace detail

} // namespace kavrun

using namespace kavrun;

extern "C" void osCreateMesgQueue(std::uint8_t* rdram, PTR mq, PTR msg, std::int32_t count) {
    // Closes the tracking of messages left in an earlier queue at this address, since the counters
    // below discard them.
    diag::queue_reset(mq);
    OSMesgQueue* q = queue_ptr(rdram, mq);
    q->msgCount = count;
    q->msg = msg;
    q->blocked_on_recv = 0;
    q->blocked_on_send = 0;
    q->validCount = 0;
    q->first = 0;
}

namespace {

// Shared path of osSendMesg and osJamMesg. A thread that is not a game thread only posts: flag is
// ignored, the result is 0, and the message is dropped if the ring is full at delivery.
std::int32_t send_or_post(std::uint8_t* rdram, PTR mq, OSMesg msg, std::int32_t flag, bool jam) {
    if (!is_game_thread()) {
        external_messages.enqueue(QueuedMessage{mq, static_cast<std::int32_t>(msg), jam, false, 0});
        return 0;
    }
    detail::throw_if_exiting();
    // Earlier posts enter the ring before this message, and may fill it.
    dequeue_external_messages(rdram);
    bool sent = do_send(rdram, mq, msg, jam, flag == OS_MESG_BLOCK, 0);
    check_running_queue(rdram);
    return sent ? 0 : -1;
}

} // namespace

extern "C" std::int32_t osSendMesg(std::uint8_t* rdram, PTR mq, OSMesg msg, std::int32_t flag) {
    return send_or_post(rdram, mq, msg, flag, false);
}

extern "C" std::int32_t osJamMesg(std::uint8_t* rdram, PTR mq, OSMesg msg, std::int32_t flag) {
    return send_or_post(rdram, mq, msg, flag, true);
}

// Delivering posts first lets a non-blocking receive find a message that was only posted so far.
// The result is -1 when the ring is still empty and flag is not OS_MESG_BLOCK.
extern "C" std::int32_t osRecvMesg(std::uint8_t* rdram, PTR mq, PTR out, std::int32_t flag) {
    detail::throw_if_exiting();
    dequeue_external_messages(rdram);
    bool received = do_recv(rdram, mq, out, flag == OS_MESG_BLOCK);
    check_running_queue(rdram);
    return received ? 0 : -1;
}
