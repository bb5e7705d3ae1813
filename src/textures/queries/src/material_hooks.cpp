// The four hooks of the material routine's private entry: they bound every
// read to the stream, watch the parser move forward, take over the image
// and palette selections and record each draw's pair. A zero answer ends
// the routine; the first failure's text stays in the query.
#include "jorvo/textures/queries/queries.hpp"
#include "jorvo_tolvak.h"

namespace jorvo::textures {

// Returned by reference so that a caller can install a query and later put the previous one back.
// Each thread starts with null.
MaterialQuery*& active_material_query() {
    thread_local MaterialQuery* query = nullptr;
    return query;
}

namespace {

constexpr const char* outside_stream = "Native material command reads outside its stream";

MaterialQuery* query_of(const tolvak_context* ctx) {
    MaterialQuery* query = active_material_query();
    return query != nullptr && query->context == ctx ? query : nullptr;
}

// Keeps the first message, so a later failure cannot hide the cause. The returned zero lets a hook
// fail and end the routine in one statement.
std::uint32_t fail(MaterialQuery& query, const char* message) {
    if (query.message == nullptr) {
        query.message = message;
    }
    return 0;
}

} // namespace

} // namespace jorvo::textures

using jorvo::textures::material_stream_address;

extern "C" uint32_t jorvo_material_require(tolvak_context* ctx, uint32_t address, uint32_t size) {
    jorvo::textures::MaterialQuery* query = jorvo::textures::query_of(ctx);
    if (query == nullptr) {
        return 0;
    }
    // The order of the tests keeps both unsigned subtractions from wrapping. In a 16-byte stream a
    // 4-byte read may start at offset 12, since 16 - 4 is not less than 12, but not at 13.
    if (address < material_stream_address || size > query->stream_size ||
        query->stream_size - size < address - material_stream_address) {
        return jorvo::textures::fail(*query, jorvo::textures::outside_stream);
    }
    return 1;
}

extern "C" uint32_t jorvo_material_cursor(tolvak_context* ctx) {
    jorvo::textures::MaterialQuery* query = jorvo::textures::query_of(ctx);
    if (query == nullptr) {
        return 0;
    }
    const auto position = static_cast<std::uint32_t>(ctx->r17);
    // An empty stream is refused before the subtraction of 1, which would wrap and admit every
    // offset.
    if (position < material_stream_address || query->stream_size == 0 ||
        position - material_stream_address > query->stream_size - 1) {
        return jorvo::textures::fail(*query, jorvo::textures::outside_stream);
    }
    // The cursor starts one below the stream, so its first byte counts as progress. Standing still
    // fails like moving back, which bounds the accepted positions by the stream's length.
    if (position <= query->cursor) {
        return jorvo::textures::fail(*query, "Native material parser did not advance");
    }
    query->cursor = position;
    return 1;
}

extern "C" uint32_t jorvo_material_select(uint8_t* rdram, tolvak_context* ctx, uint32_t palette) {
    jorvo::textures::MaterialQuery* query = jorvo::textures::query_of(ctx);
    if (query == nullptr) {
        return 0;
    }
    const auto command = static_cast<std::uint32_t>(ctx->r4);
    // Both the command byte and the index byte after it must lie in the stream, so the last valid
    // offset is the size minus 2.
    if (command < material_stream_address || query->stream_size < 2 ||
        command - material_stream_address > query->stream_size - 2) {
        return jorvo::textures::fail(*query, jorvo::textures::outside_stream);
    }
    // The command's second byte, in the guest's byte order.
    const std::uint32_t index = rdram[((command + 1) ^ 3u) - TOLVAK_GUEST_BASE_ADDRESS];
    // A selection stays in force for later draws until another replaces it; a rejected index
    // leaves it unchanged.
    if (palette != 0) {
        if (index >= query->palette_count) {
            return jorvo::textures::fail(*query, "Native material selection exceeds its bank");
        }
        query->selected_palette = index;
    } else {
        if (index >= query->image_count) {
            return jorvo::textures::fail(*query, "Native material selection exceeds its bank");
        }
        query->selected_image = index;
    }
    return 1;
}

extern "C" uint32_t jorvo_material_draw(tolvak_context* ctx) {
    jorvo::textures::MaterialQuery* query = jorvo::textures::query_of(ctx);
    if (query == nullptr) {
        return 0;
    }
    // A draw before any image selection has nothing to record, yet parsing goes on.
    if (query->selected_image == jorvo::textures::no_selection) {
        return 1;
    }
    // Repeated draws collapse in the set. With no palette selected yet, no_selection itself is
    // stored as the palette index.
    try {
        (*query->pairs)[query->selected_image].insert(query->selected_palette);
    } catch (...) {
        // Kept here instead of thrown through the game routine; collect_material_pairs rethrows it
        // once the routine has returned.
        query->error = std::current_exception();
        return 0;
    }
    return 1;
}
