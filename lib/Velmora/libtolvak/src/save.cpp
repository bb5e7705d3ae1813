/*
 * Keeps the game's save memory in a buffer and writes it to disk from a background thread. The
 * write functions change the buffer under its mutex and then signal a semaphore; the writer
 * gathers a burst of signals into a single file write. change_save_file switches files through a
 * request and answer pair of semaphores, and SaveMediaPause parks the writer through flags and a
 * condition variable while state is captured or replaced. Those two take the same operation mutex,
 * so they cannot overlap.
 */
#include "libtolvak/save.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

// The semaphore header relies on the queue header's configuration macros.
#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "jorvo/errors/error_handling.hpp"
#include "kavrun/session.hpp"
#include "jorvo/files/file_backup.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/session.hpp"
#include "save_internal.hpp"
#include "libtolvak/safe_path.hpp"

namespace {

struct SaveContext {
    std::vector<std::uint8_t> save_buffer;
    std::thread saving_thread;
    std::filesystem::path save_file_path;
    // Counts buffer changes that the writer has not yet picked up.
    moodycamel::LightweightSemaphore write_semaphore;
    // Signalled by change_save_file and answered by the writer through swap_ready.
    moodycamel::LightweightSemaphore swap_requested;
    moodycamel::LightweightSemaphore swap_ready;
    std::mutex save_buffer_mutex; // always taken alone
};

SaveContext save_context;

const std::u8string save_folder = u8"saves";

// Lock order: save_operation_mutex before save_state_mutex.
std::mutex save_operation_mutex;
// Guards the four flags below; changes to them are announced through save_state_cv.
std::mutex save_state_mutex;
std::condition_variable save_state_cv;
bool save_writer_running = false;
// Set by the writer itself, and means that no file write is in progress.
bool save_writer_parked = false;
bool save_pause_requested = false;
// Result of the latest file write; a pause is refused while it is false.
bool save_write_succeeded = true;

// A burst ends after this many changes even while changes keep coming.
constexpr int burst_limit = 129;
// In microseconds: 10 ms without a change ends a burst. It is also how often an idle writer looks
// for shutdown, swap and pause requests.
constexpr std::int64_t burst_gap_usecs = 10'000;
constexpr auto park_slice = std::chrono::milliseconds(10);

bool exited() { return kavrun::shutdown_token().stop_requested(); }

// Callers hold save_buffer_mutex. The subtraction avoids overflow: with size 512 and offset 500
// just 12 bytes remain, so a count of 20 throws.
void check_buffer_range(std::uint64_t offset, std::uint64_t count) {
    const std::uint64_t size = save_context.save_buffer.size();
    if (offset > size || count > size - offset) {
        throw std::out_of_range(tolvak::detail::transfer_exceeds_allocation);
    }
}

// A mod names its save file; it may not leave its own folder under "saves".
bool is_plain_name(const std::u8string& name) {
    return tolvak::is_plain_file_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

// Builds saves/subfolder/name.bin below the config folder, leaving out an empty subfolder. It sets
// the path alone; reading the file is a separate step.
void set_save_file_path(const std::u8string& subfolder, const std::u8string& name) {
    std::filesystem::path path = tolvak::get_config_path() / std::filesystem::path(save_folder);
    if (!subfolder.empty()) {
        path /= std::filesystem::path(subfolder);
    }
    path /= std::filesystem::path(name + u8".bin");
    save_context.save_file_path = std::move(path);
}

// The buffer must already have its final size, because that decides how much is read. When no file
// can be opened the save starts as zeros.
void read_save_file() {
    std::filesystem::create_directories(save_context.save_file_path.parent_path());
    std::ifstream in = jorvo::files::open_input_file_with_backup(save_context.save_file_path, std::ios::binary);
    std::vector<std::uint8_t>& buffer = save_context.save_buffer;
    if (!in.good()) {
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
        return;
    }
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
}

// Holds the buffer mutex while the bytes go out but not while the file is finalized, so game
// writes are blocked for less time. A failure at any stage shows a message box and returns false.
bool update_save_file() {
    jorvo::files::BackupOutput out = jorvo::files::open_output_file_with_backup(save_context.save_file_path);
    bool good = out.good();
    if (good) {
        std::lock_guard lock(save_context.save_buffer_mutex);
        out.write(reinterpret_cast<const char*>(save_context.save_buffer.data()),
                  static_cast<std::streamsize>(save_context.save_buffer.size()));
        // Flushing brings errors from buffered output to light before good() is read, so a failed
        // write is not finalized.
        out.flush();
        good = out.good();
    }
    if (good) {
        good = jorvo::files::finalize_output_file_with_backup(save_context.save_file_path, out);
    }
    if (!good) {
        kavrun::error_handling::message_box(
            "Failed to write to the save file. Check your file permissions and whether the save folder has been "
            "moved to Dropbox or similar, as this can cause issues.");
    }
    return good;
}

void record_write(bool succeeded) {
    std::lock_guard lock(save_state_mutex);
    save_write_succeeded = succeeded;
}

// A round runs in a fixed order: exit test, burst, file write, swap answer, pause. Writing before
// answering a swap puts the gathered changes into the old file before the path moves on.
void saving_thread_func() {
    while (true) {
        if (exited()) {
            std::lock_guard lock(save_state_mutex);
            save_writer_running = false;
            // Wakes a SaveMediaPause that is waiting for the writer to park, which would otherwise
            // hang.
            save_state_cv.notify_all();
            return;
        }

        // One file write covers every change of a burst.
        int changes = 0;
        // A change restarts the 10 ms wait. 300 changes in quick succession give three file
        // writes, covering 129, 129 and 42 changes.
        while (save_context.write_semaphore.wait(burst_gap_usecs)) {
            if (++changes == burst_limit) {
                break;
            }
        }
        if (changes > 0) {
            record_write(update_save_file());
        }

        if (save_context.swap_requested.tryWait()) {
            save_context.swap_ready.signal();
        }

        {
            // The lock ends with this block because record_write below takes the same mutex, which
            // is not recursive.
            std::lock_guard lock(save_state_mutex);
            if (!save_pause_requested) {
                continue;
            }
        }

        // Park for a pause, after writing what is pending.
        bool pending = false;
        // Collects signals that arrived since the burst, so the file matches the buffer before the
        // writer parks.
        while (save_context.write_semaphore.tryWait()) {
            pending = true;
        }
        if (pending) {
            record_write(update_save_file());
        }
        std::unique_lock lock(save_state_mutex);
        save_writer_parked = true;
        save_state_cv.notify_all();
        while (save_pause_requested && !exited()) {
            // Shutdown does not notify this condition variable, so the wait is cut into slices to
            // notice it.
            save_state_cv.wait_for(lock, park_slice);
        }
        save_writer_parked = false;
        save_state_cv.notify_all();
    }
}

} // namespace

namespace tolvak::detail {

// Turns a guest address into an index into rdram, and throws unless the whole range lies in
// writable guest memory.
std::uint32_t checked_guest_offset(std::int32_t guest_address, std::uint64_t count) {
    const auto address = static_cast<std::uint32_t>(guest_address);
    if (address < guest_base_address) {
        throw std::invalid_argument("Device transfer requires a valid KSEG0 RDRAM address");
    }
    const std::uint32_t offset = address - guest_base_address;
    if (offset > tolvak::guest_writable_size || count > tolvak::guest_writable_size - offset) {
        throw std::out_of_range(tolvak::detail::transfer_exceeds_allocation);
    }
    return offset;
}

} // namespace tolvak::detail

// Both ranges are checked before the first byte moves, so a rejected transfer changes nothing and
// signals nothing. The signal follows the release of the mutex, so the writer does not wake up to
// a held lock.
void save_write(std::uint8_t* rdram, std::int32_t guest_address, std::uint64_t offset, std::uint64_t count) {
    {
        std::lock_guard lock(save_context.save_buffer_mutex);
        check_buffer_range(offset, count);
        const std::uint32_t source = tolvak::detail::checked_guest_offset(guest_address, count);
        for (std::uint64_t i = 0; i < count; i++) {
            // Guest RAM has its bytes reversed within 32-bit words, while the save buffer is in
            // plain order; the XOR translates between them.
            save_context.save_buffer[offset + i] = rdram[(source + i) ^ 3];
        }
    }
    save_context.write_semaphore.signal();
}

void save_read(std::uint8_t* rdram, std::int32_t guest_address, std::uint64_t offset, std::uint64_t count) {
    std::lock_guard lock(save_context.save_buffer_mutex);
    check_buffer_range(offset, count);
    const std::uint32_t target = tolvak::detail::checked_guest_offset(guest_address, count);
    for (std::uint64_t i = 0; i < count; i++) {
        rdram[(target + i) ^ 3] = save_context.save_buffer[offset + i];
    }
}

// For host memory, which is in plain order and needs no XOR. A null source is accepted with a
// count of zero, and even that signals the writer.
void save_write_ptr(const void* source, std::uint64_t offset, std::uint64_t count) {
    {
        std::lock_guard lock(save_context.save_buffer_mutex);
        check_buffer_range(offset, count);
        if (count > 0 && source == nullptr) {
            throw std::invalid_argument("Save write requires a source buffer");
        }
        if (count > 0) {
            std::memcpy(save_context.save_buffer.data() + offset, source, count);
        }
    }
    save_context.write_semaphore.signal();
}

void save_clear(std::uint64_t offset, std::uint64_t count, char fill) {
    {
        std::lock_guard lock(save_context.save_buffer_mutex);
        check_buffer_range(offset, count);
        if (count > 0) {
            std::memset(save_context.save_buffer.data() + offset, static_cast<unsigned char>(fill), count);
        }
    }
    save_context.write_semaphore.signal();
}

// Sizes are in bytes while the EEPROM names count kilobits: 4096 / 8 = 512 and 16384 / 8 = 2048.
// allow_all gets the largest size.
std::size_t get_save_size(tolvak::SaveType save_type) {
    switch (save_type) {
    case tolvak::SaveType::none: return 0;
    case tolvak::SaveType::eeprom_4k: return 512;
    case tolvak::SaveType::eeprom_16k: return 2048;
    case tolvak::SaveType::sram: return 32768;
    case tolvak::SaveType::flashram:
    case tolvak::SaveType::allow_all: return 131072;
    }
    return 0;
}

namespace kavrun {

void init_saving(std::uint8_t* rdram) { init_saving(rdram, tolvak::current_game_id()); }

void init_saving(std::uint8_t* rdram, const std::u8string& game_id) {
    (void)rdram;
    set_save_file_path(u8"", game_id);
    // Sizing must come before read_save_file, which reads as many bytes as the buffer holds.
    save_context.save_buffer.resize(get_save_size(tolvak::get_save_type()));
    read_save_file();
    // Held until the running flag is set. A writer that exits at once has to wait for this lock,
    // so its false cannot be overwritten by the true below.
    std::lock_guard lock(save_state_mutex);
    save_write_succeeded = true;
    save_context.saving_thread = std::thread(saving_thread_func);
    save_writer_running = true;
}

// Does not ask the writer to stop; it returns once shutdown has been requested and the writer has
// left its loop. A repeated call does nothing, since the thread is no longer joinable.
void join_saving_thread() {
    if (save_context.saving_thread.joinable()) {
        save_context.saving_thread.join();
    }
}

std::filesystem::path get_save_file_path() { return save_context.save_file_path; }

void change_save_file(const std::u8string& subfolder, const std::u8string& name) {
    if (!is_plain_name(name) || (!subfolder.empty() && !is_plain_name(subfolder))) {
        throw std::invalid_argument("Save file names must be plain file names");
    }
    std::lock_guard operation(save_operation_mutex);
    save_context.swap_requested.signal();
    // The writer answers between bursts; once it has ended nothing can
    // overlap the switch.
    while (!save_context.swap_ready.wait(burst_gap_usecs)) {
        std::lock_guard lock(save_state_mutex);
        if (!save_writer_running) {
            // Takes back the unanswered request so that it does not linger in the semaphore.
            save_context.swap_requested.tryWait();
            break;
        }
    }
    set_save_file_path(subfolder, name);
    read_save_file();
}

} // namespace kavrun

namespace tolvak::state {

namespace {
constexpr std::uint32_t pi_handles_offset = tolvak::guest_offset(tolvak::pi_handles_address);
// Positions of the base field, at 0x0C within a handle record, for three records 92 bytes apart:
// 12, 12 + 92 = 104 and 104 + 92 = 196.
constexpr std::size_t cart_base_at = 12;
constexpr std::size_t drive_base_at = 104;
constexpr std::size_t flash_base_at = 196;

// Copies through memcpy because the byte array promises no alignment for a 32-bit read.
std::uint32_t handle_word(const std::array<std::uint8_t, pi_handle_block_size>& block, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, block.data() + at, sizeof(value));
    return value;
}
} // namespace

struct SaveMediaPause::Impl {
    // A second operation fails at once instead of waiting. Declared first, the lock is released
    // last, after the writer has been let go.
    std::unique_lock<std::mutex> operation{save_operation_mutex, std::try_to_lock};
    std::uint8_t* rdram;
    bool engaged = false;
    std::optional<SaveMediaState> prepared;

    explicit Impl(std::uint8_t* base) : rdram(base) {}

    // Also runs when the SaveMediaPause constructor throws, since impl_ is already built by then;
    // this withdraws the pause request.
    ~Impl() {
        if (engaged) {
            std::unique_lock lock(save_state_mutex);
            save_pause_requested = false;
            save_state_cv.notify_all();
            if (save_writer_parked) {
                // Waits for the writer to leave its parked state, so that the next pause cannot
                // mistake an old flag for a new one.
                save_state_cv.wait(lock, [] { return !save_writer_parked || !save_writer_running; });
            }
        }
        prepared.reset();
    }
};

// Returns once the writer is parked and its pending changes have been written. It throws if
// another operation is active, the writer is gone or the last write failed.
SaveMediaPause::SaveMediaPause(std::uint8_t* rdram) : impl_(std::make_unique<Impl>(rdram)) {
    if (!impl_->operation.owns_lock()) {
        throw std::logic_error("Save-media operation already active");
    }
    std::unique_lock lock(save_state_mutex);
    if (!save_writer_running || exited()) {
        throw std::logic_error("Save-media writer is not running");
    }
    // Set before the waiting starts, so the destructor undoes the request if something below
    // throws.
    impl_->engaged = true;
    save_pause_requested = true;
    while (!save_writer_parked) {
        if (!save_writer_running) {
            throw std::runtime_error("Save-media writer stopped during checkpoint");
        }
        save_state_cv.wait(lock);
    }
    if (!save_writer_running) {
        throw std::runtime_error("Save-media writer stopped during checkpoint");
    }
    if (!save_write_succeeded) {
        throw std::runtime_error("Cannot checkpoint after an unsuccessful normal save write");
    }
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
SaveMediaPause::~SaveMediaPause() = default;

SaveMediaState SaveMediaPause::capture() const {
    SaveMediaState state;
    state.save_type = get_save_type();
    {
        std::lock_guard lock(save_context.save_buffer_mutex);
        state.bytes = save_context.save_buffer;
    }
    state.flash_write_buffer = detail::flash_write_buffer();
    std::memcpy(state.pi_handles.data(), impl_->rdram + pi_handles_offset, pi_handle_block_size);
    return state;
}

// Validates and copies without touching live data, so a rejected state leaves the running game as
// it was.
void SaveMediaPause::prepare(const SaveMediaState& state) {
    if (state.save_type != get_save_type() || state.bytes.size() != save_context.save_buffer.size()) {
        throw std::runtime_error("Save-state media type or size is incompatible");
    }
    const std::uint32_t cart = handle_word(state.pi_handles, cart_base_at);
    const std::uint32_t drive = handle_word(state.pi_handles, drive_base_at);
    const std::uint32_t flash = handle_word(state.pi_handles, flash_base_at);
    // Zero stands for a handle that was not set up; otherwise the base must equal what the
    // cartridge or drive init function writes. The third base has to be zero.
    if ((cart != 0 && cart != 0xB0000000u) || (drive != 0 && drive != 0xA6000000u) || flash != 0) {
        throw std::runtime_error("Save-state PI handle has an invalid device base");
    }
    impl_->prepared = state;
}

// Needs a successful prepare first, and uses it up: another commit requires another prepare.
void SaveMediaPause::commit() {
    SaveMediaState& prepared = *impl_->prepared;
    {
        std::lock_guard lock(save_context.save_buffer_mutex);
        // Swapping avoids a copy under the lock, and the size stays the same because prepare
        // insisted on equal sizes.
        save_context.save_buffer.swap(prepared.bytes);
    }
    detail::flash_write_buffer() = prepared.flash_write_buffer;
    std::memcpy(impl_->rdram + pi_handles_offset, prepared.pi_handles.data(), pi_handle_block_size);
    impl_->prepared.reset();
}

} // namespace tolvak::state
