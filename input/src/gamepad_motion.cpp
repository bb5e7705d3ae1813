#include "tolvakinput/gamepad_motion.hpp"

#include <cmath>

namespace tolvakinput {
namespace {

constexpr float degrees_to_radians = 3.14159265358979323846f / 180.0f;

float dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const Vector3& v) { return std::sqrt(dot(v, v)); }
Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vector3 scaled(const Vector3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }
Vector3 sum(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vector3 difference(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// v rotated by angle (radians) about the unit axis (Rodrigues).
Vector3 rotated(const Vector3& v, const Vector3& axis, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return sum(sum(scaled(v, c), scaled(cross(axis, v), s)), scaled(axis, dot(axis, v) * (1.0f - c)));
}

} // namespace

void GamepadMotion::learn_bias(const Vector3& gyro, const Vector3& accel, float dt) {
    const bool still = started_ && length(gyro) < still_max_rate &&
                       length(difference(gyro, previous_gyro_)) <= still_max_rate_change &&
                       length(difference(accel, previous_accel_)) <= still_max_accel_change;
    previous_gyro_ = gyro;
    previous_accel_ = accel;
    if (!still) {
        still_sum_ = {};
        still_time_ = 0.0f;
        return;
    }
    still_sum_ = sum(still_sum_, scaled(gyro, dt));
    still_time_ += dt;
    if (still_time_ >= still_window_seconds) {
        offset_ = scaled(still_sum_, 1.0f / still_time_);
        calibrated_ = true;
    }
}

void GamepadMotion::process_motion(const Vector3& gyro, const Vector3& accel, float dt) {
    learn_bias(gyro, accel, dt);
    const float accel_length = length(accel);
    // The accelerometer reads the reaction to gravity: gravity points the
    // other way. Readings far from 1 g are the player's own acceleration.
    const bool accel_usable = accel_length > 0.5f && accel_length < 1.5f;
    if (!started_) {
        started_ = true;
        if (accel_usable) {
            gravity_ = scaled(accel, -1.0f / accel_length);
        }
    }
    rate_ = difference(gyro, offset_);
    const float rate_length = length(rate_);
    if (rate_length > 0.0f && dt > 0.0f) {
        // The controller turns by the rate: a fixed vector seen from it turns
        // the opposite way.
        gravity_ = rotated(gravity_, scaled(rate_, -1.0f / rate_length), rate_length * degrees_to_radians * dt);
    }
    if (accel_usable && dt > 0.0f) {
        const float pull = 1.0f - std::exp(-dt / gravity_time_constant);
        const Vector3 measured = scaled(accel, -1.0f / accel_length);
        gravity_ = sum(gravity_, scaled(difference(measured, gravity_), pull));
    }
    const float gravity_length = length(gravity_);
    gravity_ = gravity_length > 0.0f ? scaled(gravity_, 1.0f / gravity_length) : Vector3{0.0f, -1.0f, 0.0f};
}

void GamepadMotion::get_player_space_gyro(float& x, float& y, float yaw_relax_factor) const {
    // Yaw is the turn about gravity measured in the yaw-roll plane, so that a
    // pitch never leaks into it; its magnitude may reach the whole rate of
    // that plane once it is within the relax factor.
    const float world_yaw = -(gravity_[1] * rate_[1] + gravity_[2] * rate_[2]);
    const float plane_rate = std::sqrt(rate_[1] * rate_[1] + rate_[2] * rate_[2]);
    y = std::copysign(std::fmin(std::fabs(world_yaw) * yaw_relax_factor, plane_rate), world_yaw);
    x = rate_[0];
}

} // namespace tolvakinput
