#include "jorvo/textures/queries/queries.hpp"
#include "jorvo_tolvak.h"

namespace jorvo::textures {

const tolvak_context*& active_conversion_query() {
    thread_local const tolvak_context* query = nullptr;
    return query;
}

} // namespace jorvo::textures

// The image conversion routine asks whether it runs as this thread's query:
// then it converts only, over the job it was handed.
extern "C" uint32_t jorvo_texture_conversion_query(const tolvak_context* ctx) {
    const tolvak_context* query = jorvo::textures::active_conversion_query();
    return query != nullptr && query == ctx ? 1 : 0;
}
