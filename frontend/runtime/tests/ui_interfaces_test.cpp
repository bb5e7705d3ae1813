// The engine's services as the UI runtime gives them: paths joined as UTF-8
// file-system paths, files through SDL, inline event attributes bound to
// registered handlers, the control a label stands for, documents read from
// files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "runtime_support.hpp"
#include "tolvakui/widgets/ui_interfaces.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/log.hpp"

namespace tolvakui::test {
namespace {

// A relative path is joined to the document's folder and its dots are folded, while an absolute
// path wins over that folder. For "assets/ui/doc.rml" and "../images/a.png" the folder is
// "assets/ui", ".." drops "ui", and "assets/images/a.png" is left.
TEST(JoinPath, PathsResolveAgainstTheDocumentsFolder) {
    using namespace std::string_literals;
    const struct {
        // These are std::string with the s suffix in the last two cases because a char pointer
        // would end at the NUL byte, and the refused "a\0b.png" would be tested as plain "a".
        std::string document, path, joined;
    } cases[] = {
        {"assets/ui/doc.rml", "../images/a.png", "assets/images/a.png"},
        {"assets/ui/doc.rml", "a/./b/../c.png", "assets/ui/a/c.png"},
        {"assets/ui/doc.rml", "/srv/x/../y/b.png", "/srv/y/b.png"},
        {"/abs/doc.rml", "/abs/doc.rml", "/abs/doc.rml"},
        {"doc.rml", "x.png", "x.png"},
        {"\xc3\xbc/doc.rml", "\xc3\x9f.png", "\xc3\xbc/\xc3\x9f.png"},
        {"assets/ui/doc.rml", "a\0b.png"s, ""},
        {"assets/\0ui/doc.rml"s, "a.png", ""},
    };
    file::Utf8SystemInterface<SystemInterface_SDL> system;
    for (const auto& c : cases) {
        // Starting from a non-empty value shows that JoinPath itself writes the empty result for a
        // path with a NUL byte, rather than leaving the output as it was.
        std::string joined = "stale";
        system.JoinPath(joined, c.document, c.path);
        EXPECT_EQ(joined, c.joined) << c.document << " + " << c.path;
    }
}

TEST(Utf8FileInterface, ReadsSeeksAndMeasuresThroughSdl) {
    jorvo_test::TempFolder folder{"ui_files"};
    // The name has letters outside ASCII and is built from UTF-8, so it reaches the disk the same
    // way whatever the platform's narrow encoding is.
    const std::filesystem::path path = folder / std::u8string(u8"d\u00e9j\u00e0.rml");
    // The temporary stream closes at the end of this statement, so the ten bytes are on disk
    // before the file is opened below.
    std::ofstream(path, std::ios::binary) << "0123456789";
    file::Utf8FileInterface files;
    const std::u8string text = path.u8string();
    // u8string() holds char8_t, so its bytes are copied one by one into the std::string that Open
    // is given here.
    const uiengine::FileHandle handle = files.Open(std::string(text.begin(), text.end()));
    ASSERT_NE(handle, 0u);
    char buffer[4] = {};
    EXPECT_EQ(files.Read(buffer, 4, handle), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(files.Tell(handle), 4u);
    EXPECT_EQ(files.Length(handle), 10u);
    EXPECT_EQ(files.Tell(handle), 4u) << "measuring keeps the position";
    // Two bytes before the end of ten is offset 8, so the next read asks for four bytes and gets
    // the two that remain.
    EXPECT_TRUE(files.Seek(handle, -2, SEEK_END));
    EXPECT_EQ(files.Read(buffer, 4, handle), 2u);
    // A target before the start of the file is refused with false instead of being clamped to 0.
    EXPECT_FALSE(files.Seek(handle, -20, SEEK_SET));
    files.Close(handle);

    std::string whole;
    EXPECT_TRUE(files.LoadFile(std::string(text.begin(), text.end()), whole));
    EXPECT_EQ(whole, "0123456789");
    EXPECT_EQ(files.Open((folder / "missing.rml").string()), 0u);
    EXPECT_FALSE(files.LoadFile((folder / "missing.rml").string(), whole));
    // A folder is no file: its length would read as the largest offset.
    std::filesystem::create_directory(folder / "sheet.rcss");
    EXPECT_EQ(files.Open((folder / "sheet.rcss").string()), 0u);
    EXPECT_FALSE(files.LoadFile((folder / "sheet.rcss").string(), whole));
}

// The handlers are free functions and cannot capture a test's locals, so they record their calls
// in this one list. It lives for the whole process, so a test clears it before the calls it wants
// to compare.
std::vector<std::string>& handled() {
    static std::vector<std::string> calls;
    return calls;
}
void first_handler(const std::string& parameter, uiengine::Event& event) {
    // The event's type is recorded too, which shows that the handler got the very event that was
    // dispatched and not just the parameter.
    handled().push_back("first " + event.GetType() + " [" + parameter + "]");
}
void second_handler(const std::string& parameter, uiengine::Event&) {
    handled().push_back("second [" + parameter + "]");
}

// The value is split at its first colon, and the parameter keeps that colon: "go:a:b" names "go"
// and passes ":a:b", while a bare "go" passes an empty string. This lets a handler tell "go" from
// "go:".
TEST(UiEventListenerInstancer, ValuesNameAHandlerAndItsParameter) {
    UiEventListenerInstancer instancer;
    register_event(instancer, "go", first_handler);
    // A second registration under a taken name does not replace the first; the "go" cases below
    // still expect first_handler.
    register_event(instancer, "go", second_handler);
    register_event(instancer, "other", second_handler);
    const struct {
        const char* value;
        const char* call; // null: no listener
    } cases[] = {
        {"go", "first click []"},
        {"go:menu", "first click [:menu]"},
        {"go:", "first click [:]"},
        {"go:a:b", "first click [:a:b]"},
        {"other:x", "second [:x]"},
        {"missing:x", nullptr},
        {"", nullptr},
    };
    uiengine::Element element("div");
    for (const auto& c : cases) {
        uiengine::EventListener* listener = instancer.InstanceEventListener(c.value, &element);
        if (c.call == nullptr) {
            EXPECT_EQ(listener, nullptr) << c.value;
            continue;
        }
        ASSERT_NE(listener, nullptr) << c.value;
        // The second request passes no element and still gets the same listener, so the listener
        // depends on the value alone and must not be tied to one element.
        EXPECT_EQ(instancer.InstanceEventListener(c.value, nullptr), listener) << "equal values share one listener";
        handled().clear();
        uiengine::Event event(&element, "click", {}, true);
        listener->ProcessEvent(event);
        EXPECT_EQ(handled(), std::vector<std::string>{c.call}) << c.value;
    }
}

TEST_F(UiRuntime, InlineEventAttributesOfADocumentReachTheirHandlers) {
    // The handler is registered before the document is built, because a value naming an unknown
    // handler yields no listener. The onfocus value below is such a name, and it must not disturb
    // the click.
    register_event(tolvakui::ui_runtime().ui_state->event_listener_instancer, "press", first_handler);
    ContextId context = show_test_context(R"(<div id="button" onclick="press:start" onfocus="nothing"/>)");
    handled().clear();
    {
        // The document is reached under the UI lock, and the block ends the hold before the
        // results are compared.
        const tolvakui::UiLock lock;
        context.get_document()->GetElementById("button")->DispatchEvent("click", {});
    }
    EXPECT_EQ(handled(), std::vector<std::string>{"first click [:start]"});
}

// A "for" attribute decides first, and a label that names itself has no target. Without it the
// label's descendants are searched in document order: "nested" skips the div and the span and
// takes the select, not the later button. An element that is no label is its own target.
TEST(LabelTarget, ALabelStandsForItsControl) {
    uiengine::Context context("labels");
    uiengine::ElementDocument* document = context.CreateDocument();
    document->SetInnerRML(R"(<label id="self" for="self"/>)"
                          R"(<label id="named" for="field"/>)"
                          R"(<label id="nested"><div><span/><select id="deep"/></div><button id="later"/></label>)"
                          R"(<label id="empty"><span/></label>)"
                          R"(<input id="field" type="text"/>)");
    const auto by_id = [&](const char* id) { return document->GetElementById(id); };
    EXPECT_EQ(get_target(document, by_id("self")), nullptr);
    EXPECT_EQ(get_target(document, by_id("named")), by_id("field"));
    EXPECT_EQ(get_target(document, by_id("nested")), by_id("deep"));
    EXPECT_EQ(get_target(document, by_id("empty")), nullptr);
    EXPECT_EQ(get_target(document, by_id("field")), by_id("field"));
}

// A document file brings its head's style sheets (a linked file found
// through the document's folder and an inline block) and its body's
// attributes and markup; a file that cannot be read gives no document.
TEST_F(UiRuntime, ADocumentFileBringsItsStyleSheetsAndItsBody) {
    jorvo_test::TempFolder folder{"ui_documents"};
    // "ui" and "styles" are siblings, so "../styles/page.rcss" is found only when it is resolved
    // against the document's own folder.
    std::filesystem::create_directories(folder / "ui");
    std::filesystem::create_directories(folder / "styles");
    std::ofstream(folder / "styles" / "page.rcss") << ".row { display: flex; }\n";
    const std::filesystem::path path = folder / "ui" / "page.rml";
    std::ofstream(path) << R"(<rml>
<head>
  <title>Page</title>
  <link type="text/rcss" href="../styles/page.rcss"/>
  <style>#gone { display: none; }</style>
</head>
<body id="page" class="dark">
  <div class="row" id="linked">Hello</div>
  <div id="gone">x</div>
</body>
</rml>
)";
    ContextId context = create_context(path);
    ASSERT_NE(context.get_document(), nullptr);
    show_context(context, "");
    frame();
    EXPECT_EQ(dump_lines_with({"body type=Document id=page", "class=dark"}).size(), 1u);
    // The flex display can come only from the linked file and the none display below only from the
    // inline block, so the two lines check one source each.
    EXPECT_EQ(dump_lines_with({"div id=linked", "display=flex", "class=row"}).size(), 1u);
    EXPECT_EQ(dump_lines_with({"div id=gone", "display=none"}).size(), 1u);
    EXPECT_EQ(dump_lines_with({"#text text=\"Hello\""}).size(), 1u);
    EXPECT_TRUE(dump_lines_with({"Page"}).empty()) << "the head is not part of the document";
    hide_context(context);

    EXPECT_EQ(load_document(folder / "ui" / "missing.rml"), nullptr);
    // A readable file without a body gives null just like a missing one, so callers have a single
    // failure to test for.
    std::ofstream(folder / "ui" / "no_body.rml") << "<rml><head></head></rml>";
    EXPECT_EQ(load_document(folder / "ui" / "no_body.rml"), nullptr);

    // A linked sheet that is a folder is refused with the loader's error;
    // the document comes without it.
    std::filesystem::create_directories(folder / "ui" / "folder.rcss");
    std::ofstream(folder / "ui" / "linked_folder.rml")
        << R"(<rml><head><link type="text/rcss" href="folder.rcss"/></head><body><div id="x"/></body></rml>)";
    std::vector<std::string> lines;
    // The handler keeps a reference to the local list, so the previous handler has to be put back
    // before that list goes out of scope.
    const uiengine::LogHandler previous =
        uiengine::SetLogHandler([&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_NE(load_document(folder / "ui" / "linked_folder.rml"), nullptr);
    uiengine::SetLogHandler(previous);
    // Comparing the whole list also shows that the refusal is logged once and that nothing else is
    // logged during the load.
    EXPECT_EQ(lines, std::vector<std::string>{"UIENGINE_DOCUMENT error=unreadable_style_sheet path=" +
                                              (folder / "ui" / "folder.rcss").string()});
}

} // namespace
} // namespace tolvakui::test
