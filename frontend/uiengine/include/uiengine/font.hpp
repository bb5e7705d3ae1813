// Fonts: faces loaded by path through FreeType, looked up by family, style
// and weight, with glyph fallback through the faces registered as fallback
// faces; advances (with the face's kerning table where it has one, no
// shaping), line metrics, and a glyph atlas of 8-bit coverage packed into
// RGBA8 pages for the render step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uiengine/property.hpp"

namespace uiengine {

struct FontMetrics {
    float ascent = 0.0f;   // pixels above the baseline
    float descent = 0.0f;  // pixels below the baseline (positive)
    float line_gap = 0.0f; // the face's recommended extra spacing
};

// One face: what layout needs from it. Sizes are in pixels.
class FontFace {
public:
    virtual ~FontFace() = default;
    const std::string& GetFamily() const { return family_; }
    Style::FontStyle GetStyle() const { return style_; }
    uint16_t GetWeight() const { return weight_; }

    virtual bool HasGlyph(char32_t character) const = 0;
    virtual float GetAdvance(char32_t character, float size) const = 0;
    virtual float GetKerning(char32_t left, char32_t right, float size) const = 0;
    virtual FontMetrics GetMetrics(float size) const = 0;
    // The glyph's coverage at `size`: width x height bytes, placed at
    // (bearing_x, -bearing_y) from the pen position on the baseline. False
    // when the face cannot render it.
    struct Bitmap {
        int width = 0, height = 0, bearing_x = 0, bearing_y = 0;
        std::vector<uint8_t> coverage;
    };
    virtual bool RenderGlyph(char32_t character, float size, Bitmap& out) const = 0;

protected:
    FontFace(std::string family, Style::FontStyle style, uint16_t weight)
            : family_(std::move(family)), style_(style), weight_(weight) {}

private:
    std::string family_;
    Style::FontStyle style_;
    uint16_t weight_;
};

// A glyph in the atlas: its page and pixel rectangle there, and where it
// goes relative to the pen position on the baseline.
struct AtlasGlyph {
    int page = -1;
    int x = 0, y = 0, width = 0, height = 0;
    int bearing_x = 0, bearing_y = 0;
};

struct AtlasPage {
    static constexpr int size = 512;
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size * size * 4, 0); // white, alpha = coverage
    uint64_t revision = 1;                                                // grows with every change of the pixels
};

// The registered faces of the process.
namespace FontDatabase {

// Loads a face file; the family, style and weight come from the face
// (its family name and OS/2 weight class). A file that is missing or
// broken is logged and skipped (null). Faces loaded with `fallback_face`
// also serve characters the chosen face lacks.
const FontFace* LoadFontFace(const std::string& path, bool fallback_face);
// Adds a face made by other means (the tests' fixed-metrics face).
void AddFontFace(std::shared_ptr<FontFace> face, bool fallback_face);
// Forgets every face and empties the atlas.
void Clear();
// Changes with every face added and every Clear: documents lay out again
// when it moved.
uint64_t GetGeneration();

// The face of `family` (letter case ignored) chosen for the weight as CSS
// chooses: the exact weight, else for weights from 500 up the nearest
// heavier face, for lighter ones the nearest lighter face, then the other
// direction. An italic face is used for italic when the family has one,
// the regular faces otherwise. Null when the family has no face.
const FontFace* FindFace(std::string_view family, Style::FontStyle style, uint16_t weight);
// The face that draws `character`: `face` when it has the glyph, else the
// first fallback face that does, else `face`.
const FontFace* FaceForCharacter(const FontFace* face, char32_t character);

// The width of `text` (UTF-8) at `size`: advances, kerning between pairs
// drawn by the same face, and `letter_spacing` after every character.
float GetStringWidth(const FontFace* face, std::string_view text, float size, float letter_spacing);

// The atlas entry of a glyph (rendered on first use); entries stay where
// they are until Clear.
const AtlasGlyph* GetGlyph(const FontFace* face, char32_t character, float size);
// The pages, for the thread that lays out and draws (each context takes a
// page again when its revision moved).
std::vector<AtlasPage>& GetAtlasPages();

} // namespace FontDatabase

// Decodes one UTF-8 character at `pos` and advances it; invalid bytes read
// as U+FFFD.
char32_t DecodeUtf8(std::string_view text, size_t& pos);

} // namespace uiengine
