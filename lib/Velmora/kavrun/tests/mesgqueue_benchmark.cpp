// Cost of a host thread's post and its delivery into a guest queue.
#include <benchmark/benchmark.h>

#include "kavrun/mesgqueue.hpp"
#include "kavrun/threads.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace {

void BM_PostAndDeliver(benchmark::State& state) {
    auto memory = tolvak::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    const auto mq = static_cast<kavrun::PTR>(0x80400000u);
    const auto out = static_cast<kavrun::PTR>(0x80430000u);
    osCreateMesgQueue(rdram, mq, static_cast<kavrun::PTR>(0x80410000u), 64);
    // Delivery runs on a game thread; this one has no guest record, which a
    // non-blocking receive does not need.
    kavrun::set_main_thread();
    const auto batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; i++) {
            kavrun::enqueue_external_message(mq, i, false, true);
        }
        for (int i = 0; i < batch; i++) {
            osRecvMesg(rdram, mq, out, OS_MESG_NOBLOCK);
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndDeliver)->Arg(1)->Arg(16)->Arg(64);

} // namespace
