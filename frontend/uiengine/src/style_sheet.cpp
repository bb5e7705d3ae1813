// Style-sheet text to rules, containers and the cascade index.
#include <algorithm>
#include <cctype>
#include <string>

#include "uiengine/log.hpp"
#include "uiengine/property_parser.hpp"
#include "uiengine/style_sheet.hpp"

namespace uiengine {

namespace {

// Line breaks and tabs turn into spaces so a log entry stays on one line. The cut at 60 characters
// comes before the trimming, so leading spaces use up part of the 60.
std::string Snippet(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (out.size() >= 60) {
            out += "...";
            break;
        }
        out.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    while (!out.empty() && out.front() == ' ') {
        out.erase(out.begin());
    }
    return out;
}

void LogSheetError(std::string_view error, const std::string& source, int line, std::string_view text) {
    std::string message = "UIENGINE_STYLE error=";
    message += error;
    message += " source=";
    message += source;
    message += " line=";
    message += std::to_string(line);
    message += " text=\"";
    message += Snippet(text);
    message += "\"";
    LogLine(message);
}

// Reads a sheet character by character: comments are dropped, the line of
// every kept character is known.
class SheetReader {
public:
    // Both strings are held by reference and must outlive the reader.
    SheetReader(const std::string& text, const std::string& source) : text_(text), source_(source) {}

    // Reads to the end of the text whatever is wrong in it: each error is logged and reading goes
    // on with the next rule. The result is moved out of `rules_`, so a reader is good for one
    // call.
    std::vector<std::shared_ptr<const StyleRule>> Parse() {
        while (true) {
            SkipSpace();
            if (AtEnd()) {
                break;
            }
            // Taken before the prelude is read, so an error names the line the rule starts on and
            // not the one where reading stopped.
            const int line = line_;
            if (Peek() == '@') {
                std::string skipped;
                // An at-rule ends at its ';' or, when a '{' comes first, after the whole block.
                // For "@media x { p { } }" the inner rule is skipped with it.
                ReadUntilAny(";{", skipped);
                if (!AtEnd() && Peek() == '{') {
                    SkipBlock();
                } else if (!AtEnd()) {
                    Next();
                }
                LogSheetError("unsupported_at_rule", source_, line, skipped);
                continue;
            }
            if (Peek() == '}') {
                Next();
                LogSheetError("unexpected_brace", source_, line, "}");
                continue;
            }
            std::string prelude;
            ReadUntilAny("{}", prelude);
            // A '}' found here stays unread. The next round takes it as an unexpected brace and
            // steps over it, so the loop still moves on.
            if (AtEnd() || Peek() == '}') {
                LogSheetError("missing_block", source_, line, prelude);
                continue;
            }
            Next(); // '{'
            // The group stands or falls as a whole: without a parsed group, none of its selectors
            // gets a rule and the block is skipped with its declarations unread.
            const auto selectors = ParseSelectorGroup(prelude);
            if (!selectors) {
                LogSheetError("bad_selector", source_, line, prelude);
                SkipBlockBody();
                continue;
            }
            PropertyDictionary properties;
            ParseDeclarations(properties);
            // "h1, p { ... }" becomes two rules. Each gets its own copy of the properties, because
            // the specificity stamped on them is that of its own selector.
            for (const ComplexSelector& selector : *selectors) {
                auto rule = std::make_shared<StyleRule>();
                rule->selector = selector;
                for (auto [id, property] : properties.GetProperties()) {
                    property.specificity = selector.specificity;
                    rule->properties.SetProperty(id, property);
                }
                rules_.push_back(std::move(rule));
            }
        }
        return std::move(rules_);
    }

private:
    bool AtEnd() {
        SkipComment();
        return pos_ >= text_.size();
    }
    char Peek() { return text_[pos_]; }
    char Next() {
        const char c = text_[pos_++];
        if (c == '\n') {
            line_++;
        }
        return c;
    }
    void SkipComment() {
        // Loops because one comment can directly follow another. The text goes through Next so
        // that line breaks inside a comment are counted, and an unclosed comment runs to the end
        // of the text.
        while (pos_ + 1 < text_.size() && text_[pos_] == '/' && text_[pos_ + 1] == '*') {
            const size_t end = text_.find("*/", pos_ + 2);
            const size_t stop = end == std::string::npos ? text_.size() : end + 2;
            while (pos_ < stop) {
                Next();
            }
        }
    }
    void SkipSpace() {
        while (!AtEnd() && std::isspace(static_cast<unsigned char>(Peek()))) {
            Next();
        }
    }
    // The stop character itself stays unread, so the caller can look at which one ended the text.
    void ReadUntilAny(std::string_view stops, std::string& out) {
        while (!AtEnd() && stops.find(Peek()) == std::string_view::npos) {
            out.push_back(Next());
        }
    }
    // After a '{' was read: skips to the matching '}' (nested blocks too).
    void SkipBlockBody() {
        // The opening brace counts as 1. For "a { } }" the depth goes 1, 2, 1, 0 and reading stops
        // just after the last brace; unbalanced text ends at the end of the sheet.
        int depth = 1;
        while (!AtEnd() && depth > 0) {
            const char c = Next();
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        }
    }
    void SkipBlock() {
        Next();
        SkipBlockBody();
    }

    // Expects the '{' to be read already and takes the closing '}' too. A bad declaration is
    // logged and dropped alone; the others in the block still count.
    void ParseDeclarations(PropertyDictionary& properties) {
        while (true) {
            SkipSpace();
            if (AtEnd()) {
                // Properties read up to here are kept, and the caller still makes rules from them.
                LogSheetError("unterminated_block", source_, line_, "");
                return;
            }
            if (Peek() == '}') {
                Next();
                return;
            }
            if (Peek() == ';') {
                Next();
                continue;
            }
            const int line = line_;
            std::string declaration;
            // A ';' or '}' inside quotes or parentheses belongs to the value: in `a: url(x;y); b:
            // c` only the second ';' ends the first declaration.
            int parentheses = 0;
            char quote = 0;
            bool nested_block = false;
            while (!AtEnd()) {
                const char c = Peek();
                if (quote) {
                    // Only the character that opened the quote closes it, so an apostrophe may
                    // stand inside double quotes.
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '(') {
                    parentheses++;
                } else if (c == ')') {
                    // Kept from going below zero: at -1 the test for 0 would fail and a stray ')'
                    // would swallow the following declarations.
                    parentheses = std::max(0, parentheses - 1);
                } else if (c == '{') {
                    nested_block = true;
                    break;
                } else if ((c == ';' || c == '}') && parentheses == 0) {
                    // The end character is left for the next round, which is why the last
                    // declaration needs no ';' before the '}'.
                    break;
                }
                declaration.push_back(Next());
            }
            if (nested_block) {
                // For "b { x: y; } color: red;" the text "b " is logged, the inner block is
                // skipped and `color` is still read.
                LogSheetError("bad_declaration", source_, line, declaration);
                SkipBlock();
                continue;
            }
            // Split at the first colon, so a value may contain more of them.
            const size_t colon = declaration.find(':');
            if (colon == std::string::npos) {
                LogSheetError("bad_declaration", source_, line, declaration);
                continue;
            }
            const std::string_view name = std::string_view(declaration).substr(0, colon);
            const std::string_view value = std::string_view(declaration).substr(colon + 1);
            if (!StyleSheetSpecification::ParsePropertyDeclaration(properties, name, value)) {
                LogSheetError("bad_declaration", source_, line, declaration);
            }
        }
    }

    const std::string& text_;
    const std::string& source_;
    size_t pos_ = 0;
    int line_ = 1;
    std::vector<std::shared_ptr<const StyleRule>> rules_;
};

// Records which names the selectors depend on. An entry in a map means some rule uses the name;
// its value is true once a compound before the last one uses it.
void AddFeatures(const CompoundSelector& compound, bool ancestor, StyleSheetIndex& index) {
    auto mark = [ancestor](std::unordered_map<std::string, bool>& map, const std::string& name) {
        // A new entry starts as false, and the "or" never takes a true back, so the order of the
        // rules does not matter. With ".a .b" then ".b .c", `b` goes from false to true.
        bool& flag = map[name];
        flag = flag || ancestor;
    };
    for (const std::string& c : compound.classes) {
        mark(index.classes, c);
    }
    if (!compound.id.empty()) {
        mark(index.ids, compound.id);
    }
    for (const std::string& a : compound.attributes) {
        mark(index.attributes, a);
    }
    index.pseudo_any |= compound.pseudo_classes;
    if (ancestor) {
        index.pseudo_ancestor |= compound.pseudo_classes;
    }
    // ":not(.x)" depends on `x` as much as ".x" does, so negated names are recorded with the same
    // flag.
    for (const CompoundSelector& n : compound.negations) {
        AddFeatures(n, ancestor, index);
    }
}

} // namespace

std::shared_ptr<StyleSheetContainer> StyleSheetContainer::Parse(const StreamMemory& stream) {
    auto container = std::make_shared<StyleSheetContainer>();
    container->rules_ = SheetReader(stream.GetData(), stream.GetSourceURL()).Parse();
    return container;
}

// The other rules go behind the present ones, which ranks them higher at equal specificity. The
// cached index no longer fits and is dropped; whoever shares the old one keeps it alive.
void StyleSheetContainer::MergeStyleSheetContainer(const StyleSheetContainer& other) {
    rules_.insert(rules_.end(), other.rules_.begin(), other.rules_.end());
    index_.reset();
}

// Leaves both containers as they are; `other` comes second and so ranks higher on a tie.
std::shared_ptr<StyleSheetContainer>
StyleSheetContainer::CombineStyleSheetContainer(const StyleSheetContainer& other) const {
    auto combined = std::make_shared<StyleSheetContainer>();
    combined->rules_ = rules_;
    combined->MergeStyleSheetContainer(other);
    return combined;
}

// Built on the first call and kept until a merge drops it. The result refers to the member itself,
// so copy the pointer to hold an index across a merge.
const std::shared_ptr<const StyleSheetIndex>& StyleSheetContainer::GetSharedIndex() const {
    if (index_) {
        return index_;
    }
    auto index = std::make_shared<StyleSheetIndex>();
    index->rules = rules_;
    // The position after sorting is the rule's rank. The sort must be stable so that equal
    // specificities keep source order: 10, 1, 10 become ranks 1, 0, 2.
    std::stable_sort(index->rules.begin(), index->rules.end(),
                     [](const auto& a, const auto& b) { return a->selector.specificity < b->selector.specificity; });
    for (uint32_t rank = 0; rank < index->rules.size(); rank++) {
        const ComplexSelector& selector = index->rules[rank]->selector;
        const CompoundSelector& key = selector.Key();
        // Each rule goes into exactly one list, by id, else first class, else tag: "div.a.b" is
        // found under `a` only. Ranks are added in rising order, so every list is sorted.
        if (!key.id.empty()) {
            index->by_id[key.id_atom].push_back(rank);
        } else if (!key.classes.empty()) {
            index->by_class[key.class_atoms.front()].push_back(rank);
        } else if (!key.tag.empty()) {
            index->by_tag[key.tag_atom].push_back(rank);
        } else {
            index->universal.push_back(rank);
        }
        // The flag is true for every compound but the last: in "ul .a p", `a` is marked as an
        // ancestor feature.
        for (size_t i = 0; i < selector.compounds.size(); i++) {
            AddFeatures(selector.compounds[i], i + 1 < selector.compounds.size(), *index);
        }
    }
    index_ = std::move(index);
    return index_;
}

} // namespace uiengine
