#pragma once

// The save-state service: the front through which the program asks for a
// save or a restore of the whole running game into one of two slots. It
// admits one operation at a time, hands it to the rendezvous of the game
// threads, and turns its completion into one pending notification for the
// player and the status of the last operation.
//
// save() and restore() run on the main thread; the completion runs on a
// guest thread; the notification is taken on the main thread.

#include <cstdint>
#include <filesystem>
#include <string>

#include "jorvo/state/game/save_state_rendezvous.hpp"

namespace jorvo::state {

enum class Slot : std::uint32_t {
    manual = 0,
    checkpoint = 1
};

struct OperationStatus {
    std::uint64_t completed = 0; // operations completed so far
    bool restored = false;       // the last one was a restore
    bool succeeded = false;      // the last one succeeded

    bool operator==(const OperationStatus&) const = default;
};

// Sets the save-state folder, "states" in the application folder (created by
// the first save), and installs the transaction and the completion in the
// rendezvous. Once, before the game starts: std::invalid_argument "Missing
// save-state directory" for an empty path, std::logic_error once the game
// has started.
void initialize(const std::filesystem::path& app_folder);

// Asks the renderer, before a save or a restore is handed to the rendezvous,
// why it would refuse one now (its debugger holds the picture, which the
// game threads' gathering may never get past), or null; any thread. Null
// asks nothing. Once, before the game starts.
void set_renderer_refusal(const char* (*refusal)());

// Each accepts the slot's operation while the game runs and no other is in
// flight; false changes nothing (no notification, no log line). An
// operation the renderer refuses when asked completes at once, failed with
// the renderer's reason, without gathering the game threads.
bool save(Slot slot);
bool restore(Slot slot);

// The operation admitted and not yet completed; Action::none when there is
// none.
Action operation_in_flight();

OperationStatus operation_status();

// Hands the pending notification over (swapping the strings in) and
// returns true once per posted notification; a notification not taken is
// overwritten by the next one.
bool take_notification(std::string& title, std::string& message);

// The rendezvous's completion of an admitted operation: the reason is null
// on success. Never throws.
void complete(Action action, const char* reason) noexcept;
// Posts the pending notification.
void notify(const char* title, std::string message);

// For the transaction, while an operation is admitted: its slot, the
// save-state folder, and the write warning of its save (empty when the
// write was durable).
Slot active_slot();
const std::filesystem::path& state_directory();
void set_transaction_warning(std::string warning);

// The slot's file in the save-state folder and its name in log lines.
const char* slot_file_name(Slot slot);
const char* slot_log_name(Slot slot);

namespace detail {
// Sets up the service with another transaction (tests with fake
// participants): the folder "states" in app_folder, and the transaction and
// the service's completion installed in the rendezvous. Throws
// std::invalid_argument "Missing save-state directory" for an empty path.
void initialize_service(const std::filesystem::path& app_folder, Transaction transaction);
} // namespace detail

} // namespace jorvo::state
