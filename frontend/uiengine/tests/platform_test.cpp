// Contexts made with different platform services living at once: each
// reads, draws, asks for the time, the cursor and the clipboard, and makes
// its inline listeners only through its own; what one context took from
// its render interface goes back to that interface alone.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "uiengine/context.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/file_interface.hpp"
#include "uiengine/font.hpp"
#include "uiengine/render_interface.hpp"
#include "uiengine/system_interface.hpp"

namespace uiengine::test {
namespace {

// Files from a table of path to contents; a path not in it cannot be
// opened.
class TableFiles : public FileInterface {
public:
    explicit TableFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    std::vector<std::string> opened;

    FileHandle Open(const std::string& path) override {
        opened.push_back(path);
        const auto it = files_.find(path);
        if (it == files_.end()) {
            return 0;
        }
        open_.push_back({&it->second, 0});
        return open_.size();
    }
    void Close(FileHandle file) override { open_.at(file - 1).text = nullptr; }
    std::size_t Read(void* buffer, std::size_t size, FileHandle file) override {
        OpenFile& f = open_.at(file - 1);
        const std::size_t n = std::min(size, f.text->size() - f.at);
        f.text->copy(static_cast<char*>(buffer), n, f.at);
        f.at += n;
        return n;
    }
    bool Seek(FileHandle file, long offset, int origin) override {
        OpenFile& f = open_.at(file - 1);
        const long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? long(f.at) : long(f.text->size());
        if (base + offset < 0 || base + offset > long(f.text->size())) {
            return false;
        }
        f.at = std::size_t(base + offset);
        return true;
    }
    std::size_t Tell(FileHandle file) override { return open_.at(file - 1).at; }

private:
    struct OpenFile {
        const std::string* text;
        std::size_t at;
    };
    std::map<std::string, std::string> files_;
    std::vector<OpenFile> open_;
};

// Counts its calls and keeps the pixels of the textures it generated that
// are still live; images by name from a table.
class CountingRender : public RenderInterface {
public:
    int geometry = 0, scissors = 0, transforms = 0, loads = 0, generates = 0, releases = 0;
    std::map<std::string, Vector2i> images;
    std::map<TextureHandle, std::vector<uint8_t>> live;

    void RenderGeometry(const Vertex*, int, const int*, int, TextureHandle texture, const Vector2f&) override {
        geometry++;
        EXPECT_TRUE(texture == 0 || live.count(texture) != 0 || texture >= 1000) << "a texture of another interface";
    }
    void EnableScissorRegion(bool) override { scissors++; }
    void SetScissorRegion(int, int, int, int) override { scissors++; }
    void SetTransform(const Matrix4f*) override { transforms++; }
    bool LoadTexture(TextureHandle& texture, Vector2i& dimensions, const std::string& source) override {
        loads++;
        const auto it = images.find(source);
        if (it == images.end()) {
            return false;
        }
        texture = 1000 + loads;
        dimensions = it->second;
        return true;
    }
    bool GenerateTexture(TextureHandle& texture, const uint8_t* rgba, Vector2i d) override {
        generates++;
        texture = TextureHandle(generates);
        live[texture].assign(rgba, rgba + std::size_t(d.x) * std::size_t(d.y) * 4);
        return true;
    }
    void ReleaseTexture(TextureHandle texture) override {
        releases++;
        if (texture < 1000) {
            EXPECT_EQ(live.erase(texture), 1u) << "released " << texture << " that this interface does not hold";
        }
    }
    int Calls() const { return geometry + scissors + transforms + loads + generates + releases; }
};

// A clock set by the test, the cursors asked for and a clipboard.
class RecordingSystem : public SystemInterface {
public:
    double now = 0.0;
    std::vector<std::string> cursors;
    std::string clipboard;

    double GetElapsedTime() override { return now; }
    void SetMouseCursor(const std::string& cursor) override { cursors.push_back(cursor); }
    void SetClipboardText(const std::string& text) override { clipboard = text; }
    void GetClipboardText(std::string& text) override { text = clipboard; }
};

// Listeners that write "<instancer> <attribute value> <event>" to a log.
class LoggingListeners : public EventListenerInstancer {
public:
    LoggingListeners(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    EventListener* InstanceEventListener(const std::string& value, Element*) override {
        listeners_.push_back(std::make_unique<Listener>(name_ + " " + value, log_));
        return listeners_.back().get();
    }

private:
    struct Listener : EventListener {
        Listener(std::string line, std::vector<std::string>& log) : line_(std::move(line)), log_(log) {}
        void ProcessEvent(Event& event) override { log_.push_back(line_ + " " + event.GetType()); }
        std::string line_;
        std::vector<std::string>& log_;
    };
    std::string name_;
    std::vector<std::string>& log_;
    std::vector<std::unique_ptr<Listener>> listeners_;
};

// One side of the test: a context with its own services, all serving
// "/ui/menu.rml", its sheet and its picture with contents of their own.
struct Side {
    struct Contents {
        const char* name;
        const char* label;
        int width;       // of #label, from the linked sheet
        const char* svg; // "/ui/pic.svg"
    };

    Side(const Contents& c, std::vector<std::string>& log)
            : files({{"/ui/menu.rml", std::string("<rml><head><link type='text/rcss' href='menu.rcss'/></head><body>"
                                                  "<div id='label' onclick='") +
                                          c.name + "-label'>" + c.label +
                                          "</div><svg id='pic' src='pic.svg'/><input id='field' type='text'/>"
                                          "<img id='thumb' src='thumb'/><div id='box'><div id='item'/></div>"
                                          "</body></rml>"},
                     {"/ui/menu.rcss",
                      "body { display: block; font-family: Lato; font-size: 20px; color: #ffffff; }"
                      " div, svg, img, input { display: block; } #label { cursor: pointer; height: 30px; width: " +
                          std::to_string(c.width) +
                          "px; } input { width: 100px; height: 20px; }"
                          " #box { width: 100px; height: 50px; overflow-y: auto; } #item { margin-top: 200px; height: "
                          "10px; }"},
                     {"/ui/pic.svg", c.svg}}),
              listeners(c.name, log),
              context(c.name, {400, 300},
                      Platform{.system = &system, .files = &files, .render = &render, .event_listeners = &listeners}) {
        render.images["thumb"] = {16, 8};
        document = context.LoadDocument("/ui/menu.rml");
        EXPECT_NE(document, nullptr) << c.name;
        context.Update();
    }
    Element* operator[](const std::string& id) const { return document->GetElementById(id); }

    TableFiles files;
    CountingRender render;
    RecordingSystem system;
    LoggingListeners listeners;
    Context context;
    ElementDocument* document = nullptr;
};

class TwoPlatforms : public ::testing::Test {
protected:
    void SetUp() override {
        FontDatabase::Clear();
        ASSERT_TRUE(FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", false));
        a = std::make_unique<Side>(
            Side::Contents{"a", "Hi", 120, "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='24'/>"}, log);
        b = std::make_unique<Side>(
            Side::Contents{"b", "Ho", 90, "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 30 10'/>"}, log);
    }
    void TearDown() override {
        b.reset();
        a.reset();
        FontDatabase::Clear();
    }
    std::vector<std::string> log;
    std::unique_ptr<Side> a, b;
};

TEST_F(TwoPlatforms, EachContextReadsItsDocumentSheetAndPicturesThroughItsOwnFiles) {
    const struct {
        const Side& side;
        const char* text;
        float label_width;
        Vector2f picture;
    } rows[] = {
        {*a, "Hi", 120, {48, 24}},
        {*b, "Ho", 90, {30, 10}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.side.context.GetName());
        ASSERT_NE(row.side.document, nullptr);
        ASSERT_EQ(row.side["label"]->GetNumChildren(), 1);
        EXPECT_EQ(static_cast<const ElementText*>(row.side["label"]->GetChild(0))->GetText(), row.text);
        EXPECT_EQ(row.side["label"]->GetOffsetWidth(), row.label_width);
        EXPECT_EQ((Vector2f{row.side["pic"]->GetOffsetWidth(), row.side["pic"]->GetOffsetHeight()}), row.picture);
        EXPECT_EQ(row.side.files.opened, (std::vector<std::string>{"/ui/menu.rml", "/ui/menu.rcss", "/ui/pic.svg"}));
    }
}

TEST_F(TwoPlatforms, EachContextDrawsThroughItsOwnRenderInterfaceOnly) {
    a->context.Render();
    const int a_calls = a->render.Calls();
    EXPECT_GT(a->render.geometry, 0);
    EXPECT_EQ(b->render.Calls(), b->render.loads) << "b only measured its image while it laid out";
    const int b_loads = b->render.loads;

    b->context.Render();
    EXPECT_EQ(a->render.Calls(), a_calls);
    EXPECT_GT(b->render.geometry, 0);
    // The same markup and fonts: the same kinds of textures on both.
    EXPECT_EQ(a->render.live.size(), b->render.live.size());
    EXPECT_EQ(b->render.loads, b_loads) << "the image's size was known";

    // A released source is loaded again by its own context only.
    a->context.ReleaseTexture("thumb");
    EXPECT_EQ(a->render.releases, 1);
    a->context.Render();
    b->context.Render();
    EXPECT_EQ(a->render.loads, 2);
    EXPECT_EQ(b->render.loads, b_loads);
    EXPECT_EQ(b->render.releases, 0);
}

// A page of the glyph atlas changed by one context's text is generated
// again by every context that shows it, each through its own interface.
TEST_F(TwoPlatforms, AnAtlasPageChangedForOneContextIsTakenAgainByTheOther) {
    a->context.Render();
    b->context.Render();
    a->render.releases = b->render.releases = 0;
    a->render.generates = b->render.generates = 0;

    a->document->GetElementById("label")->SetInnerRML("Zebra quick");
    a->context.Update();
    a->context.Render();
    EXPECT_EQ(a->render.releases, 1);
    EXPECT_EQ(a->render.generates, 1);

    b->document->GetElementById("label")->SetInnerRML("Zebra quick");
    b->context.Update();
    b->context.Render();
    EXPECT_EQ(b->render.releases, 1) << "b's old page went back to b";
    EXPECT_EQ(b->render.generates, 1);

    const std::vector<AtlasPage>& pages = FontDatabase::GetAtlasPages();
    ASSERT_EQ(pages.size(), 1u);
    for (const Side* side : {a.get(), b.get()}) {
        SCOPED_TRACE(side->context.GetName());
        bool page_found = false;
        for (const auto& [handle, rgba] : side->render.live) {
            page_found = page_found || rgba == pages[0].rgba;
        }
        EXPECT_TRUE(page_found) << "the interface holds the page as it is now";
    }
}

TEST_F(TwoPlatforms, TheClockCursorClipboardAndListenersAreEachContextsOwn) {
    // The pointer over the label: the cursor asked of a's system alone; a
    // click heard by the listener a's instancer made.
    Element* label = (*a)["label"];
    const int x = int(label->GetAbsoluteLeft()) + 5, y = int(label->GetAbsoluteTop()) + 5;
    a->context.ProcessMouseMove(x, y, 0);
    a->context.ProcessMouseButtonDown(0, 0);
    a->context.ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(a->system.cursors.back(), "pointer");
    EXPECT_TRUE(b->system.cursors.empty());
    EXPECT_EQ(log, (std::vector<std::string>{"a a-label click"}));
    b->context.ProcessMouseMove(x, y, 0);
    b->context.ProcessMouseButtonDown(0, 0);
    b->context.ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a a-label click", "b b-label click"}));

    // Copied in a, pasted in b from b's own clipboard.
    b->system.clipboard = "from b";
    for (Side* side : {a.get(), b.get()}) {
        auto* field = static_cast<ElementFormControlInput*>((*side)["field"]);
        field->Focus();
        side->context.ProcessTextInput(std::string("typed in ") + side->context.GetName());
        side->context.ProcessKeyDown(Input::KI_A, Input::KM_CTRL);
        side->context.ProcessKeyDown(side == a.get() ? Input::KI_C : Input::KI_V, Input::KM_CTRL);
    }
    EXPECT_EQ(a->system.clipboard, "typed in a");
    EXPECT_EQ(b->system.clipboard, "from b");
    EXPECT_EQ(static_cast<ElementFormControlInput*>((*b)["field"])->GetValue(), "from b");

    // A smooth scroll runs on its own context's clock: b's moving past the
    // scroll's length leaves it at its start, a's reaching it ends it.
    a->system.now = 10.0;
    (*a)["item"]->ScrollIntoView(true);
    a->context.Update();
    b->system.now = 1000.0;
    a->context.Update();
    EXPECT_EQ((*a)["box"]->GetScrollTop(), 0.0f);
    a->system.now = 10.25;
    a->context.Update();
    EXPECT_EQ((*a)["box"]->GetScrollTop(), 160.0f) << "the item's bottom (210) at the view's bottom (50)";
}

// An element's texture made from pixels: drawn by one context, it goes
// back to that context's interface when either ends; the other context
// makes its own.
struct OwnQuad : Element {
    explicit OwnQuad(std::string tag) : Element(std::move(tag)) {}
    void OnRender(ElementRenderer& renderer) override {
        TextureHandle handle = 0;
        if (texture != nullptr && texture->Get(renderer, handle)) {
            const Vertex v[3] = {{{0, 0}, {}, {0, 0}}, {{4, 0}, {}, {1, 0}}, {{0, 4}, {}, {0, 1}}};
            const int i[3] = {0, 1, 2};
            renderer.RenderGeometry(v, 3, i, 3, handle, renderer.GetContentOffset());
        }
    }
    std::shared_ptr<GeneratedTexture> texture;
};

TEST_F(TwoPlatforms, AGeneratedTextureGoesBackToTheInterfaceOfTheContextThatDrewIt) {
    const auto make = [] {
        return std::make_shared<GeneratedTexture>([](std::vector<uint8_t>& rgba, Vector2i& dimensions) {
            dimensions = {2, 2};
            rgba.assign(16, 200);
            return true;
        });
    };
    const auto add = [](ElementDocument& document, const std::shared_ptr<GeneratedTexture>& texture) {
        auto quad = std::make_unique<OwnQuad>("quad");
        quad->texture = texture;
        quad->SetProperty("display", "block");
        quad->SetProperty("width", "4px");
        quad->SetProperty("height", "4px");
        return document.AppendChild(std::move(quad));
    };

    // Released with its owner while the context lives.
    std::shared_ptr<GeneratedTexture> owned = make();
    Element* quad = add(*a->document, owned);
    a->context.Render();
    const int releases = a->render.releases;
    const std::size_t live = a->render.live.size();
    a->document->RemoveChild(quad);
    owned.reset();
    EXPECT_EQ(a->render.releases, releases + 1);
    EXPECT_EQ(a->render.live.size(), live - 1);
    EXPECT_EQ(b->render.releases, 0);

    // Held past the end of the context that drew it: the context's end gave
    // it back with every other texture the context took, and its owner's
    // end later calls nobody.
    CountingRender render;
    std::shared_ptr<GeneratedTexture> shared = make();
    std::optional<Context> brief;
    brief.emplace("brief", Vector2i{100, 100}, Platform{.render = &render});
    add(*brief->CreateDocument(), shared);
    brief->Render();
    ASSERT_EQ(render.live.size(), 1u);
    brief.reset();
    EXPECT_TRUE(render.live.empty());
    const int calls = render.Calls();
    shared.reset();
    EXPECT_EQ(render.Calls(), calls);
}

} // namespace
} // namespace uiengine::test
