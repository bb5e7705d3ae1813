#pragma once

// One controller channel's controller pak: a 32 KiB image with the pak's own
// on-device layout, bound to one file, on which the host performs the pak
// file system's operations itself. Every file is a byte-exact pak image:
//
//   page 0      identity blocks: four copies of a 32-byte block at 0x20,
//               0x60, 0x80 and 0xC0
//   page 1      the page-allocation table; page 2 its mirror
//   pages 3-4   the note directory: 16 entries of 32 bytes
//   pages 5-127 note data
//
// Multi-byte fields of the image are big-endian. Allocation table entry p is
// the halfword at page bytes 2p: 1 ends a note, 3 marks a free page, 5 to 127
// name the note's next page; entries 0 to 4 describe the system pages, and
// page byte 1 holds the table's checksum (the sum of page bytes 10 to 255).
//
// Directory entry: game code (4), company code (2), start bank (1, always 0),
// start page (1), status (1; 2 is set once the note is written), reserved (1),
// data checksum (2, written as 0), extension (4), name (16). An entry is in
// use when both codes are non-zero and free when both are zero.
//
// Operations that change the image keep a copy of it, write the whole image
// through the runtime core's backup-file writer, and put the copy back when
// that fails. A ControllerPak has no lock of its own: its owner serialises
// every use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace jorvo {

inline constexpr std::size_t pak_image_size = 32768;
inline constexpr std::size_t pak_page_size = 256;
inline constexpr int pak_page_count = 128;
inline constexpr int pak_first_note_page = 5;
inline constexpr int pak_max_files = 16;
inline constexpr std::size_t pak_id_block_size = 32;
inline constexpr std::array<std::size_t, 4> pak_id_block_offsets = {0x20, 0x60, 0x80, 0xC0};
inline constexpr std::size_t pak_inode_page_offset = 1 * pak_page_size;
inline constexpr std::size_t pak_inode_mirror_offset = 2 * pak_page_size;
inline constexpr std::size_t pak_directory_offset = 3 * pak_page_size;
inline constexpr std::size_t pak_directory_entry_size = 32;
// The largest note: every data page.
inline constexpr int pak_max_note_bytes = (pak_page_count - pak_first_note_page) * static_cast<int>(pak_page_size);

// The pak file system's result numbers.
namespace pak_result {
inline constexpr int ok = 0;
inline constexpr int no_pak = 1;           // the image is not loaded
inline constexpr int inconsistent = 3;     // bad allocation tables or a broken chain
inline constexpr int write_failed = 4;     // writing the image to its file failed
inline constexpr int invalid_argument = 5; // also: no such note
inline constexpr int never_written = 6;    // reading a note that was never written
inline constexpr int no_free_pages = 7;
inline constexpr int directory_full = 8;
inline constexpr int exists = 9; // a note with that identity exists already
inline constexpr int unreadable = 10;
} // namespace pak_result

struct PakFileState {
    std::uint32_t file_size = 0; // pages times 256
    std::uint32_t game_code = 0;
    std::uint16_t company_code = 0;
    std::array<std::uint8_t, 4> ext_name{};
    std::array<std::uint8_t, 16> game_name{};
};

class ControllerPak {
public:
    using Image = std::vector<std::uint8_t>; // always pak_image_size bytes

    // Pak contents carried in a save state.
    struct SessionState {
        Image image;
        bool loaded = false;
    };

    // `pak_number` (the channel plus one, 1 to 4) goes into a new identity
    // block. The image starts zeroed and not loaded.
    ControllerPak(std::filesystem::path path, std::uint32_t pak_number);

    const std::filesystem::path& path() const noexcept { return path_; }
    std::uint32_t pak_number() const noexcept { return pak_number_; }
    const Image& image() const noexcept { return image_; }
    bool loaded() const noexcept { return loaded_; }

    // Loading. load_or_create repairs what it loaded and creates a formatted
    // image when neither the file nor its backup exists; an existing image
    // that cannot be read is never replaced (10). load_existing_read_only
    // never writes.
    int load_or_create();
    int load_existing_read_only();
    // Reads exactly pak_image_size bytes of the file into the image; the
    // image is undefined after a false result.
    bool read_exact(const std::filesystem::path& file);

    // File-system operations. A null name or extension matches any.
    int find(std::uint16_t company_code, std::uint32_t game_code, const std::uint8_t* name, const std::uint8_t* ext,
             int& index) const;
    int allocate(std::uint16_t company_code, std::uint32_t game_code, std::span<const std::uint8_t, 16> name,
                 std::span<const std::uint8_t, 4> ext, int length, int& index);
    int erase(std::uint16_t company_code, std::uint32_t game_code, const std::uint8_t* name, const std::uint8_t* ext);
    int read_write(int index, bool write, int offset, std::span<std::uint8_t> data);
    int file_state(int index, PakFileState& state) const;
    int free_bytes(int& bytes) const;
    int num_files(int& max_files, int& used_files) const;
    // The pages of a note in order.
    int chain_for_file(int index, std::array<std::uint8_t, pak_page_count>& pages, int& count) const;

    // Repairs; both write the image when they changed it.
    int repair_id();
    int check_and_repair();

    // Adopts save-state contents without writing the file; throws
    // std::runtime_error on contents that are not a consistent image.
    void prepare_session(const SessionState& state);

    // Building blocks of the operations above.
    int first_empty_directory() const;
    static std::size_t directory_offset(int index) noexcept;
    bool directory_used(int index) const;
    void clear_directory(int index);
    void write_id_block(std::span<std::uint8_t, pak_id_block_size> block) const;
    bool valid_id_block(std::size_t offset) const;
    bool valid_inode_page(std::size_t offset) const;
    void update_inode_checksum();
    void format();
    // Writes the image to its file (0, or 4 on failure).
    int persist();
    // persist(), putting `copy` back into the image when it fails.
    int commit_or_restore(const Image& copy);

private:
    int search(std::uint16_t company_code, std::uint32_t game_code, const std::uint8_t* name, const std::uint8_t* ext,
               int& index) const;
    // Follows a note's links in page 1 from `start`; false on a link
    // outside the data pages, a page met twice or a page in `taken`.
    bool follow_chain(int start, const std::array<bool, pak_page_count>* taken,
                      std::array<std::uint8_t, pak_page_count>& pages, int& count) const;
    int repair_id_loaded();
    int check_and_repair_loaded();
    std::uint16_t inode(int page) const;
    void set_inode(int page, std::uint16_t value);

    std::filesystem::path path_;
    std::uint32_t pak_number_;
    Image image_;
    bool loaded_ = false;
};

} // namespace jorvo
