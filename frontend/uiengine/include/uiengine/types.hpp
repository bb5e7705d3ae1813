// Plain value types of the UI engine: colours, vectors, units and the variant
// that carries a property's or an attribute's value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace uiengine {

// Four bytes, red, green, blue and alpha (255 is opaque), not premultiplied.
struct Colourb {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    constexpr bool operator==(const Colourb&) const = default;
};

struct Vector2f {
    float x = 0.0f, y = 0.0f;
    constexpr bool operator==(const Vector2f&) const = default;
};

struct Vector2i {
    int x = 0, y = 0;
    constexpr bool operator==(const Vector2i&) const = default;
};

// The unit a property value is written in. Lengths in DP are resolved to
// pixels by the context's density-independent pixel ratio when styles are
// computed; PERCENT is kept until layout knows what it is a share of.
enum class Unit : uint8_t {
    UNKNOWN = 0,
    KEYWORD,   // int: index into the property's keyword list (or a number, font-weight)
    STRING,    // std::string
    COLOUR,    // Colourb
    NUMBER,    // float without a unit
    PX,        // float, pixels
    DP,        // float, density-independent pixels
    PERCENT,   // float, percent
    DEG,       // float, degrees (transform angles)
    TRANSFORM, // TransformPtr
};

class Transform;
using TransformPtr = std::shared_ptr<const Transform>;

// A tagged value. Get<T>() converts between the kinds the way a reader of a
// property or attribute expects: booleans, integers, floats (truncated
// toward zero when an integer is asked for) and decimal strings read as
// numbers; anything else reads as the given default.
class Variant {
public:
    using Storage = std::variant<std::monostate, bool, int, int64_t, float, double, std::string, Colourb, TransformPtr>;

    Variant() = default;
    Variant(bool v) : value_(v) {}
    Variant(int v) : value_(v) {}
    Variant(int64_t v) : value_(v) {}
    Variant(float v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}
    Variant(Colourb v) : value_(v) {}
    Variant(TransformPtr v) : value_(std::move(v)) {}

    bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
    const Storage& GetStorage() const { return value_; }

    template <class T>
    T Get(T fallback = T()) const;

    // Equal when both hold the same kind and the same value (transforms are
    // compared by their primitives).
    bool operator==(const Variant& other) const;

private:
    Storage value_;
};

template <>
int Variant::Get<int>(int fallback) const;
template <>
int64_t Variant::Get<int64_t>(int64_t fallback) const;
template <>
float Variant::Get<float>(float fallback) const;
template <>
double Variant::Get<double>(double fallback) const;
template <>
bool Variant::Get<bool>(bool fallback) const;
template <>
std::string Variant::Get<std::string>(std::string fallback) const;
template <>
Colourb Variant::Get<Colourb>(Colourb fallback) const;
template <>
TransformPtr Variant::Get<TransformPtr>(TransformPtr fallback) const;

} // namespace uiengine
