// Save media: one buffer in host memory that emulates the cartridge's
// EEPROM, SRAM or flash, mirrored to one file per game by a background
// writer; the EEPROM and flash entry points of translated code; and the
// save-state participant that pauses the writer.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvak.h"

// Transfers between guest memory (or host memory) and the save buffer. Each
// takes the buffer's lock; the writing ones wake the writer once. Throws
// std::out_of_range or std::invalid_argument on ranges outside the buffer or
// outside guest memory, before anything is copied.
void save_write(std::uint8_t* rdram, std::int32_t guest_address, std::uint64_t offset, std::uint64_t count);
void save_read(std::uint8_t* rdram, std::int32_t guest_address, std::uint64_t offset, std::uint64_t count);
void save_write_ptr(const void* source, std::uint64_t offset, std::uint64_t count);
void save_clear(std::uint64_t offset, std::uint64_t count, char fill);
std::size_t get_save_size(tolvak::SaveType save_type);

namespace kavrun {

// Once per process, on the game-start thread, after the save type is set.
// The default save file is named after the session's game, or after the
// given game id.
void init_saving(std::uint8_t* rdram);
void init_saving(std::uint8_t* rdram, const std::u8string& game_id);
// After the session has quit.
void join_saving_thread();
std::filesystem::path get_save_file_path();
// Waits until the writer is between bursts, then mirrors the buffer to
// saves/<subfolder>/<name>.bin and loads that file.
void change_save_file(const std::u8string& subfolder, const std::u8string& name);

} // namespace kavrun

namespace tolvak::state {

inline constexpr std::size_t flash_page_size = 128;
inline constexpr std::size_t pi_handle_block_size = 3 * std::size_t{pi_handle_size};

// The save media's part of a save state.
struct SaveMediaState {
    SaveType save_type = SaveType::none;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, flash_page_size> flash_write_buffer{};
    std::array<std::uint8_t, pi_handle_block_size> pi_handles{}; // guest 0x80800000.. verbatim

    bool operator==(const SaveMediaState&) const = default;
};

// Holds the writer parked (after it wrote any pending change) for its whole
// life, exclusive with a save-file switch. Throws std::logic_error or
// std::runtime_error when that is impossible.
class SaveMediaPause {
public:
    explicit SaveMediaPause(std::uint8_t* rdram);
    ~SaveMediaPause();
    SaveMediaPause(const SaveMediaPause&) = delete;
    SaveMediaPause& operator=(const SaveMediaPause&) = delete;

    SaveMediaState capture() const;
    // Checks a saved state against the running game and keeps a copy;
    // nothing visible changes. Throws std::runtime_error.
    void prepare(const SaveMediaState& state);
    // Installs the prepared state (after a successful prepare).
    void commit();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tolvak::state

// EEPROM entry points (a0 queue, a1 block, a2 guest buffer, a3 length).
extern "C" {
void osEepromProbe_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osEepromRead_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osEepromWrite_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osEepromLongRead_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osEepromLongWrite_tolvak(std::uint8_t* rdram, tolvak_context* ctx);

// Flash entry points: the save buffer as 1,024 pages of 128 bytes.
void osFlashInit_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashReadStatus_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashReadId_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashClearStatus_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashAllErase_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashAllEraseThrough_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashSectorErase_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashSectorEraseThrough_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashCheckEraseEnd_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashWriteBuffer_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashWriteArray_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashReadArray_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osFlashChange_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
}
