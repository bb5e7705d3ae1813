/*
 * Converts between a Context and the version 1 binary symbol file of a mod, in both directions.
 * parse_mod_symbols checks the magic and version, lets parse_v1 fill the Context in one forward
 * pass with a Reader, then copies each function's words out of the mod binary. symbols_to_bin_v1
 * writes the same layout: header, string data, sections with their functions and relocs, then the
 * flat tables. Both sides share the record sizes and target markers below, so a change to the
 * layout has to be made in both.
 */
#include <N64Tolvak/mod_symbols.hpp>

#include <cstdio>
#include <cstring>
#include <limits>

namespace N64Tolvak {

namespace {

constexpr char magic[8] = {'N', '6', '4', 'T', 'S', 'Y', 'M', 'S'};
constexpr std::uint32_t version_1 = 1;
// The 8 byte magic, the version and the ten counts of Counts: 8 + 4 + 10 * 4 = 52.
constexpr std::size_t header_size = 52;
// Record sizes in the file, four bytes for each word that parse_v1 reads per record. A section
// record has seven words, hence 28. The fits checks rely on these numbers, so a word added to a
// record must be added here too.
constexpr std::size_t section_record_size = 28;
constexpr std::size_t function_record_size = 8;
constexpr std::size_t reloc_record_size = 16;
constexpr std::size_t dependency_record_size = 12;
constexpr std::size_t import_record_size = 12;
constexpr std::size_t dependency_event_record_size = 12;
constexpr std::size_t replacement_record_size = 16;
constexpr std::size_t export_record_size = 12;
constexpr std::size_t callback_record_size = 8;
constexpr std::size_t event_record_size = 8;
constexpr std::size_t hook_record_size = 16;

// Markers in a reloc's target word. Both have the top bit set, just like a local section target,
// so they must be tested before target_local_bit. Without that bit the word is the vrom of a
// section of the original game.
constexpr std::uint32_t target_import = 0xFFFFFFFE;
constexpr std::uint32_t target_event = 0xFFFFFFFD;
constexpr std::uint32_t target_local_bit = 0x80000000;

// The leading 12 bytes, enough to tell a foreign file from one of another version before the
// counts are touched.
struct FileHeader {
    char magic[8];
    std::uint32_t version;
};

bool check_magic(const FileHeader& header) { return std::memcmp(header.magic, magic, sizeof(magic)) == 0; }

void vec_put(std::vector<std::uint8_t>& vec, const std::string& str) { vec.insert(vec.end(), str.begin(), str.end()); }

// Least significant byte first whatever the host's byte order, matching Reader::u32: 0x01020304 is
// appended as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& vec, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        vec.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A bounds-checked little-endian reader over the symbol file.
class Reader {
public:
    // The reader keeps a view only, so the file's bytes must outlive it. skip and u32 move the
    // cursor without checking, so callers must first ask fits for the bytes they are about to
    // take. The cursor then stays within the data, which remaining needs because its subtraction
    // is unsigned.
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t cursor() const { return cursor_; }
    std::size_t remaining() const { return data_.size() - cursor_; }
    bool at_end() const { return cursor_ == data_.size(); }
    // True when count records of record_size bytes lie between the cursor
    // and the end of the file (without overflow for any count).
    bool fits(std::uint64_t count, std::size_t record_size) const { return count <= remaining() / record_size; }
    void skip(std::size_t bytes) { cursor_ += bytes; }
    std::uint32_t u32() {
        const std::uint8_t* p = data_.data() + cursor_;
        cursor_ += 4;
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
               (std::uint32_t{p[3]} << 24);
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t cursor_ = 0;
};

// The header's counts in file order. All but string_data_size count records; that one is in bytes.
struct Counts {
    std::uint32_t num_sections;
    std::uint32_t num_dependencies;
    std::uint32_t num_imports;
    std::uint32_t num_dependency_events;
    std::uint32_t num_replacements;
    std::uint32_t num_exports;
    std::uint32_t num_callbacks;
    std::uint32_t num_events;
    std::uint32_t num_hooks;
    std::uint32_t string_data_size;
};

// The sum is taken in 64 bits because both values come from the file: start 0xFFFFFFFF with size 2
// would wrap to 1 in 32 bits and pass. An empty name may start right at the end of the string
// data.
bool name_fits(std::uint32_t start, std::uint32_t size, std::uint32_t string_data_size) {
    return std::uint64_t{start} + size <= string_data_size;
}

// The version-1 body. function_sizes receives the byte length of every
// function; the words are filled in once they are known to lie in the binary.
bool parse_v1(std::span<const std::uint8_t> data,
              const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_vrom, Context& context,
              std::vector<std::uint32_t>& function_sizes) {
    // The tables are read in file order, and later ones lean on earlier ones: exports and
    // callbacks need the complete function list, imports and dependency events need
    // file_dependency. On failure the context is left half filled, and parse_mod_symbols clears
    // it.
    Reader reader(data);
    if (!reader.fits(1, header_size)) {
        return false;
    }
    // The magic and version were already checked by the caller. The fits test above covers the ten
    // counts that follow as well.
    reader.skip(sizeof(FileHeader));
    Counts counts{};
    // One statement per word, since each u32 call advances the cursor and the order of the calls
    // decides which count gets which word.
    counts.num_sections = reader.u32();
    counts.num_dependencies = reader.u32();
    counts.num_imports = reader.u32();
    counts.num_dependency_events = reader.u32();
    counts.num_replacements = reader.u32();
    counts.num_exports = reader.u32();
    counts.num_callbacks = reader.u32();
    counts.num_events = reader.u32();
    counts.num_hooks = reader.u32();
    counts.string_data_size = reader.u32();

    // The header is 52 bytes and every record is made of whole words, so a string block in
    // multiples of 4 keeps all later records at offsets divisible by 4.
    if (counts.string_data_size % 4 != 0) {
        std::printf("String data size of %zu is not a multiple of 4\n", std::size_t{counts.string_data_size});
        return false;
    }
    if (!reader.fits(counts.string_data_size, 1)) {
        return false;
    }
    // The string data sits between the header and the section records, so it is remembered here
    // and skipped. Later records refer to it by start and size, relative to this point.
    const std::uint8_t* strings = data.data() + reader.cursor();
    reader.skip(counts.string_data_size);
    // Copies the bytes, so the context does not depend on the file data afterwards. Names carry no
    // terminator, and start and size must have passed name_fits first.
    const auto name_at = [&](std::uint32_t start, std::uint32_t size) {
        return std::string(reinterpret_cast<const char*>(strings) + start, size);
    };

    // Every section needs at least its record, so a count the file cannot
    // hold is refused before anything is sized from it.
    if (!reader.fits(counts.num_sections, section_record_size)) {
        return false;
    }
    context.sections.resize(counts.num_sections);

    for (std::size_t i = 0; i < counts.num_sections; i++) {
        // Checked again for each section, because the functions and relocs that follow each
        // section record use up space the check before the loop counted as available.
        if (!reader.fits(1, section_record_size)) {
            return false;
        }
        Section& section = context.sections[i];
        const std::uint32_t flags = reader.u32();
        section.rom_addr = reader.u32();
        section.ram_addr = reader.u32();
        section.size = reader.u32();
        section.bss_size = reader.u32();
        const std::uint32_t num_funcs = reader.u32();
        const std::uint32_t num_relocs = reader.u32();
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        // Bit 0 is the fixed address, bit 1 is globally loaded. The two checks below refuse either
        // one without the other, so the low two bits can only be 0 or 3.
        section.fixed_address = (flags & 1) != 0;
        section.globally_loaded = (flags & 2) != 0;
        if (section.globally_loaded && !section.fixed_address) {
            std::printf("A globally loaded section must have a fixed address\n");
            return false;
        }
        if (section.fixed_address && !section.globally_loaded) {
            std::printf("Fixed address sections that aren't globally loaded aren't currently supported\n");
            return false;
        }
        if (!reader.fits(num_funcs, function_record_size)) {
            std::printf("Failed to read funcs (count: %d)\n", static_cast<int>(num_funcs));
            return false;
        }
        // The functions are known to fit at this point, which bounds this product and keeps the
        // subtraction below from wrapping.
        const std::size_t funcs_bytes = std::size_t{num_funcs} * function_record_size;
        // The relocs come after the functions, so they must fit in what the functions leave. With
        // 100 bytes remaining, 4 functions take 32 and leave 68: 4 relocs (64 bytes) pass, while 5
        // (80 bytes) are refused although they would fit in the 100 alone. The first test also
        // bounds num_relocs before anything is reserved from it.
        if (!reader.fits(num_relocs, reloc_record_size) ||
            reader.remaining() - funcs_bytes < std::uint64_t{num_relocs} * reloc_record_size) {
            std::printf("Failed to read relocs (count: %d)\n", static_cast<int>(num_relocs));
            return false;
        }

        for (std::size_t j = 0; j < num_funcs; j++) {
            const std::uint32_t offset = reader.u32();
            const std::uint32_t size = reader.u32();
            // Instructions are four bytes each, so functions must start on a word in the binary
            // and, as checked next, span whole words. The later division of the size by 4 then
            // leaves no remainder.
            if ((section.rom_addr + offset) % 4 != 0) {
                std::printf("Function %zu in section %zu file offset is not a multiple of 4\n", j, i);
                return false;
            }
            if (size % 4 != 0) {
                std::printf("Function %zu in section %zu size is not a multiple of 4\n", j, i);
                return false;
            }
            Function func;
            // Records store offsets from the section start; adding the section's two bases gives
            // the address in memory and the position in the binary.
            func.vram = section.ram_addr + offset;
            func.rom = section.rom_addr + offset;
            func.section_index = static_cast<std::uint16_t>(i);
            // The index is taken before the push, so it is the one the new function is about to
            // get. Several functions may share an address, hence a list per vram.
            context.function_indices_by_vram[func.vram].push_back(context.functions.size());
            context.functions.push_back(std::move(func));
            // Kept parallel to context.functions: entry i is the size of function i.
            // parse_mod_symbols depends on this when it fills in the words, so both must be pushed
            // together.
            function_sizes.push_back(size);
        }

        section.relocs.reserve(num_relocs);
        for (std::size_t k = 0; k < num_relocs; k++) {
            const std::uint32_t offset = reader.u32();
            const std::uint32_t type = reader.u32();
            const std::uint32_t value = reader.u32();
            const std::uint32_t target = reader.u32();
            Reloc reloc;
            reloc.address = section.ram_addr + offset;
            reloc.type = static_cast<std::uint8_t>(type);
            // Only the types the code generators and the loader act on: any
            // other would reach the generator as a relocated immediate it
            // cannot express.
            if (reloc.type != R_MIPS_32 && reloc.type != R_MIPS_26 && reloc.type != R_MIPS_HI16 &&
                reloc.type != R_MIPS_LO16) {
                std::printf("Reloc %zu in section %zu has an unsupported type %u\n", k, i,
                            static_cast<unsigned>(reloc.type));
                return false;
            }
            // For imports and events the value word is a symbol index rather than an offset. These
            // markers also have the local bit set, so testing that bit first would take 0xFFFFFFFE
            // for local section 0xFFFE.
            if (target == target_import || target == target_event) {
                reloc.target_section = target == target_import ? import_section : event_section;
                reloc.symbol_index = value;
                reloc.is_reference = true;
            } else if ((target & target_local_bit) != 0) {
                // The low 16 bits hold the index of a section in this same file: 0x80000002 means
                // section 2. It is compared with the header's count, not with the sections read so
                // far, so a reloc may point to a later section.
                const std::uint32_t local = target & 0xFFFF;
                if (local >= counts.num_sections) {
                    std::printf("Reloc %zu in section %zu references local section %u, but only %zu exist\n", k, i,
                                local, std::size_t{counts.num_sections});
                    return false;
                }
                reloc.target_section = static_cast<std::uint16_t>(local);
                reloc.target_section_offset = value;
            } else {
                // Here the target is a section vrom of the original game, translated to that
                // section's index through the caller's map. is_reference tells it apart from a
                // local index, since both are stored in target_section.
                auto found = sections_by_vrom.find(target);
                if (found == sections_by_vrom.end()) {
                    std::printf("Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any "
                                "original section\n",
                                k, i, target);
                    return false;
                }
                reloc.target_section = found->second;
                reloc.target_section_offset = value;
                reloc.is_reference = true;
            }
            section.relocs.push_back(reloc);
        }
    }

    // Dependencies. A repeated name is kept once; file_dependency maps each
    // record to the index of its name so that later records naming a
    // repeated entry reach the kept one.
    if (!reader.fits(counts.num_dependencies, dependency_record_size)) {
        std::printf("Failed to read dependencies (count: %zu)\n", std::size_t{counts.num_dependencies});
        return false;
    }
    std::vector<std::size_t> file_dependency;
    file_dependency.reserve(counts.num_dependencies);
    for (std::size_t d = 0; d < counts.num_dependencies; d++) {
        reader.u32(); // reserved
        const std::uint32_t start = reader.u32();
        const std::uint32_t size = reader.u32();
        if (!name_fits(start, size, counts.string_data_size)) {
            std::printf("Dependency %zu has a name start of %u and size of %u, which extend beyond the string data's "
                        "total size of %zu\n",
                        d, start, size, std::size_t{counts.string_data_size});
            return false;
        }
        std::string name = name_at(start, size);
        // The current number of names is the index a new name would get; for a repeated one
        // try_emplace leaves the map alone and returns the stored index. Records "a", "b", "a"
        // give file_dependency 0, 1, 0.
        auto [it, inserted] = context.dependency_indices.try_emplace(name, context.dependency_names.size());
        if (inserted) {
            // These three lists are indexed by the same dependency number and must grow together.
            // The import and dependency event loops below index the latter two without a further
            // check.
            context.dependency_names.push_back(std::move(name));
            context.dependency_event_indices.emplace_back();
            context.import_indices.emplace_back();
        }
        // Pushed for repeated names as well, so that positions here match the record numbers in
        // the file.
        file_dependency.push_back(it->second);
    }

    if (!reader.fits(counts.num_imports, import_record_size)) {
        std::printf("Failed to read imports (count: %zu)\n", std::size_t{counts.num_imports});
        return false;
    }
    for (std::size_t m = 0; m < counts.num_imports; m++) {
        const std::uint32_t start = reader.u32();
        const std::uint32_t size = reader.u32();
        const std::uint32_t dependency = reader.u32();
        if (!name_fits(start, size, counts.string_data_size)) {
            std::printf("Import %zu has a name start of %u and size of %u, which extend beyond the string data's "
                        "total size of %zu\n",
                        m, start, size, std::size_t{counts.string_data_size});
            return false;
        }
        // The index counts records in the file, repeated names included, so it is checked against
        // the file's count and only then mapped to the kept entry.
        if (dependency >= counts.num_dependencies) {
            std::printf("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", m,
                        dependency, std::size_t{counts.num_dependencies});
            return false;
        }
        const std::size_t kept = file_dependency[dependency];
        std::string name = name_at(start, size);
        // The symbol is about to be pushed, so the current size is its index. Every record gets
        // its own symbol, which keeps import indices equal to record numbers as relocs refer to
        // them. If a name repeats within a dependency, the map points to the last one.
        context.import_indices[kept][name] = context.import_symbols.size();
        context.import_symbols.push_back(ImportSymbol{ReferenceSymbol{std::move(name), import_section, 0, true}, kept});
    }

    // Dependency events: one per (dependency, name). file_event maps each
    // record to the kept entry it stands for.
    if (!reader.fits(counts.num_dependency_events, dependency_event_record_size)) {
        std::printf("Failed to read dependency events (count: %zu)\n", std::size_t{counts.num_dependency_events});
        return false;
    }
    // Marks a record without a kept event. No real index can reach the largest size_t value.
    constexpr std::size_t dropped = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> file_event;
    file_event.reserve(counts.num_dependency_events);
    for (std::size_t e = 0; e < counts.num_dependency_events; e++) {
        const std::uint32_t start = reader.u32();
        const std::uint32_t size = reader.u32();
        const std::uint32_t dependency = reader.u32();
        if (!name_fits(start, size, counts.string_data_size)) {
            std::printf("Dependency event %zu has a name start of %u and size of %u, which extend beyond the string "
                        "data's total size of %zu\n",
                        e, start, size, std::size_t{counts.string_data_size});
            return false;
        }
        // An event of an unknown dependency does not fail the file by itself. Its place in
        // file_event is still filled, because callbacks refer to events by record number and
        // skipping it would shift all later ones. Only a callback that uses it is an error.
        if (dependency >= file_dependency.size()) {
            file_event.push_back(dropped);
            continue;
        }
        const std::size_t kept = file_dependency[dependency];
        std::string name = name_at(start, size);
        // As with dependencies, the first record with a name creates the event and repeats map to
        // it. The same name under two dependencies gives two events, since each dependency has its
        // own map.
        auto [it, inserted] =
            context.dependency_event_indices[kept].try_emplace(name, context.dependency_events.size());
        if (inserted) {
            context.dependency_events.push_back(DependencyEvent{kept, std::move(name)});
        }
        file_event.push_back(it->second);
    }

    if (!reader.fits(counts.num_replacements, replacement_record_size)) {
        std::printf("Failed to read replacements (count: %zu)\n", std::size_t{counts.num_replacements});
        return false;
    }
    for (std::size_t r = 0; r < counts.num_replacements; r++) {
        Replacement replacement;
        replacement.func_index = reader.u32();
        replacement.game_section_vrom = reader.u32();
        replacement.game_function_vram = reader.u32();
        // The file spends a full word on the flags, of which the low 8 bits are kept.
        replacement.flags = static_cast<std::uint8_t>(reader.u32());
        context.replacements.push_back(replacement);
    }

    if (!reader.fits(counts.num_exports, export_record_size)) {
        std::printf("Failed to read exports (count: %zu)\n", std::size_t{counts.num_exports});
        return false;
    }
    for (std::size_t x = 0; x < counts.num_exports; x++) {
        const std::uint32_t func_index = reader.u32();
        const std::uint32_t start = reader.u32();
        const std::uint32_t size = reader.u32();
        // Function indices run across all sections in file order. The section loop has finished,
        // so the list is complete and its size is the limit.
        if (func_index >= context.functions.size()) {
            std::printf("Export %zu has a function index of %u, but the symbol file only has %zu functions\n", x,
                        func_index, context.functions.size());
            return false;
        }
        if (!name_fits(start, size, counts.string_data_size)) {
            std::printf("Export %zu has a name start of %u and size of %u, which extend beyond the string data's "
                        "total size of %zu\n",
                        x, start, size, std::size_t{counts.string_data_size});
            return false;
        }
        std::string name = name_at(start, size);
        Function& func = context.functions[func_index];
        // Functions are created without a name and only an export gives them one, so a name
        // already present means an earlier export record used this function.
        if (!func.name.empty()) {
            std::printf("Function %u is exported twice (%s and %s)\n", func_index, func.name.c_str(), name.c_str());
            return false;
        }
        context.exported_functions.push_back(func_index);
        func.name = std::move(name);
    }

    if (!reader.fits(counts.num_callbacks, callback_record_size)) {
        std::printf("Failed to read callbacks (count: %zu)\n", std::size_t{counts.num_callbacks});
        return false;
    }
    for (std::size_t c = 0; c < counts.num_callbacks; c++) {
        const std::uint32_t event_index = reader.u32();
        const std::uint32_t func_index = reader.u32();
        // A record naming an event that was dropped for an unknown dependency
        // is refused like one past the array.
        if (event_index >= counts.num_dependency_events || file_event[event_index] == dropped) {
            std::printf("Callback %zu is connected to dependency event %u, but only %zu dependency events were "
                        "specified\n",
                        c, event_index, std::size_t{counts.num_dependency_events});
            return false;
        }
        if (func_index >= context.functions.size()) {
            std::printf("Callback %zu uses function %u, but only %zu functions were specified\n", c, func_index,
                        context.functions.size());
            return false;
        }
        // The callback stores the kept event's index, not the record number, so callbacks naming
        // repeated records of one event all reach the same entry.
        context.callbacks.push_back(Callback{func_index, file_event[event_index]});
    }

    if (!reader.fits(counts.num_events, event_record_size)) {
        std::printf("Failed to read events (count: %zu)\n", std::size_t{counts.num_events});
        return false;
    }
    for (std::size_t e = 0; e < counts.num_events; e++) {
        const std::uint32_t start = reader.u32();
        const std::uint32_t size = reader.u32();
        if (!name_fits(start, size, counts.string_data_size)) {
            std::printf("Event %zu has a name start of %u and size of %u, which extend beyond the string data's total "
                        "size of %zu\n",
                        e, start, size, std::size_t{counts.string_data_size});
            return false;
        }
        context.add_event_symbol(name_at(start, size));
    }

    if (!reader.fits(counts.num_hooks, hook_record_size)) {
        std::printf("Failed to read hooks (count: %zu)\n", std::size_t{counts.num_hooks});
        return false;
    }
    for (std::size_t h = 0; h < counts.num_hooks; h++) {
        FunctionHook hook;
        hook.func_index = reader.u32();
        hook.game_section_vrom = reader.u32();
        hook.game_function_vram = reader.u32();
        hook.flags = static_cast<std::uint8_t>(reader.u32());
        context.hooks.push_back(hook);
    }

    // Bytes left after the last table mean the counts and the contents disagree, so the file is
    // refused.
    return reader.at_end();
}

} // namespace

// Reads a symbol file and the mod binary it describes into context_out. Any previous content is
// dropped at the start, and every result other than Ok leaves the context empty.
ModSymbolsResult parse_mod_symbols(std::span<const std::uint8_t> data, std::span<const std::uint8_t> binary,
                                   const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_vrom,
                                   Context& context_out) {
    context_out = Context{};
    FileHeader header{};
    if (data.size() < sizeof(FileHeader)) {
        return ModSymbolsResult::NotSymbolFile;
    }
    // Both the 8 byte magic and the version after it lie within the 12 bytes just checked. A file
    // that has these but is shorter than the full header is reported as Corrupt by way of
    // parse_v1.
    std::memcpy(header.magic, data.data(), sizeof(header.magic));
    if (!check_magic(header)) {
        return ModSymbolsResult::NotSymbolFile;
    }
    // Put together byte by byte, so the version reads the same on a host of either byte order.
    header.version = std::uint32_t{data[8]} | (std::uint32_t{data[9]} << 8) | (std::uint32_t{data[10]} << 16) |
                     (std::uint32_t{data[11]} << 24);
    if (header.version != version_1) {
        return ModSymbolsResult::UnknownVersion;
    }

    std::vector<std::uint32_t> function_sizes;
    if (!parse_v1(data, sections_by_vrom, context_out, function_sizes)) {
        context_out = Context{};
        return ModSymbolsResult::Corrupt;
    }

    for (std::size_t i = 0; i < context_out.functions.size(); i++) {
        Function& func = context_out.functions[i];
        // In 64 bits, so a position near the top of the range cannot wrap past the check:
        // 0xFFFFFFFC + 8 gives 0x100000004. An end equal to the binary's size is still inside.
        const std::uint64_t end = std::uint64_t{func.rom} + function_sizes[i];
        if (end > binary.size()) {
            context_out = Context{};
            return ModSymbolsResult::FunctionOutsideBinary;
        }
        // parse_v1 has made sure that the size is a multiple of 4, so the words hold exactly the
        // bytes copied below. Sizing them only after the range check keeps a huge size in the file
        // from causing an allocation.
        func.words.resize(function_sizes[i] / 4);
        // The words keep the binary's byte order. A function without words
        // has no storage to copy into.
        if (!func.words.empty()) {
            std::memcpy(func.words.data(), binary.data() + func.rom, function_sizes[i]);
        }
    }
    return ModSymbolsResult::Ok;
}

// Writes the context in the layout parse_v1 reads. An empty vector means the context could not be
// expressed; a written file has at least its header.
std::vector<std::uint8_t> symbols_to_bin_v1(const Context& context) {
    std::vector<std::uint8_t> out;

    // Dependency names by their stored index.
    const std::size_t num_dependencies = context.dependency_indices.size();
    // Turns the map from name to index around. There are as many slots as names, and an index out
    // of range or used twice is refused, so after the loop every slot is filled and the pointers
    // can be followed without a check.
    std::vector<const std::string*> dependency_names(num_dependencies, nullptr);
    for (const auto& [name, index] : context.dependency_indices) {
        if (index >= num_dependencies || dependency_names[index] != nullptr) {
            return {};
        }
        dependency_names[index] = &name;
    }
    // Checked ahead of time because the names of exported functions go into the string data,
    // before any function record is written.
    for (std::size_t index : context.exported_functions) {
        if (index >= context.functions.size()) {
            return {};
        }
    }
    // The section loop looks up its functions here by section number, so every section needs an
    // entry, even an empty one.
    if (context.section_function_indices.size() < context.sections.size()) {
        return {};
    }

    // Header, counts patched in below.
    out.insert(out.end(), std::begin(magic), std::end(magic));
    put_u32(out, version_1);
    put_u32(out, static_cast<std::uint32_t>(context.sections.size()));
    put_u32(out, static_cast<std::uint32_t>(num_dependencies));
    put_u32(out, static_cast<std::uint32_t>(context.import_symbols.size()));
    put_u32(out, static_cast<std::uint32_t>(context.dependency_events.size()));
    put_u32(out, static_cast<std::uint32_t>(context.replacements.size()));
    put_u32(out, static_cast<std::uint32_t>(context.exported_functions.size()));
    put_u32(out, static_cast<std::uint32_t>(context.callbacks.size()));
    put_u32(out, static_cast<std::uint32_t>(context.event_symbols.size()));
    put_u32(out, static_cast<std::uint32_t>(context.hooks.size()));
    // The size of the string data is known only once all names are written. A zero holds its place
    // at offset 48 (8 + 4 + 9 * 4) and is overwritten below.
    const std::size_t string_size_offset = out.size();
    put_u32(out, 0);

    const std::size_t strings_start = out.size();
    // Appends a name and returns its start relative to the string data: "ab" followed by "cde"
    // gives 0 and 2. No terminator is written and equal names are not shared; the records carry
    // the lengths.
    const auto add_name = [&](const std::string& name) {
        const auto start = static_cast<std::uint32_t>(out.size() - strings_start);
        vec_put(out, name);
        return start;
    };
    // The starts are collected per table in the order its records are written further down, so
    // entry i belongs to record i.
    std::vector<std::uint32_t> dependency_starts;
    for (const std::string* name : dependency_names) {
        dependency_starts.push_back(add_name(*name));
    }
    std::vector<std::uint32_t> import_starts;
    for (const ImportSymbol& import : context.import_symbols) {
        import_starts.push_back(add_name(import.base.name));
    }
    std::vector<std::uint32_t> dependency_event_starts;
    for (const DependencyEvent& event : context.dependency_events) {
        dependency_event_starts.push_back(add_name(event.event_name));
    }
    std::vector<std::uint32_t> export_starts;
    for (std::size_t index : context.exported_functions) {
        export_starts.push_back(add_name(context.functions[index].name));
    }
    std::vector<std::uint32_t> event_starts;
    for (const EventSymbol& event : context.event_symbols) {
        event_starts.push_back(add_name(event.base.name));
    }
    // parse_v1 refuses a string size that is not a multiple of 4. Ten bytes of names become
    // twelve; the padding belongs to the size but to no name.
    while ((out.size() - strings_start) % 4 != 0) {
        out.push_back(0);
    }
    const auto string_data_size = static_cast<std::uint32_t>(out.size() - strings_start);
    for (int i = 0; i < 4; i++) {
        out[string_size_offset + i] = static_cast<std::uint8_t>(string_data_size >> (8 * i));
    }

    for (std::size_t i = 0; i < context.sections.size(); i++) {
        const Section& section = context.sections[i];
        // The reader numbers functions in the order written here, while the tables below store
        // indices into context.functions unchanged. The two agree only if going through the
        // sections in turn visits the functions in that same order.
        const std::vector<std::size_t>& funcs = context.section_function_indices[i];
        put_u32(out, (section.fixed_address ? 1u : 0u) | (section.globally_loaded ? 2u : 0u));
        put_u32(out, section.rom_addr);
        put_u32(out, section.ram_addr);
        put_u32(out, section.size);
        put_u32(out, section.bss_size);
        put_u32(out, static_cast<std::uint32_t>(funcs.size()));
        put_u32(out, static_cast<std::uint32_t>(section.relocs.size()));
        for (std::size_t index : funcs) {
            if (index >= context.functions.size()) {
                return {};
            }
            const Function& func = context.functions[index];
            // Undoes the parser's addition of the section base. Only the vram is used; the reader
            // derives the rom position from the same offset.
            put_u32(out, func.vram - section.ram_addr);
            put_u32(out, static_cast<std::uint32_t>(4 * func.words.size()));
        }
        for (std::size_t k = 0; k < section.relocs.size(); k++) {
            const Reloc& reloc = section.relocs[k];
            // The right value for local and original game sections; imports and events replace it
            // with their symbol index below.
            std::uint32_t value = reloc.target_section_offset;
            std::uint32_t target = 0;
            // The target word has no form for an absolute symbol, so such a reloc cannot be
            // written.
            if (reloc.target_section == absolute_section) {
                std::printf("Internal error: reloc %zu in section %zu references an absolute symbol and should have "
                            "been relocated already. Please report this issue.\n",
                            k, i);
                return {};
            } else if (reloc.target_section == import_section || reloc.target_section == event_section) {
                value = reloc.symbol_index;
                target = reloc.target_section == import_section ? target_import : target_event;
            } else if (!reloc.is_reference) {
                if (reloc.target_section >= context.sections.size()) {
                    std::printf("Internal error: reloc %zu in section %zu references section %u, but only %zu exist. "
                                "Please report this issue.\n",
                                k, i, static_cast<unsigned>(reloc.target_section), context.sections.size());
                    return {};
                }
                target = target_local_bit + reloc.target_section;
            } else {
                if (reloc.target_section >= context.reference_sections.size()) {
                    return {};
                }
                // The file names an original section by its rom address, not by its index here,
                // and the parser finds it again through sections_by_vrom.
                target = context.reference_sections[reloc.target_section].rom_addr;
            }
            put_u32(out, reloc.address - section.ram_addr);
            put_u32(out, reloc.type);
            put_u32(out, value);
            put_u32(out, target);
        }
    }

    // Written in index order, so a record's number equals the dependency's stored index. That is
    // why imports and dependency events can write their dependency_index as it is. The leading
    // zero is the word the parser skips as reserved.
    for (std::size_t d = 0; d < num_dependencies; d++) {
        put_u32(out, 0);
        put_u32(out, dependency_starts[d]);
        put_u32(out, static_cast<std::uint32_t>(dependency_names[d]->size()));
    }
    for (std::size_t m = 0; m < context.import_symbols.size(); m++) {
        put_u32(out, import_starts[m]);
        put_u32(out, static_cast<std::uint32_t>(context.import_symbols[m].base.name.size()));
        put_u32(out, static_cast<std::uint32_t>(context.import_symbols[m].dependency_index));
    }
    for (std::size_t e = 0; e < context.dependency_events.size(); e++) {
        put_u32(out, dependency_event_starts[e]);
        put_u32(out, static_cast<std::uint32_t>(context.dependency_events[e].event_name.size()));
        put_u32(out, static_cast<std::uint32_t>(context.dependency_events[e].dependency_index));
    }
    for (const Replacement& replacement : context.replacements) {
        put_u32(out, replacement.func_index);
        put_u32(out, replacement.game_section_vrom);
        put_u32(out, replacement.game_function_vram);
        // Only bit 0 of the flags is written; any other bit a parsed file carried is lost here.
        // Hooks are treated the same way below.
        put_u32(out, replacement.flags & 1u);
    }
    for (std::size_t x = 0; x < context.exported_functions.size(); x++) {
        const std::size_t index = context.exported_functions[x];
        put_u32(out, static_cast<std::uint32_t>(index));
        put_u32(out, export_starts[x]);
        put_u32(out, static_cast<std::uint32_t>(context.functions[index].name.size()));
    }
    for (const Callback& callback : context.callbacks) {
        // The event index goes first and the function index second, the order in which parse_v1
        // takes them.
        put_u32(out, static_cast<std::uint32_t>(callback.dependency_event_index));
        put_u32(out, static_cast<std::uint32_t>(callback.function_index));
    }
    for (std::size_t e = 0; e < context.event_symbols.size(); e++) {
        put_u32(out, event_starts[e]);
        put_u32(out, static_cast<std::uint32_t>(context.event_symbols[e].base.name.size()));
    }
    for (const FunctionHook& hook : context.hooks) {
        put_u32(out, hook.func_index);
        put_u32(out, hook.game_section_vrom);
        put_u32(out, hook.game_function_vram);
        put_u32(out, hook.flags & 1u);
    }
    return out;
}

} // namespace N64Tolvak
