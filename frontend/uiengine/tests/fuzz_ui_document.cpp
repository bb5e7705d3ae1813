// Fuzz target: a style sheet and a document's markup as a mod ships them
// (the input up to its first NUL byte is the sheet, the rest the markup),
// styled, laid out and drawn with a real face through a render interface
// that keeps nothing. Seeded with the program's own sheet and with sheets
// and documents that once stalled or broke the engine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/font.hpp"
#include "uiengine/log.hpp"
#include "uiengine/render_interface.hpp"

namespace {

using namespace uiengine;

class DiscardingInterface final : public RenderInterface {
public:
    void RenderGeometry(const Vertex*, int, const int*, int, TextureHandle, const Vector2f&) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    void SetTransform(const Matrix4f*) override {}
    bool LoadTexture(TextureHandle&, Vector2i&, const std::string&) override { return false; }
    bool GenerateTexture(TextureHandle& texture, const uint8_t*, Vector2i) override {
        texture = ++generated;
        return true;
    }
    void ReleaseTexture(TextureHandle) override {}

private:
    TextureHandle generated = 0;
};

// Markup for a sheet that comes alone: text, boxes in flow and in flex rows,
// a scroll container and form controls for the sheet's selectors.
constexpr const char* plain_markup =
    R"(<div id="a" class="row"><span class="label">Text to draw</span><p>More text</p></div>)"
    R"(<div class="list" style="overflow-y: auto; height: 40px;"><div>1</div><div>2</div><div>3</div></div>)"
    R"(<input type="text" value="x"/><select><option>one</option></select><button>Go</button>)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DiscardingInterface interface;
    static const bool ready = [] {
        SetLogHandler([](std::string_view) {});
        FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", true);
        return true;
    }();
    (void)ready;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string sheet(input.substr(0, split));
    const std::string markup = split == std::string_view::npos ? plain_markup : std::string(input.substr(split + 1));

    Context context("fuzz", {}, Platform{.render = &interface});
    context.SetDimensions({640, 480});
    ElementDocument* document = context.CreateDocument();
    document->SetStyleSheetContainer(Factory::InstanceStyleSheetStream(StreamMemory(sheet, "fuzz.rcss")));
    document->SetInnerRML(markup);
    document->Show();
    context.Update();
    context.Render();
    return 0;
}
