/*
 * Writes a context's documents as indented text, one line for each element. DumpContext walks
 * every document's tree and DumpElement formats a single node, asking the optional `annotate`
 * callback for a type and style names. Each line starts with the document's label, so lines from
 * several documents can be told apart.
 */
#include "uiengine/dump.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "uiengine/context.hpp"
#include "uiengine/element.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/property.hpp"

namespace uiengine {

namespace {

// Quotes, backslashes and line breaks escaped so a line stays one line.
std::string quoted(std::string_view text) {
    // For example, a"b comes out as "a\"b". Other control characters pass through unchanged.
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        out += out.empty() ? "" : ".";
        out += name;
    }
    return out;
}

void DumpElement(const Element& element, const std::string& label, int depth,
                 const std::function<DumpAnnotation(const Element&)>& annotate, std::string& out) {
    out += label;
    // One space separates the label from the tag, and each level adds two more, so depth 2 gives
    // five spaces.
    out.append(static_cast<std::size_t>(1 + 2 * depth), ' ');
    if (const auto* text = dynamic_cast<const ElementText*>(&element)) {
        out += "#text text=" + quoted(text->GetText()) + "\n";
        // Text nodes end here, so they carry no state fields and are not passed to `annotate`.
        return;
    }
    out += element.GetTagName();
    const DumpAnnotation annotation = annotate ? annotate(element) : DumpAnnotation{};
    if (!annotation.type.empty()) {
        out += " type=" + annotation.type;
    }
    if (!element.GetId().empty()) {
        out += " id=" + element.GetId();
    }
    if (const Variant* src = element.GetAttribute("src")) {
        out += " src=" + src->Get<std::string>();
    }
    if (element.HasAttribute("autofocus")) {
        out += " autofocus";
    }
    const std::vector<std::string_view>& display_names = GetPropertyKeywords(PropertyId::Display);
    const auto display = static_cast<std::size_t>(element.GetComputedValues().display);
    out += " display=";
    // The computed value serves as an index into the keyword list. A value past its end prints "?"
    // instead of reading outside the list.
    out += display < display_names.size() ? display_names[display] : std::string_view{"?"};
    // Read from the pseudo-class, which Element keeps in step with the "disabled" attribute.
    out += element.IsPseudoClassSet("disabled") ? " enabled=0" : " enabled=1";
    out += element.IsPseudoClassSet("focus") ? " focus=1" : " focus=0";
    if (!annotation.styles.empty()) {
        out += " styles=" + joined(annotation.styles);
    }
    if (!element.GetClassList().empty()) {
        out += " class=" + joined(element.GetClassList());
    }
    if (!element.IsVisible()) {
        out += " hidden";
    }
    out += "\n";
}

} // namespace

std::string DumpContext(const Context& context, const std::function<std::string(const ElementDocument&)>& label,
                        const std::function<DumpAnnotation(const Element&)>& annotate) {
    std::string out;
    for (int index = 0; index < context.GetNumDocuments(); ++index) {
        const ElementDocument* document = context.GetDocument(index);
        // Without a label callback, the document's index in the context stands in.
        const std::string name = label ? label(*document) : std::to_string(index);
        // Depth-first without recursion: deep trees are allowed.
        std::vector<std::pair<const Element*, int>> stack{{document, 0}};
        while (!stack.empty()) {
            // The pair is copied before the pop, which would leave a reference dangling.
            const auto [element, depth] = stack.back();
            stack.pop_back();
            DumpElement(*element, name, depth, annotate, out);
            // Pushed in reverse so the first child is printed first. Children added as non-DOM are
            // not counted by GetNumChildren, so they and their subtrees are left out of the dump.
            for (int child = element->GetNumChildren() - 1; child >= 0; --child) {
                stack.emplace_back(element->GetChild(child), depth + 1);
            }
        }
    }
    return out;
}

} // namespace uiengine
