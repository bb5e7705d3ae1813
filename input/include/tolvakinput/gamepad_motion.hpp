// Fusion of one controller's gyroscope and accelerometer: gravity tracked by
// integrating the gyroscope and pulled towards the accelerometer, the
// gyroscope's bias learnt while the controller lies still, and the rates in
// player space (pitch about the controller's own x axis, yaw about gravity).
//
// Axes are SDL's: x to the right, y up out of the face, z towards the player;
// a positive rate turns counter-clockwise about its axis.
#pragma once

#include <array>

namespace tolvakinput {

using Vector3 = std::array<float, 3>;

class GamepadMotion {
public:
    // The bias is learnt from a window of still samples this long (seconds).
    static constexpr float still_window_seconds = 1.0f;
    // A sample is still when the rate is below this (degrees per second) and
    // neither the rate nor the acceleration moved by more than the limits
    // below since the previous sample.
    static constexpr float still_max_rate = 5.0f;
    static constexpr float still_max_rate_change = 1.0f;
    static constexpr float still_max_accel_change = 0.02f;
    // Time constant (seconds) of the pull of gravity towards the accelerometer.
    static constexpr float gravity_time_constant = 0.5f;
    // The player-space yaw may exceed the rate about gravity by this factor
    // (a 45 degree buffer), up to the whole rate in the yaw-roll plane.
    static constexpr float default_yaw_relax_factor = 1.41f;

    // gyro in degrees per second, accel in standard gravity, dt in seconds.
    void process_motion(const Vector3& gyro, const Vector3& accel, float dt);
    // Pitch (x) and yaw (y) rates in degrees per second after the last sample.
    void get_player_space_gyro(float& x, float& y, float yaw_relax_factor = default_yaw_relax_factor) const;

    // The unit gravity vector in controller space (pointing down).
    const Vector3& gravity() const { return gravity_; }
    // The learnt gyroscope bias (degrees per second).
    const Vector3& calibration_offset() const { return offset_; }
    bool calibrated() const { return calibrated_; }

private:
    void learn_bias(const Vector3& gyro, const Vector3& accel, float dt);

    bool started_ = false;
    Vector3 gravity_{0.0f, -1.0f, 0.0f};
    Vector3 offset_{};
    bool calibrated_ = false;
    // The last calibrated rate, for the player-space query.
    Vector3 rate_{};
    // The still window.
    Vector3 previous_gyro_{};
    Vector3 previous_accel_{};
    Vector3 still_sum_{};
    float still_time_ = 0.0f;
};

} // namespace tolvakinput
