// Documents read from RML files: the head's style sheets (linked files and
// inline <style> blocks) and the body's attributes and markup.
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markup.hpp"
#include "uiengine/context.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/file_interface.hpp"
#include "uiengine/log.hpp"
#include "uiengine/style_sheet.hpp"
#include "uiengine/system_interface.hpp"

namespace uiengine {

namespace {

// The attributes of one opening tag, read by the markup parser.
ElementAttributes ReadTagAttributes(std::string_view tag_text) {
    // The tag is parsed inside a detached element, so attribute syntax is handled by the same
    // parser as the body markup. The attributes are copied out before the scratch element is
    // destroyed.
    ElementPtr scratch = Factory::InstanceElement(nullptr, "div", {});
    if (!scratch) {
        return {};
    }
    ParseMarkup(*scratch, std::string(tag_text));
    if (scratch->GetNumChildren() == 0) {
        return {};
    }
    return scratch->GetChild(0)->GetAttributes();
}

// The opening tags of `name` in `text` with their attributes, in order.
std::vector<std::pair<std::size_t, std::size_t>> FindTags(std::string_view text, std::string_view name) {
    // Each pair holds the offset of '<' and the offset just past '>'. For "<p><body a>" and the
    // name "body" that is 3 and 11.
    std::vector<std::pair<std::size_t, std::size_t>> tags;
    const std::string open = "<" + std::string(name);
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        // The character after the name must end it, otherwise a search for "body" would also match
        // a longer tag name that starts the same way.
        if (after < text.size() &&
            (text[after] == '>' || text[after] == '/' || std::isspace(static_cast<unsigned char>(text[after])))) {
            const std::size_t end = text.find('>', after);
            if (end == std::string_view::npos) {
                break;
            }
            tags.emplace_back(at, end + 1);
        }
    }
    return tags;
}

} // namespace

ElementDocument* Context::LoadDocument(const std::string& path) {
    std::string text;
    if (!files_->LoadFile(path, text)) {
        LogLine("UIENGINE_DOCUMENT error=unreadable path=" + path);
        return nullptr;
    }
    const auto bodies = FindTags(text, "body");
    const std::size_t body_end = text.rfind("</body>");
    // The closing tag has to come after the end of the opening one. Otherwise the subtraction that
    // measures the body's markup would wrap around to a huge length.
    if (bodies.empty() || body_end == std::string::npos || body_end < bodies.front().second) {
        LogLine("UIENGINE_DOCUMENT error=no_body path=" + path);
        return nullptr;
    }
    const auto [body_start, body_inner] = bodies.front();
    // A view into `text`, as are the slices cut from it, so `text` must stay unchanged until
    // loading is done.
    const std::string_view head = std::string_view(text).substr(0, body_start);

    // Linked sheets and inline blocks, in the order the head names them.
    std::string sheet_text;
    std::size_t at = 0;
    while (at < head.size()) {
        const std::size_t link = head.find("<link", at);
        const std::size_t style = head.find("<style", at);
        if (link == std::string_view::npos && style == std::string_view::npos) {
            break;
        }
        // Whichever tag comes first in the head is handled next, which keeps the sheets in source
        // order. That matters because later rules can override earlier ones of equal weight.
        if (style == std::string_view::npos || (link != std::string_view::npos && link < style)) {
            const std::size_t end = head.find('>', link);
            if (end == std::string_view::npos) {
                break;
            }
            const ElementAttributes attributes = ReadTagAttributes(head.substr(link, end + 1 - link));
            const auto type = attributes.find("type");
            const auto href = attributes.find("href");
            // Links of another type, or without an href, are passed over silently. A linked sheet
            // that can't be read is logged, and the document still loads without it.
            if (type != attributes.end() && type->second.Get<std::string>() == "text/rcss" &&
                href != attributes.end()) {
                std::string linked_path;
                system_->JoinPath(linked_path, path, href->second.Get<std::string>());
                std::string linked;
                if (!linked_path.empty() && files_->LoadFile(linked_path, linked)) {
                    // The added line break keeps the last line of one sheet from running into the
                    // first line of the next.
                    sheet_text += linked + "\n";
                } else {
                    LogLine("UIENGINE_DOCUMENT error=unreadable_style_sheet path=" + linked_path);
                }
            }
            at = end + 1;
        } else {
            const std::size_t open_end = head.find('>', style);
            const std::size_t close = head.find("</style>", style);
            if (open_end == std::string_view::npos || close == std::string_view::npos || close < open_end) {
                // A style block without its end stops the scan, and the sheets gathered so far are
                // still used.
                break;
            }
            sheet_text += std::string(head.substr(open_end + 1, close - open_end - 1)) + "\n";
            // 8 is the length of "</style>", so the search resumes right after the block.
            at = close + 8;
        }
    }

    // Created only after the file has been read and its body found, so those failures leave no
    // empty document in the context.
    ElementDocument* document = CreateDocument("body");
    document->SetSourceURL(path);
    for (const auto& [name, value] :
         ReadTagAttributes(std::string_view(text).substr(body_start, body_inner - body_start))) {
        document->SetAttribute(name, value);
    }
    if (!sheet_text.empty()) {
        std::shared_ptr<StyleSheetContainer> own = StyleSheetContainer::Parse(StreamMemory(sheet_text, path));
        const std::shared_ptr<StyleSheetContainer>& current = document->GetStyleSheetContainer();
        // The file's own rules are combined with a sheet the document already has, instead of
        // replacing it.
        document->SetStyleSheetContainer(current != nullptr ? current->CombineStyleSheetContainer(*own) : own);
    }
    // Parsed last, so the body's elements are added to a document that already has its attributes
    // and style sheet.
    ParseMarkup(*document, std::string_view(text).substr(body_inner, body_end - body_inner));
    return document;
}

} // namespace uiengine
