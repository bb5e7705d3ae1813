// The vavureiler's view of one code image: sections, relocations, functions
// and their words, the symbols outside the image, and the declarations that
// travel with a mod's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace N64Tolvak {

// Special values of a relocation's target section.
inline constexpr std::uint16_t absolute_section = 0xFFFE;
inline constexpr std::uint16_t import_section = 0xFFFD;
inline constexpr std::uint16_t event_section = 0xFFFC;

// MIPS ELF relocation types the vavureiler acts on.
inline constexpr std::uint8_t R_MIPS_32 = 2;
inline constexpr std::uint8_t R_MIPS_26 = 4;
inline constexpr std::uint8_t R_MIPS_HI16 = 5;
inline constexpr std::uint8_t R_MIPS_LO16 = 6;

struct Reloc {
    std::uint32_t address = 0;
    std::uint32_t target_section_offset = 0;
    std::uint32_t symbol_index = 0;
    std::uint16_t target_section = 0;
    std::uint8_t type = 0;
    bool is_reference = false;

    bool operator==(const Reloc&) const = default;
};

struct Section {
    std::uint32_t rom_addr = 0;
    std::uint32_t ram_addr = 0;
    std::uint32_t size = 0;
    std::uint32_t bss_size = 0;
    std::vector<Reloc> relocs;
    std::string name;
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
    std::uint32_t gp_value = 0;
    bool uses_got = false;

    bool operator==(const Section&) const = default;
};

struct Function {
    std::uint32_t vram = 0;
    std::uint32_t rom = 0;
    std::vector<std::uint32_t> words;
    std::string name;
    std::uint16_t section_index = 0;
    bool empty_body = false;
    std::unordered_map<std::int32_t, std::string> inserted_text;
    // Addresses inside the function that carry the label of a branch target
    // (L_ and the address) whether or not a branch goes there, so that
    // inserted text may go to them.
    std::vector<std::uint32_t> extra_labels;

    bool operator==(const Function&) const = default;
};

struct ReferenceSection {
    std::uint32_t rom_addr = 0;
    bool relocatable = false;

    bool operator==(const ReferenceSection&) const = default;
};

struct ReferenceSymbol {
    std::string name;
    std::uint16_t section_index = 0;
    std::uint32_t section_offset = 0;
    bool is_function = false;

    bool operator==(const ReferenceSymbol&) const = default;
};

struct SymbolReference {
    std::uint16_t section_index = 0;
    std::size_t symbol_index = 0;

    bool operator==(const SymbolReference&) const = default;
};

struct ImportSymbol {
    ReferenceSymbol base;
    std::size_t dependency_index = 0;

    bool operator==(const ImportSymbol&) const = default;
};

struct DependencyEvent {
    std::size_t dependency_index = 0;
    std::string event_name;

    bool operator==(const DependencyEvent&) const = default;
};

struct EventSymbol {
    ReferenceSymbol base;

    bool operator==(const EventSymbol&) const = default;
};

struct Callback {
    std::size_t function_index = 0;
    std::size_t dependency_event_index = 0;

    bool operator==(const Callback&) const = default;
};

struct Replacement {
    std::uint32_t func_index = 0;
    std::uint32_t game_section_vrom = 0;
    std::uint32_t game_function_vram = 0;
    std::uint8_t flags = 0; // bit 0: force

    bool operator==(const Replacement&) const = default;
};

struct FunctionHook {
    std::uint32_t func_index = 0;
    std::uint32_t game_section_vrom = 0;
    std::uint32_t game_function_vram = 0;
    std::uint8_t flags = 0; // bit 0: at return

    bool operator==(const FunctionHook&) const = default;
};

struct Context {
    std::vector<ReferenceSection> reference_sections;
    std::vector<ReferenceSymbol> reference_symbols;
    std::unordered_map<std::string, SymbolReference> reference_symbols_by_name;
    bool relocatable_references = false;
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<std::vector<std::size_t>> section_function_indices;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> function_indices_by_vram;
    std::unordered_map<std::uint16_t, std::uint16_t> section_remap;
    std::vector<std::uint8_t> code_image;
    // Read in place of code_image when set: bytes the caller keeps unchanged
    // for as long as the context is used (a game's ROM, costly to copy).
    const std::uint8_t* borrowed_image = nullptr;
    std::size_t borrowed_image_size = 0;
    bool unchecked_reference_symbols = true;
    bool lookup_all_calls = false;
    std::vector<std::string> dependency_names;
    std::unordered_map<std::string, std::size_t> dependency_indices;
    std::vector<ImportSymbol> import_symbols;
    std::vector<DependencyEvent> dependency_events;
    std::vector<std::unordered_map<std::string, std::size_t>> dependency_event_indices;
    std::vector<std::unordered_map<std::string, std::size_t>> import_indices;
    std::vector<Replacement> replacements;
    std::vector<std::size_t> exported_functions;
    std::vector<Callback> callbacks;
    std::vector<EventSymbol> event_symbols;
    std::vector<FunctionHook> hooks;
    bool tracing = false;

    Context() = default;
    Context(const Context&) = default;
    Context& operator=(const Context&) = default;
    Context(Context&& other) noexcept { *this = std::move(other); }
    // Leaves the source with empty lists and maps.
    Context& operator=(Context&& other) noexcept;

    // The image the analysis reads: the borrowed one, else code_image.
    std::span<const std::uint8_t> image() const {
        return borrowed_image != nullptr ? std::span<const std::uint8_t>(borrowed_image, borrowed_image_size)
                                         : std::span<const std::uint8_t>(code_image);
    }

    // Declares an event of the image; events are numbered in call order.
    void add_event_symbol(const std::string& name);

    bool operator==(const Context&) const = default;
};

} // namespace N64Tolvak
