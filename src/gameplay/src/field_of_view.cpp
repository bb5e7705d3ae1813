// The field of view: the option, the lens transaction of the camera
// builder, and the three hooks of the builder and the portal projection.
#include "jorvo/gameplay/field_of_view.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::fov {
namespace {

using tolvak::config::ConfigValueVariant;
using tolvak::config::OptionChangeContext;

constexpr double minimum_degrees = 40.0;
constexpr double maximum_degrees = 100.0;
constexpr float straight_angle = 180.0f;
// pi / 360: half an angle in degrees, in radians.
constexpr double half_degree = 0.008726646259971648;
// tan 30 degrees: half the authored base lens.
constexpr double tan_half_base = 0.5773502691896257;

// What the player-camera test reads: the camera with its player record at
// +0x138, the player record with its actor at +0x6C, the actor's player
// index at +0x182.
constexpr std::uint32_t camera_size = 0x14C;
constexpr std::uint32_t camera_player = 0x138;
constexpr std::uint32_t player_size = 0x70;
constexpr std::uint32_t player_actor = 0x6C;
constexpr std::uint32_t actor_size = 0x184;
constexpr std::uint32_t actor_player_index = 0x182;
constexpr std::uint32_t player_count = 4;

std::atomic<float> selected_degrees{default_degrees};

// The lens transaction open on this thread: its camera (0 none) and the
// degrees captured when it opened.
thread_local std::uint32_t active_camera = 0;
thread_local float frame_degrees = default_degrees;
thread_local bool stale_reported = false;

// A stored or new value in range: not a finite number 60, else clamped to
// 40..100.
double in_range(const ConfigValueVariant& value) {
    double v = NAN;
    if (const double* number = std::get_if<double>(&value)) {
        v = *number;
    } else if (const std::uint32_t* whole = std::get_if<std::uint32_t>(&value)) {
        v = *whole;
    }
    if (!std::isfinite(v)) {
        return default_degrees;
    }
    return v < minimum_degrees ? minimum_degrees : v > maximum_degrees ? maximum_degrees : v;
}

bool player_camera(std::uint8_t* rdram, std::uint32_t camera_address) {
    const std::optional<GuestRecord> camera = GuestRecord::kseg0(rdram, camera_address, camera_size);
    if (!camera) {
        return false;
    }
    const std::uint32_t player_address = camera->u32(camera_player);
    const std::optional<GuestRecord> player = GuestRecord::kseg0(rdram, player_address, player_size);
    if (!player) {
        return false;
    }
    for (std::uint32_t p = 0; p < player_count; ++p) {
        if (tolvak::read_u32(rdram, address::cameras + 4 * p) != camera_address ||
            tolvak::read_u32(rdram, address::players + 4 * p) != player_address) {
            continue;
        }
        const std::optional<GuestRecord> actor = GuestRecord::kseg0(rdram, player->u32(player_actor), actor_size);
        return actor && actor->u8(actor_player_index) == p;
    }
    return false;
}

} // namespace

void register_setting(tolvak::config::Config& config) {
    selected_degrees.store(default_degrees);
    config.add_number_option(
        field_of_view_key, "Field of View (Vertical)",
        "Sets the player camera's vertical field of view in degrees. The original is 60. Ultrawide screens expand the "
        "horizontal view. Higher values widen the lens; very wide views stretch objects near the edges. Scope "
        "magnification is preserved; hands, weapons and scripted cameras keep their authored view.",
        minimum_degrees, maximum_degrees, 1, 0, false, default_degrees, false);
    config.json_readers[field_of_view_key] = [](const nlohmann::json& stored) {
        if (!stored.is_number()) {
            return ConfigValueVariant{double{default_degrees}};
        }
        return ConfigValueVariant{in_range(ConfigValueVariant{stored.get<double>()})};
    };
    config.add_option_change_callback(
        field_of_view_key, [](ConfigValueVariant new_value, ConfigValueVariant, OptionChangeContext context) {
            const auto value = static_cast<float>(in_range(new_value));
            selected_degrees.store(value);
            if (context != OptionChangeContext::Temporary) {
                std::fprintf(stderr, "JORVO_FOV degrees=%.0f context=%u\n", value, static_cast<unsigned>(context));
            }
        });
}

float degrees() { return selected_degrees.load(); }

void reset_default(tolvak::config::Config& config) {
    config.update_option_value(field_of_view_key, double{default_degrees});
}

void begin(std::uint8_t* rdram, std::uint32_t camera) {
    // A pass of the builder that left early never reached its finish: that
    // transaction is over.
    if (active_camera != 0) {
        if (!stale_reported) {
            stale_reported = true;
            std::fprintf(stderr, "JORVO_FOV stale_transaction camera=0x%08X\n", active_camera);
        }
        active_camera = 0;
    }
    if (player_camera(rdram, camera)) {
        active_camera = camera;
        frame_degrees = selected_degrees.load();
    }
}

std::uint32_t adjusted(std::uint8_t* rdram, std::uint32_t camera, std::uint32_t authored_bits) {
    const double target = camera != 0 && camera == active_camera ? frame_degrees : selected_degrees.load();
    const float authored = std::bit_cast<float>(authored_bits);
    if (rdram == nullptr || target == default_degrees || !player_camera(rdram, camera) || !std::isfinite(authored) ||
        authored <= 0.0f || authored >= straight_angle) {
        return authored_bits;
    }
    if (authored == default_degrees) {
        return std::bit_cast<std::uint32_t>(static_cast<float>(target));
    }
    const double a = authored;
    const double widened = std::atan(std::tan(a * half_degree) * std::tan(target * half_degree) / tan_half_base);
    return std::bit_cast<std::uint32_t>(static_cast<float>(widened / half_degree));
}

void finish(std::uint8_t*) { active_camera = 0; }

} // namespace jorvo::fov

extern "C" {

void jorvo_begin_camera_fov(uint8_t* rdram, uint32_t camera) { jorvo::fov::begin(rdram, camera); }

uint32_t jorvo_camera_fov(uint8_t* rdram, uint32_t camera, uint32_t authored_bits) {
    return jorvo::fov::adjusted(rdram, camera, authored_bits);
}

void jorvo_finish_camera_fov(uint8_t* rdram) { jorvo::fov::finish(rdram); }

} // extern "C"
