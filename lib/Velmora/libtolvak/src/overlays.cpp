/*
 * Keeps track of which compiled code sections sit at which guest addresses, and turns a guest
 * address into the host function to call. Registration stores the section and patch tables;
 * init_overlays must follow it, as it sorts the sections by ROM address and builds the lookups.
 * Loading and unloading then change func_map, loaded_sections and section_addresses together, and
 * get_function reads func_map. For save states, capture_state lists the loaded sections after
 * proving that they explain the live tables, while prepare_state builds replacement tables aside
 * and commit puts them in place.
 */
#include "libtolvak/overlays.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "jorvo/errors/error_handling.hpp"
#include "tolvak/memory/guest_memory.hpp"

// Indexed by a section's own index field, not by its position in the sorted table. Holds the
// address where the section is loaded, or the address from the section table while it is not; an
// index without a code section stays 0.
std::int32_t* section_addresses = nullptr;

namespace tolvak::overlays {

// One record per load. The size is not kept here but read from the section table, so the table
// must not be reordered while records exist; init_overlays clears them before it sorts.
struct LoadedSection {
    std::int32_t loaded_ram_addr;
    std::size_t section_table_index; // position in the sorted section table
};

namespace {

using FuncMap = std::unordered_map<std::int32_t, tolvak_func_t>;

// The function map from guest address to host function. Each entry whose
// address is a word inside the RDRAM also has a slot in a direct table (one
// pointer per guest word, 16 MiB of address space whose pages are touched
// only where functions are), so that a computed call finds its function
// without hashing; other addresses (functions that mods add from 0x81000000
// up, or any address not on a word) are found in the hash map alone. Every
// change goes through this class, so the two never disagree. An empty slot
// says nothing: the hash map decides (it may hold a null function).
class FunctionMap {
public:
    static constexpr std::uint32_t direct_slots = rdram_size / 4;

    // Anonymous pages read as zero, so the slots start out empty without being written. If the
    // mapping fails, slot_count_ stays 0 and the range tests in find_direct and store turn every
    // index away, so neither needs a null check.
    FunctionMap() {
        void* table = mmap(nullptr, std::size_t{direct_slots} * sizeof(tolvak_func_t), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (table != MAP_FAILED) { // without it every lookup hashes
            slots_ = static_cast<tolvak_func_t*>(table);
            slot_count_ = direct_slots;
        }
    }
    // A copy would share the slot table with the original while having its own hash map, and the
    // two would drift apart.
    FunctionMap(const FunctionMap&) = delete;
    FunctionMap& operator=(const FunctionMap&) = delete;

    // The slots are atomic: a lookup on one guest thread never races with a
    // change made on another.
    tolvak_func_t find_direct(std::int32_t vram) const {
        const std::uint32_t index = slot_index(vram);
        return index < slot_count_ ? std::atomic_ref(slots_[index]).load(std::memory_order_relaxed) : nullptr;
    }

    const FuncMap& entries() const { return map_; }

    // A function already at this address is replaced. A null function leaves the slot empty but
    // stays in the hash map as a known entry.
    void set(std::int32_t vram, tolvak_func_t func) {
        map_[vram] = func;
        store(vram, func);
    }

    void erase(std::int32_t vram) {
        map_.erase(vram);
        store(vram, nullptr);
    }

    void clear() {
        // clear_slots finds the slots through the keys of map_, so it has to run while the old
        // keys are still there. After map_.clear() the old functions would remain callable through
        // their slots.
        clear_slots();
        map_.clear();
    }

    // Installs a map built elsewhere and hands the old one back in its place.
    void swap(FuncMap& other) {
        // The same order matters here: empty the slots of the old keys, exchange the maps, then
        // fill the slots of the new keys.
        clear_slots();
        map_.swap(other);
        for (const auto& [vram, func] : map_) {
            store(vram, func);
        }
    }

private:
    // A word's offset from the start of the RDRAM rotated right by two is its
    // slot; an offset that is not a multiple of 4 becomes a number far above
    // the table, and so does an address below the RDRAM.
    static std::uint32_t slot_index(std::int32_t vram) {
        // Offset 0x100 gives slot 0x40. Offset 0x102 has its low bits moved to the top and gives
        // 0x80000040, and an address 4 below the base has offset 0xFFFFFFFC and gives 0x3FFFFFFF.
        // One comparison with slot_count_ thus rejects unaligned, too low and too high addresses.
        return std::rotr(static_cast<std::uint32_t>(vram) - guest_base_address, 2);
    }

    void store(std::int32_t vram, tolvak_func_t func) {
        const std::uint32_t index = slot_index(vram);
        if (index < slot_count_) {
            std::atomic_ref(slots_[index]).store(func, std::memory_order_relaxed);
        }
    }

    void clear_slots() {
        // Walking the entries touches only slots that can be in use; wiping the whole table would
        // touch all its pages.
        for (const auto& entry : map_) {
            store(entry.first, nullptr);
        }
    }

    FuncMap map_;
    tolvak_func_t* slots_ = nullptr;
    std::uint32_t slot_count_ = 0;
};

// No lock guards these tables: registration happens before any guest thread
// runs, loading and lookups on guest threads (one runs at a time), and
// save-state work while every guest thread is held.
overlay_section_table_data_t sections_info{nullptr, 0, 0};
// Maps an overlay id to a position in the section table, which load_overlay_by_id uses as it
// stands after the sort.
overlays_by_index_t overlays_info{nullptr, 0};
std::vector<LoadedSection> loaded_sections;
FunctionMap func_map;
// ROM address to position in the sorted table. Positions are held in 16 bits, so they must not
// exceed 65535.
std::unordered_map<std::uint32_t, std::uint16_t> code_sections_by_rom;

// Unlike the code sections, these keep the order in which they were registered, and their
// functions are mapped at fixed addresses without a load.
SectionTableEntry* patch_code_sections = nullptr;
std::size_t num_patch_code_sections = 0;
std::unordered_map<std::uint32_t, std::uint16_t> patch_code_sections_by_rom;
std::vector<std::uint8_t> patch_data;

std::unordered_map<std::string, tolvak_func_t> base_exports;
std::unordered_map<std::string, tolvak_func_ext_t> ext_base_exports;
std::unordered_map<std::string, std::size_t> base_events;
std::unordered_map<std::uint32_t, tolvak_func_t> manual_patch_symbols_by_vram;

// Before registration this is an empty span, so loops and the sort simply have nothing to do.
std::span<SectionTableEntry> code_sections() {
    if (sections_info.code_sections == nullptr) {
        return {};
    }
    return {sections_info.code_sections, sections_info.num_code_sections};
}

std::span<const FuncEntry> funcs_of(const SectionTableEntry& section) {
    if (section.funcs == nullptr) {
        return {};
    }
    return {section.funcs, section.num_funcs};
}

std::span<const RelocEntry> relocs_of(const SectionTableEntry& section) {
    if (section.relocs == nullptr) {
        return {};
    }
    return {section.relocs, section.num_relocs};
}

// Calls set(vram, function) for every patch function.
template <typename Set>
void add_patch_functions(Set&& set) {
    // init_overlays fills the live map through this and prepare_state a fresh one, so both start
    // from the same set of patch functions.
    for (std::size_t i = 0; i < num_patch_code_sections; i++) {
        const SectionTableEntry& section = patch_code_sections[i];
        for (const FuncEntry& func : funcs_of(section)) {
            set(static_cast<std::int32_t>(section.ram_addr + func.offset), func.func);
        }
    }
}

// Makes one section callable at ram: with ram 0x80200000, a function at offset 0x40 gets the key
// 0x80200040. The position is not checked here, so callers must pass one that lies inside the
// table.
void load_section(std::size_t position, std::int32_t ram) {
    const SectionTableEntry& section = sections_info.code_sections[position];
    for (const FuncEntry& func : funcs_of(section)) {
        func_map.set(static_cast<std::int32_t>(static_cast<std::uint32_t>(ram) + func.offset), func.func);
    }
    loaded_sections.push_back({ram, position});
    section_addresses[section.index] = ram;
}

const FuncEntry* find_func_by_offset(const SectionTableEntry& section, std::uint32_t offset) {
    // This also catches offsets made by subtracting a larger address from a smaller one, as these
    // wrap to huge values. Below, only the exact start of a function matches, not an address
    // within it.
    if (offset >= section.size) {
        return nullptr;
    }
    for (const FuncEntry& func : funcs_of(section)) {
        if (func.offset == offset) {
            return &func;
        }
    }
    return nullptr;
}

} // namespace

// Only the descriptors are stored. The section array itself is later sorted in place by
// init_overlays and read by every load, so it must be writable and outlive its use here.
void register_overlays(const overlay_section_table_data_t& sections, const overlays_by_index_t& overlays) {
    sections_info = sections;
    overlays_info = overlays;
}

// Resets the tables to the state in which no code section is loaded. A section's functions become
// callable only when it is loaded, while patch functions are callable from the end of this call.
void init_overlays() {
    func_map.clear();
    loaded_sections.clear();
    code_sections_by_rom.clear();

    std::free(section_addresses);
    section_addresses = static_cast<std::int32_t*>(std::calloc(sections_info.total_num_sections, sizeof(std::int32_t)));
    // calloc may return null for a count of zero, so null is a failure only if there are sections.
    if (section_addresses == nullptr && sections_info.total_num_sections != 0) {
        kavrun::error_handling::fatal("Failed to allocate overlay address table");
    }

    std::span<SectionTableEntry> sections = code_sections();
    // load_overlays searches by ROM address with lower_bound, which needs this order. The
    // positions stored below are those after the sort, so the loop cannot come first.
    std::sort(sections.begin(), sections.end(),
              [](const SectionTableEntry& a, const SectionTableEntry& b) { return a.rom_addr < b.rom_addr; });
    for (std::size_t i = 0; i < sections.size(); i++) {
        section_addresses[sections[i].index] = static_cast<std::int32_t>(sections[i].ram_addr);
        // If two sections share a ROM address, the later position is the one kept.
        code_sections_by_rom[sections[i].rom_addr] = static_cast<std::uint16_t>(i);
    }
    add_patch_functions([](std::int32_t vram, tolvak_func_t func) { func_map.set(vram, func); });
}

void read_patch_data(std::uint8_t* rdram, std::uint64_t patch_data_address) {
    // Only the low 32 bits name the guest address, so 0xFFFFFFFF80400000 and 0x80400000 mean the
    // same place. Without registered patches the loop copies nothing.
    const auto address = static_cast<std::uint32_t>(patch_data_address);
    for (std::size_t i = 0; i < patch_data.size(); i++) {
        write_u8(rdram, address + static_cast<std::uint32_t>(i), patch_data[i]);
    }
}

// The first function registered under a name stays; later ones with that name are ignored.
void register_base_export(const std::string& name, tolvak_func_t func) { base_exports.try_emplace(name, func); }

void register_ext_base_export(const std::string& name, tolvak_func_ext_t func) {
    ext_base_exports.try_emplace(name, func);
}

// The binary is copied, but the section array is only pointed to and must stay alive. Call this
// before init_overlays, which maps the patch functions, and before register_base_exports, which
// searches them.
void register_patches(const char* data, std::size_t size, SectionTableEntry* sections, std::size_t num_sections) {
    patch_code_sections = sections;
    num_patch_code_sections = num_sections;
    patch_data.assign(data, data + size);
    for (std::size_t i = 0; i < num_sections; i++) {
        // Here the first section with a given ROM address keeps its place.
        patch_code_sections_by_rom.try_emplace(sections[i].rom_addr, static_cast<std::uint16_t>(i));
    }
}

// The list ends with a null name, and an event's index is its place in it: a, b, null gives a the
// index 0 and b the index 1. A repeated name keeps its first index.
void register_base_events(char const* const* event_names) {
    for (std::size_t i = 0; event_names[i] != nullptr; i++) {
        base_events.try_emplace(event_names[i], i);
    }
}

// The list ends at the first null function. Two entries for one address are fatal, and the address
// is printed first because the fatal text does not contain it.
void register_manual_patch_symbols(const ManualPatchSymbol* symbols) {
    for (std::size_t i = 0; symbols[i].func != nullptr; i++) {
        if (!manual_patch_symbols_by_vram.try_emplace(symbols[i].ram_addr, symbols[i].func).second) {
            std::fprintf(stderr, "Duplicate manual patch symbol address: %08X\n", symbols[i].ram_addr);
            kavrun::error_handling::fatal("Duplicate manual patch symbol address (syms.ld)!");
        }
    }
}

// Tests the address range alone and does not ask whether a symbol is registered there: 0x8FFFFFFF
// is in, 0x90000000 is out.
bool is_manual_patch_symbol(std::uint32_t vram) { return vram >= 0x8F000000u && vram < 0x90000000u; }

// An export gives a name and a guest address; the host function comes from the patch function that
// starts exactly there. An export that matches no patch function is not registered, and if several
// match, the first one found stays.
void register_base_exports(const FunctionExport* exports) {
    for (std::size_t i = 0; exports[i].name != nullptr; i++) {
        for (std::size_t s = 0; s < num_patch_code_sections; s++) {
            const SectionTableEntry& section = patch_code_sections[s];
            for (const FuncEntry& func : funcs_of(section)) {
                if (section.ram_addr + func.offset == exports[i].ram_addr) {
                    base_exports.try_emplace(exports[i].name, func.func);
                }
            }
        }
    }
}

// Adds to func_map only and leaves no record in loaded_sections. capture_state therefore throws
// while a function is present that the loaded sections and patches do not account for.
void add_loaded_function(std::int32_t vram, tolvak_func_t func) { func_map.set(vram, func); }

tolvak_func_t get_base_export(const std::string& name) {
    const auto found = base_exports.find(name);
    return found == base_exports.end() ? nullptr : found->second;
}

tolvak_func_ext_t get_ext_base_export(const std::string& name) {
    const auto found = ext_base_exports.find(name);
    return found == ext_base_exports.end() ? nullptr : found->second;
}

// An unknown name gives the largest std::size_t value, so callers must compare with that before
// using the result as an index.
std::size_t get_base_event_index(const std::string& name) {
    const auto found = base_events.find(name);
    return found == base_events.end() ? static_cast<std::size_t>(-1) : found->second;
}

std::size_t num_base_events() { return base_events.size(); }

const std::unordered_map<std::uint32_t, std::uint16_t>& get_vrom_to_section_map() { return code_sections_by_rom; }

const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_vrom_to_section_map() {
    return patch_code_sections_by_rom;
}

// This is the address from the section table; where the section is loaded now is in
// section_addresses.
std::uint32_t get_section_ram_addr(std::uint16_t code_section_index) {
    return sections_info.code_sections[code_section_index].ram_addr;
}

std::span<const RelocEntry> get_section_relocs(std::uint16_t code_section_index) {
    if (code_section_index >= sections_info.num_code_sections) {
        return {};
    }
    return relocs_of(sections_info.code_sections[code_section_index]);
}

// On failure func_out is left as it was, so it may be read only after a true result.
bool get_func_entry_by_section_index_function_offset(std::uint16_t code_section_index, std::uint32_t function_offset,
                                                     FuncEntry& func_out) {
    if (code_section_index >= sections_info.num_code_sections) {
        return false;
    }
    const FuncEntry* found = find_func_by_offset(sections_info.code_sections[code_section_index], function_offset);
    if (found == nullptr) {
        return false;
    }
    func_out = *found;
    return true;
}

tolvak_func_t get_func_by_section_index_function_offset(std::uint16_t code_section_index,
                                                        std::uint32_t function_offset) {
    FuncEntry entry{};
    return get_func_entry_by_section_index_function_offset(code_section_index, function_offset, entry) ? entry.func
                                                                                                       : nullptr;
}

tolvak_func_t get_func_by_section_rom_function_vram(std::uint32_t section_rom, std::uint32_t function_vram) {
    const auto found = code_sections_by_rom.find(section_rom);
    if (found == code_sections_by_rom.end()) {
        return nullptr;
    }
    const SectionTableEntry& section = sections_info.code_sections[found->second];
    // If function_vram lies below the section, the difference wraps: 0x80000F00 - 0x80001000 is
    // 0xFFFFFF00, which the size test in find_func_by_offset rejects, so the result is null.
    return get_func_by_section_index_function_offset(found->second, function_vram - section.ram_addr);
}

// An index outside the patch table gives 0xFFFFFFFF, since 0 could be a real value.
std::uint32_t get_patch_section_ram_addr(std::uint16_t index) {
    return index < num_patch_code_sections ? patch_code_sections[index].ram_addr : 0xFFFFFFFFu;
}

std::uint32_t get_patch_section_rom_addr(std::uint16_t index) {
    return index < num_patch_code_sections ? patch_code_sections[index].rom_addr : 0xFFFFFFFFu;
}

// function_index counts entries in the section's list; it is not an offset into its code. The
// pointer leads into the registered table.
const FuncEntry* get_patch_function_entry(std::uint16_t index, std::size_t function_index) {
    if (index >= num_patch_code_sections || function_index >= patch_code_sections[index].num_funcs) {
        return nullptr;
    }
    return &patch_code_sections[index].funcs[function_index];
}

bool get_patch_func_entry_by_section_index_function_offset(std::uint16_t index, std::uint32_t function_offset,
                                                           FuncEntry& func_out) {
    if (index >= num_patch_code_sections) {
        return false;
    }
    const FuncEntry* found = find_func_by_offset(patch_code_sections[index], function_offset);
    if (found == nullptr) {
        return false;
    }
    func_out = *found;
    return true;
}

std::span<const RelocEntry> get_patch_section_relocs(std::uint16_t index) {
    if (index >= num_patch_code_sections) {
        return {};
    }
    return relocs_of(patch_code_sections[index]);
}

// A view of patch_data, which a later register_patches call invalidates.
std::span<const std::uint8_t> get_patch_binary() { return patch_data; }

// Finds the host functions that occur in both the patch table and the code section table, by
// comparing pointers. The first pass notes each patch function's section and position, the second
// keeps those that a code section also refers to; a function listed twice keeps its first
// position.
std::unordered_map<tolvak_func_t, BasePatchedFunction> get_base_patched_funcs() {
    std::unordered_map<tolvak_func_t, BasePatchedFunction> patch_positions;
    for (std::size_t s = 0; s < num_patch_code_sections; s++) {
        std::span<const FuncEntry> funcs = funcs_of(patch_code_sections[s]);
        for (std::size_t f = 0; f < funcs.size(); f++) {
            patch_positions.try_emplace(funcs[f].func, BasePatchedFunction{s, f});
        }
    }
    std::unordered_map<tolvak_func_t, BasePatchedFunction> result;
    for (const SectionTableEntry& section : code_sections()) {
        for (const FuncEntry& func : funcs_of(section)) {
            const auto found = patch_positions.find(func.func);
            if (found != patch_positions.end()) {
                result.try_emplace(func.func, found->second);
            }
        }
    }
    return result;
}

// ---- save states ----

struct PreparedState::Impl {
    // Complete replacements for the live tables, not differences from them. After commit, loaded
    // and funcs hold the previous tables until this object is destroyed.
    std::vector<LoadedSection> loaded;
    FuncMap funcs;
    std::vector<std::int32_t> addresses;
    bool committed = false;
};

// Defaulted here, after Impl is defined, because destroying or replacing impl_ needs the complete
// type.
PreparedState::PreparedState() = default;
PreparedState::~PreparedState() = default;
PreparedState::PreparedState(PreparedState&& other) noexcept = default;
PreparedState& PreparedState::operator=(PreparedState&& other) noexcept = default;

// Does no checking of its own: prepare_state has already validated everything. Call it once per
// prepared state and while no guest thread runs, since the tables change one after another.
void PreparedState::commit() {
    func_map.swap(impl_->funcs);
    loaded_sections.swap(impl_->loaded);
    // Copied rather than swapped, so the array stays where it is. Both have total_num_sections
    // elements, provided the sections were not registered anew since init_overlays.
    std::copy(impl_->addresses.begin(), impl_->addresses.end(), section_addresses);
    impl_->committed = true;
}

// Validates the bindings and builds the tables they describe without touching the live ones, so an
// exception at any point leaves the running state unchanged.
PreparedState prepare_state(std::span<const SectionBinding> bindings, std::uint32_t rdram_size) {
    if (section_addresses == nullptr || bindings.size() > sections_info.num_code_sections || rdram_size == 0 ||
        rdram_size > guest_writable_size) {
        throw std::runtime_error("Save-state overlay inventory is invalid or runtime not initialized");
    }
    auto impl = std::make_unique<PreparedState::Impl>();
    // Indexes without a code section stay 0, as calloc leaves them in init_overlays; capture_state
    // compares the arrays byte by byte and relies on this.
    impl->addresses.assign(sections_info.total_num_sections, 0);
    std::span<const SectionTableEntry> sections = code_sections();
    for (const SectionTableEntry& section : sections) {
        if (section.index >= impl->addresses.size()) {
            throw std::runtime_error("Runtime overlay section index is invalid");
        }
        impl->addresses[section.index] = static_cast<std::int32_t>(section.ram_addr);
    }
    // Patch functions go in first, as in init_overlays, so where a loaded section has a function
    // at the same address, the section's function wins in both maps.
    add_patch_functions([&funcs = impl->funcs](std::int32_t vram, tolvak_func_t func) { funcs[vram] = func; });

    std::vector<bool> bound(sections.size(), false);
    // Sums of address and size are made in 64 bits. In 32 bits, 0xFFFFFFF0 + 0x20 would wrap to
    // 0x10 and pass as being below the end.
    const std::uint64_t ram_end = std::uint64_t{guest_base_address} + rdram_size;
    for (std::size_t b = 0; b < bindings.size(); b++) {
        const SectionBinding& binding = bindings[b];
        const auto found = code_sections_by_rom.find(binding.rom_addr);
        if (found == code_sections_by_rom.end()) {
            throw std::runtime_error("Save state names an unknown compiled overlay");
        }
        const std::size_t position = found->second;
        const SectionTableEntry& section = sections[position];
        // Each section may be bound once, must have the size this program was built with, and must
        // lie on a word boundary wholly inside the given RAM.
        if (bound[position] || binding.size != section.size || binding.size == 0 || binding.ram_addr % 4 != 0 ||
            binding.ram_addr < guest_base_address || std::uint64_t{binding.ram_addr} + binding.size > ram_end) {
            throw std::runtime_error("Save-state overlay extent or identity is incompatible");
        }
        for (std::size_t earlier = 0; earlier < b; earlier++) {
            const SectionBinding& other = bindings[earlier];
            // The ranges exclude their ends: 0x100 bytes at 0x80200000 and a section at 0x80200100
            // only touch and are accepted. Looking at earlier bindings alone compares each pair
            // once.
            if (std::uint64_t{binding.ram_addr} < std::uint64_t{other.ram_addr} + other.size &&
                std::uint64_t{other.ram_addr} < std::uint64_t{binding.ram_addr} + binding.size) {
                throw std::runtime_error("Save state contains overlapping compiled overlays");
            }
        }
        for (const FuncEntry& func : funcs_of(section)) {
            // The extent checked above covers the section's bytes only, so an offset within the
            // size is what keeps the function's address inside RAM.
            if (func.offset >= section.size) {
                throw std::runtime_error("Runtime overlay function lies outside its section");
            }
            impl->funcs[static_cast<std::int32_t>(binding.ram_addr + func.offset)] = func.func;
        }
        bound[position] = true;
        impl->loaded.push_back({static_cast<std::int32_t>(binding.ram_addr), position});
        impl->addresses[section.index] = static_cast<std::int32_t>(binding.ram_addr);
    }
    PreparedState state;
    state.impl_ = std::move(impl);
    return state;
}

// Sections are saved by ROM address, which prepare_state can look up again, and not by table
// position. The result is returned only if rebuilding from it gives exactly the live tables.
std::vector<SectionBinding> capture_state(std::uint32_t rdram_size) {
    std::vector<SectionBinding> bindings;
    bindings.reserve(loaded_sections.size());
    for (const LoadedSection& loaded : loaded_sections) {
        const SectionTableEntry& section = sections_info.code_sections[loaded.section_table_index];
        bindings.push_back({section.rom_addr, static_cast<std::uint32_t>(loaded.loaded_ram_addr), section.size});
    }
    // A rehearsal of the restore: bindings that could not be loaded back make it throw here. The
    // prepared state is only compared and never committed.
    PreparedState prepared = prepare_state(bindings, rdram_size);
    const FuncMap& live_funcs = func_map.entries();
    // With equal sizes, finding each rebuilt entry in the live map is enough to prove both equal.
    // One extra live function already makes the sizes differ.
    bool same = prepared.impl_->funcs.size() == live_funcs.size();
    for (auto it = prepared.impl_->funcs.begin(); same && it != prepared.impl_->funcs.end(); ++it) {
        const auto live = live_funcs.find(it->first);
        same = live != live_funcs.end() && live->second == it->second;
    }
    same = same && std::memcmp(prepared.impl_->addresses.data(), section_addresses,
                               prepared.impl_->addresses.size() * sizeof(std::int32_t)) == 0;
    if (!same) {
        throw std::runtime_error(
            "Save-state overlay inventory does not represent live dispatch (dynamic code or stale mapping)");
    }
    return bindings;
}

} // namespace tolvak::overlays

using namespace tolvak::overlays;

extern "C" void load_overlays(std::uint32_t rom, std::int32_t ram_addr, std::uint32_t size) {
    std::span<SectionTableEntry> sections = code_sections();
    if (size == 0 || sections.empty()) {
        return;
    }
    const std::uint64_t end = std::uint64_t{rom} + size;
    // Starts at the first section at or after rom; one that begins earlier is not loaded, even if
    // it reaches into the range.
    auto it = std::lower_bound(sections.begin(), sections.end(), rom,
                               [](const SectionTableEntry& s, std::uint32_t value) { return s.rom_addr < value; });
    for (; it != sections.end() && it->rom_addr < end; ++it) {
        // Only sections wholly inside the range are loaded. With rom 0x1000, size 0x300 and
        // ram_addr 0x80200000, a section at 0x1100 of size 0x80 goes to 0x80200100, while one at
        // 0x1280 of size 0x100 ends at 0x1380 and is passed over. The loop goes on, as a later,
        // shorter section may still fit.
        if (end >= std::uint64_t{it->rom_addr} + it->size) {
            load_section(static_cast<std::size_t>(it - sections.begin()),
                         static_cast<std::int32_t>(static_cast<std::uint32_t>(ram_addr) + (it->rom_addr - rom)));
        }
    }
}

extern "C" void unload_overlays(std::uint32_t ram_addr, std::uint32_t size) {
    if (size == 0) {
        return;
    }
    const std::uint64_t start = ram_addr;
    const std::uint64_t end = start + size;
    for (std::size_t i = 0; i < loaded_sections.size();) {
        const LoadedSection loaded = loaded_sections[i];
        const SectionTableEntry& section = sections_info.code_sections[loaded.section_table_index];
        // The cast to unsigned comes first, or widening would extend the sign and 0x80200000 would
        // become 0xFFFFFFFF80200000, above every range.
        const std::uint64_t base = static_cast<std::uint32_t>(loaded.loaded_ram_addr);
        const std::uint64_t base_end = base + section.size;
        if (start >= base_end || base >= end) {
            i++;
            continue;
        }
        // Sections are unloaded whole or not at all. Freeing 0x80 bytes at 0x80200000 with a
        // section of 0x80 bytes at 0x80200040 would cut it at 0x80200080, which is fatal.
        if (base < start || base_end > end) {
            char text[192];
            std::snprintf(text, sizeof text,
                          "Cannot partially unload section\n  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n"
                          "  unloaded_ram: 0x%08X unloaded_size : 0x%08X",
                          section.rom_addr, section.size, static_cast<std::uint32_t>(base), ram_addr, size);
            kavrun::error_handling::fatal(text);
        }
        for (const FuncEntry& func : funcs_of(section)) {
            func_map.erase(static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + func.offset));
        }
        // Back to the value that init_overlays gave it, which is also what prepare_state assumes
        // for a section that is not loaded.
        section_addresses[section.index] = static_cast<std::int32_t>(section.ram_addr);
        // The next record moves into place i, so i is not advanced on this path.
        loaded_sections.erase(loaded_sections.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

extern "C" void load_overlay_by_id(std::uint32_t id, std::uint32_t ram_addr) {
    if (id >= overlays_info.len) {
        return;
    }
    const auto position = static_cast<std::size_t>(overlays_info.table[id]);
    // load_section indexes the table without a check, so a position outside it is dropped here, as
    // an unknown id is above.
    if (position >= sections_info.num_code_sections) {
        return;
    }
    load_section(position, static_cast<std::int32_t>(ram_addr));
}

extern "C" void unload_overlay_by_id(std::uint32_t id) {
    if (id >= overlays_info.len) {
        return;
    }
    const auto position = static_cast<std::size_t>(overlays_info.table[id]);
    // A position that is not loaded, or not in the table, matches no record and nothing happens.
    for (const LoadedSection& loaded : loaded_sections) {
        if (loaded.section_table_index == position) {
            const SectionTableEntry& section = sections_info.code_sections[position];
            // This works by address range, so any other section lying wholly in the range goes
            // too. It erases from the vector being looped over, so the return must follow at once.
            unload_overlays(static_cast<std::uint32_t>(loaded.loaded_ram_addr), section.size);
            return;
        }
    }
}

namespace {

[[gnu::noinline]] tolvak_func_t find_in_map(std::int32_t vram) {
    const auto found = func_map.entries().find(vram);
    // An address without an entry is fatal, whereas an entry holding a null function is returned
    // as null.
    if (found == func_map.entries().end()) {
        char text[48];
        std::snprintf(text, sizeof text, "Failed to find function at 0x%08X", static_cast<std::uint32_t>(vram));
        kavrun::error_handling::fatal(text);
    }
    return found->second;
}

} // namespace

// Kept apart from the hash-map search, so that a call found in the direct
// table costs a handful of instructions and no stack frame.
extern "C" tolvak_func_t get_function(std::int32_t vram) {
    // A null here means only that the slot is empty or the address has none, so the hash map has
    // the last word.
    if (tolvak_func_t direct = func_map.find_direct(vram)) {
        return direct;
    }
    return find_in_map(vram);
}
