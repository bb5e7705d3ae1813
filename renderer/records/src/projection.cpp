#include "xelu/records/projection.hpp"

namespace XELU {

namespace {

// Storage that grows and is never shrunk: the count grows by one, capacity
// becomes twice the count when exceeded, and the element at count - 1 is
// overwritten with the new value.
template <typename T>
void appendToStorage(std::vector<T>& storage, uint32_t& count, const T& value) {
    count++;
    if (storage.capacity() < count) {
        storage.reserve(size_t(count) * 2);
    }

    if (storage.size() < count) {
        storage.resize(count);
    }

    storage[count - 1] = value;
}

} // namespace

void Projection::reset() {
    type = Type::None;
    transformIndex = 0;
    gameCallCount = 0;
    pointLightCount = 0;
    reservedFlag = 0;
    scissorUnion.reset();
    lightManager.reset();
}

bool Projection::usesViewport() const { return (type == Type::Perspective) || (type == Type::Orthographic); }

void Projection::addGameCall(const GameCall& call) {
    appendToStorage(gameCalls, gameCallCount, call);
    if (!call.drawCall.scissorRect.isNull()) {
        scissorUnion.merge(call.drawCall.scissorRect);
    }
}

void Projection::addPointLight(const interop::PointLight& light) {
    appendToStorage(pointLights, pointLightCount, light);
}

const char* Projection::typeName(Type type) {
    switch (type) {
    case Type::Perspective: return "Perspective";
    case Type::Orthographic: return "Orthographic";
    case Type::Rectangle: return "Rectangle";
    case Type::Triangle: return "Triangle";
    default: return "Unknown";
    }
}

} // namespace XELU
