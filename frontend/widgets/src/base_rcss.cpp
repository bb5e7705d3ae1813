/*
 * Produces the base style sheet for UI documents and attaches it to them as they load. The text is
 * generated from the Body typography preset and the host's primary font, followed by the fixed
 * rules. init_styling parses it, merges the caller's style file into it, stores the result as the
 * shared base sheet and registers a plugin, whose OnDocumentLoad later combines the stored sheet
 * with the document's own. The theme and the widget host must be usable before the text is first
 * built.
 */
#include "tolvakui/widgets/base_rcss.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "ui_context_internal.hpp"
#include "uiengine/element_document.hpp"

namespace tolvakui {

namespace {

// The fixed rules that follow the body rule.
const std::string base_rcss_end = R"(*, *:before, *:after {
  box-sizing: border-box;
}
div, p, h1 {
  display: block;
}
em {
  font-style: italic;
}
strong {
  font-weight: bold;
}
select {
  text-align: left;
}
p {
  text-align: left;
}
input.text,
input.password,
select,
textarea {
  height: auto;
}
input.radio {
  flex: 0;
  width: 0dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}
input.checkbox {
  width: 20dp;
  height: 20dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}
scrollbarvertical, scrollbarhorizontal {
  margin: 0;
  border: 0;
}
scrollbarvertical slidertrack, scrollbarhorizontal slidertrack {
  background: PrimaryL;
  opacity: 0.05;
}
scrollbarvertical sliderbar, scrollbarhorizontal sliderbar {
  border-radius: 5dp;
  background: PrimaryL;
  opacity: 0.1;
}
scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active) {
  opacity: 0.2;
}
scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active {
  opacity: 0.3;
}
scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec, scrollbarhorizontal sliderarrowinc {
  width: 0;
  height: 0;
}
scrollbarvertical {
  width: 12dp;
}
scrollbarvertical slidertrack {
  width: 12dp;
}
scrollbarvertical sliderbar {
  width: 12dp;
}
scrollbarhorizontal {
  height: 12dp;
}
scrollbarhorizontal slidertrack {
  height: 12dp;
}
scrollbarhorizontal sliderbar {
  height: 12dp;
}
)";

std::string build_base_rcss() {
    const theme::TypographyPreset& body = theme::get_typography_preset(theme::Typography::Body);
    // Cuts the fraction off toward zero and prints no decimals: 20.0 gives "20" and 0.56 gives
    // "0", where std::to_string on the float itself would give "0.560000".
    const auto whole = [](float value) { return std::to_string(static_cast<long long>(std::trunc(value))); };
    std::string text = "body {\n";
    const auto declare = [&text](const char* name, const std::string& value) {
        text += "  ";
        text += name;
        text += ": ";
        text += value;
        text += ";\n";
    };
    declare("width", "100%");
    declare("height", "100%");
    declare("color", "Text");
    declare("font-size", whole(body.font_size) + "dp");
    declare("letter-spacing", whole(body.letter_spacing) + "dp");
    declare("line-height", whole(body.line_height) + "dp");
    declare("font-style", body.font_style == FontStyle::Normal ? "normal" : "italic");
    declare("font-weight", std::to_string(body.font_weight));
    declare("font-family", "\"" + widget_host().primary_font_family() + "\"");
    text += "}\n\n";
    text += base_rcss_end;
    return text;
}

std::shared_ptr<uiengine::StyleSheetContainer> parse_sheet(std::string text, std::string source) {
    return uiengine::Factory::InstanceStyleSheetStream(uiengine::StreamMemory(std::move(text), std::move(source)));
}

// Has static storage because the factory is given its address, which must outlive the call that
// registers it.
InitializeBaseRcssPlugin init_base_rcss_plugin_instance;

} // namespace

const std::string& get_base_rcss() {
    // Built on the first call and then kept, so a later change to the Body preset or the primary
    // font does not reach this text. If the build throws, the next call tries again.
    static const std::string base_rcss = build_base_rcss();
    return base_rcss;
}

void init_styling(const std::filesystem::path& style_path) {
    std::shared_ptr<uiengine::StyleSheetContainer> sheet = parse_sheet(get_base_rcss(), "tolvakui base styles");
    std::ifstream file(style_path, std::ios::binary);
    // Throwing here, before set_base_style_sheet, leaves a sheet stored by an earlier call in
    // place.
    if (!file) {
        throw std::runtime_error("cannot open " + style_path.string());
    }
    std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        throw std::runtime_error("cannot read " + style_path.string());
    }
    // The file's rules follow the generated ones and win over them at equal
    // specificity.
    sheet->MergeStyleSheetContainer(*parse_sheet(std::move(contents), style_path.filename().string()));
    // Stored before the plugin is registered, so the first document the plugin sees already finds
    // a sheet. A repeated call replaces the stored sheet for documents loaded afterwards.
    detail::set_base_style_sheet(std::move(sheet));
    // Registered once, however often the sheet is built.
    static std::once_flag registered;
    std::call_once(registered, [] { uiengine::Factory::RegisterPlugin(&init_base_rcss_plugin_instance); });
}

void InitializeBaseRcssPlugin::OnDocumentLoad(uiengine::ElementDocument* document) {
    const std::shared_ptr<uiengine::StyleSheetContainer> base = detail::get_base_style_sheet();
    // With no base sheet stored, the document keeps whatever sheet it came with.
    if (base == nullptr) {
        return;
    }
    const std::shared_ptr<uiengine::StyleSheetContainer>& own = document->GetStyleSheetContainer();
    // A document without a sheet gets the base combined with an empty container, not the shared
    // base pointer itself.
    document->SetStyleSheetContainer(own != nullptr
                                         ? own->CombineStyleSheetContainer(*base)
                                         : base->CombineStyleSheetContainer(uiengine::StyleSheetContainer{}));
}

} // namespace tolvakui
