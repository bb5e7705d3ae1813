#pragma once

// The JSON form of the renderer's vectors in preset documents: an array of
// the components in order, each float widened to double, so that every
// value reads back exactly. Found by argument-dependent lookup, so a vector
// converts implicitly, also in a lookup with a default.

#include <nlohmann/json.hpp>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

void to_json(nlohmann::json& j, const float3& v);
void to_json(nlohmann::json& j, const float4& v);

// Each component in turn from the array's element of its index, which must
// exist (out-of-range error 401 names the first missing one; those before it
// are stored); numbers and booleans convert, elements past the last
// component are ignored.
void from_json(const nlohmann::json& j, float3& v);
void from_json(const nlohmann::json& j, float4& v);

} // namespace XELU::interop
