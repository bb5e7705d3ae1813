/*
 * Emulates a Nintendo 64 controller pak as a full image in memory that is backed by a file. Notes
 * are found through a directory whose entries name a first page, and an allocation table links
 * each page to the next. Operations that change the image take a copy first, edit in memory, renew
 * the table's checksum and mirror where the table changed, then write the whole image out, and go
 * back to the copy if that fails. A pak must be loaded before its notes can be used; loading also
 * repairs identity blocks and the table, except in the read-only variant. Results are returned as
 * codes, while restoring a session state throws.
 */
#include "jorvo/progress/controller_pak.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "jorvo/files/file_backup.hpp"

namespace jorvo {
namespace {

namespace fs = std::filesystem;

constexpr char id_label[] = "JORVO-N64TOLVAK-";
constexpr std::uint16_t id_device = 0x0001;
constexpr std::uint8_t id_banks = 1;
// The second checksum is the sum of the complements of the same 14 words. Since 14 times 0xFFFF is
// 0xFFF2 modulo 65536, it can be computed as 0xFFF2 minus the first sum.
constexpr std::uint16_t id_inverse_base = 0xFFF2;

// Marks the end of a chain. follow_chain tests for it before it reads a table value as a page
// number.
constexpr std::uint16_t inode_last_page = 1;
constexpr std::uint16_t inode_free_page = 3;
// First byte of an allocation table that its checksum covers.
constexpr std::size_t inode_checksum_start = 10;

// Directory entry fields.
constexpr std::size_t entry_game_code = 0;
constexpr std::size_t entry_company_code = 4;
constexpr std::size_t entry_start_bank = 6;
constexpr std::size_t entry_start_page = 7;
constexpr std::size_t entry_status = 8;
constexpr std::size_t entry_ext = 12;
constexpr std::size_t entry_name = 16;
// Set by the first write to a note; until then read_write refuses to read it.
constexpr std::uint8_t status_written = 2;

// The pak's multi-byte fields are big-endian, so they are assembled by hand and do not depend on
// the host.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t get32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void put16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}
void put32(std::uint8_t* p, std::uint32_t value) {
    put16(p, static_cast<std::uint16_t>(value >> 16));
    put16(p + 2, static_cast<std::uint16_t>(value));
}

// Start pages and links taken from an image have to pass this before they are used as an index,
// and it keeps notes out of the system pages at the front.
bool note_page(int page) { return page >= pak_first_note_page && page < pak_page_count; }

// The checksum of the allocation table at `table` (page bytes 10 to 255).
std::uint8_t inode_checksum(const std::uint8_t* table) {
    unsigned sum = 0;
    // Starting at byte 10 leaves out the checksum itself, which sits in byte 1. Only the low 8
    // bits are kept: 123 free entries of value 3 add up to 369 and are stored as 113.
    for (std::size_t i = inode_checksum_start; i < pak_page_size; ++i) {
        sum += table[i];
    }
    return static_cast<std::uint8_t>(sum);
}

// The two checksums of an identity block (words 0 to 13).
std::uint16_t id_checksum(const std::uint8_t* block) {
    unsigned sum = 0;
    // 28 bytes are 14 words; the two stored sums follow at 28 and 30 and must not be counted.
    for (std::size_t i = 0; i < 28; i += 2) {
        sum += get16(block + i);
    }
    return static_cast<std::uint16_t>(sum);
}

} // namespace

// The image gets its full size at once, and the loaders rely on that: read_exact takes the number
// of bytes to read from it.
ControllerPak::ControllerPak(fs::path path, std::uint32_t pak_number)
        : path_(std::move(path)), pak_number_(pak_number), image_(pak_image_size, 0) {}

// Entries are two bytes each, so page 5 is at byte 10 of the table. The page is not range-checked
// here; callers pass one below pak_page_count.
std::uint16_t ControllerPak::inode(int page) const {
    return get16(image_.data() + pak_inode_page_offset + 2 * static_cast<std::size_t>(page));
}

// Leaves the table's checksum and mirror out of date. Call update_inode_checksum after the last
// change and before the image is written.
void ControllerPak::set_inode(int page, std::uint16_t value) {
    put16(image_.data() + pak_inode_page_offset + 2 * static_cast<std::size_t>(page), value);
}

std::size_t ControllerPak::directory_offset(int index) noexcept {
    return pak_directory_offset + pak_directory_entry_size * static_cast<std::size_t>(index);
}

// Used means that both codes are nonzero, while first_empty_directory wants both to be zero. An
// entry with just one code set is therefore neither used nor free until check_and_repair_loaded
// clears it.
bool ControllerPak::directory_used(int index) const {
    const std::uint8_t* entry = image_.data() + directory_offset(index);
    return get32(entry + entry_game_code) != 0 && get16(entry + entry_company_code) != 0;
}

void ControllerPak::clear_directory(int index) {
    std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(directory_offset(index)), pak_directory_entry_size, 0);
}

int ControllerPak::first_empty_directory() const {
    for (int i = 0; i < pak_max_files; ++i) {
        const std::uint8_t* entry = image_.data() + directory_offset(i);
        if (get32(entry + entry_game_code) == 0 && get16(entry + entry_company_code) == 0) {
            return i;
        }
    }
    return -1;
}

void ControllerPak::write_id_block(std::span<std::uint8_t, pak_id_block_size> block) const {
    std::fill(block.begin(), block.end(), 0);
    // The label fills exactly 16 bytes, without its terminating zero.
    std::memcpy(block.data(), id_label, 16);
    block[16] = 'P';
    block[17] = 'A';
    block[18] = 'K';
    put32(block.data() + 20, pak_number_);
    put16(block.data() + 24, id_device);
    block[26] = id_banks;
    block[27] = 0; // version
    const std::uint16_t sum = id_checksum(block.data());
    put16(block.data() + 28, sum);
    // Wraps modulo 65536: a sum of 0xFFF5 gives 0xFFFD.
    put16(block.data() + 30, static_cast<std::uint16_t>(id_inverse_base - sum));
}

// Accepts any block with the right device, bank count and sums; label and pak number are not
// compared. An all-zero block fails on the device word.
bool ControllerPak::valid_id_block(std::size_t offset) const {
    // Written as a subtraction so that a huge offset cannot overflow the sum and pass.
    if (offset > pak_image_size || pak_image_size - offset < pak_id_block_size) {
        return false;
    }
    const std::uint8_t* block = image_.data() + offset;
    const std::uint16_t sum = id_checksum(block);
    return get16(block + 24) == id_device && block[26] == id_banks && get16(block + 28) == sum &&
           get16(block + 30) == static_cast<std::uint16_t>(id_inverse_base - sum);
}

bool ControllerPak::valid_inode_page(std::size_t offset) const {
    if (offset > pak_image_size || pak_image_size - offset < pak_page_size) {
        return false;
    }
    const std::uint8_t* table = image_.data() + offset;
    return table[0] == 0 && table[1] == inode_checksum(table);
}

// Byte 0 must be zero and the sum in place before the copy, so that the main table and its mirror
// both pass valid_inode_page.
void ControllerPak::update_inode_checksum() {
    std::uint8_t* table = image_.data() + pak_inode_page_offset;
    table[0] = 0;
    table[1] = inode_checksum(table);
    std::memcpy(image_.data() + pak_inode_mirror_offset, table, pak_page_size);
}

// Builds an empty pak in memory only; the caller has to persist it. The table's checksum comes
// last because it covers the entries set just before.
void ControllerPak::format() {
    std::fill(image_.begin(), image_.end(), 0);
    std::array<std::uint8_t, pak_id_block_size> block{};
    write_id_block(block);
    for (const std::size_t offset : pak_id_block_offsets) {
        std::copy(block.begin(), block.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    for (int page = 0; page < pak_first_note_page; ++page) {
        set_inode(page, 0);
    }
    for (int page = pak_first_note_page; page < pak_page_count; ++page) {
        set_inode(page, inode_free_page);
    }
    update_inode_checksum();
}

int ControllerPak::persist() {
    std::error_code error;
    const fs::path folder = path_.parent_path();
    // A bare file name has no parent folder to create.
    if (!folder.empty()) {
        fs::create_directories(folder, error);
        if (error) {
            return pak_result::write_failed;
        }
    }
    jorvo::files::BackupOutput stream = jorvo::files::open_output_file_with_backup(path_);
    if (!stream.is_open() || !stream) {
        return pak_result::write_failed;
    }
    stream.write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
    if (!jorvo::files::finalize_output_file_with_backup(path_, stream)) {
        return pak_result::write_failed;
    }
    return pak_result::ok;
}

// The copy must have been taken before the first change. After a failed write it puts the image
// back, so memory does not show a change that the caller was told had failed.
int ControllerPak::commit_or_restore(const Image& copy) {
    const int result = persist();
    if (result != pak_result::ok) {
        image_ = copy;
    }
    return result;
}

// A false result may leave the image partly overwritten, so the caller must read another file,
// format, or leave the pak unloaded.
bool ControllerPak::read_exact(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    in.read(reinterpret_cast<char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
    if (in.gcount() != static_cast<std::streamsize>(image_.size())) {
        return false;
    }
    // A file with bytes beyond the image size is refused too, not just a short one.
    return in.peek() == std::ifstream::traits_type::eof();
}

// Loads the pak file or, failing that, its backup, and repairs what it loaded. Does nothing when a
// pak is already loaded.
int ControllerPak::load_or_create() {
    if (loaded_) {
        return pak_result::ok;
    }
    std::error_code error;
    const fs::path backup = jorvo::files::with_suffix(path_, ".bak");
    const bool file_exists = fs::exists(path_, error);
    const bool backup_exists = fs::exists(backup, error);
    if (read_exact(path_) || read_exact(backup)) {
        loaded_ = true;
        int result = repair_id_loaded();
        if (result == pak_result::ok) {
            result = check_and_repair_loaded();
        }
        // After a failed repair the pak counts as not loaded, and the next call starts again from
        // the files.
        if (result != pak_result::ok) {
            loaded_ = false;
        }
        return result;
    }
    // Formatting is only for a pak that does not exist yet. A file of the wrong size is reported
    // instead, so that its content is not replaced by an empty pak.
    if (file_exists || backup_exists) {
        return pak_result::unreadable;
    }
    format();
    loaded_ = true;
    if (persist() != pak_result::ok) {
        loaded_ = false;
        return pak_result::write_failed;
    }
    return pak_result::ok;
}

// Loads without writing to disk: a damaged table is replaced by its mirror in memory only, and
// nothing else is repaired.
int ControllerPak::load_existing_read_only() {
    if (loaded_) {
        return pak_result::ok;
    }
    for (const fs::path& candidate : {path_, jorvo::files::with_suffix(path_, ".bak")}) {
        if (!read_exact(candidate)) {
            continue;
        }
        const bool table = valid_inode_page(pak_inode_page_offset);
        const bool mirror = valid_inode_page(pak_inode_mirror_offset);
        if (!table && mirror) {
            std::memcpy(image_.data() + pak_inode_page_offset, image_.data() + pak_inode_mirror_offset, pak_page_size);
        } else if (!table) {
            // Neither table is valid in this candidate, so the backup gets its turn.
            continue;
        }
        loaded_ = true;
        return pak_result::ok;
    }
    return pak_result::unreadable;
}

// Returns the first match in directory order. A null name or ext matches any value; index is left
// alone when nothing matches.
int ControllerPak::search(std::uint16_t company_code, std::uint32_t game_code, const std::uint8_t* name,
                          const std::uint8_t* ext, int& index) const {
    for (int i = 0; i < pak_max_files; ++i) {
        const std::uint8_t* entry = image_.data() + directory_offset(i);
        if (get32(entry + entry_game_code) != game_code || get16(entry + entry_company_code) != company_code) {
            continue;
        }
        if (name != nullptr && std::memcmp(entry + entry_name, name, 16) != 0) {
            continue;
        }
        if (ext != nullptr && std::memcmp(entry + entry_ext, ext, 4) != 0) {
            continue;
        }
        index = i;
        return pak_result::ok;
    }
    return pak_result::invalid_argument;
}

int ControllerPak::find(std::uint16_t company_code, std::uint32_t game_code, const std::uint8_t* name,
                        const std::uint8_t* ext, int& index) const {
    index = -1;
    if (!loaded_) {
        return pak_result::no_pak;
    }
    return search(company_code, game_code, name, ext, index);
}

// Lists a note's pages in order. When the result is not ok, pages and count may hold part of a
// chain and must not be used.
int ControllerPak::chain_for_file(int index, std::array<std::uint8_t, pak_page_count>& pages, int& count) const {
    count = 0;
    if (!loaded_ || index < 0 || index >= pak_max_files || !directory_used(index)) {
        return pak_result::invalid_argument;
    }
    const std::uint8_t* entry = image_.data() + directory_offset(index);
    if (entry[entry_start_bank] != 0 || !note_page(entry[entry_start_page])) {
        return pak_result::inconsistent;
    }
    // No taken set is passed, so a page shared with another note goes unnoticed here;
    // check_and_repair_loaded and prepare_session test for that.
    return follow_chain(entry[entry_start_page], nullptr, pages, count) ? pak_result::ok : pak_result::inconsistent;
}

// Walks the table from start, which must be a valid page as it is used as an index unchecked. With
// start 5, entry 5 holding 6 and entry 6 holding 1, pages become 5 and 6 and count is 2.
bool ControllerPak::follow_chain(int start, const std::array<bool, pak_page_count>* taken,
                                 std::array<std::uint8_t, pak_page_count>& pages, int& count) const {
    count = 0;
    std::array<bool, pak_page_count> seen{};
    int page = start;
    for (;;) {
        const auto slot = static_cast<std::size_t>(page);
        // A page met twice means a loop, which would otherwise never end; a page in taken belongs
        // to another note.
        if (seen[slot] || (taken != nullptr && (*taken)[slot]) || count == pak_page_count) {
            return false;
        }
        seen[slot] = true;
        pages[static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(page);
        const std::uint16_t next = inode(page);
        if (next == inode_last_page) {
            return true;
        }
        // A link has a zero upper byte and a note page below it. A free mark inside a chain must
        // end up here as an error, not as a page.
        if ((next >> 8) != 0 || !note_page(next & 0xFF)) {
            return false;
        }
        page = next & 0xFF;
    }
}

// Creates an empty note. All checks come before the first change, so each early return leaves the
// image as it was. If the note already exists, index is its slot and the result is exists.
int ControllerPak::allocate(std::uint16_t company_code, std::uint32_t game_code, std::span<const std::uint8_t, 16> name,
                            std::span<const std::uint8_t, 4> ext, int length, int& index) {
    index = -1;
    if (!loaded_) {
        return pak_result::no_pak;
    }
    if (length < 1 || game_code == 0 || company_code == 0) {
        return pak_result::invalid_argument;
    }
    int existing = -1;
    if (search(company_code, game_code, name.data(), ext.data(), existing) == pak_result::ok) {
        index = existing;
        return pak_result::exists;
    }
    if (length > pak_max_note_bytes) {
        return pak_result::no_free_pages;
    }
    // Rounds up to whole pages: 256 bytes need 1 page, 257 need (257 + 255) / 256 = 2.
    const int needed = (length + static_cast<int>(pak_page_size) - 1) / static_cast<int>(pak_page_size);
    std::vector<int> pages;
    // Takes the lowest free pages, which need not be adjacent because the table links them.
    for (int page = pak_first_note_page; page < pak_page_count && static_cast<int>(pages.size()) < needed; ++page) {
        if (inode(page) == inode_free_page) {
            pages.push_back(page);
        }
    }
    if (static_cast<int>(pages.size()) < needed) {
        return pak_result::no_free_pages;
    }
    const int slot = first_empty_directory();
    if (slot < 0) {
        return pak_result::directory_full;
    }

    const Image copy = image_;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const int page = pages[i];
        // Each page points to the next and the last gets the end mark: pages 5, 6 and 9 store 6, 9
        // and 1.
        set_inode(page, i + 1 < pages.size() ? static_cast<std::uint16_t>(pages[i + 1]) : inode_last_page);
        std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(page) * pak_page_size),
                    pak_page_size, 0);
    }
    // A slot counts as empty by its codes alone, so other bytes may be left over. Clearing them
    // also resets the written bit, and the new note cannot be read before its first write.
    clear_directory(slot);
    std::uint8_t* entry = image_.data() + directory_offset(slot);
    put32(entry + entry_game_code, game_code);
    put16(entry + entry_company_code, company_code);
    entry[entry_start_bank] = 0;
    entry[entry_start_page] = static_cast<std::uint8_t>(pages.front());
    std::copy(ext.begin(), ext.end(), entry + entry_ext);
    std::copy(name.begin(), name.end(), entry + entry_name);
    update_inode_checksum();
    const int result = commit_or_restore(copy);
    // index stays -1 unless the note has reached the disk.
    if (result == pak_result::ok) {
        index = slot;
    }
    return result;
}

int ControllerPak::erase(std::uint16_t company_code, std::uint32_t game_code, const std::uint8_t* name,
                         const std::uint8_t* ext) {
    if (company_code == 0 || game_code == 0) {
        return pak_result::invalid_argument;
    }
    if (!loaded_) {
        return pak_result::no_pak;
    }
    int index = -1;
    int result = search(company_code, game_code, name, ext, index);
    if (result != pak_result::ok) {
        return result;
    }
    std::array<std::uint8_t, pak_page_count> pages{};
    int count = 0;
    // The pages are collected while the entry and its links are intact; a broken chain ends the
    // erase with nothing changed.
    result = chain_for_file(index, pages, count);
    if (result != pak_result::ok) {
        return result;
    }
    const Image copy = image_;
    for (int i = 0; i < count; ++i) {
        const int page = pages[static_cast<std::size_t>(i)];
        set_inode(page, inode_free_page);
        std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(page) * pak_page_size),
                    pak_page_size, 0);
    }
    clear_directory(index);
    update_inode_checksum();
    return commit_or_restore(copy);
}

// Copies between data and a note, in whole 32-byte blocks. A write replaces the image file once
// per call, not once per block.
int ControllerPak::read_write(int index, bool write, int offset, std::span<std::uint8_t> data) {
    if (offset < 0 || data.empty() || offset % 32 != 0 || data.size() % 32 != 0) {
        return pak_result::invalid_argument;
    }
    std::array<std::uint8_t, pak_page_count> pages{};
    int count = 0;
    const int result = chain_for_file(index, pages, count);
    if (result != pak_result::ok) {
        return result;
    }
    const std::size_t start = static_cast<std::size_t>(offset);
    // A transfer must lie fully within the note's allocated pages; a note does not grow here.
    if (start + data.size() > static_cast<std::size_t>(count) * pak_page_size) {
        return pak_result::invalid_argument;
    }
    std::uint8_t& status = image_[directory_offset(index) + entry_status];
    if (!write && (status & status_written) == 0) {
        return pak_result::never_written;
    }
    // A read changes nothing, so it does without the image copy.
    const Image copy = write ? image_ : Image{};
    for (std::size_t k = 0; k < data.size(); ++k) {
        const std::size_t position = start + k;
        // Maps a position in the note to the image through the chain. Position 300 in a note on
        // pages 5 and 9 is byte 44 of page 9.
        std::uint8_t& byte = image_[static_cast<std::size_t>(pages[position / pak_page_size]) * pak_page_size +
                                    position % pak_page_size];
        if (write) {
            byte = data[k];
        } else {
            data[k] = byte;
        }
    }
    if (!write) {
        return pak_result::ok;
    }
    // Set within the same commit as the data, so a failed write takes back both.
    status = static_cast<std::uint8_t>(status | status_written);
    return commit_or_restore(copy);
}

int ControllerPak::file_state(int index, PakFileState& state) const {
    std::array<std::uint8_t, pak_page_count> pages{};
    int count = 0;
    const int result = chain_for_file(index, pages, count);
    if (result != pak_result::ok) {
        return result;
    }
    const std::uint8_t* entry = image_.data() + directory_offset(index);
    // The size is that of the allocated pages, not the length once asked for: a note created with
    // 300 bytes reports 512.
    state.file_size = static_cast<std::uint32_t>(count) * static_cast<std::uint32_t>(pak_page_size);
    state.game_code = get32(entry + entry_game_code);
    state.company_code = get16(entry + entry_company_code);
    std::copy_n(entry + entry_ext, 4, state.ext_name.begin());
    std::copy_n(entry + entry_name, 16, state.game_name.begin());
    return pak_result::ok;
}

int ControllerPak::free_bytes(int& bytes) const {
    if (!loaded_) {
        return pak_result::no_pak;
    }
    int free_pages = 0;
    for (int page = pak_first_note_page; page < pak_page_count; ++page) {
        free_pages += inode(page) == inode_free_page ? 1 : 0;
    }
    bytes = free_pages * static_cast<int>(pak_page_size);
    return pak_result::ok;
}

int ControllerPak::num_files(int& max_files, int& used_files) const {
    if (!loaded_) {
        return pak_result::no_pak;
    }
    max_files = pak_max_files;
    used_files = 0;
    for (int i = 0; i < pak_max_files; ++i) {
        used_files += directory_used(i) ? 1 : 0;
    }
    return pak_result::ok;
}

int ControllerPak::repair_id() { return loaded_ ? repair_id_loaded() : pak_result::no_pak; }

// Spreads the first valid identity block over all its positions, which keeps the pak's identity.
// Only if none is valid is a new block made from the pak number.
int ControllerPak::repair_id_loaded() {
    std::array<std::uint8_t, pak_id_block_size> block{};
    const auto valid = std::find_if(pak_id_block_offsets.begin(), pak_id_block_offsets.end(),
                                    [this](std::size_t offset) { return valid_id_block(offset); });
    if (valid != pak_id_block_offsets.end()) {
        std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(*valid), pak_id_block_size, block.begin());
    } else {
        write_id_block(block);
    }
    const Image copy = image_;
    for (const std::size_t offset : pak_id_block_offsets) {
        std::copy(block.begin(), block.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // An intact pak is not written again, so loading it leaves the file untouched.
    if (image_ == copy) {
        return pak_result::ok;
    }
    return commit_or_restore(copy);
}

int ControllerPak::check_and_repair() { return loaded_ ? check_and_repair_loaded() : pak_result::no_pak; }

// Rebuilds the allocation table from the directory: a page stays in use only if a valid note
// reaches it. Pages that no note owns become free.
int ControllerPak::check_and_repair_loaded() {
    const Image copy = image_;
    const bool table = valid_inode_page(pak_inode_page_offset);
    const bool mirror = valid_inode_page(pak_inode_mirror_offset);
    // Without a trustworthy table the chains cannot be followed, so the image is left alone and
    // the pak is reported as inconsistent.
    if (!table && !mirror) {
        return pak_result::inconsistent;
    }
    if (!table) {
        std::memcpy(image_.data() + pak_inode_page_offset, image_.data() + pak_inode_mirror_offset, pak_page_size);
    }

    // Filled separately because follow_chain still reads the old links from the image during the
    // loop. Entries below the first note page stay 0, as in format.
    std::array<std::uint16_t, pak_page_count> rebuilt{};
    for (int page = pak_first_note_page; page < pak_page_count; ++page) {
        rebuilt[static_cast<std::size_t>(page)] = inode_free_page;
    }
    std::array<bool, pak_page_count> claimed{};
    for (int i = 0; i < pak_max_files; ++i) {
        const std::uint8_t* entry = image_.data() + directory_offset(i);
        const std::uint32_t game_code = get32(entry + entry_game_code);
        const std::uint16_t company_code = get16(entry + entry_company_code);
        if (game_code == 0 && company_code == 0) {
            // The slot is free, but stray bytes are removed from it.
            if (std::any_of(entry, entry + pak_directory_entry_size, [](std::uint8_t b) { return b != 0; })) {
                clear_directory(i);
            }
            continue;
        }
        std::array<std::uint8_t, pak_page_count> chain{};
        int count = 0;
        // Pages go to the first note in directory order that claims them. A later note that runs
        // into a claimed page loses its directory entry, as does one with a broken chain or only
        // one code set.
        if (game_code == 0 || company_code == 0 || entry[entry_start_bank] != 0 ||
            !note_page(entry[entry_start_page]) || !follow_chain(entry[entry_start_page], &claimed, chain, count)) {
            clear_directory(i);
            continue;
        }
        for (int k = 0; k < count; ++k) {
            const auto page = static_cast<std::size_t>(chain[static_cast<std::size_t>(k)]);
            claimed[page] = true;
            rebuilt[page] = k + 1 < count ? chain[static_cast<std::size_t>(k + 1)] : inode_last_page;
        }
    }
    for (int page = 0; page < pak_page_count; ++page) {
        set_inode(page, rebuilt[static_cast<std::size_t>(page)]);
    }
    // Renews the mirror as well, so a pak where only the mirror was damaged also differs from the
    // copy and is written.
    update_inode_checksum();
    if (image_ == copy) {
        return pak_result::ok;
    }
    return commit_or_restore(copy);
}

// Takes over a saved session image without touching the file. Unlike loading, it repairs nothing
// and throws on bad metadata.
void ControllerPak::prepare_session(const SessionState& state) {
    if (state.image.size() != pak_image_size) {
        throw std::runtime_error("Invalid controller-pak state size");
    }
    // Taken over before the checks, because those read the image and the loaded flag. After a
    // later throw the object still holds the refused state.
    image_ = state.image;
    loaded_ = state.loaded;
    // The image of an unloaded pak carries no promise about its content, so only its size is
    // checked.
    if (!loaded_) {
        return;
    }
    if (!valid_id_block(pak_id_block_offsets[0]) || !valid_inode_page(pak_inode_page_offset)) {
        throw std::runtime_error("Invalid controller-pak state metadata");
    }
    std::array<bool, pak_page_count> owned{};
    for (int i = 0; i < pak_max_files; ++i) {
        if (!directory_used(i)) {
            continue;
        }
        std::array<std::uint8_t, pak_page_count> pages{};
        int count = 0;
        if (chain_for_file(i, pages, count) != pak_result::ok) {
            throw std::runtime_error("Invalid controller-pak state chain");
        }
        for (int k = 0; k < count; ++k) {
            // chain_for_file looks at one note at a time; this set, shared by all notes, catches
            // two that use the same page.
            bool& taken = owned[pages[static_cast<std::size_t>(k)]];
            if (taken) {
                throw std::runtime_error("Overlapping controller-pak state files");
            }
            taken = true;
        }
    }
}

} // namespace jorvo
