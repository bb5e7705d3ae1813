// Style sheets. A sheet's text is parsed into rules (one per selector of a
// comma group) in source order; a container holds the rules of one or more
// sheets in order, and is what a document styles itself with.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "uiengine/property.hpp"
#include "uiengine/selector.hpp"

namespace uiengine {

// Bytes to be parsed and the name they came from (a file name or a fixed
// text), which every logged line about them carries.
class StreamMemory {
public:
    StreamMemory(std::string data, std::string source_url)
            : data_(std::move(data)), source_url_(std::move(source_url)) {}
    const std::string& GetData() const { return data_; }
    const std::string& GetSourceURL() const { return source_url_; }

private:
    std::string data_;
    std::string source_url_;
};

struct StyleRule {
    ComplexSelector selector;
    PropertyDictionary properties; // each property carries the selector's specificity
};

// Rules indexed by the id, classes and tag of their rightmost compound, in
// cascade order (specificity, then position): a rule's rank is its place in
// `rules`, and a later rank wins.
struct StyleSheetIndex {
    std::vector<std::shared_ptr<const StyleRule>> rules;
    std::unordered_map<AtomId, std::vector<uint32_t>> by_id, by_class, by_tag;
    std::vector<uint32_t> universal;
    // What a change on an element can affect: features named anywhere in
    // some selector make the element itself restyle; features named left of
    // a combinator restyle its descendants too.
    std::unordered_map<std::string, bool> classes, ids, attributes; // name -> used left of a combinator
    PseudoClassMask pseudo_any = 0, pseudo_ancestor = 0;
};

class StyleSheetContainer {
public:
    // Parses `stream`; malformed declarations and rules are logged with the
    // stream's source name and line, and skipped.
    static std::shared_ptr<StyleSheetContainer> Parse(const StreamMemory& stream);

    // Appends the rules of `other` after this container's own, so that they
    // win at equal specificity.
    void MergeStyleSheetContainer(const StyleSheetContainer& other);
    // A new container with this container's rules followed by those of
    // `other`; neither is changed.
    std::shared_ptr<StyleSheetContainer> CombineStyleSheetContainer(const StyleSheetContainer& other) const;

    const std::vector<std::shared_ptr<const StyleRule>>& GetRules() const { return rules_; }
    // The cascade index, built on first use after the last change.
    const StyleSheetIndex& GetIndex() const { return *GetSharedIndex(); }
    const std::shared_ptr<const StyleSheetIndex>& GetSharedIndex() const;

private:
    std::vector<std::shared_ptr<const StyleRule>> rules_;
    mutable std::shared_ptr<const StyleSheetIndex> index_;
};

} // namespace uiengine
