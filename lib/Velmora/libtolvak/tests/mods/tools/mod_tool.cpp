// Turns a mod built with the MIPS cross compiler into what a mod container
// and an offline library hold, the way a mod author's tools would:
//   tolvak_test_mod_tool <mod.elf> <mod_binary.bin> <description.json> <out dir> [game.elf]
// The ELF is linked with its relocations kept (-q); mod_binary.bin is its
// loaded bytes as objcopy writes them (from the lowest section on). The
// description names what the ELF cannot say: which undefined symbols are
// game functions, imports (by dependency) or the mod's own events, and the
// exports, callbacks, replacements and hooks:
//   {"game_sections": [{"rom": "0x1000", "ram": "0x80000400"}],
//    "game_functions": {"name": "0x80000440" or "@name in game.elf"},
//    "imports": {"name": "dependency id"}, "events": ["name"],
//    "exports": ["name"],
//    "callbacks": [{"function": "name", "dependency": "id", "event": "name"}],
//    "replacements": [{"function": "name", "vram": "0x..." or "@name", "force": false}],
//    "hooks": [{"function": "name", "vram": "0x..." or "@name", "at_return": false}]}
// Writes into the out dir: mod_syms.bin, offline.c (the functions as C text
// with the glue an offline library needs) and symbols.json (each symbol's
// section and offset, the functions' names by index and the sections' sizes,
// for the tests to find the mod's data in guest memory and its functions in
// its code handle).
#include <N64Tolvak/context.hpp>
#include <N64Tolvak/mod_symbols.hpp>
#include <N64Tolvak/vavureilation.hpp>

#include <elf.h> // its R_MIPS_ relocation types are the vavureiler's

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::uint32_t address(const nlohmann::json& value) {
    return static_cast<std::uint32_t>(std::stoul(value.get<std::string>(), nullptr, 16));
}

// A big-endian ELF32 structure read into host order.
template <typename T>
T read_be(const Bytes& data, std::size_t at) {
    if (at + sizeof(T) > data.size()) {
        throw std::runtime_error("ELF read past the end");
    }
    T value;
    std::memcpy(&value, data.data() + at, sizeof value);
    return value;
}
std::uint32_t be32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint16_t be16(std::uint16_t v) { return __builtin_bswap16(v); }

struct Symbol {
    std::string name;
    std::uint32_t value;
    std::uint32_t size;
    std::uint16_t shndx;
    unsigned type;
};

// The section headers and symbols of a big-endian ELF32 file.
struct ElfFile {
    explicit ElfFile(Bytes bytes) : data(std::move(bytes)) {
        const auto header = read_be<Elf32_Ehdr>(data, 0);
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32 ||
            header.e_ident[EI_DATA] != ELFDATA2MSB) {
            throw std::runtime_error("not a big-endian ELF32 file");
        }
        for (std::uint16_t i = 0; i < be16(header.e_shnum); ++i) {
            Elf32_Shdr s = read_be<Elf32_Shdr>(data, be32(header.e_shoff) + std::size_t{i} * be16(header.e_shentsize));
            for (Elf32_Word* field :
                 {&s.sh_name, &s.sh_type, &s.sh_flags, &s.sh_addr, &s.sh_offset, &s.sh_size, &s.sh_link, &s.sh_info}) {
                *field = be32(*field);
            }
            shdrs.push_back(s);
        }
        names = shdrs.at(be16(header.e_shstrndx)).sh_offset;
        for (const Elf32_Shdr& s : shdrs) {
            if (s.sh_type != SHT_SYMTAB) {
                continue;
            }
            const std::size_t strings = shdrs.at(s.sh_link).sh_offset;
            for (std::size_t at = s.sh_offset; at + sizeof(Elf32_Sym) <= s.sh_offset + s.sh_size;
                 at += sizeof(Elf32_Sym)) {
                const auto sym = read_be<Elf32_Sym>(data, at);
                symbols.push_back({string_at(strings + be32(sym.st_name)), be32(sym.st_value), be32(sym.st_size),
                                   be16(sym.st_shndx), static_cast<unsigned>(ELF32_ST_TYPE(sym.st_info))});
            }
        }
    }

    std::string string_at(std::size_t at) const {
        if (at >= data.size()) {
            throw std::runtime_error("ELF string past the end");
        }
        return reinterpret_cast<const char*>(data.data() + at);
    }

    Bytes data;
    std::vector<Elf32_Shdr> shdrs;
    std::size_t names = 0;
    std::vector<Symbol> symbols;
};

class ModBuilder {
public:
    ModBuilder(const ElfFile& elf, const Bytes& binary, const nlohmann::json& description, const ElfFile* game)
            : elf_(elf), binary_(binary), description_(description), game_(game) {}

    void build() {
        sections();
        functions();
        declarations();
        relocations();
    }

    const N64Tolvak::Context& context() const { return context_; }

    std::string offline_c() const;
    std::string symbol_map() const;

private:
    void sections() {
        std::uint32_t base = UINT32_MAX;
        for (const Elf32_Shdr& s : elf_.shdrs) {
            if ((s.sh_flags & SHF_ALLOC) != 0 && s.sh_type == SHT_PROGBITS && s.sh_size != 0) {
                base = std::min(base, s.sh_addr);
            }
        }
        for (std::uint32_t i = 0; i < elf_.shdrs.size(); ++i) {
            const Elf32_Shdr& s = elf_.shdrs[i];
            if ((s.sh_flags & SHF_ALLOC) == 0 || s.sh_size == 0) {
                continue;
            }
            N64Tolvak::Section section;
            section.name = elf_.string_at(elf_.names + s.sh_name);
            section.ram_addr = s.sh_addr;
            section.relocatable = true;
            if (s.sh_type == SHT_NOBITS) {
                section.rom_addr = static_cast<std::uint32_t>(binary_.size());
                section.bss_size = s.sh_size;
            } else {
                // objcopy lays each section at its address less the lowest.
                section.rom_addr = s.sh_addr - base;
                section.size = s.sh_size;
                if (std::uint64_t{section.rom_addr} + section.size > binary_.size() ||
                    std::memcmp(binary_.data() + section.rom_addr, elf_.data.data() + s.sh_offset, s.sh_size) != 0) {
                    throw std::runtime_error("the binary does not hold section " + section.name);
                }
            }
            mod_section_of_[i] = static_cast<std::uint16_t>(context_.sections.size());
            context_.sections.push_back(section);
            context_.section_function_indices.emplace_back();
        }
    }

    void functions() {
        std::map<std::uint32_t, const Symbol*> by_address;
        for (const Symbol& symbol : elf_.symbols) {
            if (symbol.type == STT_FUNC && symbol.size != 0 && mod_section_of_.contains(symbol.shndx)) {
                by_address.emplace(symbol.value, &symbol);
            }
        }
        for (const auto& [vram, symbol] : by_address) {
            N64Tolvak::Function func;
            func.vram = vram;
            func.name = symbol->name;
            func.section_index = mod_section_of_.at(symbol->shndx);
            const N64Tolvak::Section& section = context_.sections[func.section_index];
            func.rom = section.rom_addr + (vram - section.ram_addr);
            func.words.resize(symbol->size / 4);
            // The words keep the binary's byte order, as the symbol file
            // reader leaves them.
            std::memcpy(func.words.data(), binary_.data() + func.rom, 4 * func.words.size());
            const std::size_t index = context_.functions.size();
            context_.section_function_indices[func.section_index].push_back(index);
            context_.function_indices_by_vram[vram].push_back(index);
            function_by_name_[func.name] = index;
            context_.functions.push_back(std::move(func));
        }
    }

    std::size_t function(const nlohmann::json& name) const { return function_by_name_.at(name.get<std::string>()); }

    std::size_t dependency(const std::string& id) {
        const auto [entry, added] = context_.dependency_indices.try_emplace(id, context_.dependency_names.size());
        if (added) {
            context_.dependency_names.push_back(id);
            context_.import_indices.emplace_back();
            context_.dependency_event_indices.emplace_back();
        }
        return entry->second;
    }

    // The game section that holds vram: its ROM address and its index among
    // the context's reference sections.
    std::pair<std::uint32_t, std::uint16_t> game_section(std::uint32_t vram) {
        const nlohmann::json& sections = description_.at("game_sections");
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const std::uint32_t ram = address(sections[i].at("ram"));
            if (vram >= ram && vram - ram < 0x100000) {
                const std::uint32_t rom = address(sections[i].at("rom"));
                while (context_.reference_sections.size() <= i) {
                    context_.reference_sections.push_back(
                        {address(sections[context_.reference_sections.size()].at("rom")), true});
                }
                return {rom, static_cast<std::uint16_t>(i)};
            }
        }
        throw std::runtime_error("no game section holds a function the mod names");
    }

    void declarations() {
        dependency("*");
        dependency(".");
        for (const auto& name : description_.value("exports", nlohmann::json::array())) {
            context_.exported_functions.push_back(function(name));
        }
        for (const auto& name : description_.value("events", nlohmann::json::array())) {
            context_.add_event_symbol(name.get<std::string>());
        }
        for (const auto& callback : description_.value("callbacks", nlohmann::json::array())) {
            const std::size_t dep = dependency(callback.at("dependency").get<std::string>());
            const std::string event = callback.at("event").get<std::string>();
            const auto [entry, added] =
                context_.dependency_event_indices[dep].try_emplace(event, context_.dependency_events.size());
            if (added) {
                context_.dependency_events.push_back({dep, event});
            }
            context_.callbacks.push_back({function(callback.at("function")), entry->second});
        }
        for (const auto& replacement : description_.value("replacements", nlohmann::json::array())) {
            const std::uint32_t vram = game_address(replacement.at("vram"));
            context_.replacements.push_back({static_cast<std::uint32_t>(function(replacement.at("function"))),
                                             game_section(vram).first, vram,
                                             static_cast<std::uint8_t>(replacement.value("force", false) ? 1 : 0)});
        }
        for (const auto& hook : description_.value("hooks", nlohmann::json::array())) {
            const std::uint32_t vram = game_address(hook.at("vram"));
            context_.hooks.push_back({static_cast<std::uint32_t>(function(hook.at("function"))),
                                      game_section(vram).first, vram,
                                      static_cast<std::uint8_t>(hook.value("at_return", false) ? 1 : 0)});
        }
    }

    std::uint16_t section_at(std::uint32_t vram) const {
        for (std::uint16_t k = 0; k < context_.sections.size(); ++k) {
            const N64Tolvak::Section& s = context_.sections[k];
            if (vram >= s.ram_addr && vram - s.ram_addr < s.size + s.bss_size) {
                return k;
            }
        }
        throw std::runtime_error("a relocation's target lies outside the mod");
    }

    std::uint32_t word_at(std::uint32_t vram) const {
        const N64Tolvak::Section& s = context_.sections[section_at(vram)];
        const std::size_t at = s.rom_addr + (vram - s.ram_addr);
        return static_cast<std::uint32_t>(binary_.at(at)) << 24 | binary_.at(at + 1) << 16 | binary_.at(at + 2) << 8 |
               binary_.at(at + 3);
    }

    // A call to something outside the mod: the game, an import or an event.
    void external(const Symbol& symbol, N64Tolvak::Reloc& reloc) {
        reloc.is_reference = true;
        const nlohmann::json& games = description_.value("game_functions", nlohmann::json::object());
        const nlohmann::json& imports = description_.value("imports", nlohmann::json::object());
        if (games.contains(symbol.name)) {
            const std::uint32_t vram = game_address(games.at(symbol.name));
            const std::uint16_t section = game_section(vram).second;
            const std::uint32_t ram = address(description_.at("game_sections")[section].at("ram"));
            reloc.target_section = section;
            reloc.target_section_offset = vram - ram;
            const auto [entry, added] = context_.reference_symbols_by_name.try_emplace(
                symbol.name, N64Tolvak::SymbolReference{section, context_.reference_symbols.size()});
            if (added) {
                context_.reference_symbols.push_back({symbol.name, section, vram - ram, true});
            }
            reloc.symbol_index = static_cast<std::uint32_t>(entry->second.symbol_index);
        } else if (imports.contains(symbol.name)) {
            const std::size_t dep = dependency(imports.at(symbol.name).get<std::string>());
            const auto [entry, added] =
                context_.import_indices[dep].try_emplace(symbol.name, context_.import_symbols.size());
            if (added) {
                context_.import_symbols.push_back({{symbol.name, N64Tolvak::import_section, 0, true}, dep});
            }
            reloc.target_section = N64Tolvak::import_section;
            reloc.symbol_index = static_cast<std::uint32_t>(entry->second);
        } else {
            for (std::size_t e = 0; e < context_.event_symbols.size(); ++e) {
                if (context_.event_symbols[e].base.name == symbol.name) {
                    reloc.target_section = N64Tolvak::event_section;
                    reloc.symbol_index = static_cast<std::uint32_t>(e);
                    return;
                }
            }
            throw std::runtime_error("the description does not say what " + symbol.name + " is");
        }
    }

    void relocations() {
        for (const Elf32_Shdr& rel : elf_.shdrs) {
            if (rel.sh_type != SHT_REL || !mod_section_of_.contains(rel.sh_info)) {
                continue;
            }
            N64Tolvak::Section& section = context_.sections[mod_section_of_.at(rel.sh_info)];
            std::vector<Elf32_Rel> entries;
            for (std::size_t at = rel.sh_offset; at + sizeof(Elf32_Rel) <= rel.sh_offset + rel.sh_size;
                 at += sizeof(Elf32_Rel)) {
                auto entry = read_be<Elf32_Rel>(elf_.data, at);
                entries.push_back({be32(entry.r_offset), be32(entry.r_info)});
            }
            for (std::size_t k = 0; k < entries.size(); ++k) {
                const std::uint32_t at = entries[k].r_offset;
                const std::uint32_t info = entries[k].r_info;
                const Symbol& symbol = elf_.symbols.at(ELF32_R_SYM(info));
                N64Tolvak::Reloc reloc;
                reloc.address = at;
                reloc.type = static_cast<std::uint8_t>(ELF32_R_TYPE(info));
                if (symbol.shndx == SHN_ABS && symbol.type == STT_NOTYPE && !symbol.name.empty()) {
                    if (reloc.type != R_MIPS_26) {
                        throw std::runtime_error("only calls may name " + symbol.name);
                    }
                    external(symbol, reloc);
                    section.relocs.push_back(reloc);
                    continue;
                }
                // The target's address as the linked code holds it.
                const std::uint32_t word = word_at(at);
                std::uint32_t target = 0;
                switch (reloc.type) {
                case R_MIPS_32: target = word; break;
                case R_MIPS_26: target = (at & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2); break;
                case R_MIPS_HI16:
                case R_MIPS_LO16: {
                    // A high half pairs with the next low half of its symbol;
                    // a low half with the last high half before it.
                    std::uint32_t high = word;
                    std::uint32_t low = word;
                    const auto same = [&](std::size_t j, unsigned type) {
                        return ELF32_R_SYM(entries[j].r_info) == ELF32_R_SYM(info) &&
                               ELF32_R_TYPE(entries[j].r_info) == type;
                    };
                    bool paired = false;
                    if (reloc.type == R_MIPS_HI16) {
                        for (std::size_t j = k + 1; j < entries.size() && !paired; ++j) {
                            if (same(j, R_MIPS_LO16)) {
                                low = word_at(entries[j].r_offset);
                                paired = true;
                            }
                        }
                    } else {
                        for (std::size_t j = k; j-- > 0 && !paired;) {
                            if (same(j, R_MIPS_HI16)) {
                                high = word_at(entries[j].r_offset);
                                paired = true;
                            }
                        }
                    }
                    if (!paired) {
                        throw std::runtime_error("an unpaired half of an address");
                    }
                    target =
                        ((high & 0xFFFF) << 16) + static_cast<std::uint32_t>(static_cast<std::int16_t>(low & 0xFFFF));
                    break;
                }
                default: throw std::runtime_error("relocation type " + std::to_string(reloc.type));
                }
                reloc.target_section = section_at(target);
                reloc.target_section_offset = target - context_.sections[reloc.target_section].ram_addr;
                section.relocs.push_back(reloc);
            }
            // The symbol file lists a section's relocations by address. The
            // ELF does not: the assembler puts a high half just before its
            // low half, so one formed around a call (its low half in the
            // call's delay slot) comes after the call's own relocation.
            std::stable_sort(
                section.relocs.begin(), section.relocs.end(),
                [](const N64Tolvak::Reloc& a, const N64Tolvak::Reloc& b) { return a.address < b.address; });
        }
    }

    // A game function's address: "0x..." or "@name" of the game's ELF.
    std::uint32_t game_address(const nlohmann::json& value) const {
        const std::string text = value.get<std::string>();
        if (!text.starts_with("@")) {
            return address(value);
        }
        if (game_ != nullptr) {
            for (const Symbol& symbol : game_->symbols) {
                if (symbol.name == text.substr(1) && symbol.type == STT_FUNC) {
                    return symbol.value;
                }
            }
        }
        throw std::runtime_error("the game has no function " + text);
    }

    const ElfFile& elf_;
    const Bytes& binary_;
    const nlohmann::json& description_;
    const ElfFile* game_;
    std::map<std::uint32_t, std::uint16_t> mod_section_of_; // ELF section index to mod section
    std::map<std::string, std::size_t> function_by_name_;
    N64Tolvak::Context context_;
};

std::string ModBuilder::offline_c() const {
    std::ostringstream out;
    const auto count = [](std::size_t n) { return std::to_string(n == 0 ? 1 : n); };
    out << "/* Generated by the mod test tool; do not edit. */\n"
        << "#define TOLVAK_MOD_LIBRARY\n#include \"tolvak.h\"\n\n"
        << "TOLVAK_FUNC uint32_t tolvak_api_version = 1;\n"
        << "TOLVAK_FUNC tolvak_func_t imported_funcs[" << count(context_.import_symbols.size()) << "];\n";
    // One entry per call site into the game, in the order the loader counts
    // them; each game function calls through the entry of its first site.
    std::vector<std::string> site_names;
    for (const N64Tolvak::Section& section : context_.sections) {
        for (const N64Tolvak::Reloc& reloc : section.relocs) {
            if (reloc.type == R_MIPS_26 && reloc.is_reference && reloc.target_section != N64Tolvak::import_section &&
                reloc.target_section != N64Tolvak::event_section) {
                site_names.push_back(context_.reference_symbols.at(reloc.symbol_index).name);
            }
        }
    }
    out << "TOLVAK_FUNC tolvak_func_t reference_symbol_funcs[" << count(site_names.size()) << "];\n"
        << "TOLVAK_FUNC uint32_t base_event_index;\n"
        << "TOLVAK_FUNC void (*tolvak_trigger_event)(uint8_t* rdram, tolvak_context* ctx, uint32_t event_index);\n"
        << "TOLVAK_FUNC tolvak_func_t (*get_function)(int32_t vram);\n"
        << "TOLVAK_FUNC gpr (*cop0_status_read)(tolvak_context* ctx);\n"
        << "TOLVAK_FUNC void (*cop0_status_write)(tolvak_context* ctx, gpr value);\n"
        << "TOLVAK_FUNC void (*switch_error)(const char* func, uint32_t vram, uint32_t jtbl);\n"
        << "TOLVAK_FUNC void (*do_break)(uint32_t vram);\n"
        << "TOLVAK_FUNC int32_t* reference_section_addresses;\n"
        << "TOLVAK_FUNC int32_t section_addresses[" << count(context_.sections.size()) << "];\n\n";
    for (const N64Tolvak::Function& func : context_.functions) {
        out << "TOLVAK_FUNC void " << func.name << "(uint8_t* rdram, tolvak_context* ctx);\n";
    }
    // The symbol file names exported functions alone: the loader finds
    // every other one by its index.
    for (std::size_t i = 0; i < context_.functions.size(); ++i) {
        out << "TOLVAK_FUNC void mod_func_" << i << "(uint8_t* rdram, tolvak_context* ctx) __attribute__((alias(\""
            << context_.functions[i].name << "\")));\n";
    }
    for (std::size_t i = 0; i < context_.import_symbols.size(); ++i) {
        out << "static void " << context_.import_symbols[i].base.name
            << "(uint8_t* rdram, tolvak_context* ctx) { imported_funcs[" << i << "](rdram, ctx); }\n";
    }
    for (const N64Tolvak::ReferenceSymbol& symbol : context_.reference_symbols) {
        for (std::size_t k = 0; k < site_names.size(); ++k) {
            if (site_names[k] == symbol.name) {
                out << "static void " << symbol.name
                    << "(uint8_t* rdram, tolvak_context* ctx) { reference_symbol_funcs[" << k << "](rdram, ctx); }\n";
                break;
            }
        }
    }
    out << "\n";
    N64Tolvak::Context context = context_;
    context.relocatable_references = true;
    context.unchecked_reference_symbols = false;
    context.code_image = binary_; // jump tables are read from it
    std::vector<std::vector<std::uint32_t>> static_funcs(context.sections.size());
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        if (!N64Tolvak::vavureile_function(context, i, out, static_funcs, false)) {
            throw std::runtime_error("cannot vavureile " + context.functions[i].name);
        }
        out << "\n";
    }
    return out.str();
}

std::string ModBuilder::symbol_map() const {
    nlohmann::json map = {{"symbols", nlohmann::json::object()}, {"functions", nlohmann::json::array()}};
    for (const Symbol& symbol : elf_.symbols) {
        if ((symbol.type == STT_OBJECT || symbol.type == STT_FUNC) && mod_section_of_.contains(symbol.shndx)) {
            const std::uint16_t section = mod_section_of_.at(symbol.shndx);
            map["symbols"][symbol.name] = {{"section", section},
                                           {"offset", symbol.value - context_.sections[section].ram_addr}};
        }
    }
    for (const N64Tolvak::Function& func : context_.functions) {
        map["functions"].push_back(func.name);
    }
    for (const N64Tolvak::Section& section : context_.sections) {
        map["sections"].push_back({{"size", section.size}, {"bss_size", section.bss_size}});
    }
    return map.dump(1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s mod.elf mod_binary.bin description.json out-dir [game.elf]\n", argv[0]);
        return 2;
    }
    try {
        const ElfFile elf(read_file(argv[1]));
        const Bytes binary = read_file(argv[2]);
        const nlohmann::json description = nlohmann::json::parse(read_file(argv[3]));
        std::optional<ElfFile> game;
        if (argc == 6) {
            game.emplace(read_file(argv[5]));
        }
        ModBuilder builder(elf, binary, description, game ? &*game : nullptr);
        builder.build();
        const std::filesystem::path out = argv[4];
        const Bytes syms = N64Tolvak::symbols_to_bin_v1(builder.context());
        if (syms.empty()) {
            throw std::runtime_error("the context cannot be written as a symbol file");
        }
        write_file(out / "mod_syms.bin", std::string(syms.begin(), syms.end()));
        write_file(out / "offline.c", builder.offline_c());
        write_file(out / "symbols.json", builder.symbol_map());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
