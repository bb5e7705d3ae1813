// The game's font atlases: read from the font resource and its font table,
// enlarged twice by the MMPX rules inside each glyph's box, then four times
// by a clamped Catmull-Rom pass, and wrapped as an uncompressed DDS image.
#include "jorvo/prompts/font_reconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "jorvo/game_records/guest_record.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::fonts {
namespace {

// The game's font table of five 20-byte entries.
constexpr std::uint32_t font_table = 0x800B5A9Cu;
// read_atlases uses these parts of an entry: the font id at 0, the glyph table's address at 4, the
// space advance at 12 and the signed letter spacing at 13.
constexpr std::uint32_t font_table_entry_size = 20;
constexpr std::uint32_t font_descriptor_count = 21;
// Four halfwords that must equal atlas_descriptor, then the address of the texels at offset 8.
constexpr std::uint32_t descriptor_size = 12;
// The id expected in each table entry, which is also the index of its descriptor. The highest, 20,
// starts at byte 240 of the 252 that 21 descriptors take, so every id here stays inside the
// record.
constexpr std::array<std::uint32_t, atlas_count> font_ids = {4, 9, 10, 11, 20};
// The halfwords of an atlas's texture descriptor: 4-bit texels, 128 x 64
// (less one), one frame.
constexpr std::array<std::uint16_t, 4> atlas_descriptor = {0x0800, 0x007F, 0x003F, 0x0100};

constexpr std::uint32_t resource_size = 48;
constexpr std::uint32_t word_alignment = 4;

// The game's font data holds cached (KSEG0) addresses only: the record of
// `size` bytes at `pointer` by the guest record's rule for them, read-only.
std::optional<GuestRecord> font_record(const std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t size,
                                       std::uint32_t alignment) {
    // The guest record takes a mutable pointer, hence the cast; the callers only read through the
    // result. They must test it before use, since it is empty when the rule refuses the address.
    return GuestRecord::kseg0(const_cast<std::uint8_t*>(rdram), pointer, size, alignment);
}

// A rectangle in atlas texels whose x1 and y1 lie just past its last column and row.
struct Box {
    std::int32_t x0, y0, x1, y1;
};

constexpr int wide_width = atlas_width * 2;
constexpr int wide_height = atlas_height * 2;
constexpr int out_width = atlas_width * reconstructed_scale;
constexpr int out_height = atlas_height * reconstructed_scale;

// Gives each texel the intersection of all glyph rectangles that cover it, or the whole atlas
// where none does. If one glyph spans columns 0 to 9 and another 8 to 15, a texel in column 9 on a
// shared row gets columns 8 to 9. The intersection always holds its own texel, so it is never
// empty and the clamps built on it have valid bounds.
std::vector<Box> glyph_boxes(const Atlas& atlas) {
    std::vector<Box> boxes(std::size_t{atlas_width} * atlas_height, Box{0, 0, atlas_width, atlas_height});
    for (const Glyph& g : atlas.glyphs) {
        const int right = int{g.x} + g.width;
        const int bottom = int{g.y} + g.height;
        if (right > atlas_width || bottom > atlas_height) {
            throw std::runtime_error("Native font glyph exceeds its atlas");
        }
        for (int y = g.y; y < bottom; ++y) {
            for (int x = g.x; x < right; ++x) {
                Box& b = boxes[std::size_t(y) * atlas_width + x];
                b.x0 = std::max(b.x0, std::int32_t{g.x});
                b.y0 = std::max(b.y0, std::int32_t{g.y});
                b.x1 = std::min(b.x1, right);
                b.y1 = std::min(b.y1, bottom);
            }
        }
    }
    return boxes;
}

// The MMPX 2x pass: every texel becomes four, the neighbours read clamped
// into the texel's glyph box.
std::vector<std::uint8_t> magnify(const std::vector<std::uint8_t>& in, const std::vector<Box>& boxes) {
    std::vector<std::uint8_t> out(std::size_t{wide_width} * wide_height);
    for (int y = 0; y < atlas_height; ++y) {
        for (int x = 0; x < atlas_width; ++x) {
            const Box& box = boxes[std::size_t(y) * atlas_width + x];
            // A read past the box repeats its edge texel, which keeps a neighbouring glyph's
            // pixels out. In a box starting at column 8, asking for two columns left of column 8
            // returns column 8.
            const auto at = [&](int dx, int dy) {
                const int cx = std::clamp(x + dx, box.x0, box.x1 - 1);
                const int cy = std::clamp(y + dy, box.y0, box.y1 - 1);
                return in[std::size_t(cy) * atlas_width + cx];
            };
            const std::uint8_t A = at(-1, -1), B = at(0, -1), C = at(1, -1);
            const std::uint8_t D = at(-1, 0), E = at(0, 0), F = at(1, 0);
            const std::uint8_t G = at(-1, 1), H = at(0, 1), I = at(1, 1);
            // The four outputs are top left, top right, bottom left and bottom right. They start
            // as copies of the centre E, so a texel that no rule matches is merely doubled.
            std::uint8_t J = E, K = E, L = E, M = E;
            if (A != E || B != E || C != E || D != E || F != E || G != E || H != E || I != E) {
                const std::uint8_t P = at(0, -2), Q = at(-2, 0), R = at(2, 0), S = at(0, 2);
                const auto all = [](std::uint8_t v, std::initializer_list<std::uint8_t> others) {
                    return std::all_of(others.begin(), others.end(), [v](std::uint8_t o) { return o == v; });
                };
                const auto none = [](std::uint8_t v, std::initializer_list<std::uint8_t> others) {
                    return std::none_of(others.begin(), others.end(), [v](std::uint8_t o) { return o == v; });
                };
                const auto any = [](std::uint8_t v, std::initializer_list<std::uint8_t> others) {
                    return std::any_of(others.begin(), others.end(), [v](std::uint8_t o) { return o == v; });
                };
                // The straight edges.
                if (D == B && D != H && D != F && (E >= D || E == A) && any(E, {A, C, G}) &&
                    (E < D || A != D || E != P || E != Q)) {
                    // With A, B, D, P and Q at 0 and the rest at 255, the rule holds and this
                    // quarter turns 0 while the other three stay 255, which cuts the corner of a
                    // bright shape.
                    J = D;
                }
                // The next three tests are the same rule for the other corners. They read only
                // input texels and each writes its own output, so their order doesn't matter.
                if (B == F && B != D && B != H && (E >= B || E == C) && any(E, {A, C, I}) &&
                    (E < B || C != B || E != P || E != R)) {
                    K = B;
                }
                if (H == D && H != F && H != B && (E >= H || E == G) && any(E, {A, G, I}) &&
                    (E < H || G != H || E != S || E != Q)) {
                    L = H;
                }
                if (F == H && F != B && F != D && (E >= F || E == I) && any(E, {C, G, I}) &&
                    (E < F || I != H || E != R || E != S)) {
                    M = F;
                }
                // Intersections of lines.
                if (E != F && all(E, {C, I, D, Q}) && all(F, {B, H}) && F != at(3, 0)) {
                    K = M = F;
                }
                // Each rule of this group overwrites the two outputs on one side of the block. It
                // is refused where the neighbour's value occurs again three texels out on that
                // side.
                if (E != D && all(E, {A, G, F, R}) && all(D, {B, H}) && D != at(-3, 0)) {
                    J = L = D;
                }
                if (E != H && all(E, {G, I, B, P}) && all(H, {D, F}) && H != at(0, 3)) {
                    L = M = H;
                }
                if (E != B && all(E, {A, C, H, S}) && all(B, {D, F}) && B != at(0, -3)) {
                    J = K = B;
                }
                // Single-pixel wide lines.
                if (B < E && all(E, {G, H, I, S}) && none(E, {A, D, C, F})) {
                    J = K = B;
                }
                // In this group the neighbour has to be darker than E, so a thin line spreads into
                // a brighter texel and not the other way round.
                if (H < E && all(E, {A, B, C, P}) && none(E, {D, G, I, F})) {
                    L = M = H;
                }
                if (F < E && all(E, {A, D, G, Q}) && none(E, {B, C, I, H})) {
                    K = M = F;
                }
                if (D < E && all(E, {C, F, I, R}) && none(E, {B, A, G, H})) {
                    J = L = D;
                }
                // Shallow slopes, each from the current outputs.
                if (H != B) {
                    if (none(H, {A, E, C}) && all(H, {G, F, R}) && H != D && H != at(2, -1)) {
                        // H equals F here, so the edge rule may already have put that value in M;
                        // copying it sideways stretches the step over two output texels. These
                        // copies must follow all the rules above, whose results they reuse.
                        L = M;
                    }
                    if (none(H, {A, E, C}) && all(H, {I, D, Q}) && H != F && H != at(-2, -1)) {
                        M = L;
                    }
                    if (none(B, {I, G, E}) && all(B, {A, F, R}) && B != D && B != at(2, 1)) {
                        J = K;
                    }
                    if (none(B, {I, G, E}) && all(B, {C, D, Q}) && B != F && B != at(-2, 1)) {
                        K = J;
                    }
                }
                // The counterpart for steep slopes, copying up or down within a column instead of
                // along a row.
                if (F != D) {
                    if (none(D, {I, E, C}) && all(D, {A, H, S}) && D != B && D != at(1, 2)) {
                        J = L;
                    }
                    if (none(D, {I, E, C}) && all(D, {G, B, P}) && D != H && D != at(1, -2)) {
                        L = J;
                    }
                    if (none(F, {E, A, G}) && all(F, {C, H, S}) && F != B && F != at(-1, 2)) {
                        K = M;
                    }
                    if (none(F, {E, A, G}) && all(F, {I, B, P}) && F != H && F != at(-1, -2)) {
                        M = K;
                    }
                }
            }
            // Texel (3, 1) starts at 2 * 256 + 6 = 518 in the doubled image and fills 518, 519,
            // 774 and 775.
            const std::size_t top = std::size_t(2 * y) * wide_width + 2 * x;
            out[top] = J;
            out[top + 1] = K;
            out[top + wide_width] = L;
            out[top + wide_width + 1] = M;
        }
    }
    return out;
}

// The curve passes through p1 at t = 0 and p2 at t = 1, with p0 and p3 only shaping the slopes. It
// can overshoot: 0, 255, 255, 0 at t = 0.5 gives about 287, which is why reconstruct clamps the
// result.
float catmull_rom(float p0, float p1, float p2, float p3, float t) {
    return p1 +
           0.5f * t * ((p2 - p0) + t * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + t * (3.0f * (p1 - p2) + p3 - p0)));
}

} // namespace

// Checks every address and descriptor before relying on it, and returns false at the first
// mismatch. Atlases may then be partly filled, so the caller must discard them.
bool read_atlases(const std::uint8_t* rdram, std::uint32_t resource, Atlases& atlases) {
    const std::optional<GuestRecord> record = font_record(rdram, resource, resource_size, word_alignment);
    if (!record || tolvak::read_u32(rdram, font_resource_pointer) != resource ||
        record->u32(0x1C) != font_descriptor_count) {
        return false;
    }
    const std::optional<GuestRecord> descriptors =
        font_record(rdram, record->u32(0x18), font_descriptor_count * descriptor_size, word_alignment);
    if (!descriptors) {
        return false;
    }
    for (std::size_t k = 0; k < atlas_count; ++k) {
        Atlas& atlas = atlases[k];
        const std::uint32_t entry = font_table + std::uint32_t(k) * font_table_entry_size;
        atlas.space_advance = tolvak::read_u8(rdram, entry + 12);
        atlas.letter_spacing = static_cast<std::int8_t>(tolvak::read_u8(rdram, entry + 13));
        const std::uint32_t id = tolvak::read_u32(rdram, entry);
        // The host's Glyph size also serves as the stride of the guest's glyph records, so adding
        // a field to Glyph would misread every record after the first.
        const std::optional<GuestRecord> glyphs =
            font_record(rdram, tolvak::read_u32(rdram, entry + 4), atlas_glyph_count * sizeof(Glyph), 1);
        // This test must come before the id is used as an index: a matching id is known to lie
        // within the descriptors.
        if (id != font_ids[k] || !glyphs) {
            return false;
        }
        const std::uint32_t descriptor = id * descriptor_size;
        for (std::size_t h = 0; h < atlas_descriptor.size(); ++h) {
            if (descriptors->u16(descriptor + 2 * std::uint32_t(h)) != atlas_descriptor[h]) {
                return false;
            }
        }
        const std::optional<GuestRecord> texels =
            font_record(rdram, descriptors->u32(descriptor + 8), atlas_texel_bytes, 1);
        if (!texels) {
            return false;
        }
        for (std::uint32_t i = 0; i < atlas_texel_bytes; ++i) {
            atlas.texels[i] = texels->u8(i);
        }
        for (std::uint32_t g = 0; g < atlas_glyph_count; ++g) {
            const std::uint32_t at = g * std::uint32_t(sizeof(Glyph));
            Glyph& glyph = atlas.glyphs[g];
            glyph.x = glyphs->u8(at);
            glyph.y = glyphs->u8(at + 1);
            glyph.width = glyphs->u8(at + 2);
            glyph.height = glyphs->u8(at + 3);
            // The offset is signed, so a stored 0xFF means -1.
            glyph.y_offset = static_cast<std::int8_t>(glyphs->u8(at + 4));
            // The same limit as in glyph_boxes, so an atlas accepted here won't make that function
            // throw. A glyph at column 120 with width 8 ends at 128 and still fits.
            if (int{glyph.x} + glyph.width > atlas_width || int{glyph.y} + glyph.height > atlas_height) {
                return false;
            }
        }
    }
    return true;
}

std::vector<std::uint8_t> reconstruct(const Atlas& atlas) {
    const std::vector<Box> boxes = glyph_boxes(atlas);
    std::vector<std::uint8_t> intensity(std::size_t{atlas_width} * atlas_height);
    for (std::size_t i = 0; i < intensity.size(); ++i) {
        const std::uint8_t pair = atlas.texels[i / 2];
        // The high half of a byte is the left texel. Multiplying by 17 spreads 0 to 15 evenly over
        // 0 to 255, so 0x3F becomes 51 and 255.
        intensity[i] = static_cast<std::uint8_t>(((i % 2 == 0) ? pair >> 4 : pair & 0xF) * 17);
    }
    const std::vector<std::uint8_t> wide = magnify(intensity, boxes);

    std::vector<std::uint8_t> out(reconstructed_bytes);
    for (int r = 0; r < out_height; ++r) {
        // Maps the output pixel's centre to the doubled image, a quarter of a texel per pixel. Row
        // 0 gives -0.375, so floor yields -1 and a fraction of 0.625; truncating to 0 would make
        // the fraction negative.
        const float sy = (float(r) + 0.5f) * 2.0f * 0.125f - 0.5f;
        const float fy = std::floor(sy);
        const int iy = int(fy);
        const float ty = sy - fy;
        for (int c = 0; c < out_width; ++c) {
            const float sx = (float(c) + 0.5f) * 2.0f * 0.125f - 0.5f;
            const float fx = std::floor(sx);
            const int ix = int(fx);
            const float tx = sx - fx;
            // The box is looked up by the source texel the pixel falls in: at a scale of 8, column
            // 17 belongs to texel 2.
            const Box& box = boxes[std::size_t(r / reconstructed_scale) * atlas_width + c / reconstructed_scale];
            const auto sample = [&](int col, int row) {
                // The box is doubled to match the enlarged image, so columns 8 to 15 become 16 to
                // 31 and the filter can't reach into another glyph.
                const int cx = std::clamp(col, 2 * box.x0, 2 * box.x1 - 1);
                const int cy = std::clamp(row, 2 * box.y0, 2 * box.y1 - 1);
                return float(wide[std::size_t(cy) * wide_width + cx]);
            };
            float rows[4];
            for (int j = 0; j < 4; ++j) {
                const int row = iy - 1 + j;
                // The filter runs along four rows first, then once down their results.
                rows[j] =
                    catmull_rom(sample(ix - 1, row), sample(ix, row), sample(ix + 1, row), sample(ix + 2, row), tx);
            }
            float value = catmull_rom(rows[0], rows[1], rows[2], rows[3], ty);
            const float n00 = sample(ix, iy), n10 = sample(ix + 1, iy), n01 = sample(ix, iy + 1),
                        n11 = sample(ix + 1, iy + 1);
            // Limiting the value to the four nearest samples removes the overshoot that would draw
            // halos around strokes, and keeps the result within 0 to 255 for the conversion below.
            value = std::clamp(value, std::min({n00, n10, n01, n11}), std::max({n00, n10, n01, n11}));
            const auto q = static_cast<std::uint32_t>(std::round(value));
            // Copies the intensity into all four channels, alpha included: 51 becomes 0x33333333.
            // With equal bytes the host's byte order makes no difference to the copy.
            const std::uint32_t pixel = q * 0x01010101u;
            std::memcpy(out.data() + (std::size_t(r) * out_width + c) * 4, &pixel, 4);
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_dds(std::span<const std::uint8_t> rgba) {
    // The height, width and pitch in the header are fixed, so an image of another size would be
    // described wrongly.
    if (rgba.size() != reconstructed_bytes) {
        throw std::runtime_error("Unexpected enhanced font image size");
    }
    std::vector<std::uint8_t> file(dds_header_bytes + rgba.size(), 0);
    // Writes the low byte first whatever the host's order, as DDS requires. Header fields not put
    // below stay 0 from the buffer's initial fill.
    const auto put = [&file](std::size_t offset, std::uint32_t value) {
        for (int b = 0; b < 4; ++b) {
            file[offset + b] = static_cast<std::uint8_t>(value >> (8 * b));
        }
    };
    put(0, 0x20534444u); // "DDS "
    // The header's own size, which leaves out the four magic bytes before it; the 32 at offset 76
    // is likewise the size of the nested pixel format.
    put(4, 124);
    put(8, 0x100F); // caps, height, width, pitch, pixel format
    put(12, out_height);
    put(16, out_width);
    put(20, out_width * 4);
    put(76, 32);
    put(80, 0x41); // RGB with alpha
    put(88, 32);
    // The masks for red, green, blue and alpha, which place red in each pixel's first byte.
    put(92, 0x000000FFu);
    put(96, 0x0000FF00u);
    put(100, 0x00FF0000u);
    put(104, 0xFF000000u);
    put(108, 0x1000); // texture
    std::copy(rgba.begin(), rgba.end(), file.begin() + dds_header_bytes);
    return file;
}

} // namespace jorvo::fonts
