/*
 * Turns the ROM bytes, the symbol table and the configuration into one GameImage. Each section is
 * checked against the ROM, then its functions get a C name and a copy of their instruction words.
 * A name map filled on the way lets the configuration rows find their functions afterwards, so
 * patches, labels and hooks can be applied only once the sections are done. Any disagreement
 * between the inputs ends the build with an InputError.
 */
#include "game_image.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "host_services.hpp"

namespace N64Tolvak::cli {

namespace {

constexpr std::string_view entrypoint_name = "tolvak_entrypoint";

#include "reserved_names.inc"

// C keywords pass this test, so only the reserved list can turn them away. The casts matter
// because the cctype functions are undefined for negative char values.
bool is_identifier(std::string_view name) {
    const auto head = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    const auto tail = [&](char c) { return head(c) || std::isdigit(static_cast<unsigned char>(c)) != 0; };
    return !name.empty() && head(name.front()) && std::all_of(name.begin() + 1, name.end(), tail);
}

// The C name of a translated function that the naming rule of
// kit/glue/c_names.py gives, the rule the module's function list follows:
// a name that is no C identifier, is reserved or begins with a reserved
// prefix becomes the rename prefix, the name with other characters as "_",
// and the address.
std::string translated_name(const std::string& name, std::uint32_t vram) {
    // The binary search needs reserved_names sorted in string order; an entry out of place could
    // be missed.
    const bool reserved = std::binary_search(std::begin(reserved_names), std::end(reserved_names), name) ||
                          std::any_of(std::begin(reserved_prefixes), std::end(reserved_prefixes),
                                      [&](std::string_view prefix) { return name.starts_with(prefix); });
    if (is_identifier(name) && !reserved) {
        return name;
    }
    std::string renamed(rename_prefix);
    for (char c : name) {
        renamed.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ? c : '_');
    }
    // The address keeps apart names that become equal once their characters are replaced: "a.b"
    // and "a-b" both give "a_b".
    return renamed + fmt::format("_{:08X}", vram);
}

// The C name of a function: the entry routine has a fixed name, functions of
// an overlay carry the overlay's name (overlays share addresses), a host
// service is called under the host's name for it, an ignored routine under
// its own, and every translated name follows the naming rule.
std::string c_name(const SymbolSection& section, const SymbolFunction& function, std::uint32_t entrypoint,
                   bool ignored) {
    if (function.vram == entrypoint && section.vram <= entrypoint &&
        std::uint64_t{entrypoint} < std::uint64_t{section.vram} + section.size) {
        return std::string(entrypoint_name);
    }
    // Tested before the ignored list, so a routine that is in both gets the host's suffixed name.
    if (is_host_service(function.name)) {
        return function.name + "_tolvak";
    }
    if (ignored) {
        return function.name;
    }
    // For example, func_80117740 in ovl_17 becomes func_80117740_ovl_17.
    if (section.name.starts_with("ovl_") && function.name.starts_with("func_")) {
        return translated_name(function.name + "_" + section.name, function.vram);
    }
    return translated_name(function.name, function.vram);
}

void check_section(const SymbolSection& section, std::size_t rom_size) {
    // The first test keeps the subtraction from wrapping. With a ROM of 0x1000 bytes, a section at
    // 0xF00 may hold at most 0x100 bytes.
    if (section.rom > rom_size || section.size > rom_size - section.rom) {
        throw InputError(fmt::format("section {} (ROM 0x{:X}, size 0x{:X}) lies outside the ROM", section.name,
                                     section.rom, section.size));
    }
    for (const SymbolFunction& function : section.functions) {
        // The sum is 64 bits wide: 8 bytes at 0xFFFFFFFC end at 0x100000004 instead of wrapping to
        // 4 and passing as in range.
        const std::uint64_t end = std::uint64_t{function.vram} + function.size;
        if (function.vram < section.vram || end > std::uint64_t{section.vram} + section.size || function.size == 0 ||
            function.size % 4 != 0 || function.vram % 4 != 0) {
            throw InputError(fmt::format("function {} (0x{:08X}, size 0x{:X}) does not fit section {}", function.name,
                                         function.vram, function.size, section.name));
        }
    }
}

} // namespace

GameImage build_game_image(std::span<const std::uint8_t> rom, const std::vector<SymbolSection>& sections,
                           const GeneratorConfig& config) {
    GameImage image;
    Context& context = image.context;
    // Patches change only the functions' own words, so this copy keeps the ROM's original ones.
    context.code_image.assign(rom.begin(), rom.end());
    const std::unordered_set<std::string> ignored(config.ignored.begin(), config.ignored.end());

    // Maps names to indices, not pointers, because context.functions still grows while the map is
    // filled.
    std::unordered_map<std::string, std::size_t> by_name;
    for (std::size_t s = 0; s < sections.size(); s++) {
        const SymbolSection& symbols = sections[s];
        // Must come first: the copy of the words below relies on these bounds and on sizes being
        // multiples of 4.
        check_section(symbols, rom.size());
        Section section;
        section.rom_addr = symbols.rom;
        section.ram_addr = symbols.vram;
        section.size = symbols.size;
        section.name = symbols.name;
        context.sections.push_back(section);
        image.section_names.push_back(symbols.name);
        context.section_function_indices.emplace_back();

        for (const SymbolFunction& symbol : symbols.functions) {
            Function function;
            function.vram = symbol.vram;
            function.rom = symbols.rom + (symbol.vram - symbols.vram);
            function.name = c_name(symbols, symbol, config.entrypoint, ignored.contains(symbol.name));
            function.section_index = static_cast<std::uint16_t>(s);
            function.words.resize(symbol.size / 4);
            // Words keep the image's bytes in stored order.
            std::memcpy(function.words.data(), rom.data() + function.rom, symbol.size);

            const std::size_t index = context.functions.size();
            const bool emitted = !is_host_service(symbol.name) && !ignored.contains(symbol.name);
            // Only functions written as C need a C name of their own, since two definitions would
            // clash.
            if (emitted && !by_name.emplace(function.name, index).second) {
                throw InputError(fmt::format("two functions are named {}", function.name));
            }
            // Lets configuration rows use the symbol table's name too. If several functions share
            // it, the first keeps it and the others are reached by their C names. An ignored
            // routine that keeps its name is entered by neither step, so a row cannot find it
            // through its own entry.
            if (function.name != symbol.name) {
                by_name.emplace(symbol.name, index);
            }
            // A list, because functions of different overlays can share an address.
            context.function_indices_by_vram[function.vram].push_back(index);
            context.section_function_indices[s].push_back(index);
            context.functions.push_back(std::move(function));
            image.emitted.push_back(emitted);
        }
    }

    // The reference stays valid because no function is added after this point. A function of three
    // words at 0x80001000 accepts 0x80001000, 0x80001004 and 0x80001008.
    const auto find_function = [&](const std::string& name, std::uint32_t vram, const char* what) -> Function& {
        const auto found = by_name.find(name);
        if (found == by_name.end()) {
            throw InputError(fmt::format("{} names an unknown function {}", what, name));
        }
        Function& function = context.functions[found->second];
        const std::uint64_t end = std::uint64_t{function.vram} + 4 * function.words.size();
        if (vram % 4 != 0 || vram < function.vram || vram >= end) {
            throw InputError(fmt::format("{} at 0x{:08X} lies outside {}", what, vram, name));
        }
        return function;
    };

    for (const InstructionPatch& patch : config.instruction_patches) {
        Function& function = find_function(patch.func, patch.vram, "an instruction patch");
        // The words hold the ROM's big-endian bytes, so the value is swapped on a little-endian
        // host: 0x24020022 is stored as 0x22000224, which lies in memory as 24 02 00 22. Of two
        // patches to one word, the later wins.
        function.words[(patch.vram - function.vram) / 4] = __builtin_bswap32(patch.value);
    }
    for (const LabelRow& label : config.labels) {
        Function& function = find_function(label.func, label.vram, "a label");
        function.extra_labels.push_back(label.vram);
    }
    for (const HookRow& hook : config.hooks) {
        Function& function = find_function(hook.func, hook.before_vram, "a hook");
        // Hook text is keyed by instruction index, while labels keep the full address: 0x8000100C
        // in a function at 0x80001000 gives 3, and 0 is the function's entry.
        const auto position = static_cast<std::int32_t>((hook.before_vram - function.vram) / 4);
        auto [it, inserted] = function.inserted_text.emplace(position, hook.text);
        if (!inserted) {
            // Several rows at one instruction run in configuration order.
            it->second += "\n    " + hook.text;
        }
    }
    return image;
}

} // namespace N64Tolvak::cli
