// Motion samples: the gyroscope's timestamps, the fusion's player-space
// rotation against a controller turning at a known rate (the reference is
// integrated in Python), the bias learnt while the controller lies still,
// and external samples.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../reference_tools.hpp"
#include "input_internal.hpp"
#include "tolvakinput/gamepad_motion.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace tolvakinput {
namespace {

using testing::FakeClocks;
using testing::FakeSession;
using testing::pump;
using testing::push_event;
using testing::RecordingUi;
using testing::SdlSession;
using testing::VirtualController;

// Feeds hand-made sensor events with chosen timestamps into update_controller_sensor and reads the
// rotation back through get_gyro_deltas, so that the expected angles follow from the numbers and
// not from real time. The fixture connects a virtual controller and lays it flat before a test
// begins, and the parameterised turns replay a generated stream along the same path. The last two
// tests go round the live input state and call GamepadMotion directly, with rates in degrees per
// second and acceleration in g.
constexpr float g_std = 9.80665f;
constexpr float degrees_per_radian = 57.29578f;

// Live samples use SDL's units, rad/s for the gyroscope and m/s² for the accelerometer. A
// timestamp_us of 0 means there is no microsecond time, and timestamp_ms then decides.
SDL_ControllerSensorEvent sample(SDL_JoystickID which, SDL_SensorType sensor, float x, float y, float z,
                                 std::uint64_t timestamp_us, Uint32 timestamp_ms = 0) {
    SDL_ControllerSensorEvent event;
    SDL_zero(event);
    event.type = SDL_CONTROLLERSENSORUPDATE;
    event.which = which;
    event.sensor = sensor;
    event.data[0] = x;
    event.data[1] = y;
    event.data[2] = z;
    event.timestamp_us = timestamp_us;
    event.timestamp = timestamp_ms;
    return event;
}

class Motion : public testing::LiveInputTest {
protected:
    void SetUp() override {
        LiveInputTest::SetUp();
        pad_ = std::make_unique<VirtualController>();
        pump();
        // The pump comes first so that the connection is handled before any sensor sample names
        // this id.
        id_ = pad_->instance_id();
        // Lying flat: gravity straight down the controller's y axis.
        update_controller_sensor(sample(id_, SDL_SENSOR_ACCEL, 0.0f, g_std, 0.0f, 0), false);
    }
    void TearDown() override {
        pad_.reset();
        LiveInputTest::TearDown();
    }
    // Reading consumes: what is returned here is gone from the next call, so an expectation sees
    // only the samples sent since the last take(). The values are already scaled by the
    // sensitivity setting.
    std::pair<float, float> take() {
        float x = 0.0f;
        float y = 0.0f;
        get_gyro_deltas(0, &x, &y);
        return {x, y};
    }
    void gyro(float x, float y, std::uint64_t t_us, bool external = false, Uint32 t_ms = 0) {
        update_controller_sensor(sample(id_, SDL_SENSOR_GYRO, x, y, 0.0f, t_us, t_ms), external);
    }

    std::unique_ptr<VirtualController> pad_;
    SDL_JoystickID id_ = -1;
};

// Flat, a turn about x is pitch and a turn about y is yaw, in degrees.
TEST_F(Motion, TimestampsDecideWhatASampleAdds) {
    const float rate = 0.5f; // rad/s
    // One 4 ms step: 0.5 rad/s is 28.648 degrees per second, times 0.004 s gives about 0.1146
    // degrees.
    const float step = rate * degrees_per_radian * 0.004f;
    gyro(rate, -rate, 1000000);
    EXPECT_EQ(take(), std::make_pair(0.0f, 0.0f)) << "the first sample only starts the clock";
    gyro(rate, -rate, 1004000);
    auto [x, y] = take();
    EXPECT_NEAR(x, step, 1e-5f);
    EXPECT_NEAR(y, -step, 1e-5f);

    // From 1004000 to 1008000 is one step; the repeat spans 0 us, so the total stays at one step
    // and not two.
    gyro(rate, -rate, 1008000);
    gyro(rate, -rate, 1008000);
    std::tie(x, y) = take();
    EXPECT_NEAR(x, step, 1e-5f) << "an equal timestamp adds nothing";

    // The sample at 1012000 adds a step that is never taken. The gap after it discards that
    // pending step too, which is why the result is exactly zero.
    gyro(rate, -rate, 1012000);
    gyro(rate, -rate, 1162000);
    EXPECT_EQ(take(), std::make_pair(0.0f, 0.0f)) << "150 ms apart: the deltas start over";
    // The late sample at 1162000 became the new start, so 4 ms later a normal step is counted
    // again.
    gyro(rate, -rate, 1166000);
    std::tie(x, y) = take();
    EXPECT_NEAR(x, step, 1e-5f);

    gyro(rate, -rate, 1100000);
    EXPECT_EQ(take(), std::make_pair(0.0f, 0.0f)) << "a clock going back starts over";

    // Without a microsecond timestamp the millisecond one counts.
    gyro(rate, -rate, 0, false, 1104);
    // 1104 ms equals 1104000 us, 4 ms after the restart at 1100000, so both kinds of timestamp
    // share one time line.
    std::tie(x, y) = take();
    EXPECT_NEAR(x, step, 1e-5f);

    gyro(NAN, -rate, 0, false, 1108);
    gyro(rate, INFINITY, 0, false, 1112);
    EXPECT_EQ(take(), std::make_pair(0.0f, 0.0f)) << "non-finite samples are dropped";
}

TEST_F(Motion, ExternalSamplesYieldToTheControllersOwnGyroscope) {
    gyro(0.5f, 0.0f, 2000000, true);
    gyro(0.5f, 0.0f, 2004000, true);
    EXPECT_GT(take().first, 0.0f) << "without a gyroscope of its own the external samples count";
    {
        InputState& s = input_state();
        // The braces end the lock before the next sample is sent. at() throws if the controller
        // has no entry, so a missing connection shows up here.
        std::lock_guard lock(s.mutex);
        s.controller_states.at(id_).own_gyro = true;
    }
    gyro(0.5f, 0.0f, 2008000, true);
    EXPECT_EQ(take(), std::make_pair(0.0f, 0.0f));
    // Only a positive value is asked for: the test leaves open whether the ignored external sample
    // at 2008000 moved the clock, which would make this span 4 ms and not 8 ms.
    gyro(0.5f, 0.0f, 2012000, false);
    EXPECT_GT(take().first, 0.0f);
}

TEST_F(Motion, TakenDeltasFollowTheSensitivityAndThePlayer) {
    InputSettings settings = testing::RecordingUi::settings();
    settings.gyro_sensitivity = 50.0;
    set_input_settings(settings);
    gyro(1.0f, 0.0f, 3000000);
    gyro(1.0f, 0.0f, 3010000);
    float x = 0.0f;
    float y = 0.0f;
    // Asking for player 1 must not consume what player 0 is owed, as the next call still finds the
    // whole turn.
    get_gyro_deltas(1, &x, &y);
    EXPECT_EQ(x, 0.0f) << "single-player mode serves player 0 only";
    get_gyro_deltas(0, &x, &y);
    // 1 rad/s for 10 ms is about 0.573 degrees, and a sensitivity of 50 percent halves it to
    // 0.286.
    EXPECT_NEAR(x, 0.5f * degrees_per_radian * 0.01f, 1e-5f);
    gyro(1.0f, 0.0f, 3020000);
    clear_gyro_deltas(0);
    EXPECT_EQ(take(), std::make_pair(0.0f, 0.0f));
    // Rotation added directly passes through the same scaling on reading: 2 becomes 1 and -3
    // becomes -1.5, both exact in float, so plain equality holds.
    add_rotation_deltas(id_, 2.0f, -3.0f);
    EXPECT_EQ(take(), std::make_pair(1.0f, -1.5f));
}

// A stream of a controller turning at a constant rate from a tilted pose,
// and the rotation its player-space rates give, from the Python reference.
struct Stream {
    // Timestamp in microseconds, then acceleration x, y, z, then angular rate x, y, z.
    std::vector<std::array<double, 7>> samples;
    double pitch = 0.0;
    double yaw = 0.0;
};

// Reads the script's output word by word and skips words it doesn't know. Empty output gives an
// empty stream, which the caller has to refuse.
Stream reference_stream(const std::string& arguments) {
    std::istringstream lines(testing::command_output(JORVO_TEST_PYTHON " " GYRO_ORACLE " " + arguments));
    Stream stream;
    for (std::string word; lines >> word;) {
        if (word == "sample") {
            std::array<double, 7> values{};
            for (double& value : values) {
                lines >> value;
            }
            stream.samples.push_back(values);
        } else if (word == "expected") {
            lines >> stream.pitch >> stream.yaw;
        }
    }
    return stream;
}

struct TurnCase {
    const char* label;
    const char* arguments;
};
void PrintTo(const TurnCase& row, std::ostream* out) { *out << row.label; }

class Turn : public Motion, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(Turn, PlayerSpaceRotationMatchesTheReference) {
    const Stream stream = reference_stream(GetParam().arguments);
    // Without this a script that printed nothing would pass, since zero rotation would be compared
    // with zero.
    ASSERT_GT(stream.samples.size(), 100u);
    for (const auto& s : stream.samples) {
        const auto t = static_cast<std::uint64_t>(s[0]);
        // Acceleration goes in before the rate of the same timestamp, so that the rotation step
        // can use the gravity belonging to that pose.
        update_controller_sensor(sample(id_, SDL_SENSOR_ACCEL, static_cast<float>(s[1]), static_cast<float>(s[2]),
                                        static_cast<float>(s[3]), t),
                                 false);
        update_controller_sensor(sample(id_, SDL_SENSOR_GYRO, static_cast<float>(s[4]), static_cast<float>(s[5]),
                                        static_cast<float>(s[6]), t),
                                 false);
    }
    const auto [pitch, yaw] = take();
    // Single precision over some hundred steps.
    EXPECT_NEAR(pitch, stream.pitch, 1e-3 * std::fabs(stream.pitch) + 1e-3);
    // The relative part allows 0.1 percent and the fixed part covers totals near zero: a turn of
    // 90 degrees may be off by 0.091, one of 0 by 0.001.
    EXPECT_NEAR(yaw, stream.yaw, 1e-3 * std::fabs(stream.yaw) + 1e-3);
}

// The argument strings go to the reference script as they are. Labels become test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, Turn,
                         ::testing::Values(TurnCase{"flat_yaw", "0 60 0 0 4000 400"},
                                           TurnCase{"flat_pitch_and_yaw", "25 -40 0 0 4000 400"},
                                           TurnCase{"tilted_turning_about_all_axes", "20 45 10 30 4000 500"},
                                           TurnCase{"upright_roll_counts_as_yaw", "0 0 50 -90 5000 300"},
                                           TurnCase{"fast_turn", "-120 200 -80 15 2000 800"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(GamepadMotionFusion, LearnsTheBiasWhileStillAndThenReadsZero) {
    GamepadMotion motion;
    const Vector3 bias{0.8f, -0.5f, 0.3f};
    const Vector3 flat{0.0f, 1.0f, 0.0f};
    const float dt = 0.005f;
    float x = 0.0f;
    float y = 0.0f;
    // 190 steps of 5 ms make 0.95 s; the 30 further down bring it to 1.1 s, past the second that
    // is needed.
    for (int n = 0; n < 190; ++n) {
        motion.process_motion(bias, flat, dt);
    }
    EXPECT_FALSE(motion.calibrated()) << "under a second of stillness";
    motion.get_player_space_gyro(x, y);
    EXPECT_NEAR(x, bias[0], 1e-4f);
    for (int n = 0; n < 30; ++n) {
        motion.process_motion(bias, flat, dt);
    }
    ASSERT_TRUE(motion.calibrated());
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(motion.calibration_offset()[axis], bias[axis], 1e-4f);
    }
    motion.get_player_space_gyro(x, y);
    EXPECT_NEAR(x, 0.0f, 1e-4f);
    EXPECT_NEAR(y, 0.0f, 1e-4f);

    // A real turn is not still: it is read, less the bias, and leaves the
    // bias alone.
    const Vector3 turning{bias[0] + 30.0f, bias[1], bias[2]};
    // 1.5 s of turning is longer than the stillness that taught the bias, so time alone must not
    // trigger learning. The reading is 30.8 less 0.8.
    for (int n = 0; n < 300; ++n) {
        motion.process_motion(turning, flat, dt);
    }
    motion.get_player_space_gyro(x, y);
    EXPECT_NEAR(x, 30.0f, 1e-3f);
    EXPECT_NEAR(motion.calibration_offset()[0], bias[0], 1e-4f);
}

TEST(GamepadMotionFusion, PlayerSpaceYawFollowsGravity) {
    // Formulas: yaw = sign(w) min(1.41 |w|, |(gy, gz)|) with
    // w = -(gravity.y rate.y + gravity.z rate.z); pitch = rate.x.
    struct Row {
        Vector3 accel;
        Vector3 rate;
        float pitch;
        float yaw;
    };
    const float s = std::sqrt(0.5f);
    // Gravity is the negated acceleration. At 45 degrees a y rate of 10 gives w = 7.07, and 1.41
    // times that is 9.97, just below the whole rate of 10. With 10 on both axes w is 14.14, the
    // relaxed value 19.9, and the cap of 14.14 applies.
    const Row rows[] = {
        {{0, 1, 0}, {0, 10, 0}, 0, 10},                 // flat: yaw is the y rate
        {{0, 1, 0}, {7, 0, 10}, 7, 0},                  // flat: roll is no yaw
        {{0, 0, 1}, {0, 0, 10}, 0, 10},                 // upright: z is yaw
        {{0, s, s}, {0, 10, 0}, 0, 10 * s * 1.41f},     // 45 degrees: relaxed
        {{0, s, s}, {0, 10, 10}, 0, std::sqrt(200.0f)}, // relaxed past the whole rate
        {{0, -1, 0}, {-4, 10, 0}, -4, -10},             // upside down
    };
    for (const Row& row : rows) {
        // A new object for each row keeps the gravity of the row before out of the result; the
        // zero time step leaves only this one sample to decide.
        GamepadMotion motion;
        motion.process_motion(row.rate, row.accel, 0.0f);
        float x = 0.0f;
        float y = 0.0f;
        motion.get_player_space_gyro(x, y);
        EXPECT_NEAR(x, row.pitch, 1e-4f);
        EXPECT_NEAR(y, row.yaw, 1e-4f);
    }
}

} // namespace
} // namespace tolvakinput
