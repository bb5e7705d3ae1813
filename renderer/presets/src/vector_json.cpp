/*
 * Converts float3 and float4 to JSON arrays and back; the JSON library finds these hooks by
 * argument-dependent lookup, so they stay in the vectors' namespace.
 */
#include "xelu/presets/vector_json.hpp"

namespace XELU::interop {

namespace {

template <typename Vector, size_t Count>
void writeComponents(nlohmann::json& j, const Vector& v) {
    nlohmann::json array = nlohmann::json::array();
    for (size_t i = 0; i < Count; i++) {
        array.push_back(double(v[i]));
    }
    j = std::move(array);
}

template <typename Vector, size_t Count>
void readComponents(const nlohmann::json& j, Vector& v) {
    // A short array throws at its first missing index, with earlier components already stored;
    // elements beyond Count are ignored.
    for (size_t i = 0; i < Count; i++) {
        v[i] = j.at(i).template get<float>();
    }
}

} // namespace

void to_json(nlohmann::json& j, const float3& v) { writeComponents<float3, 3>(j, v); }
void to_json(nlohmann::json& j, const float4& v) { writeComponents<float4, 4>(j, v); }
void from_json(const nlohmann::json& j, float3& v) { readComponents<float3, 3>(j, v); }
void from_json(const nlohmann::json& j, float4& v) { readComponents<float4, 4>(j, v); }

} // namespace XELU::interop
