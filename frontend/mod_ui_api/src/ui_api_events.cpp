// The mod UI callback queue. Elements handle their events on the UI
// thread; the callbacks that mods registered on them are MIPS functions
// that must run on a guest thread, so each delivery is queued here and run
// later by tolvak_run_ui_callbacks on the guest thread that calls it.
#include <concurrentqueue.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <variant>

#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp" // get_function
#include "tolvakui/api/ui_api.hpp"
#include "tolvakui/screens/ui_runtime.hpp"
#include "ui_api_guest.hpp"

namespace tolvakui {

namespace {

struct QueuedCallback {
    ResourceId resource;
    Event event;
    UICallback callback;
};

moodycamel::ConcurrentQueue<QueuedCallback> queued_callbacks;
// Records in the queue, and whether the records past the cap are being
// dropped (reported once per overflow).
std::atomic<std::size_t> queued_count{0};
std::atomic<bool> overflowing{false};

// The record a callback receives: four words at increasing guest addresses.
struct TolvakuiEventData {
    std::uint32_t words[4];
};
constexpr std::uint32_t event_data_size = sizeof(TolvakuiEventData);

bool is_delivered(EventType type) {
    switch (type) {
    case EventType::Click:
    case EventType::Focus:
    case EventType::Hover:
    case EventType::Enable:
    case EventType::Drag:
    case EventType::Update:
    case EventType::MenuAction: return true;
    default: return false;
    }
}

std::uint32_t float_bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// False for the events that mods are not given.
bool convert_event(const Event& event, TolvakuiEventData& data) {
    data = {};
    data.words[0] = static_cast<std::uint32_t>(event.type);
    switch (event.type) {
    case EventType::Click: {
        const auto& click = std::get<EventClick>(event.variant);
        data.words[1] = float_bits(click.x);
        data.words[2] = float_bits(click.y);
        return true;
    }
    case EventType::Focus: data.words[1] = std::get<EventFocus>(event.variant).active ? 1 : 0; return true;
    case EventType::Hover: data.words[1] = std::get<EventHover>(event.variant).active ? 1 : 0; return true;
    case EventType::Enable: data.words[1] = std::get<EventEnable>(event.variant).active ? 1 : 0; return true;
    case EventType::Drag: {
        const auto& drag = std::get<EventDrag>(event.variant);
        data.words[1] = float_bits(drag.x);
        data.words[2] = float_bits(drag.y);
        data.words[3] = static_cast<std::uint32_t>(drag.phase);
        return true;
    }
    case EventType::Update: return true;
    case EventType::MenuAction:
        data.words[1] = static_cast<std::uint32_t>(std::get<EventMenuAction>(event.variant).action);
        return true;
    default: return false;
    }
}

} // namespace

void queue_ui_callback(ResourceId resource, const Event& event, const UICallback& callback) {
    // Records that would never be delivered are not kept.
    if (!is_delivered(event.type)) {
        return;
    }
    if (queued_count.load(std::memory_order_relaxed) >= api::mod_callback_queue_cap) {
        if (!overflowing.exchange(true, std::memory_order_relaxed)) {
            std::printf("TOLVAKUI_MOD_CALLBACKS queue=full cap=%zu action=dropping_new\n", api::mod_callback_queue_cap);
            std::fflush(stdout);
        }
        return;
    }
    queued_count.fetch_add(1, std::memory_order_relaxed);
    QueuedCallback queued{resource, event, callback};
    // The record outlives the hold it was delivered under.
    queued.event.hold = nullptr;
    queued_callbacks.enqueue(std::move(queued));
}

} // namespace tolvakui

extern "C" void tolvak_run_ui_callbacks(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace tolvakui;
    const api::GuestCall call{rdram, ctx, "tolvak_run_ui_callbacks"};
    const auto entry_sp = static_cast<std::uint32_t>(ctx->r29);
    // Each callback gets its own argument save area below the record.
    ctx->r29 = tolvak::sign_extend(entry_sp - event_data_size);
    QueuedCallback queued;
    while (queued_callbacks.try_dequeue(queued)) {
        queued_count.fetch_sub(1, std::memory_order_relaxed);
        overflowing.store(false, std::memory_order_relaxed);
        TolvakuiEventData data;
        if (!convert_event(queued.event, data)) {
            continue;
        }
        call.require_in_window(entry_sp, event_data_size);
        for (std::uint32_t k = 0; k < 4; ++k) {
            tolvak::write_u32(rdram, entry_sp + 4 * k, data.words[k]);
        }
        queued.callback.context.open();
        ctx->r4 = tolvak::sign_extend(queued.resource.slot_id);
        ctx->r5 = tolvak::sign_extend(entry_sp);
        ctx->r6 = tolvak::sign_extend(queued.callback.userdata);
        get_function(static_cast<std::int32_t>(queued.callback.callback))(rdram, ctx);
        queued.callback.context.close();
    }
    ctx->r29 = tolvak::sign_extend(entry_sp);
}
