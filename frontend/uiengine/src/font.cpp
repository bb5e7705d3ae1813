/*
 * Loads fonts through FreeType, picks a face for a family, style and weight, measures text and
 * packs rendered glyphs into atlas pages. FreeTypeFace answers per-character questions from its
 * own caches, while the single Database holds the faces, the results of face lookups and the
 * atlas. Each face has its own lock and the database has another. The database lock may be held
 * while a face's lock is taken, so face methods must never take the database lock.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include "uiengine/font.hpp"
#include "uiengine/log.hpp"

namespace uiengine {

// Needs pos inside the text and always moves it forward, so loops over a string end. The lead byte
// gives the length and each following byte adds six bits: E2 82 AC has length 3 and builds 2, then
// 0x82, then 0x20AC. A malformed or cut-off sequence yields U+FFFD and skips one byte only, so C3
// 41 gives U+FFFD and then "A".
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(pos);
    int length = first < 0x80 ? 1 : (first >> 5) == 6 ? 2 : (first >> 4) == 14 ? 3 : (first >> 3) == 30 ? 4 : 0;
    if (length == 0 || pos + length > text.size()) {
        pos++;
        return 0xFFFD;
    }
    char32_t c = length == 1 ? first : first & (0xFF >> (length + 1));
    for (int i = 1; i < length; i++) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            pos++;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    pos += length;
    return c;
}

namespace {

FT_Library Library() {
    // Initialised once, on first use, and shared by every face. LoadFontFace checks it for null.
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) {
            LogLine("UIENGINE_FONT error=freetype_init");
        }
        return l;
    }();
    return library;
}

// A FreeType face with the lookups layout makes for every character kept:
// glyph indices, advances (in font units) and the kerning of the pairs of
// the first 256 characters. Lookups hit the caches without a lock; FreeType
// itself is used under the face's lock.
class FreeTypeFace : public FontFace {
public:
    // Takes ownership of the FreeType face, which the destructor releases. Cache entries start at
    // values that no lookup stores, so they read as not yet known.
    FreeTypeFace(FT_Face face, Style::FontStyle style, uint16_t weight)
            : FontFace(face->family_name ? face->family_name : "", style, weight), face_(face),
              units_per_em_(face->units_per_EM > 0 ? face->units_per_EM : 1000),
              advances_(static_cast<size_t>(std::max<FT_Long>(face->num_glyphs, 0))) {
        for (auto& g : glyph_index_) {
            g.store(-1, std::memory_order_relaxed);
        }
        for (auto& a : advances_) {
            a.store(unknown, std::memory_order_relaxed);
        }
        if (FT_HAS_KERNING(face_)) {
            kerning_ = std::make_unique<std::atomic<int16_t>[]>(kerned * kerned);
        }
    }
    ~FreeTypeFace() override { FT_Done_Face(face_); }

    bool HasGlyph(char32_t c) const override { return GlyphIndex(c) != 0; }
    float GetAdvance(char32_t c, float size) const override {
        const uint32_t glyph = GlyphIndex(c);
        // Relaxed order is enough, as each entry stands alone: two threads that miss together both
        // compute and store the same number.
        int32_t units = glyph < advances_.size() ? advances_[glyph].load(std::memory_order_relaxed) : unknown;
        if (units == unknown) {
            std::lock_guard lock(mutex_);
            FT_Fixed advance = 0;
            FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &advance);
            units = static_cast<int32_t>(advance);
            if (glyph < advances_.size()) {
                advances_[glyph].store(units, std::memory_order_relaxed);
            }
        }
        // Advances are kept in font units, so one cached value serves every size: 1200 units at
        // size 16 with 2000 units per em give 9.6.
        return static_cast<float>(units) * size / static_cast<float>(units_per_em_);
    }
    float GetKerning(char32_t left, char32_t right, float size) const override {
        if (!kerning_) {
            return 0.0f;
        }
        int units = 0;
        if (left < kerned && right < kerned) {
            // The acquire pairs with the release at the end of FillKerningRow: a thread that sees
            // the row as ready also sees all of its values.
            if (!kerning_ready_[left].load(std::memory_order_acquire)) {
                FillKerningRow(left);
            }
            units = kerning_[left * kerned + right].load(std::memory_order_relaxed);
        } else {
            units = Kerning(GlyphIndex(left), GlyphIndex(right));
        }
        return static_cast<float>(units) * size / static_cast<float>(units_per_em_);
    }
    FontMetrics GetMetrics(float size) const override {
        const float scale = size / static_cast<float>(units_per_em_);
        FontMetrics m;
        m.ascent = static_cast<float>(face_->ascender) * scale;
        // FreeType gives the descender as a negative number below the baseline, while the metrics
        // want a positive depth. With 1000 units per em, ascender 800, descender -200 and height
        // 1200, size 10 gives ascent 8, descent 2 and line gap 2.
        m.descent = -static_cast<float>(face_->descender) * scale;
        m.line_gap = std::max(0.0f, static_cast<float>(face_->height) * scale - m.ascent - m.descent);
        return m;
    }
    bool RenderGlyph(char32_t c, float size, Bitmap& out) const override {
        std::lock_guard lock(mutex_);
        // The glyph cache asks for sizes up to half an atlas page.
        const FT_UInt pixels = static_cast<FT_UInt>(std::clamp(std::round(size), 1.0f, float(AtlasPage::size)));
        // The glyph index is asked of FreeType directly, because GlyphIndex may lock the mutex
        // already held here, and that mutex is not recursive.
        if (FT_Set_Pixel_Sizes(face_, 0, pixels) != 0 ||
            FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) {
            return false;
        }
        const FT_Bitmap& b = face_->glyph->bitmap;
        out.width = static_cast<int>(b.width);
        out.height = static_cast<int>(b.rows);
        out.bearing_x = face_->glyph->bitmap_left;
        out.bearing_y = face_->glyph->bitmap_top;
        out.coverage.assign(static_cast<size_t>(out.width) * out.height, 0);
        for (int y = 0; y < out.height; y++) {
            // Rows are pitch bytes apart, which can be more than the width because of padding.
            const unsigned char* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
            for (int x = 0; x < out.width; x++) {
                // Monochrome bitmaps pack eight pixels to a byte, leftmost in the highest bit: x =
                // 10 is bit 5 of byte 1. Each bit widens to 0 or 255, to match the grey format.
                out.coverage[y * out.width + x] =
                    b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255 : row[x];
            }
        }
        return true;
    }

private:
    static constexpr int32_t unknown = INT32_MIN;
    static constexpr char32_t indexed = 0x800; // characters whose glyph index is kept
    static constexpr char32_t kerned = 0x100;  // characters whose pairs are kept

    uint32_t GlyphIndex(char32_t c) const {
        if (c < indexed) {
            const int32_t g = glyph_index_[c].load(std::memory_order_relaxed);
            if (g >= 0) {
                return static_cast<uint32_t>(g);
            }
        }
        std::lock_guard lock(mutex_);
        const uint32_t g = FT_Get_Char_Index(face_, c);
        if (c < indexed) {
            glyph_index_[c].store(static_cast<int32_t>(g), std::memory_order_relaxed);
        }
        return g;
    }
    int Kerning(uint32_t left, uint32_t right) const {
        std::lock_guard lock(mutex_);
        FT_Vector delta{0, 0};
        FT_Get_Kerning(face_, left, right, FT_KERNING_UNSCALED, &delta);
        return static_cast<int>(delta.x);
    }
    // Must be called without the mutex, since GlyphIndex and Kerning each lock it. Two threads may
    // fill the same row at once, which does no harm as they write equal values. The pair "A" (65)
    // and "V" (86) lands at 65 * 256 + 86 = 16726.
    void FillKerningRow(char32_t left) const {
        const uint32_t l = GlyphIndex(left);
        for (char32_t right = 0; right < kerned; right++) {
            const int units = l == 0 ? 0 : Kerning(l, GlyphIndex(right));
            kerning_[left * kerned + right].store(static_cast<int16_t>(std::clamp(units, -32768, 32767)),
                                                  std::memory_order_relaxed);
        }
        kerning_ready_[left].store(true, std::memory_order_release);
    }

    FT_Face face_;
    const int units_per_em_;
    mutable std::mutex mutex_;
    mutable std::array<std::atomic<int32_t>, indexed> glyph_index_;
    mutable std::vector<std::atomic<int32_t>> advances_;
    mutable std::unique_ptr<std::atomic<int16_t>[]> kerning_;
    mutable std::array<std::atomic<bool>, kerned> kerning_ready_{};
};

// Only faces owns the font faces; fallbacks, found and the glyph keys are plain pointers to them.
// The glyphs sit in a map, whose entries stay in place as others are added, so GetGlyph can hand
// out pointers to them.
struct Database {
    std::mutex mutex;
    std::vector<std::shared_ptr<FontFace>> faces;
    std::vector<const FontFace*> fallbacks;
    // Faces found by family (lower case), style and weight.
    std::map<std::tuple<std::string, int, int>, const FontFace*, std::less<>> found;
    // Rises whenever a face is added or the database is cleared. Documents compare it with the
    // value of their last layout to learn that their text must be measured again.
    std::atomic<uint64_t> generation{1};
    std::map<std::tuple<const FontFace*, int, char32_t>, AtlasGlyph> glyphs;
    std::vector<AtlasPage> pages;
    int shelf_x = 0, shelf_y = 0, shelf_height = 0;
};

Database& Db() {
    static Database db;
    return db;
}

bool SameFamily(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

namespace FontDatabase {

const FontFace* LoadFontFace(const std::string& path, bool fallback_face) {
    FT_Library library = Library();
    FT_Face face = nullptr;
    {
        // FreeType's library object is shared by every face it opens.
        static std::mutex library_mutex;
        // Covers only the opening of the face; the later steps work on a face that no other thread
        // knows yet.
        std::lock_guard lock(library_mutex);
        if (!library || FT_New_Face(library, path.c_str(), 0, &face) != 0) {
            LogLine("UIENGINE_FONT error=load_failed path=" + path);
            return nullptr;
        }
    }
    if (!face->family_name || !FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        LogLine("UIENGINE_FONT error=unusable_face path=" + path);
        FT_Done_Face(face);
        return nullptr;
    }
    // The bold flag gives a coarse weight, which the OS/2 table replaces when its value lies
    // between 1 and 1000.
    uint16_t weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        if (os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) {
            weight = os2->usWeightClass;
        }
    }
    const auto style = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? Style::FontStyle::Italic : Style::FontStyle::Normal;
    auto loaded = std::make_shared<FreeTypeFace>(face, style, weight);
    const FontFace* result = loaded.get();
    AddFontFace(std::move(loaded), fallback_face);
    return result;
}

void AddFontFace(std::shared_ptr<FontFace> face, bool fallback_face) {
    Database& db = Db();
    std::lock_guard lock(db.mutex);
    if (fallback_face) {
        // Taken before the move below, which leaves the parameter empty.
        db.fallbacks.push_back(face.get());
    }
    db.faces.push_back(std::move(face));
    // Remembered results, including failed lookups, may be wrong now that another face is there to
    // match.
    db.found.clear();
    db.generation++;
}

uint64_t GetGeneration() { return Db().generation.load(); }

void Clear() {
    Database& db = Db();
    std::lock_guard lock(db.mutex);
    // Glyphs go together with the faces because their keys hold face addresses, which a later face
    // could reuse. Any pointer obtained from GetGlyph is invalid after this.
    db.glyphs.clear();
    db.pages.clear();
    db.shelf_x = db.shelf_y = db.shelf_height = 0;
    db.fallbacks.clear();
    db.faces.clear();
    db.found.clear();
    db.generation++;
}

const FontFace* FindFace(std::string_view family, Style::FontStyle style, uint16_t weight) {
    Database& db = Db();
    std::lock_guard lock(db.mutex);
    std::string key(family);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto known = db.found.find(std::make_tuple(key, static_cast<int>(style), static_cast<int>(weight)));
    if (known != db.found.end()) {
        return known->second;
    }
    std::vector<const FontFace*> candidates;
    for (const auto& f : db.faces) {
        if (SameFamily(f->GetFamily(), family) && f->GetStyle() == style) {
            candidates.push_back(f.get());
        }
    }
    // Without a face in the requested style, the family's normal faces stand in. The reverse does
    // not hold: a request for the normal style never gets an italic face.
    if (candidates.empty() && style != Style::FontStyle::Normal) {
        for (const auto& f : db.faces) {
            if (SameFamily(f->GetFamily(), family) && f->GetStyle() == Style::FontStyle::Normal) {
                candidates.push_back(f.get());
            }
        }
    }
    const FontFace* best = nullptr;
    auto rank = [weight](const FontFace* f) {
        const int w = f->GetWeight();
        if (w == weight) {
            return 0;
        }
        const bool heavier = w > weight;
        // From 500 up heavier faces are preferred, below that lighter ones. Wanting 600 with 400
        // and 900 loaded, the ranks are 3200 and 1300, so 900 wins. Wanting 400 with 300 and 700,
        // they are 1100 and 3300, so 300 wins. On a tie the face added first stays.
        const bool preferred = weight >= 500 ? heavier : !heavier;
        return (preferred ? 1000 : 3000) + std::abs(w - int(weight));
    };
    for (const FontFace* f : candidates) {
        if (!best || rank(f) < rank(best)) {
            best = f;
        }
    }
    // A null result is stored too, so an unknown family is searched for only once until the faces
    // change.
    db.found.emplace(std::make_tuple(std::move(key), static_cast<int>(style), static_cast<int>(weight)), best);
    return best;
}

const FontFace* FaceForCharacter(const FontFace* face, char32_t character) {
    if (!face || face->HasGlyph(character)) {
        return face;
    }
    Database& db = Db();
    std::lock_guard lock(db.mutex);
    for (const FontFace* f : db.fallbacks) {
        if (f->HasGlyph(character)) {
            return f;
        }
    }
    // No fallback has the character either, so the requested face stays and supplies whatever it
    // has for a missing glyph.
    return face;
}

float GetStringWidth(const FontFace* face, std::string_view text, float size, float letter_spacing) {
    if (!face) {
        return 0.0f;
    }
    float width = 0.0f;
    const FontFace* previous_face = nullptr;
    char32_t previous = 0;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = DecodeUtf8(text, pos);
        const FontFace* f = FaceForCharacter(face, c);
        // Kerning applies only within one face, as its glyph pairs mean nothing across two. The
        // first character has no previous face and so gets none.
        if (previous_face == f) {
            width += f->GetKerning(previous, c, size);
        }
        // Spacing follows every character, the last included: three characters with a spacing of 2
        // add 6.
        width += f->GetAdvance(c, size) + letter_spacing;
        previous_face = f;
        previous = c;
    }
    return width;
}

const AtlasGlyph* GetGlyph(const FontFace* face, char32_t character, float size) {
    if (!face || std::isnan(size)) {
        return nullptr;
    }
    // Larger glyphs would not fit an atlas page, and rendering one takes the
    // rasteriser seconds: text past this size is drawn with glyphs of it.
    constexpr float max_glyph_pixels = AtlasPage::size / 2;
    size = std::clamp(size, 0.0f, max_glyph_pixels);
    Database& db = Db();
    // Sizes are keyed in steps of 1/64 pixel, so 16 becomes 1024 and tiny rounding differences
    // share an entry.
    const auto key = std::make_tuple(face, static_cast<int>(std::lround(size * 64.0f)), character);
    {
        std::lock_guard lock(db.mutex);
        const auto it = db.glyphs.find(key);
        if (it != db.glyphs.end()) {
            return &it->second;
        }
    }
    FontFace::Bitmap bitmap;
    // Rendered without the database lock, so that a slow glyph does not hold up other threads'
    // lookups.
    if (!face->RenderGlyph(character, size, bitmap)) {
        return nullptr;
    }
    std::lock_guard lock(db.mutex);
    AtlasGlyph glyph;
    // Clipped so that the glyph and its one-pixel gap always fit on a fresh page; without this the
    // placement below could run past the page.
    glyph.width = std::min(bitmap.width, AtlasPage::size - 2);
    glyph.height = std::min(bitmap.height, AtlasPage::size - 2);
    glyph.bearing_x = bitmap.bearing_x;
    glyph.bearing_y = bitmap.bearing_y;
    // Shelf packing with one pixel between glyphs.
    if (db.pages.empty() || db.shelf_x + glyph.width + 1 > AtlasPage::size) {
        // Starts a new shelf below the tallest glyph of the current one. For the very first glyph
        // these values are reset again when the page is created.
        db.shelf_x = 0;
        db.shelf_y += db.shelf_height + 1;
        db.shelf_height = 0;
    }
    if (db.pages.empty() || db.shelf_y + glyph.height + 1 > AtlasPage::size) {
        db.pages.emplace_back();
        db.shelf_x = db.shelf_y = db.shelf_height = 0;
    }
    // Kept as an index because the vector of pages may move them as it grows.
    glyph.page = static_cast<int>(db.pages.size()) - 1;
    glyph.x = db.shelf_x;
    glyph.y = db.shelf_y;
    db.shelf_x += glyph.width + 1;
    db.shelf_height = std::max(db.shelf_height, glyph.height);
    AtlasPage& page = db.pages.back();
    for (int y = 0; y < glyph.height; y++) {
        for (int x = 0; x < glyph.width; x++) {
            uint8_t* p = &page.rgba[((glyph.y + y) * AtlasPage::size + glyph.x + x) * 4];
            // The colour is plain white and the coverage goes into alpha.
            p[0] = p[1] = p[2] = 255;
            // Source rows step by the bitmap's full width, not the clipped glyph width.
            p[3] = bitmap.coverage[y * bitmap.width + x];
        }
    }
    page.revision++;
    // If another thread stored the same key during rendering, emplace keeps that entry and the
    // pointer refers to it.
    return &db.glyphs.emplace(key, glyph).first->second;
}

// Returns the live list, not a copy. GetGlyph may grow it and so move the pages, so don't hold a
// reference to a page across such a call.
std::vector<AtlasPage>& GetAtlasPages() { return Db().pages; }

} // namespace FontDatabase

} // namespace uiengine
