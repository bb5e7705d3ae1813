#pragma once

// The renderer's part of a save state: captured and restored only while the
// renderer is at rest (inside the bridge's owner barrier).

#include <cstdint>
#include <vector>

namespace XELU {

class State;

// The renderer's section of a save state.
std::vector<uint8_t> captureRendererState(State& state);

// A captured section, validated and staged without changing the live state;
// commit applies it, destruction without commit drops it. Throws when the
// bytes are invalid.
class PreparedRendererState {
public:
    PreparedRendererState(State& state, const std::vector<uint8_t>& bytes);
    ~PreparedRendererState();
    PreparedRendererState(const PreparedRendererState&) = delete;
    PreparedRendererState& operator=(const PreparedRendererState&) = delete;
    void commit();
};

} // namespace XELU
