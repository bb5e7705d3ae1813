// Drawing the settings-menu document into a render interface that copies
// what it is given (as the GPU interface copies into its buffers): a frame
// after one element changed (styles, layout and drawing brought up to
// date), and a frame with nothing changed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "menu_document.hpp"
#include "uiengine/font.hpp"
#include "uiengine/render_interface.hpp"

namespace {

using namespace uiengine;
using bench::LoadFonts;
using bench::Menu;

class CopyingInterface : public RenderInterface {
public:
    std::vector<uint8_t> vertices, indices;
    size_t draws = 0;
    TextureHandle next = 2;

    void Begin() {
        vertices.clear();
        indices.clear();
        draws = 0;
    }
    void RenderGeometry(const Vertex* v, int nv, const int* i, int ni, TextureHandle, const Vector2f&) override {
        const size_t vs = vertices.size(), is = indices.size();
        vertices.resize(vs + sizeof(Vertex) * size_t(nv));
        std::memcpy(vertices.data() + vs, v, sizeof(Vertex) * size_t(nv));
        indices.resize(is + sizeof(int) * size_t(ni));
        std::memcpy(indices.data() + is, i, sizeof(int) * size_t(ni));
        draws++;
    }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    void SetTransform(const Matrix4f*) override {}
    bool LoadTexture(TextureHandle& h, Vector2i& d, const std::string&) override {
        h = 1;
        d = {1, 1};
        return true;
    }
    bool GenerateTexture(TextureHandle& h, const uint8_t*, Vector2i) override {
        h = next++;
        return true;
    }
    void ReleaseTexture(TextureHandle) override {}
};

void BM_FrameUnchanged(benchmark::State& state) {
    LoadFonts();
    CopyingInterface ri;
    Menu menu(Platform{.render = &ri});
    menu.context.Render();
    for (auto _ : state) {
        ri.Begin();
        menu.context.Update();
        menu.context.Render();
    }
    state.counters["draws"] = double(ri.draws);
    state.counters["vertex_kib"] = double(ri.vertices.size()) / 1024.0;
}
BENCHMARK(BM_FrameUnchanged)->Unit(benchmark::kMicrosecond);

// The hover moves from one option row to the next: its background, its
// name's colour and its values' colours change.
void BM_FrameWithOneElementChanged(benchmark::State& state) {
    LoadFonts();
    CopyingInterface ri;
    Menu menu(Platform{.render = &ri});
    menu.context.Render();
    Element* rows[2] = {menu.Find("row20"), menu.Find("row21")};
    int at = 0;
    for (auto _ : state) {
        rows[at]->SetPseudoClass("hover", false);
        at ^= 1;
        rows[at]->SetPseudoClass("hover", true);
        ri.Begin();
        menu.context.Update();
        menu.context.Render();
    }
    state.counters["draws"] = double(ri.draws);
}
BENCHMARK(BM_FrameWithOneElementChanged)->Unit(benchmark::kMicrosecond);

} // namespace
