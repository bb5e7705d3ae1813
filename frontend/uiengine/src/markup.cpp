/*
 * Turns markup text into elements appended below a given parent, in one forward pass with no
 * separate tree. Characters and decoded entities gather in a pending buffer, which becomes a text
 * element whenever a tag opens or closes and at the end of input. A stack of open elements decides
 * where new children go. Markup that does not parse is no error: its '<' is kept as text and
 * scanning resumes at the next character.
 */
#include <cctype>
#include <string>
#include <vector>

#include "markup.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"

namespace uiengine {

namespace {

// The cast matters: the character functions are undefined for negative values, which a plain char
// may hold for non-ASCII bytes.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

bool IsVoid(std::string_view tag) { return tag == "br" || tag == "img" || tag == "input"; }

class MarkupParser {
public:
    MarkupParser(Element& root, std::string_view text) : text_(text) { stack_.push_back(&root); }

    void Parse() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '&') {
                ReadEntity(pending_text_);
            } else if (c == '<') {
                if (!ReadMarkup()) {
                    pending_text_.push_back('<');
                    pos_++;
                }
            } else {
                pending_text_.push_back(c);
                pos_++;
            }
        }
        // Elements still open here need no closing, as each was attached to its parent when its
        // tag was read.
        FlushText();
    }

private:
    void ReadEntity(std::string& out) {
        static constexpr std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
        for (const auto& [name, character] : entities) {
            if (text_.substr(pos_, name.size()) == name) {
                out.push_back(character);
                pos_ += name.size();
                return;
            }
        }
        // An unknown entity stays as written: only the '&' is consumed here, and the rest follows
        // as ordinary characters.
        out.push_back('&');
        pos_++;
    }

    void SkipSpace(size_t& p) const {
        while (p < text_.size() && std::isspace(static_cast<unsigned char>(text_[p]))) {
            p++;
        }
    }

    std::string ReadName(size_t& p) const {
        const size_t start = p;
        while (p < text_.size() && IsNameChar(text_[p])) {
            p++;
        }
        return std::string(text_.substr(start, p - start));
    }

    // At a '<': reads a comment, a closing tag or an opening tag and returns
    // true; returns false (nothing consumed) when the markup does not parse.
    bool ReadMarkup() {
        if (text_.substr(pos_, 4) == "<!--") {
            // Pending text is not flushed around a comment, so "a<!--x-->b" yields one text
            // element, "ab".
            const size_t end = text_.find("-->", pos_ + 4);
            if (end == std::string_view::npos) {
                return false;
            }
            pos_ = end + 3;
            return true;
        }
        // Scanning uses a local cursor; pos_ moves only on success, so the caller can still treat
        // the '<' as text after a failure.
        size_t p = pos_ + 1;
        if (p < text_.size() && text_[p] == '/') {
            p++;
            const std::string name = ReadName(p);
            SkipSpace(p);
            if (name.empty() || p >= text_.size() || text_[p] != '>') {
                return false;
            }
            // Close up to the innermost open element of that tag; a closing
            // tag that closes nothing is text.
            for (size_t i = stack_.size(); i-- > 1;) {
                // Index 0, the root, is never compared. With root, div and p open, "</div>"
                // matches at index 1 and the resize closes p as well.
                if (stack_[i]->GetTagName() == name) {
                    // Must precede the resize, so that the text lands in the element that was
                    // innermost when it was read.
                    FlushText();
                    stack_.resize(i);
                    pos_ = p + 1;
                    return true;
                }
            }
            return false;
        }
        const std::string tag = ReadName(p);
        if (tag.empty()) {
            return false;
        }
        ElementAttributes attributes;
        bool self_closing = false;
        while (true) {
            const size_t before = p;
            SkipSpace(p);
            if (p >= text_.size()) {
                return false;
            }
            if (text_[p] == '>') {
                p++;
                break;
            }
            if (text_.substr(p, 2) == "/>") {
                p += 2;
                self_closing = true;
                break;
            }
            if (before == p) {
                return false; // attributes must be separated by white space
            }
            const std::string name = ReadName(p);
            if (name.empty()) {
                return false;
            }
            std::string value;
            // Looks ahead on a copy: without a '=', p stays before the white space, which the
            // separator check of the next round needs. In "<input disabled checked>" both names
            // get an empty value.
            size_t q = p;
            SkipSpace(q);
            if (q < text_.size() && text_[q] == '=') {
                q++;
                SkipSpace(q);
                if (q >= text_.size()) {
                    return false;
                }
                const char quote = text_[q];
                if (quote == '"' || quote == '\'') {
                    const size_t end = text_.find(quote, q + 1);
                    if (end == std::string_view::npos) {
                        return false;
                    }
                    // ReadEntity works at pos_, so it is borrowed for the value and then restored;
                    // a later failure in this tag must find it at the '<'.
                    const size_t saved = pos_;
                    pos_ = q + 1;
                    while (pos_ < end) {
                        if (text_[pos_] == '&') {
                            ReadEntity(value);
                        } else {
                            value.push_back(text_[pos_++]);
                        }
                    }
                    pos_ = saved;
                    p = end + 1;
                } else {
                    // A lone slash belongs to an unquoted value: "src=a/b/>" gives "a/b". Entities
                    // are not decoded here.
                    while (q < text_.size() && !std::isspace(static_cast<unsigned char>(text_[q])) && text_[q] != '>' &&
                           text_.substr(q, 2) != "/>") {
                        value.push_back(text_[q++]);
                    }
                    p = q;
                }
            }
            attributes[name] = Variant(std::move(value));
        }
        // The stack includes the root, so at most max_markup_depth elements can be open below it.
        if (static_cast<int>(stack_.size()) > max_markup_depth) {
            return false;
        }
        // Text before the tag has to be appended first to keep document order.
        FlushText();
        Element* parent = stack_.back();
        ElementPtr element = Factory::InstanceElement(parent, tag, attributes);
        if (!element) {
            pos_ = p; // the instancer refused: the tag and its attributes are dropped
            return true;
        }
        Element* added = parent->AppendChild(std::move(element));
        if (!self_closing && !IsVoid(tag)) {
            stack_.push_back(added);
        }
        pos_ = p;
        return true;
    }

    void FlushText() {
        if (pending_text_.empty()) {
            return;
        }
        stack_.back()->AppendChild(std::make_unique<ElementText>(std::move(pending_text_)));
        // A moved-from string has unspecified content, so it is emptied explicitly before reuse.
        pending_text_.clear();
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string pending_text_;
    // Non-owning: each parent owns its children. The last entry receives new content.
    std::vector<Element*> stack_;
};

} // namespace

void ParseMarkup(Element& parent, std::string_view rml) { MarkupParser(parent, rml).Parse(); }

} // namespace uiengine
