/*
 * Turns the texture banks of the cartridge into single image frames, or into loaded 4096-byte
 * texture memories with their hash keys. The work runs on a reserved block of guest memory holding
 * the game's main section, where the game's own routines expand, convert and build load commands.
 * A pass over all models first collects which images and palettes are used together; then each
 * bank is expanded, converted and cut into frames, and frames with a material are replayed into
 * tiles. The fixed scratch addresses are reused by every step, so each step copies its result out
 * before the next one runs. Bad extents throw, while a tile that cannot be keyed reliably is
 * skipped.
 */
#include "jorvo/textures/texture_bank.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <xxhash.h>

#include "guest_access.hpp"
#include "jorvo/module_functions.h"
#include "jorvo/textures/material_query.hpp"
#include "jorvo/textures/queries/queries.hpp"
#include "libtolvak/rom_digest.hpp"
#include "xelu/textures/tmem_hasher.hpp"

namespace jorvo::textures {

namespace {

// The cartridge's main code-and-data section and where the game keeps it.
constexpr std::size_t main_rom = 0x1060;
// Exclusive end. The section is 0xD6BF0 bytes long and so occupies guest addresses 0x80000460 up
// to 0x800D7050, which takes in the bank reference table below.
constexpr std::size_t main_rom_end = 0xD7C50;
constexpr std::uint32_t main_vram = 0x80000460u;

// The texture banks: the table of bank headers, the bank numbers that
// models name, and the segment every bank offset counts from.
constexpr std::size_t bank_table = 0xC1380;
constexpr std::uint32_t bank_count = 507;
constexpr std::uint32_t bank_references = 0x800C2740u;
// Address of the last entry, not one past it: (0x800C2B34 - 0x800C2740) / 2 + 1 = 507 halfwords.
constexpr std::uint32_t bank_references_last = 0x800C2B34u;
constexpr std::size_t bank_segment = 0x54D910;
constexpr std::size_t bank_header_size = 48;
constexpr std::uint32_t record_limit = 256;
constexpr std::uint32_t model_record_limit = 4096;
constexpr std::size_t model_record_size = 68;
constexpr std::size_t stream_record_size = 32;
constexpr std::size_t image_record_size = 12;
constexpr std::size_t palette_record_size = 8;

// Scratch guest addresses.
constexpr std::uint32_t input_area = 0x80200000u;
// Shares its address with palette_area. convert uses it as a job header and Resources::tiles as
// palette space, and each writes its own contents before calling the game.
constexpr std::uint32_t job_header = 0x80300000u;
constexpr std::uint32_t palette_area = 0x80300000u;
// There is room for 0x2000 bytes up to zero_word; a full bank of 256 records of 12 bytes takes
// 0xC00.
constexpr std::uint32_t job_records = 0x80301000u;
constexpr std::uint32_t zero_word = 0x80303000u;
constexpr std::uint32_t output_area = 0x80400000u;
constexpr std::uint32_t command_cursor = 0x8010A510u;
constexpr std::uint32_t stack_top = 0x807FF000u;

// Output of this size starting at output_area ends at 0x80600000, below the guest stack. The same
// size is the whole distance from input_area to output_area.
constexpr std::size_t blob_limit = 0x200000;
// Stored palette and image data of this size ends exactly where the job header and palette area
// begin.
constexpr std::size_t stored_data_limit = 0x100000;
constexpr std::uint32_t command_limit = 0x10000;
// Must not be zero: word_at XORs padding bytes with it, and a zero would leave the probe equal to
// the tile.
constexpr std::uint8_t probe_fill = 0xA7;

std::runtime_error outside_rom() { return std::runtime_error("Texture bank extent outside ROM"); }

// [offset, offset + size) of the segment, which must lie in the cartridge.
std::span<const std::uint8_t> segment_span(std::span<const std::uint8_t> cartridge, std::uint64_t offset,
                                           std::uint64_t size) {
    // The sum is made in 64 bits and the size is compared with what remains after the start, so
    // large offsets from the cartridge cannot wrap around and pass the check.
    const std::uint64_t start = bank_segment + offset;
    if (start > cartridge.size() || size > cartridge.size() - start) {
        throw outside_rom();
    }
    return cartridge.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(size));
}

// Reads a big-endian halfword, so the bytes 01 2C give 300. Throws when fewer than two bytes are
// left.
std::uint32_t half(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset + 2 > bytes.size()) {
        throw std::runtime_error("Truncated texture bank word");
    }
    return std::uint32_t{bytes[offset]} << 8 | bytes[offset + 1];
}

// Offsets count from bank_segment, except that records inside the bank hold offsets into its
// expanded data. The counts are numbers of records, and the two data sizes are stored bytes before
// any expansion.
struct BankHeader {
    std::uint32_t models, model_count;
    std::uint32_t palettes, palette_count;
    std::uint32_t images, image_count;
    std::uint32_t palette_data, palette_data_size;
    std::uint32_t image_data, image_data_size;
};

// Each table entry takes 16 bytes and its first word is the header's offset in the segment; bank 2
// is looked up at 0xC1380 + 32 = 0xC13A0. The bank number is not checked here, so callers must
// keep it below bank_count.
BankHeader read_header(std::span<const std::uint8_t> cartridge, std::uint32_t bank) {
    const std::uint32_t offset = word(cartridge, bank_table + std::size_t{bank} * 16);
    const std::span<const std::uint8_t> h = segment_span(cartridge, offset, bank_header_size);
    return {word(h, 0x00), word(h, 0x04), word(h, 0x10), word(h, 0x14), word(h, 0x18),
            word(h, 0x1C), word(h, 0x20), word(h, 0x24), word(h, 0x28), word(h, 0x2C)};
}

std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Cancellation leaves as an exception, which unwinds through the bank loop. It is polled between
// steps and once per bank, so a bank already begun is finished first.
void check_stop(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw PreparationCancelled();
    }
}

// The size is compared first, so the hash is computed only for a cartridge of the right length.
// The fixed offsets above are meaningful only for a matching image.
void check_cartridge(std::span<const std::uint8_t> cartridge, const CartridgeIdentity& identity, const char* message) {
    if (cartridge.size() != identity.size || XXH3_64bits(cartridge.data(), cartridge.size()) != identity.xxh3) {
        throw std::runtime_error(message);
    }
}

// Makes a conversion call this thread's query and restores the previous
// query on every exit.
class ConversionQuery {
public:
    // Keeps a pointer to the context, which must therefore outlive this object. Saving the old
    // pointer lets such scopes nest.
    explicit ConversionQuery(const tolvak_context& ctx) : previous_(active_conversion_query()) {
        active_conversion_query() = &ctx;
    }
    ~ConversionQuery() { active_conversion_query() = previous_; }
    // A copy would restore the previous query a second time, at the end of its own life.
    ConversionQuery(const ConversionQuery&) = delete;
    ConversionQuery& operator=(const ConversionQuery&) = delete;

private:
    const tolvak_context* previous_;
};

// A blob of the segment as the game uses it: raw, or expanded by the game's
// own expander when it carries the "EDL" header.
std::vector<std::uint8_t> load_blob(std::uint8_t* rdram, std::span<const std::uint8_t> cartridge, std::uint32_t offset,
                                    std::uint32_t size, bool data) {
    const std::span<const std::uint8_t> stored = segment_span(cartridge, offset, size);
    // The size test comes first because the four signature bytes and the words at 4 and 8 need a
    // 12-byte header. Anything shorter is taken as raw data.
    const bool compressed = size >= 12 && stored[0] == 0x45 && stored[1] == 0x44 && stored[2] == 0x4C &&
                            (stored[3] == 0x81 || stored[3] == 0x82);
    if (!compressed) {
        return copy_of(stored);
    }
    // The header gives the expanded length at 8 and the stored length at 4; the latter must equal
    // the size recorded in the bank. Checking both before the call keeps input and output inside
    // their scratch areas.
    const std::uint32_t expanded = word(stored, 8);
    // The stored bytes go below the output area, so they may not reach it.
    if (word(stored, 4) != size || expanded < 1 || expanded > blob_limit || size > blob_limit ||
        (data && size > stored_data_limit)) {
        throw std::runtime_error("Invalid native EDL texture extent");
    }
    put_bytes(rdram, input_area, stored);
    tolvak_context ctx = fresh_context(stack_top);
    // The expander takes the destination in r4 and the source in r5; a zero in r2 afterwards is
    // treated as failure.
    ctx.r4 = tolvak::sign_extend(output_area);
    ctx.r5 = tolvak::sign_extend(input_area);
    func_80014A0C(rdram, &ctx);
    if (static_cast<std::uint32_t>(ctx.r2) == 0) {
        throw std::runtime_error("Native EDL texture decompression failed");
    }
    // The result must be copied out, because the next blob or conversion writes to the same output
    // area.
    std::vector<std::uint8_t> out(expanded);
    get_bytes(rdram, output_area, out);
    return out;
}

struct ImageRecord {
    std::uint32_t flags, second, width, height, frames, offset;
    // Width - 1 and height - 1 both zero: a slot without an image.
    bool empty;
};

// The index must be below the bank's image count, since subspan does not check it.
ImageRecord image_record(std::span<const std::uint8_t> records, std::uint32_t index) {
    const std::span<const std::uint8_t> r = records.subspan(std::size_t{index} * image_record_size, image_record_size);
    ImageRecord record{};
    record.flags = r[0];
    record.second = r[1];
    const std::uint32_t w = half(r, 2);
    const std::uint32_t h = half(r, 4);
    record.empty = w == 0 && h == 0;
    // Sides are stored less one: 31 and 63 mean 32 by 64.
    record.width = w + 1;
    record.height = h + 1;
    // A stored frame count of zero is taken as one frame.
    record.frames = std::max<std::uint32_t>(r[6], 1);
    record.offset = word(r, 8);
    return record;
}

// Texels per byte: 1 when bit 0 of the flags is set, otherwise 2. A 32 by 32 frame thus takes 1024
// or 512 bytes.
std::uint32_t divisor_of(const ImageRecord& record) { return 2 - (record.flags & 1); }

// The palette record's bytes in the bank's palette data.
std::vector<std::uint8_t> palette_bytes(std::span<const std::uint8_t> records, std::span<const std::uint8_t> data,
                                        std::uint32_t index) {
    const std::span<const std::uint8_t> r =
        records.subspan(std::size_t{index} * palette_record_size, palette_record_size);
    // The first byte is the number of entries less one, and an entry has two bytes: 15 gives 32
    // bytes, 255 gives 512. The start is also counted in entries, so 16 means byte 32.
    const std::uint64_t size = 2 * (std::uint64_t{r[0]} + 1);
    const std::uint64_t start = 2 * std::uint64_t{word(r, 4)};
    if (start > data.size() || size > data.size() - start) {
        throw outside_rom();
    }
    return copy_of(data.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(size)));
}

// Converts the bank's image data in place as the game does: its conversion
// routine, steered into its conversion loop, over every image record.
void convert(std::uint8_t* rdram, std::span<const std::uint8_t> records, std::uint32_t count,
             std::vector<std::uint8_t>& data) {
    // The data is copied to the output area, converted there and read back at the same length, so
    // it has to fit the space below the stack. The caller has already limited the number of
    // records.
    if (data.size() > blob_limit) {
        throw std::runtime_error("Invalid native texture conversion extent");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const ImageRecord record = image_record(records, i);
        const std::uint64_t need = std::uint64_t{record.width} * record.height * record.frames / divisor_of(record);
        // The offset is compared before it is subtracted, as the unsigned difference would
        // otherwise wrap and let a bad record through to the game's routine.
        if (data.size() < record.offset || data.size() - record.offset < need) {
            throw std::runtime_error("Native texture conversion exceeds its bank");
        }
        const std::uint32_t at = job_records + i * static_cast<std::uint32_t>(image_record_size);
        // The first eight bytes of a record are passed on as stored, and its last word, an offset
        // into the bank data, becomes the guest address of the texels. Empty slots are passed too,
        // so record numbers stay the same.
        put_bytes(rdram, at, records.subspan(std::size_t{i} * image_record_size, 8));
        tolvak::write_u32(rdram, at + 8, output_area + record.offset);
    }
    put_bytes(rdram, output_area, data);
    tolvak::write_u32(rdram, job_header + 0x18, job_records);
    tolvak::write_u32(rdram, job_header + 0x1C, count);
    tolvak_context ctx = fresh_context(stack_top);
    ctx.r4 = tolvak::sign_extend(job_header);
    {
        // The inner block ends the query as soon as the routine returns, while the context it
        // points to still exists.
        const ConversionQuery query(ctx);
        func_80041F68(rdram, &ctx);
    }
    get_bytes(rdram, output_area, data);
}

// ---------------------------------------------------------------- tiles

struct TileState {
    // Indexed by three bits of a command, so an index cannot leave the array.
    XELU::LoadTile descriptors[8];
    std::uint32_t source_size = 0;
    std::uint32_t source_width = 0;
    std::uint32_t source_address = 0;
    bool loaded = false;
};

// One load into texture memory, as the chip would do it. The probe gets the
// same bytes, but those of the eight zero bytes past the texels changed, so
// that a key depending on them differs between the two.
class Loader {
public:
    // Keeps references to the tile and the probe, so both must outlive the loader and must not be
    // reset while it is in use.
    Loader(const std::uint8_t* rdram, std::uint32_t texel_count, NativeTile& tile,
           std::array<std::uint8_t, 4096>& probe)
            : rdram_(rdram), texel_end_(input_area + texel_count), tile_(tile), probe_(probe) {}

    // Copies one 8-byte word. A swap of 4 exchanges its two 32-bit halves, as texture memory holds
    // odd rows: at position 8 the first byte goes to 12 and the fifth to 8. Positions wrap at 4096
    // bytes.
    void word_at(std::uint32_t source, std::uint32_t position, std::uint32_t swap) {
        for (std::uint32_t k = 0; k < 8; ++k) {
            // Widened so that an address near the top of the 32-bit range cannot wrap past the
            // check below.
            const std::uint64_t address = std::uint64_t{source} + k;
            if (address < input_area || address >= std::uint64_t{texel_end_} + 8) {
                throw std::runtime_error("Native texture load exceeds bank frame");
            }
            const std::uint8_t byte = tolvak::read_u8(rdram_, static_cast<std::uint32_t>(address));
            const std::uint32_t at = ((position + k) ^ swap) & 0xFFF;
            tile_.texture_memory[at] = byte;
            probe_[at] = address >= texel_end_ ? byte ^ probe_fill : byte;
        }
    }

    // Loads one continuous run of words. Here the coordinates are whole texels, and dxt says how
    // much of a row each word makes up, in units of 1/2048.
    void block(TileState& state, std::uint32_t w0, std::uint32_t w1) {
        const XELU::LoadTile& target = state.descriptors[(w1 >> 24) & 7];
        // The size code doubles the texel width from 4 bits upward, so the shift gives nibbles and
        // halving gives bytes: 32 texels of code 2 make 64 bytes.
        const std::uint32_t row_bytes = (state.source_width << state.source_size) >> 1;
        const std::uint32_t shift = 4 - target.siz;
        const std::uint32_t uls = (w0 >> 12) & 0xFFF;
        const std::uint32_t ult = w0 & 0xFFF;
        const std::uint32_t lrs = (w1 >> 12) & 0xFFF;
        const std::uint32_t dxt = w1 & 0xFFF;
        // A word holds 1 << shift texels. With 16-bit texels (siz 2), uls 0 and lrs 255 this gives
        // (255 >> 2) + 1 = 64 words.
        const std::uint32_t words = ((lrs - uls) >> shift) + 1;
        std::uint32_t source = state.source_address + ult * row_bytes + ((uls << state.source_size) >> 1);
        std::uint32_t position = std::uint32_t{target.tmem} * 8;
        std::uint32_t swap = 0;
        std::uint32_t accumulator = 0;
        for (std::uint32_t w = 0; w < words; ++w, source += 8) {
            word_at(source, position, swap);
            position = (position + 8) & 0xFFF;
            accumulator += dxt;
            // With dxt 0x100 a new row starts after every eight words. A loop is needed because
            // dxt can reach 0xFFF, enough to pass two row ends within one word. Each row end also
            // skips the descriptor's line, so a line of 0 keeps the rows packed.
            while (accumulator > 0x7FF) {
                accumulator -= 0x800;
                position = (position + std::uint32_t{target.line} * 8) & 0xFFF;
                swap ^= 4;
            }
        }
    }

    // Loads a rectangle row by row. Unlike in a block load, the coordinates carry two fraction
    // bits, hence the extra shifts: a stored 124 is texel 31.
    void tile(TileState& state, std::uint32_t w0, std::uint32_t w1) {
        const XELU::LoadTile& target = state.descriptors[(w1 >> 24) & 7];
        const std::uint32_t row_bytes = (state.source_width << state.source_size) >> 1;
        const std::uint32_t shift = 4 - target.siz;
        const std::uint32_t uls = ((w0 >> 12) & 0xFFF) >> 2;
        const std::uint32_t ult = (w0 & 0xFFF) >> 2;
        const std::uint32_t lrs = ((w1 >> 12) & 0xFFF) >> 2;
        const std::uint32_t last = (w1 & 0xFFF) >> 2;
        // Yields no rows when the rectangle ends above its start, where a plain subtraction would
        // wrap.
        const std::uint32_t rows = last + 1 > ult ? last + 1 - ult : 0;
        const std::uint32_t words = ((lrs - uls) >> shift) + 1;
        std::uint32_t start = std::uint32_t{target.tmem} * 8;
        std::uint32_t swap = 0;
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint32_t source = state.source_address + (ult + r) * row_bytes + ((uls << state.source_size) >> 1);
            std::uint32_t position = start;
            for (std::uint32_t w = 0; w < words; ++w, source += 8) {
                word_at(source, position, swap);
                position = (position + 8) & 0xFFF;
            }
            // Odd rows are stored with their halves exchanged, and each row begins one descriptor
            // line after the one before, however many words were loaded.
            swap ^= 4;
            start = (start + std::uint32_t{target.line} * 8) & 0xFFF;
        }
    }

private:
    const std::uint8_t* rdram_;
    std::uint32_t texel_end_;
    NativeTile& tile_;
    std::array<std::uint8_t, 4096>& probe_;
};

// The size of one side in texels, from quarter-texel bounds: 0 to 60 gives (60 + 4) >> 2 = 16. A
// nonzero mask repeats the texture every 1 << mask texels, so mask 5 gives 32, unless clamping
// (bit 1) cuts it to the smaller span of 16.
std::uint32_t tile_side(std::uint32_t low, std::uint32_t high, std::uint32_t mask, std::uint32_t clamp) {
    const std::uint32_t span = high < low ? 1 : ((high - low) + 4) >> 2;
    if (mask == 0) {
        return span;
    }
    return std::min<std::uint32_t>(1u << mask, (clamp & 2) != 0 ? span : 0xFFFF);
}

} // namespace

const char* PreparationCancelled::what() const noexcept { return "Texture preparation cancelled"; }

// Reads a big-endian word. The check subtracts from the size instead of adding to the offset, so a
// huge offset cannot wrap.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        throw std::runtime_error("Truncated texture bank word");
    }
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

Resources::Resources(std::span<const std::uint8_t> cartridge) : scratch_(tolvak::GuestMemory::reserve(scratch_size)) {
    if (!scratch_) {
        throw std::runtime_error("Cannot reserve the texture scratch memory");
    }
    // Must precede the subspan, whose range would be undefined for a shorter cartridge.
    if (cartridge.size() < main_rom_end) {
        throw outside_rom();
    }
    // The game's routines and the bank reference table are read from guest memory, so nothing else
    // in this class works before this copy.
    put_bytes(rdram(), main_vram, cartridge.subspan(main_rom, main_rom_end - main_rom));
}

// Maps each bank to its images and the palettes used with them. A model may name a bank other than
// the one it is stored in, so every model has to be read before the pairs of any one bank are
// complete.
BankPalettePairs Resources::palette_pairs(std::span<const std::uint8_t> cartridge) {
    BankPalettePairs result;
    std::set<std::pair<std::uint32_t, std::uint32_t>> handled;
    for (std::uint32_t bank = 0; bank < bank_count; ++bank) {
        const BankHeader header = read_header(cartridge, bank);
        if (header.model_count > model_record_limit) {
            throw std::runtime_error("Invalid model record count");
        }
        const std::span<const std::uint8_t> models =
            segment_span(cartridge, header.models, std::uint64_t{header.model_count} * model_record_size);
        for (std::uint32_t m = 0; m < header.model_count; ++m) {
            const std::span<const std::uint8_t> model = models.subspan(m * model_record_size, model_record_size);
            const std::uint32_t stream_record = word(model, 36);
            const std::uint32_t reference = word(model, 40);
            // The reference is a guest pointer to a halfword in the table copied by the
            // constructor, so it must be even and lie between the first and last entry.
            if (reference < bank_references || reference > bank_references_last || (reference & 1) != 0) {
                throw std::runtime_error("Invalid native material bank reference");
            }
            const std::uint32_t named = tolvak::read_u16(rdram(), reference);
            if (named >= bank_count) {
                throw std::runtime_error("Invalid material bank index");
            }
            // Many models may share a stream. The same stream with the same named bank would give
            // the same pairs, so it is expanded and examined once only.
            if (!handled.emplace(named, stream_record).second) {
                continue;
            }
            const BankHeader target = read_header(cartridge, named);
            const std::span<const std::uint8_t> record = segment_span(cartridge, stream_record, stream_record_size);
            const std::uint32_t stream_size = half(record, 0x1C);
            if (stream_size == 0) {
                continue;
            }
            const std::vector<std::uint8_t> stream =
                load_blob(rdram(), cartridge, word(record, 0x18), stream_size, false);
            if (target.image_count > record_limit || target.palette_count > record_limit) {
                throw std::runtime_error("Invalid native material bank extent");
            }
            // Filed under the bank the material names, not the one being scanned; later streams
            // for that bank add to the same map.
            std::map<std::uint32_t, std::set<std::uint32_t>>& pairs = result[named];
            const std::span<const std::uint8_t> images =
                segment_span(cartridge, target.images, std::uint64_t{target.image_count} * image_record_size);
            const std::span<const std::uint8_t> palettes =
                segment_span(cartridge, target.palettes, std::uint64_t{target.palette_count} * palette_record_size);
            collect_material_pairs(std::span(rdram(), scratch_size), stream, images, palettes, pairs);
        }
    }
    return result;
}

// Has the game build its load commands for the image in two modes, then replays them into a
// texture memory. The visitor gets at most one tile per mode, and none where a check below skips
// it.
void Resources::tiles(const BankImage& image, const std::function<void(NativeTile&&)>& visit) {
    std::uint8_t* memory = rdram();
    const auto texel_count = static_cast<std::uint32_t>(image.texels.size());
    put_bytes(memory, input_area, image.texels);
    // Loads move whole 8-byte words and can run past the texels: 100 bytes of texels need 13
    // words, or 104 bytes. The zeros give those reads a defined value.
    const std::uint8_t zeros[8] = {};
    put_bytes(memory, input_area + texel_count, zeros);
    put_bytes(memory, palette_area, image.palette);
    // Builds one image record in the layout image_record reads: format bytes, sides less one, a
    // frame count of 1 since the image is a single frame, and a guest address in place of the
    // offset.
    tolvak::write_u32(memory, job_records, std::uint32_t{image.format} * 0x10000 + (image.width - 1));
    tolvak::write_u16(memory, job_records + 4, static_cast<std::uint16_t>(image.height - 1));
    tolvak::write_u8(memory, job_records + 6, 1);
    tolvak::write_u8(memory, job_records + 7, 0);
    tolvak::write_u32(memory, job_records + 8, input_area);
    tolvak::write_u32(memory, zero_word, 0);

    NativeTile tile;
    std::array<std::uint8_t, 4096> probe{};
    for (const std::uint32_t mode : {1u, 5u}) {
        const bool paletted = mode == 1;
        // Rewound for each mode, so the commands start at output_area and the cursor shows
        // afterwards where they end.
        tolvak::write_u32(memory, command_cursor, output_area);
        tolvak_context ctx = fresh_context(stack_top);
        // In the MIPS o32 calling convention the fifth and sixth arguments lie on the stack at
        // 0x10 and 0x14.
        tolvak::write_u32(memory, stack_top + 0x10, 1);
        tolvak::write_u32(memory, stack_top + 0x14, zero_word + 8);
        ctx.r4 = tolvak::sign_extend(zero_word);
        ctx.r5 = tolvak::sign_extend(mode);
        ctx.r6 = tolvak::sign_extend(job_records);
        func_80032978(memory, &ctx);
        const std::uint32_t end = tolvak::read_u32(memory, command_cursor);
        // The replay below reads 8-byte commands up to this end, so a cursor that went backwards,
        // too far or stopped inside a command is rejected.
        if (end < output_area || end - output_area > command_limit || (end - output_area) % 8 != 0) {
            throw std::runtime_error("Invalid native texture command extent");
        }

        // The tile may have been moved to the visitor in the previous mode, and nothing from that
        // mode may remain in texture memory. The probe gets another fill, so a key that reads
        // bytes no load has written can be noticed.
        tile = NativeTile{};
        probe.fill(probe_fill);
        if (paletted) {
            // The chip keeps each palette entry four times over.
            for (std::size_t e = 0; e + 1 < image.palette.size() && 0x800 + e * 4 + 8 <= 4096; e += 2) {
                // Palettes occupy the upper half of texture memory. Entry 3, at byte 6 of the
                // palette, fills 0x818 to 0x81F, and the loop bound stops after 256 entries.
                for (std::size_t copy = 0; copy < 4; ++copy) {
                    const std::size_t at = 0x800 + e * 4 + copy * 2;
                    tile.texture_memory[at] = probe[at] = image.palette[e];
                    tile.texture_memory[at + 1] = probe[at + 1] = image.palette[e + 1];
                }
            }
            tile.tlut = 0x8000;
        }
        TileState state;
        for (XELU::LoadTile& descriptor : state.descriptors) {
            descriptor = XELU::LoadTile{};
            descriptor.fmt = 2;
            descriptor.siz = 2;
        }
        Loader loader(memory, texel_count, tile, probe);
        for (std::uint32_t at = output_area; at < end; at += 8) {
            const std::uint32_t w0 = tolvak::read_u32(memory, at);
            const std::uint32_t w1 = tolvak::read_u32(memory, at + 4);
            // The top byte selects the command: 0xFD sets the source image, 0xF5 a descriptor,
            // 0xF2 its bounds, 0xF3 loads a block and 0xF4 a tile. Others do not affect the
            // result. Loads use the state at that moment, so the order matters.
            switch (w0 >> 24) {
            case 0xFD:
                state.source_size = (w0 >> 19) & 3;
                // Stored less one, like the sides of an image record.
                state.source_width = (w0 & 0xFFF) + 1;
                state.source_address = w1;
                break;
            case 0xF5: {
                XELU::LoadTile& d = state.descriptors[(w1 >> 24) & 7];
                d.fmt = static_cast<std::uint8_t>((w0 >> 21) & 7);
                d.siz = static_cast<std::uint8_t>((w0 >> 19) & 3);
                d.line = static_cast<std::uint16_t>((w0 >> 9) & 0x1FF);
                d.tmem = static_cast<std::uint16_t>(w0 & 0x1FF);
                d.palette = static_cast<std::uint8_t>((w1 >> 20) & 0xF);
                d.cmt = static_cast<std::uint8_t>((w1 >> 18) & 3);
                d.maskt = static_cast<std::uint8_t>((w1 >> 14) & 0xF);
                d.shiftt = static_cast<std::uint8_t>((w1 >> 10) & 0xF);
                d.cms = static_cast<std::uint8_t>((w1 >> 8) & 3);
                d.masks = static_cast<std::uint8_t>((w1 >> 4) & 0xF);
                d.shifts = static_cast<std::uint8_t>(w1 & 0xF);
                break;
            }
            case 0xF2: {
                XELU::LoadTile& d = state.descriptors[(w1 >> 24) & 7];
                d.uls = static_cast<std::uint16_t>((w0 >> 12) & 0xFFF);
                d.ult = static_cast<std::uint16_t>(w0 & 0xFFF);
                d.lrs = static_cast<std::uint16_t>((w1 >> 12) & 0xFFF);
                d.lrt = static_cast<std::uint16_t>(w1 & 0xFFF);
                break;
            }
            case 0xF3:
                loader.block(state, w0, w1);
                state.loaded = true;
                break;
            case 0xF4:
                loader.tile(state, w0, w1);
                state.loaded = true;
                break;
            default: break;
            }
        }

        // Loads may go through any descriptor, but the tile described and hashed is number 0, as
        // it stands after the last command.
        const XELU::LoadTile& d = state.descriptors[0];
        tile.tile = d;
        tile.width = tile_side(d.uls, d.lrs, d.masks, d.cms);
        tile.height = tile_side(d.ult, d.lrt, d.maskt, d.cmt);
        if (!state.loaded || d.line == 0 || tile.width > 256 || tile.height > 256) {
            continue;
        }
        const bool rgba32 = d.fmt == 0 && d.siz == 3;
        // A palette takes the upper half of texture memory, and 32-bit texels are split over both
        // halves, so either leaves 2048 bytes for rows. That split also means two bytes per texel
        // in each half, hence the shift of 2.
        const std::uint64_t limit = rgba32 || paletted ? 2048 : 4096;
        const std::uint32_t shift = rgba32 ? 2 : d.siz;
        if (limit < std::uint64_t{d.line} * 8 * (tile.height - 1) + (((std::uint64_t{tile.width} << shift) + 1) >> 1)) {
            continue;
        }
        const auto width = static_cast<std::uint16_t>(tile.width);
        const auto height = static_cast<std::uint16_t>(tile.height);
        const std::uint64_t key = XELU::TMEMHasher::hash(tile.texture_memory.data(), d, width, height, tile.tlut, 6);
        // Different keys mean the hash took in padding or bytes that were never loaded. Such a key
        // depends on what lies next to the texture, so it could not identify it, and the tile is
        // dropped.
        if (key != XELU::TMEMHasher::hash(probe.data(), d, width, height, tile.tlut, 6)) {
            continue;
        }
        tile.hash = key;
        visit(std::move(tile));
    }
}

// The identity used by the two shorter overloads; the longer ones let the caller name the
// cartridge to accept.
CartridgeIdentity supported_cartridge() { return {tolvak::supported_rom_size, tolvak::supported_rom_xxh3}; }

void visit_bank_images(std::span<const std::uint8_t> cartridge, const std::function<void(BankImage&&)>& visit,
                       std::stop_token stop) {
    visit_bank_images(cartridge, visit, std::move(stop), supported_cartridge());
}

void visit_bank_tiles(std::span<const std::uint8_t> cartridge, const std::function<void(NativeTile&&)>& visit,
                      std::stop_token stop) {
    visit_bank_tiles(cartridge, visit, std::move(stop), supported_cartridge());
}

void visit_bank_images(std::span<const std::uint8_t> cartridge, const std::function<void(BankImage&&)>& visit,
                       std::stop_token stop, const CartridgeIdentity& identity) {
    check_cartridge(cartridge, identity,
                    "Texture preparation requires the supported JORVO North America revision 0 ROM");
    Resources resources(cartridge);
    std::uint8_t* memory = resources.rdram();
    check_stop(stop);
    // Needs the complete pass over all banks, so it comes before the first image is visited.
    BankPalettePairs pairs = resources.palette_pairs(cartridge);
    for (std::uint32_t bank = 0; bank < bank_count; ++bank) {
        check_stop(stop);
        const BankHeader header = read_header(cartridge, bank);
        // Keeps the records that convert writes within their scratch area.
        if (header.palette_count > record_limit || header.image_count > record_limit) {
            throw std::runtime_error("Invalid native texture record count");
        }
        const std::span<const std::uint8_t> palette_records =
            segment_span(cartridge, header.palettes, std::uint64_t{header.palette_count} * palette_record_size);
        const std::span<const std::uint8_t> image_records =
            segment_span(cartridge, header.images, std::uint64_t{header.image_count} * image_record_size);
        const std::vector<std::uint8_t> palette_data =
            load_blob(memory, cartridge, header.palette_data, header.palette_data_size, true);
        std::vector<std::uint8_t> image_data =
            load_blob(memory, cartridge, header.image_data, header.image_data_size, true);
        // Creates an empty map for a bank no material names, so all its images are then reported
        // without a material.
        const std::map<std::uint32_t, std::set<std::uint32_t>>& bank_pairs = pairs[bank];

        // Works on the whole bank in place, so it must run before frames are cut out of the data.
        convert(memory, image_records, header.image_count, image_data);

        for (std::uint32_t i = 0; i < header.image_count; ++i) {
            const ImageRecord record = image_record(image_records, i);
            if (record.empty) {
                continue;
            }
            const std::uint32_t divisor = divisor_of(record);
            if (record.width > 1024 || record.height > 1024 || record.width * record.height < divisor) {
                throw std::runtime_error("Invalid native texture dimensions at " + std::to_string(bank) + ":" +
                                         std::to_string(i) + " " + std::to_string(record.width) + "x" +
                                         std::to_string(record.height));
            }
            const std::uint64_t frame_size = std::uint64_t{record.width} * record.height / divisor;
            // Frames are multiplied in 64 bits, and the offset is checked first so that the
            // subtraction cannot wrap.
            if (record.offset > image_data.size() ||
                std::uint64_t{record.frames} * frame_size > image_data.size() - record.offset) {
                throw outside_rom();
            }
            std::vector<std::uint8_t> palette;
            // An image's own palette is the record with the same index. Images beyond the palette
            // count keep an empty palette.
            if (i < header.palette_count) {
                palette = palette_bytes(palette_records, palette_data, i);
            }
            const auto found = bank_pairs.find(i);
            for (std::uint32_t f = 0; f < record.frames; ++f) {
                BankImage image;
                image.bank = bank;
                image.image = i;
                image.frame = f;
                image.width = record.width;
                image.height = record.height;
                image.format = static_cast<std::uint16_t>(record.flags << 8 | record.second);
                // Frames follow each other without gaps: at 1024 bytes each, frame 2 starts 2048
                // bytes after the record's offset.
                const auto start = image_data.begin() + static_cast<std::ptrdiff_t>(record.offset + f * frame_size);
                image.texels.assign(start, start + static_cast<std::ptrdiff_t>(frame_size));
                image.palette = palette;
                image.material = found != bank_pairs.end();
                if (image.material) {
                    for (const std::uint32_t p : found->second) {
                        // Leaves out uses without a selected palette and the image's own index,
                        // which image.palette already covers.
                        if (p != no_selection && p != i) {
                            image.alternate_palettes.push_back(palette_bytes(palette_records, palette_data, p));
                        }
                    }
                }
                visit(std::move(image));
            }
        }
    }
}

void visit_bank_tiles(std::span<const std::uint8_t> cartridge, const std::function<void(NativeTile&&)>& visit,
                      std::stop_token stop, const CartridgeIdentity& identity) {
    check_cartridge(cartridge, identity, "Unsupported texture source ROM");
    // A separate scratch memory from the one visit_bank_images creates for itself, so building
    // tiles inside the callback does not touch the memory the banks are converted in.
    Resources resources(cartridge);
    check_stop(stop);
    visit_bank_images(
        cartridge,
        [&](BankImage&& image) {
            // Images that no examined material uses give no tiles.
            if (!image.material) {
                return;
            }
            // The image's own palette goes first because the loop then overwrites image.palette
            // with each alternate. Nothing here removes duplicates, so the visitor may receive the
            // same key more than once.
            resources.tiles(image, visit);
            for (std::vector<std::uint8_t>& palette : image.alternate_palettes) {
                image.palette = std::move(palette);
                resources.tiles(image, visit);
            }
        },
        stop, identity);
}

} // namespace jorvo::textures
