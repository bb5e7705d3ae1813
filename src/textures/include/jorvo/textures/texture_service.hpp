// The preparation service's seams: the services it calls outside this
// component, replaceable as a whole before `initialize`, and a view of its
// state. The program keeps the defaults; the service's tests put doubles in
// their place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/textures/texture_pack.hpp"

namespace tolvakui {
class UiLock;
} // namespace tolvakui

namespace jorvo::textures::detail {

struct ServiceHooks {
    std::function<std::vector<std::uint8_t>(const std::u8string&)> read_stored_rom;
    std::function<bool(const std::u8string&)> is_rom_valid;
    // Prepares the native game module for the ROM; false when cancelled or
    // failed (that preparation has told the user).
    std::function<bool(std::span<const std::uint8_t>)> prepare_module;
    std::function<std::filesystem::path(std::span<const std::uint8_t>, const std::filesystem::path&,
                                        const PackProgress&, std::stop_token, const VerifyProgress&)>
        prepare_pack;
    std::function<std::filesystem::path(const std::filesystem::path&, std::stop_token, const VerifyProgress&)>
        find_prepared_pack;
    std::function<bool(const std::filesystem::path&)> has_pack_cache;
    std::function<bool(const std::filesystem::path&)> has_prepared_pack;
    std::function<void(const std::filesystem::path&)> remove_pack_cache;
    // The graphics settings' texture choice and pack availability; the
    // `_locked` forms from the queued UI actions, with their hold of the UI
    // lock.
    std::function<bool(bool)> set_enhanced_textures;
    std::function<bool(bool)> set_texture_pack_available;
    std::function<bool(const tolvakui::UiLock&, bool)> set_enhanced_textures_locked;
    std::function<bool(const tolvakui::UiLock&, bool)> set_texture_pack_available_locked;
    // Starts the worker thread running the body.
    std::function<std::jthread(std::function<void()>)> start_thread;
    // Queues a worker's outcome for the UI thread; false when the queue
    // dropped it.
    std::function<bool(std::function<void(const tolvakui::UiLock&)>)> queue_ui_action;
};

// The program's own services.
ServiceHooks default_hooks();

// Replaces the services; only while no worker runs.
void set_hooks(ServiceHooks hooks);

struct ServiceStatus {
    std::int32_t operation = 0;
    bool usable = false;
    bool installed = false;
    bool ready = false;
    bool started = false;
    bool requested = false;
};
ServiceStatus status();

// Joins the worker and returns every flag and the label target to the
// state before `initialize`, keeping the services.
void reset();

} // namespace jorvo::textures::detail
