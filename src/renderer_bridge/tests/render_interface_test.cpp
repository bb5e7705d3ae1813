// The UI's render interface on lavapipe with the validation layer: whole
// frames of documents drawn by the GPU against a CPU model of the
// interface's rules, the launcher picture against its committed image, the
// SVG pictures against cairosvg, the buffers and textures that outlive
// their frame, and the image-from-bytes queue.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "ui_frame_fixture.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "jorvo/renderer_bridge/rml_render_interface.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/font.hpp"

namespace tolvakui::test {
namespace {

// A 16x16 thumbnail: a checker of two colours with a translucent corner.
CpuTexture Thumbnail() {
    CpuTexture t{16, 16, std::vector<uint8_t>(16 * 16 * 4)};
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            // Four bytes per texel, rows packed without padding: texel (5, 2) starts at (2 * 16 +
            // 5) * 4 = 148.
            uint8_t* p = &t.rgba[(y * 16 + x) * 4];
            // The cells are 4x4 texels. Texel (5, 2) lies in cell (1, 0), whose sum is odd, so it
            // takes the dark colour.
            const bool light = ((x / 4) + (y / 4)) % 2 == 0;
            p[0] = light ? 240 : 40;
            p[1] = light ? 200 : 90;
            p[2] = light ? 80 : 160;
            // The translucent corner is the last cell, (3, 3). Its sum is even, so it is a light
            // cell at alpha 128, which makes the picture depend on blending as well as on
            // sampling.
            p[3] = (x > 11 && y > 11) ? 128 : 255;
        }
    }
    return t;
}

// The launcher-like document: a header with a tinted SVG logo and a bold
// title, a column of rounded bordered buttons with a focus ring at a fixed
// phase of its pulse, a clipped list scrolled part way, a thumbnail, a
// turned badge, and a panel at half opacity with a child at half again.
struct Launcher {
    // The document pointer is a plain pointer to an element created by the context, so it is of
    // use only while this object lives. The render interface given to the constructor is used
    // again at every Render and has to outlive the object too.
    uiengine::Context context;
    uiengine::ElementDocument* document = nullptr;

    explicit Launcher(uiengine::RenderInterface& render_interface)
            : context("launcher", {640, 360}, uiengine::Platform{.render = &render_interface}) {
        // The ring's colour is computed for fixed arguments and written into the style sheet as
        // text. Taking it from a running clock would give a different picture on each run.
        const Color ring = detail::pulse_color_at(375, 750);
        // With two hex digits for each of the four channels the text is 9 characters and a
        // terminator, which fits the 16 bytes.
        char ring_colour[16];
        std::snprintf(ring_colour, sizeof(ring_colour), "#%02x%02x%02x%02x", ring.r, ring.g, ring.b, ring.a);
        document = context.CreateDocument();
        // The base for relative paths is set before the markup is parsed, because the logo's src
        // names a file without a folder.
        document->SetSourceURL(std::string(TOLVAKUI_TEST_DATA) + "/");
        document->SetStyleSheetContainer(
            Sheet(std::string("body { display: block; width: 100%; height: 100%; font-family: Lato; font-size: 18px;"
                              " color: #e8ecf4; background-color: #141821; }"
                              " div { display: block; } img { display: block; } svg { display: block; }"
                              " #header { display: flex; flex-direction: row; align-items: center; padding: 14px 20px;"
                              " border-bottom-width: 2px; border-bottom-color: #2c3446; background-color: #1b2130; }"
                              " #logo { width: 40px; height: 40px; color: #ffffff; image-color: #46c8ff; }"
                              " #title { margin-left: 12px; font-size: 28px; font-weight: bold; }"
                              " #menu { position: absolute; left: 24px; top: 96px; width: 220px; }"
                              " .button { margin-bottom: 14px; padding: 10px 16px; border: 2px #4a5670;"
                              " border-radius: 12px; background-color: #232a3a; }"
                              " #ring { position: absolute; left: -5px; top: -5px; right: -5px; bottom: -5px;"
                              " border: 3px ") +
                  ring_colour +
                  "; border-radius: 16px; }"
                  " #focused { position: relative; background-color: #2f3a52; }"
                  " #list { position: absolute; left: 290px; top: 96px; width: 220px; height: 170px;"
                  " overflow: hidden; border: 1px #4a5670; background-color: #181d29; }"
                  " .row { height: 22px; padding: 8px 12px; border-bottom-width: 1px; border-bottom-color: #2c3446;"
                  " font-size: 16px; }"
                  " #thumb { position: absolute; left: 540px; top: 96px; width: 64px; height: 64px;"
                  " border: 2px #e8ecf4; }"
                  " #badge { position: absolute; left: 548px; top: 200px; width: 48px; height: 48px;"
                  " transform: rotate(20deg); background-color: #ff7a45; border-radius: 10px; }"
                  " #panel { position: absolute; left: 24px; top: 300px; width: 300px; height: 44px; opacity: 0.5;"
                  " background-color: #46c8ff; border-radius: 22px; }"
                  " #dot { margin: 10px 0 0 10px; width: 24px; height: 24px; opacity: 0.5;"
                  " background-color: #ffffff; border-radius: 12px; }"));
        // With content-box sizing a row takes 22 + 2 * 8 + 1 = 39 pixels, so nine rows are 351
        // pixels tall in a list 170 tall. The list therefore overflows and has room for the scroll
        // below.
        std::string rows;
        for (int i = 1; i <= 9; i++) {
            rows += "<div class='row'>Save slot " + std::to_string(i) + "</div>";
        }
        document->SetInnerRML("<div id='header'><svg id='logo' src='ui_icon.svg'/><div id='title'>JORVO Kestrane</div>"
                              "</div><div id='menu'><div class='button' id='focused'>Start game<div id='ring'/>"
                              "</div><div class='button'>Mods</div><div class='button'>Settings</div>"
                              "<div class='button'>Quit</div></div><div id='list'>" +
                              rows +
                              "</div><img id='thumb' src='?/mods/demo/thumb'/><div id='badge'/>"
                              "<div id='panel'><div id='dot'/></div>");
        // The layout runs before the list is scrolled, since the scroll range comes from the laid
        // out height of the rows. The test renders straight from the state left here, without
        // another Update.
        context.Update();
        // Only direct children of the document are looked at. That is enough because the list
        // stands at the top level of the markup; moved into another element it would silently stay
        // unscrolled.
        for (int i = 0; i < document->GetNumChildren(); i++) {
            if (document->GetChild(i)->GetId() == "list") {
                document->GetChild(i)->SetScrollTop(50);
            }
        }
    }
};

// One recording of the document's draws is shown twice: by the GPU, and by the tee's CPU replay.
// The first comparison finds a broken drawing rule, the second a change in what the document
// itself looks like.
TEST_F(UiRenderInterface, TheLauncherFrameMatchesTheCpuModelAndItsCommittedPicture) {
    ui.init(renderInterface.get(), device.get(), 1);
    const CpuTexture thumb = Thumbnail();
    // The name is the one in the src of the document's img element, and the image is queued before
    // the document is built, so that it is there when the element asks for it.
    ui.queue_image_from_bytes_rgba32("?/mods/demo/thumb", thumb.rgba, 16, 16);
    TeeInterface tee(*ui.get_rml_interface());
    // The replay cannot read a texture back from the GPU, so the tee is given the same pixels
    // under the same name.
    tee.sources["?/mods/demo/thumb"] = thumb;
    Launcher launcher(tee);

    const std::vector<uint8_t> gpu = Frame(640, 360, [&] { launcher.context.Render(); });
    // Without this check a document that drew nothing would pass the model comparison, since both
    // sides would hold only the clear colour.
    ASSERT_GT(tee.draws, 20);
    // The colour has to be the one the GPU frame was cleared with, or every uncovered pixel would
    // differ.
    const std::vector<uint8_t> cpu = tee.Replay(640, 360, {24, 28, 40, 255});
    const std::string out = std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_launcher.png";
    // Both pictures are written before any comparison, so a failed run leaves them for a look by
    // eye.
    WritePng(out, gpu, 640, 360);
    WritePng(std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_launcher_cpu.png", cpu, 640, 360);

    const Difference model = Compare(gpu, cpu, 640, 1);
    EXPECT_EQ(model.pixels, 0) << "largest " << model.largest << " first at " << model.first_x << "," << model.first_y;

    // The sizes start at 0, so that a picture that could not be read is reported by the width
    // check and its message, not by a comparison of buffers of different lengths.
    int width = 0, height = 0;
    const std::vector<uint8_t> golden =
        ReadPng(std::string(TOLVAKUI_TEST_DATA) + "/golden/ui_launcher.png", width, height);
    ASSERT_EQ(width, 640) << "no committed picture; this frame is in " << out;
    ASSERT_EQ(height, 360);
    // Glyph coverage may move by a unit with the FreeType build.
    const Difference committed = Compare(gpu, golden, 640, 2);
    // Of the 230,400 pixels 40 may be off by more than the tolerance. The check against the CPU
    // model above allows none, as both of its sides draw the same glyphs.
    EXPECT_LE(committed.pixels, 40) << "largest " << committed.largest << " first at " << committed.first_x << ","
                                    << committed.first_y << "; this frame is in " << out;
}

// A quad of one colour over (x, y, w, h), texture coordinates 0..1.
void Quad(uiengine::RenderInterface& ri, float x, float y, float w, float h, uiengine::Colourb colour,
          TextureHandle texture = 0, uiengine::Vector2f at = {}) {
    // The corners run clockwise from the top left. The vertices and indices are local arrays, so
    // they exist only for the length of the RenderGeometry call.
    const uiengine::Vertex v[4] = {{{x, y}, colour, {0, 0}},
                                   {{x + w, y}, colour, {1, 0}},
                                   {{x + w, y + h}, colour, {1, 1}},
                                   {{x, y + h}, colour, {0, 1}}};
    // Two triangles that share the diagonal from the top left to the bottom right corner.
    const int i[6] = {0, 1, 2, 0, 2, 3};
    ri.RenderGeometry(v, 4, i, 6, texture, at);
}

// Each region is followed by a quad over the whole target, so the pixels that change are exactly
// the region after clamping. The frame is checked against the CPU model, and a few pixels against
// written-out values in case both share a mistake.
TEST_F(UiRenderInterface, ScissorRegionsAreClampedToTheTarget) {
    ui.init(renderInterface.get(), device.get(), 1);
    TeeInterface tee(*ui.get_rml_interface());
    const std::vector<uint8_t> gpu = Frame(64, 64, [&] {
        tee.EnableScissorRegion(true);
        // Spans x from -10 to 20 and y from -20 to 20, which leaves pixels 0 to 19 on both axes.
        // Clamping the corner to 0 while keeping the width and height would wrongly reach 29 and
        // 39.
        tee.SetScissorRegion(-10, -20, 30, 40); // partly before the target
        Quad(tee, 0, 0, 64, 64, {255, 0, 0, 255});
        // Spans x from 50 to 150 and y from 40 to 140, cut down to x 50 to 63 and y 40 to 63.
        tee.SetScissorRegion(50, 40, 100, 100); // partly past it
        Quad(tee, 0, 0, 64, 64, {0, 255, 0, 255});
        tee.SetScissorRegion(70, 10, 10, 10); // wholly outside: nothing
        Quad(tee, 0, 0, 64, 64, {0, 0, 255, 255});
        tee.SetScissorRegion(5, 5, -3, 10); // negative width: nothing
        Quad(tee, 0, 0, 64, 64, {0, 0, 255, 255});
        // The last region set was an empty one, so the white quad appears only if switching the
        // scissor off really lifts it.
        tee.EnableScissorRegion(false);
        Quad(tee, 30, 30, 4, 4, {255, 255, 255, 255});
    });
    const std::vector<uint8_t> cpu = tee.Replay(64, 64, {24, 28, 40, 255});
    const Difference d = Compare(gpu, cpu, 64, 1);
    EXPECT_EQ(d.pixels, 0) << d.first_x << "," << d.first_y;
    const auto at = [&](int x, int y) {
        return std::array<int, 4>{gpu[(y * 64 + x) * 4], gpu[(y * 64 + x) * 4 + 1], gpu[(y * 64 + x) * 4 + 2],
                                  gpu[(y * 64 + x) * 4 + 3]};
    };
    EXPECT_EQ(at(0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    // (19, 19) is the last red pixel and (20, 20) the first one outside, which pins the region's
    // far edge as exclusive.
    EXPECT_EQ(at(19, 19), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(20, 20), (std::array<int, 4>{24, 28, 40, 255}));
    EXPECT_EQ(at(63, 63), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(at(31, 31), (std::array<int, 4>{255, 255, 255, 255}));
}

// Releasing a texture takes its handle away at once, while the object has to stay until the GPU is
// done with the commands that use it. The command list's own resources keep it alive, and they are
// dropped when that same list starts its next frame.
TEST_F(UiRenderInterface, AReleasedTextureLivesUntilItsListStartsAgain) {
    ui.init(renderInterface.get(), device.get(), 1);
    RmlRenderInterface_XELU_impl& impl = *ui.get_impl();
    // A second list of the same queue, to show that the resources are kept per list and not for
    // all lists together.
    auto other = queue->createCommandList();
    // The buffer starts as zeros; the loop below sets the red and alpha bytes of the copy, which
    // gives an opaque red 2x2 image.
    const std::vector<uint8_t> red(2 * 2 * 4, 0);
    std::vector<uint8_t> pixels = red;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 255, pixels[i + 3] = 255;
    }
    TextureHandle texture = 0;
    ASSERT_TRUE(impl.GenerateTexture(texture, pixels.data(), {2, 2}));
    // Handles 0 and 1 are reserved, so the first generated texture gets 2.
    EXPECT_EQ(texture, 2u);
    // A weak pointer watches the texture's lifetime without prolonging it; a shared one would make
    // the expiry check below fail.
    std::weak_ptr<RmlRenderInterface_XELU_impl::TextureHandle> held;
    // Released while the list that draws it is recorded, before it runs.
    const std::vector<uint8_t> frame = Frame(8, 8, [&] {
        Quad(impl, 0, 0, 8, 8, {255, 255, 255, 255}, texture);
        // At this point the draw is only recorded. Destroying the texture here would leave the
        // list pointing at a dead object when it runs.
        impl.ReleaseTexture(texture);
        held = impl.frame_resources_of(list.get())->used_textures.at(0);
    });
    // The handle can no longer be looked up, although the object behind it still exists, as the
    // next checks show.
    EXPECT_FALSE(impl.has_texture(texture));
    EXPECT_EQ(frame[0], 255);
    EXPECT_EQ(frame[1], 0);
    EXPECT_FALSE(held.expired());
    // Another list's frame leaves it alone; this list's next start lets it go.
    Frame(
        8, 8, [] {}, {0, 0, 0, 255}, other.get());
    EXPECT_FALSE(held.expired());
    // The frame draws nothing: starting the list is enough to let go of what its previous
    // recording held.
    Frame(8, 8, [] {});
    EXPECT_TRUE(held.expired());
    // The reserved handles stay whatever is released.
    impl.ReleaseTexture(0);
    impl.ReleaseTexture(1);
    // Handle 0 was released just above and is drawn with here, so a lost entry would show up in
    // use and not only in the lookup.
    Frame(8, 8, [&] { Quad(impl, 0, 0, 8, 8, {0, 255, 0, 255}, 0); });
    EXPECT_TRUE(impl.has_texture(0));
    impl.ReleaseTexture(0);
    EXPECT_TRUE(impl.has_texture(0));
    other.reset();
}

// A list has one vertex buffer that its draws fill one after another. When a draw does not fit, a
// larger buffer takes over and the old one is kept as stale, because draws already recorded in the
// list still read from it.
TEST_F(UiRenderInterface, VerticesPastTheFirstBufferGrowItByHalfWhatIsNeeded) {
    ui.init(renderInterface.get(), device.get(), 1);
    RmlRenderInterface_XELU_impl& impl = *ui.get_impl();
    TeeInterface tee(impl);
    uint32_t grown = 0;
    size_t stale = 0;
    // 129 quads of 80 bytes: the 129th passes 10,240 bytes.
    const std::vector<uint8_t> gpu = Frame(96, 96, [&] {
        // 128 quads take 128 * 80 = 10,240 bytes and fill the first buffer exactly; one more is
        // the smallest number that makes it grow.
        for (int q = 0; q < 129; q++) {
            // Twelve quads to a row, 8 pixels apart and 7 wide, so none overlap. The last, number
            // 128, is at (64, 80) and still inside the 96x96 target. The colours differ, so a draw
            // reading the wrong vertices shows.
            Quad(tee, float(q % 12) * 8, float(q / 12) * 8, 7, 7,
                 {uint8_t(q * 2), uint8_t(255 - q), uint8_t(q * 7), 255});
        }
        // Read while the list is still being recorded, when the growth has just happened and the
        // stale buffer is sure to be present.
        grown = impl.frame_resources_of(list.get())->vertex_buffer.size;
        stale = impl.frame_resources_of(list.get())->stale_buffers.size();
    });
    // The 129th quad needs 10,240 + 80 = 10,320 bytes in all, and half as much again gives 15,480.
    EXPECT_EQ(grown, (10240u + 80u) * 3u / 2u);
    // Only the vertex buffer was replaced. The indices, 129 * 24 = 3,096 bytes, did not add a
    // second stale buffer.
    EXPECT_EQ(stale, 1u);
    // The draws before the growth read the old buffer: every quad shows.
    const std::vector<uint8_t> cpu = tee.Replay(96, 96, {24, 28, 40, 255});
    const Difference d = Compare(gpu, cpu, 96, 1);
    EXPECT_EQ(d.pixels, 0) << d.first_x << "," << d.first_y;
    // The list's next start drops the stale buffer but keeps the grown one, so a steady load does
    // not grow it again every frame.
    Frame(96, 96, [] {});
    EXPECT_EQ(impl.frame_resources_of(list.get())->stale_buffers.size(), 0u);
    EXPECT_EQ(impl.frame_resources_of(list.get())->vertex_buffer.size, grown);
}

// With several samples the interface draws into a multisampled target of its own, resolves it and
// composites the result over the frame. Those targets belong to a command list and are rebuilt
// only when that list starts at another size.
TEST_F(UiRenderInterface, MultisampledTargetsAreMadeAgainOnASizeChangeAndComposited) {
    // The supported counts are a bit mask in which the bit of value 4 stands for four samples.
    if ((device->getSampleCountsSupported(RenderFormat::B8G8R8A8_UNORM) & 4u) == 0) {
        GTEST_SKIP() << "the device has no 4-sample BGRA8 targets";
    }
    ui.init(renderInterface.get(), device.get(), 4);
    RmlRenderInterface_XELU_impl& impl = *ui.get_impl();
    EXPECT_EQ(impl.sample_count(), 4u);
    auto other = queue->createCommandList();

    // Boxes on whole pixels: every sample of a pixel agrees, so the
    // resolved and composited frame equals the single-sample model, the
    // translucent ones too (the layer is not darkened by its alpha twice).
    TeeInterface tee(impl);
    // The three boxes overlap, so opaque, half and quarter-strength colours are blended on each
    // other inside the layer before it is laid over the clear colour.
    const auto draw = [&] {
        Quad(tee, 4, 4, 20, 12, {255, 128, 0, 255});
        Quad(tee, 10, 8, 30, 30, {0, 90, 200, 128});
        Quad(tee, 20, 20, 20, 10, {250, 250, 250, 64});
    };
    const std::vector<uint8_t> gpu = Frame(48, 40, draw);
    const Difference d = Compare(gpu, tee.Replay(48, 40, {24, 28, 40, 255}), 48, 1);
    EXPECT_EQ(d.pixels, 0) << d.first_x << "," << d.first_y;

    // Kept only to compare identities: a second frame of the same size must use the same target.
    const RenderTexture* first = impl.frame_resources_of(list.get())->screen_texture_ms.get();
    Frame(48, 40, [] {});
    EXPECT_EQ(impl.frame_resources_of(list.get())->screen_texture_ms.get(), first);
    // The other list starts at 40x24 while the first stays at 48x40, so each must remember its own
    // size.
    Frame(
        40, 24, [] {}, {24, 28, 40, 255}, other.get());
    EXPECT_EQ(impl.frame_resources_of(other.get())->width, 40);
    // A frame without draws composites an empty layer: the clear colour
    // stays (and the composite set its own viewport).
    const std::vector<uint8_t> empty = Frame(64, 32, [] {});
    EXPECT_EQ(impl.frame_resources_of(list.get())->width, 64);
    EXPECT_NE(impl.frame_resources_of(list.get())->screen_texture_ms.get(), first);
    // A tolerance of 255 can never be exceeded, so only the largest difference is of interest
    // here. Against zeros it is 255 because the alpha of the cleared frame is 255.
    EXPECT_EQ(Compare(empty, std::vector<uint8_t>(64 * 32 * 4, 0), 64, 255).largest, 255);
    for (size_t i = 0; i < empty.size(); i += 4) {
        ASSERT_EQ(empty[i], 24);
        ASSERT_EQ(empty[i + 2], 40);
    }
    // The list not started at the new size keeps its targets.
    EXPECT_EQ(impl.frame_resources_of(other.get())->width, 40);
    other.reset();
}

// Encodes in memory, so that the file path of the image queue can be tested without touching the
// disk. The library's writer takes a plain function pointer, so the lambda captures nothing and
// gets the output vector through the context argument.
std::vector<uint8_t> EncodePng(const CpuTexture& t) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(context);
            // Appends instead of assigning, so the result does not depend on how many pieces the
            // writer delivers.
            bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, t.width, t.height, 4, t.rgba.data(), t.width * 4);
    return out;
}

// Makes an opaque image that is the same on every run and differs by seed, so that a mixed-up,
// shifted or wrongly strided upload does not compare equal.
CpuTexture Pattern(int width, int height, int seed) {
    CpuTexture t{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (size_t i = 0; i < t.rgba.size(); i++) {
        // The low byte of the sum: with seed 1, byte 10 is 370 + 101 + 1 = 472, stored as 216. The
        // i / 7 term keeps the bytes from repeating every 256, which would hide some row errors.
        t.rgba[i] = uint8_t((i * 37 + size_t(seed) * 101 + i / 7) & 0xFF);
    }
    for (size_t i = 3; i < t.rgba.size(); i += 4) {
        t.rgba[i] = 255; // opaque, so that the frame shows the texels as they are
    }
    return t;
}

// Registration may come from any thread, while loading is done here on the test's thread after all
// the others have ended. Each image is drawn at its own size and read back, which covers the
// queue, the decoding, the row padding and the upload together.
TEST_F(UiRenderInterface, ImagesRegisteredFromOtherThreadsUploadAndReadBackEqual) {
    ui.init(renderInterface.get(), device.get(), 1);
    RmlRenderInterface_XELU_impl& impl = *ui.get_impl();
    // Four threads register at once: raw pixels (one 100 wide, whose rows
    // need padding), PNG files, and one name twice in order.
    std::map<std::string, CpuTexture> expected;
    for (int t = 0; t < 4; t++) {
        // The raw images are 100x9, 17x10, 18x11 and 19x12.
        expected["raw" + std::to_string(t)] = Pattern(t == 0 ? 100 : 16 + t, 9 + t, t);
        expected["png" + std::to_string(t)] = Pattern(12, 7 + t, 10 + t);
    }
    // The expected pixels are those registered first; the later ones under the same name use seed
    // 7 and must lose.
    expected["twice"] = Pattern(5, 5, 99);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // The index is captured by value because the loop goes on changing it. The map is complete
        // before the first thread starts and the threads only read it, so it needs no lock.
        threads.emplace_back([&, t] {
            const CpuTexture& raw = expected.at("raw" + std::to_string(t));
            ui.queue_image_from_bytes_rgba32("raw" + std::to_string(t), raw.rgba, uint32_t(raw.width),
                                             uint32_t(raw.height));
            ui.queue_image_from_bytes_file("png" + std::to_string(t),
                                           EncodePng(expected.at("png" + std::to_string(t))));
            // Both registrations come from one thread, because only then is their order fixed.
            if (t == 0) {
                ui.queue_image_from_bytes_rgba32("twice", expected.at("twice").rgba, 5, 5);
                ui.queue_image_from_bytes_rgba32("twice", Pattern(5, 5, 7).rgba, 5, 5);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const auto& entry : expected) {
        // Not a structured binding: clang 14 does not let a lambda capture one.
        const auto& name = entry.first;
        const auto& image = entry.second;
        SCOPED_TRACE(name);
        TextureHandle handle = 0;
        uiengine::Vector2i size;
        ASSERT_TRUE(impl.LoadTexture(handle, size, name));
        EXPECT_GE(handle, 2u);
        ASSERT_EQ(size, (uiengine::Vector2i{image.width, image.height}));
        // The quad covers the target exactly, one texel to one pixel, and its white vertex colour
        // leaves the texels unchanged. That is why the comparison below can ask for equality
        // without a tolerance.
        const std::vector<uint8_t> frame = Frame(image.width, image.height, [&] {
            Quad(impl, 0, 0, float(image.width), float(image.height), {255, 255, 255, 255}, handle);
        });
        EXPECT_EQ(frame, image.rgba);
    }
    // A name registered again after its first load keeps the first image.
    ui.queue_image_from_bytes_rgba32("raw1", Pattern(3, 3, 1).rgba, 3, 3);
    TextureHandle handle = 0;
    uiengine::Vector2i size;
    ASSERT_TRUE(impl.LoadTexture(handle, size, "raw1"));
    // Still the first image, 16 + 1 wide and 9 + 1 tall, not the 3x3 one.
    EXPECT_EQ(size, (uiengine::Vector2i{17, 10}));
}

// Two cases are kept apart: a name registered with bad data makes the load fail, while a name
// nobody registered loads as the reserved transparent texture, so a missing picture leaves a gap
// and not an error.
TEST_F(UiRenderInterface, InvalidImagesAreRefusedAndUnknownNamesDrawTransparent) {
    ui.init(renderInterface.get(), device.get(), 1);
    RmlRenderInterface_XELU_impl& impl = *ui.get_impl();
    // 2 * 2 texels need 16 bytes; this is one short.
    ui.queue_image_from_bytes_rgba32("short", std::vector<uint8_t>(15), 2, 2);
    ui.queue_image_from_bytes_rgba32("no width", std::vector<uint8_t>(16), 0, 4);
    // The width is 2 to the power of 30. Times 4 bytes it is 2 to the power of 32, which wraps to
    // 0 in 32-bit arithmetic, so a size check done in 32 bits would accept the 16 bytes given.
    ui.queue_image_from_bytes_rgba32("too wide", std::vector<uint8_t>(16), 1073741824u, 1);
    // The byte count is right for this size, so it has to be refused for its width alone, one past
    // 16,384.
    ui.queue_image_from_bytes_rgba32("past the cache", std::vector<uint8_t>(16385 * 4), 16385, 1);
    ui.queue_image_from_bytes_file("not an image", std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0});
    // A correct PNG signature with no valid chunk after it: it passes a look at the first bytes
    // and fails only in the decoder.
    ui.queue_image_from_bytes_file("broken png",
                                   std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2});
    for (const char* name : {"short", "no width", "too wide", "past the cache", "not an image", "broken png"}) {
        SCOPED_TRACE(name);
        TextureHandle handle = 77;
        uiengine::Vector2i size;
        EXPECT_FALSE(impl.LoadTexture(handle, size, name));
    }
    // 77 is neither reserved nor handed out in this test, so the checks below prove that the calls
    // wrote the handle.
    TextureHandle handle = 77;
    uiengine::Vector2i size;
    ASSERT_TRUE(impl.LoadTexture(handle, size, "never registered"));
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(size, (uiengine::Vector2i{1, 1}));
    // An empty size is not an error: the call succeeds with handle 0, the untextured one, and the
    // null data goes with it.
    ASSERT_TRUE(impl.GenerateTexture(handle, nullptr, {0, 5}));
    EXPECT_EQ(handle, 0u);
    // Handle 1 draws nothing; handle 0 draws the vertex colour.
    const std::vector<uint8_t> frame = Frame(4, 4, [&] {
        // The top two rows use handle 1 and the bottom two handle 0, so one frame shows both
        // rules.
        Quad(impl, 0, 0, 4, 2, {255, 255, 255, 255}, 1);
        Quad(impl, 0, 2, 4, 2, {255, 255, 255, 255}, 0);
    });
    EXPECT_EQ((std::array<int, 4>{frame[0], frame[1], frame[2], frame[3]}), (std::array<int, 4>{24, 28, 40, 255}));
    // The red byte of the first pixel in row 3, inside the untextured white half.
    EXPECT_EQ(frame[(3 * 4) * 4], 255);
}

// The SVG picture as the program draws it against cairosvg's rendering of
// the same file (currentColor written in as the colour), tinted and blended
// by the same rule.
TEST_F(UiRenderInterface, SvgPicturesMatchCairosvg) {
    ui.init(renderInterface.get(), device.get(), 1);
    const int size = 48;
    uiengine::Context context("svg", {size, size}, uiengine::Platform{.render = ui.get_rml_interface()});
    uiengine::ElementDocument* document = context.CreateDocument();
    document->SetSourceURL(std::string(TOLVAKUI_TEST_DATA) + "/");
    document->SetStyleSheetContainer(Sheet("body { display: block; } svg { display: block; width: 48px; height: 48px;"
                                           " color: #40e080; image-color: #ffc0ff; }"));
    document->SetInnerRML("<svg src='ui_icon.svg'/>");
    const std::array<uint8_t, 4> clear{24, 28, 40, 255};
    const std::vector<uint8_t> gpu = Frame(
        size, size, [&] { context.Render(); }, clear);

    const std::string png = std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_icon_cairosvg.png";
    // The script replaces currentColor by the style sheet's color value, as the file is rendered
    // here without a document to inherit from. The tint is not part of it; it is applied to the
    // result below.
    const std::string command = std::string(JORVO_TEST_PYTHON) +
                                " -c \"import sys, cairosvg; svg = open(sys.argv[1]).read()"
                                ".replace('currentColor', '#40e080'); cairosvg.svg2png(bytestring=svg.encode(),"
                                " write_to=sys.argv[2], output_width=48, output_height=48)\" '" +
                                std::string(TOLVAKUI_TEST_DATA) + "/ui_icon.svg' '" + png + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int w = 0, h = 0;
    const std::vector<uint8_t> reference = ReadPng(png, w, h);
    ASSERT_EQ(w, size);
    std::vector<uint8_t> expected(gpu.size());
    // The image-color #ffc0ff as factors: only green is reduced, by 192 / 255.
    const float tint[4] = {1.0f, 192 / 255.0f, 1.0f, 1.0f};
    for (size_t i = 0; i < expected.size(); i += 4) {
        const float a = reference[i + 3] / 255.0f * tint[3];
        for (int c = 0; c < 3; c++) {
            // Straight alpha blending over the clear colour. An opaque pixel of #40e080 has green
            // 224 * 192 / 255 = 168.7, stored as 169, with red 64 and blue 128 unchanged; where
            // the alpha is 0 the clear colour remains.
            expected[i + c] =
                uint8_t(std::lround((reference[i + c] / 255.0f * tint[c] * a + clear[c] / 255.0f * (1 - a)) * 255));
        }
        expected[i + 3] = 255;
    }
    WritePng(std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_icon.png", gpu, size, size);
    // Away from edges (the reference's 3x3 neighbourhood all one colour)
    // the two agree within 2 per channel; on anti-aliased edges, where the
    // two renderers' coverage differs, within 64.
    int interior = 0, interior_off = 0, edge_off = 0;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            bool flat = true;
            for (int dy = -1; dy <= 1; dy++) {
                for (int dx = -1; dx <= 1; dx++) {
                    // Clamping repeats the border pixels, so a pixel at the picture's edge can
                    // count as flat instead of reading outside the buffer.
                    const int nx = std::clamp(x + dx, 0, size - 1), ny = std::clamp(y + dy, 0, size - 1);
                    flat = flat && std::equal(reference.begin() + (ny * size + nx) * 4,
                                              reference.begin() + (ny * size + nx) * 4 + 4,
                                              reference.begin() + (y * size + x) * 4);
                }
            }
            int worst = 0;
            for (int c = 0; c < 4; c++) {
                worst =
                    std::max(worst, std::abs(int(gpu[(y * size + x) * 4 + c]) - int(expected[(y * size + x) * 4 + c])));
            }
            // The flags add as 0 or 1. A flat pixel may be off by up to 2 and any other by up to
            // 64 before it is counted as wrong.
            interior += flat;
            interior_off += flat && worst > 2;
            edge_off += !flat && worst > 64;
        }
    }
    // More than 1,152 of the 2,304 pixels have to be flat; otherwise the strict check would cover
    // too little to mean much.
    EXPECT_GT(interior, size * size / 2);
    EXPECT_EQ(interior_off, 0);
    EXPECT_EQ(edge_off, 0);
}

TEST_F(UiRenderInterface, TheWrapperIsEmptyUntilInitAndAfterReset) {
    EXPECT_EQ(ui.get_rml_interface(), nullptr);
    // Resetting a wrapper that was never set up has to be harmless, and init has to work after it.
    ui.reset();
    // No sample count is given, so this exercises the default: 8 where the device supports it for
    // this format, otherwise 1 and nothing in between.
    ui.init(renderInterface.get(), device.get());
    ASSERT_NE(ui.get_rml_interface(), nullptr);
    // Lavapipe has no 8-sample BGRA8 targets: the rule falls back to 1.
    const bool eight = (device->getSampleCountsSupported(RenderFormat::B8G8R8A8_UNORM) & 8u) != 0;
    EXPECT_EQ(ui.get_impl()->sample_count(), eight ? 8u : 1u);
    ui.reset();
    EXPECT_EQ(ui.get_rml_interface(), nullptr);
}

// The device under test, except that its `fail_at`-th creation (counting
// from 0) gives none.
class FailingDevice : public RenderDevice {
public:
    // Holds a reference only, so the wrapped device has to outlive this one.
    explicit FailingDevice(RenderDevice& device) : d(device) {}
    // The count starts at 0, so -1 matches no creation and the device then merely counts.
    int fail_at = -1;
    int created = 0;

    // Each creation function passes its result through here, so one running number covers all
    // kinds of object in the order they are asked for. The real object is made first and destroyed
    // again when its turn is to fail. With fail_at 2 the third creation gives null, and those
    // before and after it succeed.
    template <class T>
    std::unique_ptr<T> Pass(std::unique_ptr<T> object) {
        return created++ == fail_at ? nullptr : std::move(object);
    }
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override {
        return Pass(d.createDescriptorSet(desc));
    }
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entry,
                                               RenderShaderFormat format) override {
        return Pass(d.createShader(data, size, entry, format));
    }
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override {
        return Pass(d.createSampler(desc));
    }
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override {
        return Pass(d.createComputePipeline(desc));
    }
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override {
        return Pass(d.createGraphicsPipeline(desc));
    }
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previous) override {
        return Pass(d.createRaytracingPipeline(desc, previous));
    }
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override {
        return Pass(d.createCommandQueue(type));
    }
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override {
        return Pass(d.createBuffer(desc));
    }
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override {
        return Pass(d.createTexture(desc));
    }
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override {
        return Pass(d.createAccelerationStructure(desc));
    }
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override { return Pass(d.createPool(desc)); }
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override {
        return Pass(d.createPipelineLayout(desc));
    }
    std::unique_ptr<RenderCommandFence> createCommandFence() override { return Pass(d.createCommandFence()); }
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override {
        return Pass(d.createCommandSemaphore());
    }
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override {
        return Pass(d.createFramebuffer(desc));
    }
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t count) override { return Pass(d.createQueryPool(count)); }
    // This and the next two fill in a structure and create nothing, so they are passed on without
    // being counted.
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& info, const RenderBottomLevelASMesh* meshes,
                                   uint32_t count, bool fastBuild, bool fastTrace) override {
        d.setBottomLevelASBuildInfo(info, meshes, count, fastBuild, fastTrace);
    }
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& info, const RenderTopLevelASInstance* instances,
                                uint32_t count, bool fastBuild, bool fastTrace) override {
        d.setTopLevelASBuildInfo(info, instances, count, fastBuild, fastTrace);
    }
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& info, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet** sets,
                                   uint32_t count) override {
        d.setShaderBindingTableInfo(info, groups, pipeline, sets, count);
    }
    const RenderDeviceCapabilities& getCapabilities() const override { return d.getCapabilities(); }
    const RenderDeviceDescription& getDescription() const override { return d.getDescription(); }
    // Answered by the real device, so that init chooses the same sample count, and with it the
    // same creations, as it would without the wrapper.
    uint32_t getSampleCountsSupported(RenderFormat format) const override { return d.getSampleCountsSupported(format); }
    bool beginCapture() override { return d.beginCapture(); }
    bool endCapture() override { return d.endCapture(); }

private:
    RenderDevice& d;
};

TEST_F(UiRenderInterface, AnObjectTheDeviceDoesNotCreateIsAnErrorAtInit) {
    // Every creation of the interface's set-up, with and without the
    // multisampled path, fails in turn: init reports the object and leaves
    // the wrapper empty. Then one with nothing failing succeeds.
    for (const uint32_t samples : {1u, 4u}) {
        FailingDevice counting(*device);
        // A first run with nothing failing finds out how many creations there are, so the loop
        // below follows the interface when its set-up changes.
        ui.init(renderInterface.get(), &counting, samples);
        const int creations = counting.created;
        // The interface was set up on the counting device, so it is reset before that device goes
        // out of scope.
        ui.reset();
        // A lower bound, so that a count of 0 cannot make the loop below pass without testing
        // anything.
        ASSERT_GE(creations, samples > 1 ? 10 : 8);
        for (int n = 0; n < creations; n++) {
            SCOPED_TRACE(std::to_string(samples) + " samples, creation " + std::to_string(n));
            FailingDevice failing(*device);
            failing.fail_at = n;
            // Stays empty if init does not throw, and the check of the message's beginning then
            // fails.
            std::string message;
            try {
                ui.init(renderInterface.get(), &failing, samples);
            } catch (const std::runtime_error& error) {
                message = error.what();
            }
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix. The rest of the message names the object and differs from creation to
            // creation.
            EXPECT_EQ(message.rfind("UI render interface: the device did not create the ", 0), 0u) << message;
            // Init must not leave a half-built interface behind, which would also hold on to a
            // device that ends with this pass of the loop.
            EXPECT_EQ(ui.get_rml_interface(), nullptr);
        }
    }
}

} // namespace
} // namespace tolvakui::test
