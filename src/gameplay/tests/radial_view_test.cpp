// The radial menu's view: its labels and grid on the UI engine's render
// interface against a Python transcription of the menu font's rules
// (radial_view_reference.py), with an atlas made here; the ring's geometry,
// label widths and texts, the pointer's hit test and motion; and the view
// on the headless UI runtime, also while a game thread publishes (under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/prompts/font_textures.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/gameplay/radial_menu.hpp"
#include "jorvo/gameplay/radial_view.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/config.hpp"
#include "runtime_support.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/render_interface.hpp"
#include "uiengine/style_sheet.hpp"

namespace jorvo::test {
namespace {

// The menu font of the element cases.
std::shared_ptr<const fonts::Atlas>& fixture_font() {
    // Handed out by reference so that SetUp can put an atlas in and TearDown can take it out. A
    // static is needed because the view is given the plain function below, which cannot reach a
    // fixture's member.
    static std::shared_ptr<const fonts::Atlas> atlas;
    return atlas;
}
std::shared_ptr<const fonts::Atlas> fixture_atlas() { return fixture_font(); }

using namespace jorvo::radial;

// A small atlas: glyph boxes of every size up to 12 x 9 with offsets both
// sides of the baseline, texels of every intensity, a space of 3 and a
// letter spacing of 1.
std::shared_ptr<fonts::Atlas> make_atlas() {
    auto atlas = std::make_shared<fonts::Atlas>();
    for (std::size_t i = 0; i < atlas->texels.size(); ++i) {
        // Since 37 is odd, its multiples run through all 256 values before they repeat. The second
        // term shifts the pattern by 11 every 64 texels, so that a mistake of whole rows shows up:
        // texel 64 has the value 75.
        atlas->texels[i] = static_cast<std::uint8_t>((i * 37 + i / 64 * 11) & 0xFF);
    }
    for (std::size_t i = 0; i < atlas->glyphs.size(); ++i) {
        fonts::Glyph& g = atlas->glyphs[i];
        // The moduli keep the boxes inside 128 x 64: x is at most 115 with a width of at most 12,
        // and y at most 54 with a height of at most 9. The widened glyph 40 starts at 56 and ends
        // at 96.
        g.x = static_cast<std::uint8_t>((i * 13) % 116);
        g.y = static_cast<std::uint8_t>((i * 7) % 55);
        g.width = static_cast<std::uint8_t>(3 + i % 10);
        g.height = static_cast<std::uint8_t>(5 + i % 5);
        // Runs from -1 to 7. The subtraction is done in int because i is unsigned and 0 - 1 would
        // wrap.
        g.y_offset = static_cast<std::int8_t>(static_cast<int>(i % 9) - 1);
    }
    atlas->glyphs[40].width = 40; // past the texture's 30 texels a glyph
    atlas->glyphs[41].width = 0;  // an empty box
    atlas->space_advance = 3;
    atlas->letter_spacing = 1;
    return atlas;
}

// Writes the atlas for the Python script: the texels, five bytes per glyph, then the space and the
// letter spacing. The script has to read the same order, so a change here needs one there. Signed
// values go out as their byte, -1 as 0xFF. The file lives in the given folder, which must outlast
// its use.
std::string atlas_file(const jorvo_test::TempFolder& folder, const fonts::Atlas& atlas) {
    std::vector<std::uint8_t> bytes(atlas.texels.begin(), atlas.texels.end());
    for (const fonts::Glyph& g : atlas.glyphs) {
        bytes.insert(bytes.end(), {g.x, g.y, g.width, g.height, static_cast<std::uint8_t>(g.y_offset)});
    }
    bytes.push_back(atlas.space_advance);
    bytes.push_back(static_cast<std::uint8_t>(atlas.letter_spacing));
    const std::filesystem::path file = folder / "atlas.bin";
    jorvo_test::write_bytes(file, bytes);
    return file.string();
}

// The macro is joined to the string literals at compile time and must itself be a literal. The
// script's path stands in single quotes, and the callers quote theirs too, so a path may hold
// spaces but no single quote.
std::string reference(const std::string& arguments) {
    return jorvo_test::command_output("python3 '" RADIAL_VIEW_REFERENCE "' " + arguments);
}

// Lets a text pass through the shell as one plain word, with its tabs and trailing spaces intact:
// A, tab, B becomes 410942.
std::string hex(std::string_view text) {
    std::string out;
    char byte[3];
    for (const char c : text) {
        // Without the cast a byte from 0x80 up could be a negative char and print as ffffff80 and
        // the like, cut to its first two digits by the buffer.
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
        out += byte;
    }
    return out;
}

// Keeps what is drawn and generated.
class Recorder : public uiengine::RenderInterface {
public:
    // Holds its own copy of the vertices, so that they can be examined after the frame has been
    // rendered.
    struct Draw {
        std::vector<uiengine::Vertex> vertices;
        uiengine::TextureHandle texture;
        uiengine::Vector2f translation;
    };
    std::vector<Draw> draws;
    std::vector<std::vector<std::uint8_t>> textures;
    int released = 0;

    // The indices are dropped. The tests instead rely on every quad having four vertices of its
    // own, one after the other.
    void RenderGeometry(const uiengine::Vertex* v, int nv, const int*, int, uiengine::TextureHandle texture,
                        const uiengine::Vector2f& t) override {
        draws.push_back({{v, v + nv}, texture, t});
    }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    void SetTransform(const uiengine::Matrix4f*) override {}
    bool LoadTexture(uiengine::TextureHandle&, uiengine::Vector2i&, const std::string&) override { return false; }
    // Four bytes per pixel, multiplied as size_t so that a large texture does not overflow int.
    // The handle is taken after the texture was stored, so the first one is 2 and none is 0, the
    // value the grid test expects for a draw without a texture.
    bool GenerateTexture(uiengine::TextureHandle& handle, const std::uint8_t* rgba, uiengine::Vector2i d) override {
        textures.emplace_back(rgba, rgba + std::size_t(d.x) * d.y * 4);
        handle = textures.size() + 1;
        return true;
    }
    void ReleaseTexture(uiengine::TextureHandle) override { released++; }
};

// A context of 800 x 600 pixels with the view's element tags and the test's
// atlas as the menu font.
class RadialElements : public ::testing::Test {
protected:
    void SetUp() override {
        // The atlas is in place before the tags are registered and the document made, so an
        // element that asks for the font finds it.
        fixture_font() = atlas;
        view::set_atlas_source(fixture_atlas);
        view::register_elements();
        context.SetDimensions({800, 600});
        document = context.CreateDocument();
        document->SetStyleSheetContainer(uiengine::Factory::InstanceStyleSheetStream(
            uiengine::StreamMemory("div, jorvo-radial-label, jorvo-radial-grid { display: block; }", "radial.rcss")));
    }
    void TearDown() override {
        document = nullptr;
        view::set_atlas_source(nullptr);
        fixture_font() = nullptr;
    }
    // Splits the style at semicolons and each part at its first colon, so a value may contain a
    // colon but no semicolon. Parts without a colon are skipped. The document owns the element,
    // and the returned pointer is good until the element is removed.
    uiengine::Element* add(const std::string& tag, const std::string& style) {
        uiengine::ElementPtr e = document->CreateElement(tag);
        uiengine::Element* raw = document->AppendChild(std::move(e));
        std::istringstream declarations(style);
        std::string declaration;
        while (std::getline(declarations, declaration, ';')) {
            const std::size_t colon = declaration.find(':');
            if (colon != std::string::npos) {
                raw->SetProperty(declaration.substr(0, colon), declaration.substr(colon + 1));
            }
        }
        return raw;
    }
    void draw() {
        // Cleared first, so that draws holds a single frame. The update must come before the
        // render, as it lays out what the test has just changed.
        recorder.draws.clear();
        context.Update();
        context.Render();
    }

    std::shared_ptr<fonts::Atlas> atlas = make_atlas();
    Recorder recorder;
    // Declared after the recorder it points to. Members are destroyed in reverse order, so the
    // recorder is still there for whatever the context releases as it goes.
    uiengine::Context context{"radial", {}, uiengine::Platform{.render = &recorder}};
    uiengine::ElementDocument* document = nullptr;
    jorvo_test::TempFolder folder{"radial_view"};
};

// Each text drawn as the Python transcription places its quads: a tab
// stored as '?', a text twice too wide at half scale and centred, a
// trailing space and a trailing glyph.
TEST_F(RadialElements, LabelsDrawTheirTextAsTheMenuFontsRulesPlaceIt) {
    const std::string atlas_path = atlas_file(folder, *atlas);
    const struct {
        const char* label;
        std::string text;
        std::string stored;
        float font_size;
        float width; // content box width; 0 the natural width
        float height;
    } cases[] = {
        {"a tab", "A\tB", "A?B", 16.0f, 0.0f, 40.0f},
        {"twice too wide", "WIDE TEXT", "WIDE TEXT", 24.0f, -0.5f, 60.0f},
        {"a trailing space", "Ab ", "Ab ", 16.0f, 0.0f, 20.0f},
        {"a trailing glyph", "Ab", "Ab", 16.0f, 0.0f, 20.0f},
        {"a glyph without a box and a wide one", "JI", "JI", 8.0f, 0.0f, 30.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Measured on the stored text, because that is what gets drawn: the tab counts with the
        // width of the question mark.
        const view::TextExtent e = view::measure(*atlas, c.stored);
        // The font is 8 atlas pixels to the em, so the scale is font_size / 8: at 16 px a text 10
        // wide takes 20 px. A negative width in the table is a share of this: -0.5 gives a box
        // half as wide as the text.
        const float natural = e.width * 0.125f * c.font_size;
        const float width = c.width == 0.0f ? natural : -c.width * natural;
        uiengine::Element* label =
            add("jorvo-radial-label", "position: absolute; left: 10.4px; top: 20px; font-size: " +
                                          std::to_string(c.font_size) + "px; width: " + std::to_string(width) +
                                          "px; height: " + std::to_string(c.height) + "px; color: #204060c0");
        label->SetAttribute("text", uiengine::Variant(c.text));
        draw();
        ASSERT_EQ(recorder.draws.size(), 1u);
        const Recorder::Draw& d = recorder.draws[0];
        EXPECT_EQ(d.translation, (uiengine::Vector2f{10, 20})) << "the content box's rounded offset";
        // The script is given the size the engine really laid out, not the one asked for, so
        // rounding in the layout does not count as a difference.
        const uiengine::Rectanglef box = label->GetContentBox();
        std::istringstream expected(reference("quads '" + atlas_path + "' " + std::to_string(c.font_size) + " " +
                                              std::to_string(box.size.x) + " " + std::to_string(box.size.y) + " " +
                                              hex(c.text)));
        std::vector<std::array<float, 8>> quads;
        std::array<float, 8> q{};
        while (expected >> q[0] >> q[1] >> q[2] >> q[3] >> q[4] >> q[5] >> q[6] >> q[7]) {
            quads.push_back(q);
        }
        ASSERT_EQ(d.vertices.size(), 4 * quads.size());
        // Without this a script that printed nothing would agree with a label that drew nothing.
        ASSERT_FALSE(quads.empty());
        for (std::size_t i = 0; i < quads.size(); ++i) {
            const auto& [x, y, w, h, u0, v0, u1, v1] = quads[i];
            const uiengine::Vertex* v = &d.vertices[4 * i];
            // The corners run clockwise from the top left, the order in which the vertices are
            // compared.
            const float corners[4][4] = {
                {x, y, u0, v0}, {x + w, y, u1, v0}, {x + w, y + h, u1, v1}, {x, y + h, u0, v1}};
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(v[k].position.x, corners[k][0], 1e-4f) << i << "," << k;
                EXPECT_NEAR(v[k].position.y, corners[k][1], 1e-4f) << i << "," << k;
                EXPECT_NEAR(v[k].tex_coord.x, corners[k][2], 1e-6f) << i << "," << k;
                EXPECT_NEAR(v[k].tex_coord.y, corners[k][3], 1e-6f) << i << "," << k;
                EXPECT_EQ(v[k].colour, (uiengine::Colourb{0x20, 0x40, 0x60, 0xC0}));
            }
        }
        // The next case expects exactly one draw, so this label has to be gone by then.
        document->RemoveChild(label);
    }
}

// The label's natural size follows its text and font size: an empty text
// is 8 atlas pixels high and no wide.
TEST_F(RadialElements, ALabelTakesItsTextsNaturalSize) {
    uiengine::Element* label = add("jorvo-radial-label", "position: absolute; font-size: 16px");
    context.Update();
    EXPECT_EQ(label->GetOffsetWidth(), 0.0f);
    // The 8 atlas pixels of an empty text at a scale of 16 / 8 = 2. The same factor is used below,
    // and at 32 px it becomes 4.
    EXPECT_EQ(label->GetOffsetHeight(), 16.0f);
    label->SetAttribute("text", uiengine::Variant(std::string("Ab")));
    context.Update();
    const view::TextExtent e = view::measure(*atlas, "Ab");
    EXPECT_EQ(label->GetOffsetWidth(), e.width * 2.0f);
    EXPECT_EQ(label->GetOffsetHeight(), std::max(8.0f, e.bottom - e.top) * 2.0f);
    label->SetProperty("font-size", "32px");
    context.Update();
    EXPECT_EQ(label->GetOffsetWidth(), e.width * 4.0f);
}

// The texture is made once for every label, as the transcription makes it,
// and released with the last label.
TEST_F(RadialElements, TheMenuFontsTextureIsMadeOnceAndGoesWithTheLastLabel) {
    uiengine::Element* a = add("jorvo-radial-label", "font-size: 16px");
    uiengine::Element* b = add("jorvo-radial-label", "font-size: 16px");
    a->SetAttribute("text", uiengine::Variant(std::string("Ab")));
    b->SetAttribute("text", uiengine::Variant(std::string("cd")));
    draw();
    // Two labels still draw separately, but between them they have made one texture.
    EXPECT_EQ(recorder.draws.size(), 2u);
    ASSERT_EQ(recorder.textures.size(), 1u);
    const std::string atlas_path = atlas_file(folder, *atlas);
    const std::filesystem::path expected = folder / "texture.rgba";
    // The script writes the texture to the file, and its printed output is not used. The size
    // check below would also catch a script that failed and left too little.
    reference("texture '" + atlas_path + "' '" + expected.string() + "'");
    const std::vector<std::uint8_t> bytes = jorvo_test::read_bytes(expected);
    ASSERT_EQ(bytes.size(), std::size_t{view::texture_width} * view::texture_height * 4);
    EXPECT_TRUE(bytes == recorder.textures[0]) << "the 2048 x 768 texture";
    draw();
    EXPECT_EQ(recorder.textures.size(), 1u);
    document->RemoveChild(a);
    // The other label still uses the texture, so it may not be released yet.
    EXPECT_EQ(recorder.released, 0);
    document->RemoveChild(b);
    EXPECT_EQ(recorder.released, 1);
}

// One-pixel lines a cell apart: a 600-pixel grid has cells of 25, a
// 200-pixel one the least, 12.
TEST_F(RadialElements, TheGridsCellFollowsItsHeight) {
    // The cell is the height divided by 24, but at least 12: 600 gives 25, while 200 would give 8.
    // In a width of 100 that makes 4 upright lines with cells of 25 and 9 with cells of 12.
    for (const auto& [height, cell] : {std::pair{600, 25}, std::pair{200, 12}}) {
        SCOPED_TRACE(height);
        uiengine::Element* grid =
            add("jorvo-radial-grid",
                "position: absolute; left: 3px; top: 4px; width: 100px; height: " + std::to_string(height) + "px");
        draw();
        ASSERT_EQ(recorder.draws.size(), 1u);
        const Recorder::Draw& d = recorder.draws[0];
        EXPECT_EQ(d.texture, 0u);
        EXPECT_EQ(d.translation, (uiengine::Vector2f{3, 4}));
        std::vector<std::array<float, 4>> lines;
        // Turns each quad back into position and size: vertex i is its top left corner and vertex
        // i + 2 the opposite one. The upright lines are expected first, then the level ones.
        for (std::size_t i = 0; i < d.vertices.size(); i += 4) {
            lines.push_back({d.vertices[i].position.x, d.vertices[i].position.y,
                             d.vertices[i + 2].position.x - d.vertices[i].position.x,
                             d.vertices[i + 2].position.y - d.vertices[i].position.y});
            EXPECT_EQ(d.vertices[i].colour, (uiengine::Colourb{8, 24, 21, 90}));
        }
        std::vector<std::array<float, 4>> expected;
        for (int x = 0; x < 100; x += cell) {
            expected.push_back({float(x), 0, 1, float(height)});
        }
        for (int y = 0; y < height; y += cell) {
            expected.push_back({0, float(y), 100, 1});
        }
        EXPECT_EQ(lines, expected);
        document->RemoveChild(grid);
    }
}

// The same text twice through the toolkit's label changes the attribute
// once.
class CountingLabel : public uiengine::Element {
public:
    explicit CountingLabel(std::string tag) : uiengine::Element(std::move(tag)) {}
    // Shared by all labels of this class, so a test sets it to 0 before it counts.
    static inline int changes = 0;

protected:
    void OnAttributeChange(const uiengine::ElementAttributes& changed) override {
        uiengine::Element::OnAttributeChange(changed);
        // The changed attributes hold a name at most once, so this adds 1 when the text is among
        // them and 0 otherwise.
        changes += static_cast<int>(changed.count("text"));
    }
};

class RadialView : public tolvakui::test::UiRuntime {
protected:
    void SetUp() override {
        // The base class starts the UI runtime and has to run first. TearDown goes the other way
        // round and hides the ring while the runtime still exists.
        UiRuntime::SetUp();
        qol::register_settings(gameplay);
        qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
        for (int p = 0; p < player_count; ++p) {
            published_weapons[static_cast<std::size_t>(p)] = 0;
            published_gadgets[static_cast<std::size_t>(p)] = 0;
        }
        for (auto& r : published_resource) {
            r = 0;
        }
    }
    void TearDown() override {
        shown_player = -1;
        update_ui();
        UiRuntime::TearDown();
    }
    // Plays the game thread's part for one ring, on the test's own thread. The contents are stored
    // before shown_player, which marks the ring as shown, and the session goes up by one so that
    // the view takes it for a new ring.
    void show(int player, bool gadget, int selection, std::uint64_t items) {
        (gadget ? published_gadgets : published_weapons)[static_cast<std::size_t>(player)] = items;
        shown_gadget = gadget;
        shown_selection = selection;
        shown_session = shown_session.load() + 1;
        shown_player = player;
        update_ui();
        frame();
    }
    tolvak::config::Config gameplay{"QOL", qol::config_id, false};
};

TEST_F(RadialView, SettingTheSameTextTwiceChangesTheAttributeOnce) {
    uiengine::ElementInstancerGeneric<CountingLabel> counting;
    uiengine::Factory::RegisterElementInstancer("jorvo-radial-label", &counting);
    tolvakui::ContextId context = show_test_context();
    context.open();
    auto* label = tolvakui::make_element<view::Label>(context.get_root_element());
    // Set to 0 after the label was made, so that attributes given at its creation do not count.
    CountingLabel::changes = 0;
    label->set_text("SAME");
    label->set_text("SAME");
    label->set_text("OTHER");
    context.close();
    EXPECT_EQ(CountingLabel::changes, 2);
    // Puts the view's own instancer back. The counting one is a local that ends with this test,
    // and the factory would otherwise keep a pointer to it.
    view::register_elements();
}

// The view lives for the process as in the program, so one case drives it:
// the ring's labels (names, counts of two or more, "Item" and the id for a
// name the game lacks), the title by the selection, hiding that forgets the
// snapshot; then the main thread laying it out while a game thread opens
// and closes rings and publishes the inventory.
TEST_F(RadialView, ShowsTheRingAndReadsWhatTheGameThreadPublishes) {
    const char name[] = "ITEM 09";
    // The range includes the terminator, so what the array held beyond it does not show.
    std::copy(std::begin(name), std::end(name), item_names[9].begin());
    // Marks the names of 9 and 42 as known. Nothing is stored for 42, so its name is empty and the
    // label falls back to the id.
    named_items.fetch_or(std::uint64_t{1} << 9 | std::uint64_t{1} << 42);
    published_resource[9] = 1;
    published_resource[42] = 5;
    show(0, false, 1, std::uint64_t{1} << 9 | std::uint64_t{1} << 20);
    EXPECT_EQ(view::displayed_texts(), (std::vector<std::string>{"WEAPONS", "ITEM 09", "Item 20"}));
    show(0, true, -1, std::uint64_t{1} << 42);
    EXPECT_EQ(view::displayed_texts(), (std::vector<std::string>{"CANCEL", "Item 42 - 5"}));
    EXPECT_EQ(view::displayed().player, 0);
    EXPECT_TRUE(tolvakui::is_any_context_shown());
    shown_player = -1;
    update_ui();
    EXPECT_EQ(view::displayed().player, -1);
    // Shown again with the same contents: laid out again.
    show(0, true, -1, std::uint64_t{1} << 42);
    EXPECT_EQ(view::displayed().player, 0);
    EXPECT_EQ(view::displayed().items, std::uint64_t{1} << 42);
    shown_player = -1;

    // With the option at 1 a held button opens the weapon ring, so the thread drives the real
    // state machine and does not merely store the words.
    gameplay.set_option_value(qol::weapon_selection_key, std::uint32_t{1});
    std::atomic<bool> done{false};
    std::thread game([&] {
        for (int i = 0; i < 200; ++i) {
            // Grows from item 0 alone to items 0 to 29 and starts again, so the number of slots
            // changes from ring to ring while the view lays them out.
            published_weapons[0] = (std::uint64_t{1} << (1 + i % 30)) - 1;
            published_gadgets[0] = std::uint64_t{0x1F} << 33;
            published_resource[static_cast<std::size_t>(i % 50 + 1)] = static_cast<std::uint8_t>(i % 7);
            // The twelfth held read opens the ring, and the thirteenth is one more update with it
            // open. The read after the loop releases the button and closes it, ready for the next
            // round.
            for (int k = 0; k < 13; ++k) {
                update_input(0, true, false, false, 0, false, 0.0f, -1.0f, 0);
            }
            update_input(0, false, false, false, 0, false, 0.0f, 0.0f, 0);
        }
        done = true;
    });
    while (!done) {
        update_ui();
        frame();
    }
    game.join();
    // The last frame may have been laid out before the thread's final release, so the view is
    // brought up to date once more before it is checked.
    update_ui();
    EXPECT_EQ(view::displayed().player, -1) << "the last ring closed";
    gameplay.set_option_value(qol::weapon_selection_key, std::uint32_t{0});
}

// The ring's places: 12 items at radius 0.42 and font size 20; 21 items
// alternate 0.42 and 0.31 at 14; 39 items alternate at 12.
TEST(RadialGeometry, SlotsSitOnTheRingByTheirCount) {
    // Slot j lies j / n of a turn clockwise from the top: slot 3 of 12 is a quarter turn, so x =
    // 0.5 + 0.42. From 21 items on, odd slots move in to 0.31, as slot 13 of 39 shows, while slot
    // 1 of 20 stays at 0.42. The pairs 20 and 21, 28 and 29 stand on both sides of a change in
    // font size.
    const struct {
        int n, j;
        float x, y, font;
    } cases[] = {
        {12, 0, 0.5f, 0.08f, 20},
        {12, 3, 0.92f, 0.5f, 20},
        {12, 6, 0.5f, 0.92f, 20},
        {21, 0, 0.5f, 0.08f, 14},
        {21, 1, 0.5f + 0.31f * 0.29475517f, 0.5f - 0.31f * 0.95557281f, 14},
        {39, 13, 0.5f + 0.31f * 0.86602540f, 0.5f + 0.31f * 0.5f, 12},
        {39, 26, 0.5f - 0.42f * 0.86602540f, 0.5f + 0.42f * 0.5f, 12},
        {20, 1, 0.5f + 0.42f * 0.30901699f, 0.5f - 0.42f * 0.95105652f, 16},
        {28, 0, 0.5f, 0.08f, 14},
        {29, 0, 0.5f, 0.08f, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " items, slot " + std::to_string(c.j));
        const view::Fraction f = view::slot_centre(c.n, c.j);
        EXPECT_NEAR(f.x, c.x, 1e-6f);
        EXPECT_NEAR(f.y, c.y, 1e-6f);
        EXPECT_EQ(view::font_size(c.n), c.font);
    }
}

TEST(RadialGeometry, LabelWidthsFollowTheRowsThatWouldOverlap) {
    for (const auto& [n, W, H, F, d] :
         {std::tuple{12, 1920.0f, 1080.0f, 20.0f, 1.0f}, std::tuple{21, 1280.0f, 720.0f, 14.0f, 1.5f},
          std::tuple{39, 800.0f, 600.0f, 12.0f, 1.0f}}) {
        SCOPED_TRACE(n);
        std::istringstream expected(reference("widths " + std::to_string(n) + " " + std::to_string(W) + " " +
                                              std::to_string(H) + " " + std::to_string(F) + " " + std::to_string(d)));
        const std::vector<float> widths = view::label_widths(n, W, H, F, d);
        ASSERT_EQ(widths.size(), static_cast<std::size_t>(n));
        for (const float w : widths) {
            double e = 0.0;
            // Fails as soon as the script has printed fewer widths than there are slots, so its
            // values cannot run out unnoticed.
            ASSERT_TRUE(expected >> e);
            EXPECT_NEAR(w, e, 1e-3);
        }
    }
}

TEST(RadialGeometry, LabelTextsNameTheItemAndItsCount) {
    EXPECT_EQ(view::label_text(42, "", 0), "Item 42");
    EXPECT_EQ(view::label_text(42, "", 1), "Item 42");
    EXPECT_EQ(view::label_text(9, "PP7", 5), "PP7 - 5");
    EXPECT_EQ(view::label_text(9, "PP7", 2), "PP7 - 2");
    EXPECT_EQ(view::label_text(9, "PP7", 1), "PP7");
}

// The pointer over a wheel of 4 items in a 400 x 400 box at (100, 50),
// labels 60 x 20: the centre selects nothing, a label its slot, elsewhere
// far enough out the slot by the angle.
TEST(RadialGeometry, ThePointerFindsTheSlotUnderIt) {
    // The centre is at (300, 250) and the ring's radius is 0.42 * 400 = 168, so the offsets below
    // are written as shares of 168. At 0.3 of it the angle does not count yet, at 0.5 it does. The
    // right label is centred at x = 468 and reaches from 438 to 498, so 439 is just inside it.
    const view::WheelBox wheel{100.0f, 50.0f, 400.0f, 400.0f};
    const std::vector<std::array<float, 2>> labels(4, {60.0f, 20.0f});
    const struct {
        const char* label;
        float x, y;
        int slot;
    } cases[] = {
        {"the centre", 300, 250, -1},
        {"just off the centre", 300 + 0.19f * 168, 250, -1},
        {"on the top label", 300 + 25, 50 + 0.08f * 400 + 5, 0},
        {"on the right label", 100 + 0.92f * 400 - 29, 250, 1},
        {"between the centre and a label", 300, 250 + 0.3f * 168, -1},
        {"past the bottom label, by angle", 300 + 40, 250 + 0.5f * 168, 2},
        {"left, by angle", 300 - 0.8f * 168, 250 + 30, 3},
        {"outside the wheel", 90, 250, -1},
        {"not a number", NAN, 250, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(view::slot_at(wheel, labels, c.x, c.y), c.slot);
    }
    EXPECT_EQ(view::slot_at(wheel, {}, 300, 100), -1) << "no items";
    // Overlapping labels: the nearer centre wins, the lower slot on a tie.
    const std::vector<std::array<float, 2>> wide(2, {400.0f, 400.0f});
    EXPECT_EQ(view::slot_at(wheel, wide, 300, 100), 0);
    EXPECT_EQ(view::slot_at(wheel, wide, 300, 400), 1);
    EXPECT_EQ(view::slot_at(wheel, wide, 150, 250), 0);
}

// The warp to the centre is no motion; a real move is, also back to the
// centre.
TEST(RadialGeometry, TheWarpIsNoMotion) {
    // The pointer was last at (30, 40) and is being moved to (400, 300), with no motion counted
    // and the warp still pending. The first sample at the target ends the warp, so a later return
    // to the same point counts as a move.
    view::PointerMotion m{30, 40, 400, 300, 0, true};
    m.sample(400, 300);
    EXPECT_EQ(m.motion, 0u);
    EXPECT_FALSE(m.warp_pending);
    m.sample(400, 300);
    EXPECT_EQ(m.motion, 0u);
    m.sample(401, 300);
    EXPECT_EQ(m.motion, 1u);
    m.sample(400, 300);
    EXPECT_EQ(m.motion, 2u);
    // The largest count that fits the 24 bits between the item byte and the session in the
    // published sample. The next one skips 0, because 0 means that the pointer has not moved yet.
    m.motion = 0xFFFFFF;
    m.sample(0, 0);
    EXPECT_EQ(m.motion, 1u) << "the count wraps past 0";
}

} // namespace
} // namespace jorvo::test
