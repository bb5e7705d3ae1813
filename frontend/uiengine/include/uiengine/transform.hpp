// The transform property: an ordered list of 2D primitives (translate,
// scale, rotate). Layout turns the list into a matrix per element.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "uiengine/types.hpp"

namespace uiengine {

// A number with its unit: PX, DP or PERCENT for translations (a percentage
// is of the element's own border box), DEG for angles, NUMBER for scales.
struct NumericValue {
    float number = 0.0f;
    Unit unit = Unit::PX;
    bool operator==(const NumericValue&) const = default;
};

namespace Transforms {
struct Translate2D {
    NumericValue x, y;
    bool operator==(const Translate2D&) const = default;
};
struct Scale2D {
    float x = 1.0f, y = 1.0f;
    bool operator==(const Scale2D&) const = default;
};
struct Rotate2D {
    NumericValue angle{0.0f, Unit::DEG};
    bool operator==(const Rotate2D&) const = default;
};
} // namespace Transforms

class TransformPrimitive {
public:
    enum class Type : uint8_t {
        Translate2D,
        Scale2D,
        Rotate2D
    };

    TransformPrimitive(Transforms::Translate2D p) : primitive_(p) {}
    TransformPrimitive(Transforms::Scale2D p) : primitive_(p) {}
    TransformPrimitive(Transforms::Rotate2D p) : primitive_(p) {}

    Type GetType() const { return static_cast<Type>(primitive_.index()); }
    const std::variant<Transforms::Translate2D, Transforms::Scale2D, Transforms::Rotate2D>& Get() const {
        return primitive_;
    }
    bool operator==(const TransformPrimitive&) const = default;

private:
    std::variant<Transforms::Translate2D, Transforms::Scale2D, Transforms::Rotate2D> primitive_;
};

class Transform {
public:
    Transform() = default;
    explicit Transform(std::vector<TransformPrimitive> primitives) : primitives_(std::move(primitives)) {}

    const std::vector<TransformPrimitive>& GetPrimitives() const { return primitives_; }
    void AddPrimitive(const TransformPrimitive& p) { primitives_.push_back(p); }
    bool operator==(const Transform&) const = default;

private:
    std::vector<TransformPrimitive> primitives_;
};

} // namespace uiengine
