#include "kavrun/mesgqueue.hpp"

#include <chrono>
#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "kavrun/threads.hpp"
#include "libtolvak/guest_memory.hpp"
#include "shutdown.hpp"

namespace kavrun {

namespace {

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

OSMesgQueue* queue_ptr(std::uint8_t* rdram, PTR mq) {
    return tolvak::guest_ptr<OSMesgQueue>(rdram, static_cast<std::uint32_t>(mq));
}

void throw_if_exiting() {
    if (detail::exiting()) {
        throw thread_terminated{};
    }
}

bool do_send(std::uint8_t* rdram, PTR mq, OSMesg msg, bool jam, bool block) {
    OSMesgQueue* q = queue_ptr(rdram, mq);
    while (q->validCount >= q->msgCount) {
        if (!block) {
            return false;
        }
        thread_queue_insert(rdram, mq + 4, this_thread());
        run_next_thread_and_wait(rdram);
    }
    std::int32_t index;
    if (jam) {
        q->first = (q->first + q->msgCount - 1) % q->msgCount;
        index = q->first;
    } else {
        index = (q->first + q->validCount) % q->msgCount;
    }
    tolvak::write_u32(rdram, static_cast<std::uint32_t>(q->msg + 4 * index), msg);
    q->validCount += 1;
    if (!thread_queue_empty(rdram, mq)) {
        schedule_running_thread(rdram, thread_queue_pop(rdram, mq));
    }
    return true;
}

bool do_recv(std::uint8_t* rdram, PTR mq, PTR out, bool block) {
    OSMesgQueue* q = queue_ptr(rdram, mq);
    while (q->validCount == 0) {
        if (!block) {
            return false;
        }
        thread_queue_insert(rdram, mq, this_thread());
        run_next_thread_and_wait(rdram);
    }
    if (out != 0) {
        tolvak::write_u32(rdram, static_cast<std::uint32_t>(out),
                          tolvak::read_u32(rdram, static_cast<std::uint32_t>(q->msg + 4 * q->first)));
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
    bool sent = do_send(rdram, m.mq, static_cast<OSMesg>(m.mesg), m.jam, false);
    return sent || !m.requeue_if_blocked;
}

void repost(const std::vector<QueuedMessage>& kept) {
    for (const auto& m : kept) {
        external_messages.enqueue(m);
    }
}

// Waits until one posted message has been delivered or dropped (or the
// deadline passed). A message that has to be kept is set aside and the wait
// goes on: retrying it at once would spin the idle thread until the game
// makes room, which only another message can bring about.
void wait_and_deliver(std::uint8_t* rdram, const std::chrono::steady_clock::time_point* deadline) {
    throw_if_exiting();
    std::vector<QueuedMessage> kept;
    while (true) {
        QueuedMessage m{};
        bool got;
        if (deadline == nullptr) {
            external_messages.wait_dequeue(m);
            got = true;
        } else {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
            got = left.count() > 0 && external_messages.wait_dequeue_timed(m, left.count());
        }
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

} // namespace

namespace detail {
void wake_external_message_waiter() {
    external_messages.enqueue(QueuedMessage{no_queue, 0, false, false, 0});
}
} // namespace detail

void enqueue_external_message(PTR mq, std::int32_t msg, bool jam, bool requeue_if_blocked) {
    external_messages.enqueue(QueuedMessage{mq, msg, jam, requeue_if_blocked, 0});
}

void dequeue_external_messages(std::uint8_t* rdram) {
    std::vector<QueuedMessage> kept;
    QueuedMessage m{};
    while (external_messages.try_dequeue(m)) {
        if (!deliver(rdram, m)) {
            kept.push_back(m);
        }
    }
    repost(kept);
}

void wait_for_external_message(std::uint8_t* rdram) {
    wait_and_deliver(rdram, nullptr);
}

void wait_for_external_message_timed(std::uint8_t* rdram, std::uint32_t ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wait_and_deliver(rdram, &deadline);
}

} // namespace kavrun

using namespace kavrun;

extern "C" void osCreateMesgQueue(std::uint8_t* rdram, PTR mq, PTR msg, std::int32_t count) {
    OSMesgQueue* q = queue_ptr(rdram, mq);
    q->msgCount = count;
    q->msg = msg;
    q->blocked_on_recv = 0;
    q->blocked_on_send = 0;
    q->validCount = 0;
    q->first = 0;
}

namespace {

std::int32_t send_or_post(std::uint8_t* rdram, PTR mq, OSMesg msg, std::int32_t flag, bool jam) {
    if (!is_game_thread()) {
        external_messages.enqueue(QueuedMessage{mq, static_cast<std::int32_t>(msg), jam, false, 0});
        return 0;
    }
    throw_if_exiting();
    dequeue_external_messages(rdram);
    bool sent = do_send(rdram, mq, msg, jam, flag == OS_MESG_BLOCK);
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

extern "C" std::int32_t osRecvMesg(std::uint8_t* rdram, PTR mq, PTR out, std::int32_t flag) {
    throw_if_exiting();
    dequeue_external_messages(rdram);
    bool received = do_recv(rdram, mq, out, flag == OS_MESG_BLOCK);
    check_running_queue(rdram);
    return received ? 0 : -1;
}
