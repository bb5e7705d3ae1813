// The faces in the program's assets folder as the UI draws them: a label
// whose text holds an emoji the primary face lacks draws it through the
// fallback face, and a label in the "promptfont" family draws the glyph of
// a key binding (the settings' footer and the prompts' hints), not a blank.
// The drawn glyph is put back together from the recorded quads and the
// atlas page, and compared with the glyph FreeType renders on its own from
// Debian's font file (the emoji) or from the font file in the folder (the
// binding).
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "layout_test_support.hpp"
#include "uiengine/font.hpp"
#include "uiengine/render_interface.hpp"

namespace {

using namespace uiengine;

constexpr const char* kAssets = JORVO_PROGRAM_ASSETS;
constexpr const char* kDebianFace = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
constexpr int kPixels = 40;

// A coverage picture: one byte a pixel.
struct Coverage {
    int width = 0, height = 0;
    std::vector<int> values;
    int at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// The picture cut down to the pixels with ink.
Coverage Ink(const Coverage& c) {
    int x0 = c.width, y0 = c.height, x1 = -1, y1 = -1;
    for (int y = 0; y < c.height; y++) {
        for (int x = 0; x < c.width; x++) {
            if (c.at(x, y) != 0) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
    }
    Coverage out;
    if (x1 < 0) {
        return out;
    }
    out.width = x1 - x0 + 1;
    out.height = y1 - y0 + 1;
    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++) {
            out.values.push_back(c.at(x, y));
        }
    }
    return out;
}

// Keeps the atlas page and draws each textured quad's texels into a canvas
// at the quad's place.
class CanvasInterface : public RenderInterface {
public:
    Coverage canvas{200, 100, std::vector<int>(200 * 100, 0)};
    std::vector<uint8_t> atlas;
    int atlas_size = 0;
    int textured_quads = 0;

    void RenderGeometry(const Vertex* v, int nv, const int*, int, TextureHandle texture, const Vector2f& t) override {
        if (texture == 0) {
            return;
        }
        for (int q = 0; q + 3 < nv; q += 4) {
            float x0 = v[q].position.x, y0 = v[q].position.y, u0 = v[q].tex_coord.x, v0 = v[q].tex_coord.y;
            for (int i = q; i < q + 4; i++) {
                x0 = std::min(x0, v[i].position.x), y0 = std::min(y0, v[i].position.y);
                u0 = std::min(u0, v[i].tex_coord.x), v0 = std::min(v0, v[i].tex_coord.y);
            }
            float x1 = x0, u1 = u0;
            float y1 = y0, v1 = v0;
            for (int i = q; i < q + 4; i++) {
                x1 = std::max(x1, v[i].position.x), y1 = std::max(y1, v[i].position.y);
                u1 = std::max(u1, v[i].tex_coord.x), v1 = std::max(v1, v[i].tex_coord.y);
            }
            textured_quads++;
            const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
            const int ax = static_cast<int>(u0 * atlas_size + 0.5f), ay = static_cast<int>(v0 * atlas_size + 0.5f);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    const int cx = static_cast<int>(x0 + t.x) + x, cy = static_cast<int>(y0 + t.y) + y;
                    if (cx >= 0 && cy >= 0 && cx < canvas.width && cy < canvas.height) {
                        canvas.values[static_cast<size_t>(cy) * canvas.width + cx] =
                            atlas[(static_cast<size_t>(ay + y) * atlas_size + ax + x) * 4 + 3];
                    }
                }
            }
        }
    }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    void SetTransform(const Matrix4f*) override {}
    bool LoadTexture(TextureHandle&, Vector2i&, const std::string&) override { return false; }
    bool GenerateTexture(TextureHandle& handle, const uint8_t* rgba, Vector2i d) override {
        atlas.assign(rgba, rgba + static_cast<size_t>(d.x) * d.y * 4);
        atlas_size = d.x;
        handle = 1;
        return true;
    }
    void ReleaseTexture(TextureHandle) override {}
};

// The glyph as FreeType renders it from the font file, anti-aliased.
Coverage Reference(const std::string& path, char32_t character) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    Coverage out;
    if (FT_Init_FreeType(&library) != 0) {
        return out;
    }
    if (FT_New_Face(library, path.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, kPixels) == 0 &&
        FT_Load_Char(face, character, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
        const FT_Bitmap& b = face->glyph->bitmap;
        out.width = static_cast<int>(b.width);
        out.height = static_cast<int>(b.rows);
        for (int y = 0; y < out.height; y++) {
            for (int x = 0; x < out.width; x++) {
                out.values.push_back(b.buffer[y * b.pitch + x]);
            }
        }
    }
    if (face != nullptr) {
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return Ink(out);
}

// A character of the Basic Multilingual Plane in UTF-8.
std::string Utf8(char32_t c) {
    if (c < 0x80) {
        return std::string(1, static_cast<char>(c));
    }
    if (c < 0x800) {
        return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

// Tolerance: the same size and, pixel by pixel, coverage within 2 of 255
// (FreeType's anti-aliasing of the same outline).
void ExpectSameGlyph(const Coverage& canvas, const Coverage& expected) {
    const Coverage drawn = Ink(canvas);
    ASSERT_GT(expected.width, 10);
    ASSERT_EQ(drawn.width, expected.width) << "a blank glyph has no width";
    ASSERT_EQ(drawn.height, expected.height);
    int off = 0;
    for (size_t i = 0; i < expected.values.size(); i++) {
        off += std::abs(drawn.values[i] - expected.values[i]) > 2 ? 1 : 0;
    }
    EXPECT_EQ(off, 0) << "pixels off of " << expected.values.size();
}

class EmojiFace : public ::testing::TestWithParam<char32_t> {
protected:
    void SetUp() override { FontDatabase::Clear(); }
    void TearDown() override { FontDatabase::Clear(); }
    CanvasInterface canvas;
};

TEST_P(EmojiFace, ALabelDrawsTheEmojiThroughTheFallbackFace) {
    const char32_t emoji = GetParam();
    // Loaded as the UI loads them: the emoji face as a fallback, the
    // primary face by its family.
    const std::filesystem::path folder{kAssets};
    const FontFace* fallback = FontDatabase::LoadFontFace((folder / "NotoEmoji-Regular.ttf").string(), true);
    ASSERT_NE(fallback, nullptr) << "the emoji face is missing from " << kAssets;
    const FontFace* primary = FontDatabase::LoadFontFace((folder / "LatoLatin-Regular.ttf").string(), false);
    ASSERT_NE(primary, nullptr);
    ASSERT_FALSE(primary->HasGlyph(emoji)) << "the primary face would draw it itself";
    EXPECT_EQ(FontDatabase::FaceForCharacter(primary, emoji), fallback);

    ASSERT_LT(emoji, char32_t{0x10000});
    const std::string text = Utf8(emoji);
    uiengine::test::Page page(Platform{.render = &canvas},
                              "body { display: block; font-family: LatoLatin; font-size: " + std::to_string(kPixels) +
                                  "px; color: #ffffff; } label { display: inline; }",
                              "<label>" + text + "</label>", {200, 100});
    page.context.Render();
    ASSERT_EQ(canvas.textured_quads, 1);
    ExpectSameGlyph(canvas.canvas, Reference(kDebianFace, emoji));
}

// A smiling face and a heavy heart.
INSTANTIATE_TEST_SUITE_P(Emoji, EmojiFace, ::testing::Values(char32_t{0x263A}, char32_t{0x2764}));

class PromptFace : public EmojiFace {};

TEST_P(PromptFace, ALabelInThePromptFontFamilyDrawsTheBindingsGlyph) {
    const char32_t glyph = GetParam();
    // Loaded as the UI loads them, the primary face last.
    const std::filesystem::path folder{kAssets};
    ASSERT_NE(FontDatabase::LoadFontFace((folder / "NotoEmoji-Regular.ttf").string(), true), nullptr);
    const std::string prompt_font = (folder / "promptfont" / "promptfont.ttf").string();
    const FontFace* prompt = FontDatabase::LoadFontFace(prompt_font, false);
    ASSERT_NE(prompt, nullptr) << "the prompt font is missing from " << kAssets;
    ASSERT_NE(FontDatabase::LoadFontFace((folder / "LatoLatin-Regular.ttf").string(), false), nullptr);
    ASSERT_TRUE(prompt->HasGlyph(glyph));

    // The footer's and the hints' glyph labels: the family by name, normal
    // style and weight.
    uiengine::test::Page page(Platform{.render = &canvas},
                              "body { display: block; font-family: LatoLatin; font-size: " + std::to_string(kPixels) +
                                  "px; color: #ffffff; } label { display: inline; font-family: promptfont; "
                                  "font-style: normal; font-weight: 400; }",
                              "<label>" + Utf8(glyph) + "</label>", {200, 100});
    page.context.Render();
    ASSERT_EQ(canvas.textured_quads, 1);
    ExpectSameGlyph(canvas.canvas, Reference(prompt_font, glyph));
}

// The keys of Enter, Escape and F, and the south face button.
INSTANTIATE_TEST_SUITE_P(Bindings, PromptFace,
                         ::testing::Values(char32_t{0x242E}, char32_t{0x242F}, char32_t{0xFF26}, char32_t{0x21A7}));

} // namespace
