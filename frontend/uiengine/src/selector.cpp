/*
 * Parses selector text into compounds joined by combinators and tests elements against them. On
 * the way tags, ids and classes become atoms and pseudo-classes become bits of a mask, from
 * process-wide tables each under its own lock, so that matching them compares numbers rather than
 * strings. Parsing descends from a comma-separated group through complex selectors to compounds,
 * summing specificity and gathering the names that ancestors must carry. Matching runs the other
 * way, from the last compound, tested on the element itself, up the parent chain.
 */
#include <cctype>
#include <mutex>
#include <unordered_map>

#include "uiengine/element.hpp"
#include "uiengine/selector.hpp"

namespace uiengine {

PseudoClassMask GetPseudoClassBit(std::string_view name) {
    static std::mutex mutex;
    static std::unordered_map<std::string, PseudoClassMask> bits{{"hover", PseudoClass::hover},
                                                                 {"active", PseudoClass::active},
                                                                 {"focus", PseudoClass::focus},
                                                                 {"checked", PseudoClass::checked},
                                                                 {"disabled", PseudoClass::disabled}};
    // One lock covers both the lookup and the insertion, so two threads asking for the same new
    // name get the same bit.
    std::lock_guard lock(mutex);
    const auto it = bits.find(std::string(name));
    if (it != bits.end()) {
        return it->second;
    }
    // All 64 bits are given out: 0 tells the caller that the name has no bit, and the parser then
    // marks the compound as never matching.
    if (bits.size() >= 64) {
        return 0;
    }
    // The number of known names is the next free bit: after the five above, the sixth name gets 1
    // << 5. This needs those five constants to fill bits 0 to 4.
    const PseudoClassMask bit = PseudoClassMask(1) << bits.size();
    bits.emplace(std::string(name), bit);
    return bit;
}

// Atoms count up in the order names are first asked for, and entries are not removed, so an atom
// keeps its meaning while the process runs. The empty name is 0 from the start, which lets 0 stand
// for "no name given" in selectors; the first real name gets 1.
AtomId GetAtom(std::string_view name) {
    static std::mutex mutex;
    static std::unordered_map<std::string, AtomId> atoms{{"", 0}};
    std::lock_guard lock(mutex);
    const auto it = atoms.find(std::string(name));
    if (it != atoms.end()) {
        return it->second;
    }
    const AtomId atom = static_cast<AtomId>(atoms.size());
    atoms.emplace(std::string(name), atom);
    return atom;
}

bool CompoundSelector::Matches(const Element& element) const {
    // Every bit the selector asks for must be set on the element; further bits on the element
    // don't matter.
    if (never_matches || (element.GetPseudoClasses() & pseudo_classes) != pseudo_classes) {
        return false;
    }
    if (tag_atom != 0 && element.GetTagAtom() != tag_atom) {
        return false;
    }
    if (id_atom != 0 && element.GetIdAtom() != id_atom) {
        return false;
    }
    for (AtomId c : class_atoms) {
        if (!element.HasClassAtom(c)) {
            return false;
        }
    }
    for (const std::string& a : attributes) {
        if (!element.HasAttribute(a)) {
            return false;
        }
    }
    for (const CompoundSelector& n : negations) {
        // One matching negation is enough to fail. A negated compound that never matches therefore
        // excludes nothing.
        if (n.Matches(element)) {
            return false;
        }
    }
    return true;
}

namespace {

// Tests compound i on the element and then the compounds before it on its ancestors; combinators[i
// - 1] stands between compounds i - 1 and i.
bool MatchFrom(const ComplexSelector& s, size_t i, const Element* element) {
    if (!s.compounds[i].Matches(*element)) {
        return false;
    }
    if (i == 0) {
        return true;
    }
    const Element* parent = element->GetParentNode();
    if (s.combinators[i - 1] == ComplexSelector::Combinator::Child) {
        return parent && MatchFrom(s, i - 1, parent);
    }
    // Each ancestor is tried, not just the nearest that fits. For "a > b c" the nearest b may not
    // be a child of an a while a b further up is, so a failure higher in the chain comes back here
    // and the search goes on.
    for (const Element* a = parent; a; a = a->GetParentNode()) {
        if (MatchFrom(s, i - 1, a)) {
            return true;
        }
    }
    return false;
}

class SelectorParser {
public:
    explicit SelectorParser(std::string_view text) : s_(text) {}

    std::optional<std::vector<ComplexSelector>> ParseGroup() {
        std::vector<ComplexSelector> group;
        while (true) {
            SkipSpace();
            ComplexSelector complex;
            // One selector that can't be parsed rejects the whole group. Empty text and a trailing
            // comma end here too, since a compound must follow.
            if (!ParseComplex(complex)) {
                return std::nullopt;
            }
            group.push_back(std::move(complex));
            SkipSpace();
            if (AtEnd()) {
                return group;
            }
            if (s_[pos_] != ',') {
                return std::nullopt;
            }
            pos_++;
        }
    }

private:
    bool AtEnd() const { return pos_ >= s_.size(); }
    void SkipSpace() {
        while (!AtEnd() && std::isspace(static_cast<unsigned char>(s_[pos_]))) {
            pos_++;
        }
    }
    // Bytes from 0x80 up count as name characters, so names in UTF-8 stay whole. The casts are
    // needed because the character functions don't accept negative values.
    static bool IsNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    std::string ParseName() {
        const size_t start = pos_;
        while (!AtEnd() && IsNameChar(s_[pos_])) {
            pos_++;
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    bool ParseComplex(ComplexSelector& complex) {
        int specificity = 0;
        CompoundSelector first;
        if (!ParseCompound(first, specificity, 0)) {
            return false;
        }
        complex.compounds.push_back(std::move(first));
        while (true) {
            // Remembered to tell "a b" from two compounds that touch, such as "a*": if no space
            // was skipped and no '>' follows, there is no combinator.
            const size_t before = pos_;
            SkipSpace();
            if (AtEnd() || s_[pos_] == ',') {
                break;
            }
            auto combinator = ComplexSelector::Combinator::Descendant;
            if (s_[pos_] == '>') {
                combinator = ComplexSelector::Combinator::Child;
                pos_++;
                SkipSpace();
            } else if (before == pos_) {
                return false; // two compounds without a combinator between them
            }
            CompoundSelector next;
            if (!ParseCompound(next, specificity, 0)) {
                return false;
            }
            complex.combinators.push_back(combinator);
            complex.compounds.push_back(std::move(next));
        }
        complex.specificity = specificity;
        // The last compound is left out because it is matched on the element itself. Negations and
        // attributes add nothing: a negated name need not be present on an ancestor.
        for (size_t i = 0; i + 1 < complex.compounds.size(); i++) {
            const CompoundSelector& c = complex.compounds[i];
            for (AtomId atom : {c.tag_atom, c.id_atom}) {
                if (atom != 0) {
                    complex.required_ancestors.Add(atom);
                }
            }
            for (AtomId atom : c.class_atoms) {
                complex.required_ancestors.Add(atom);
            }
        }
        return true;
    }

    // Reads an optional tag or '*', then any run of ids, classes, attributes and pseudo-classes,
    // and stops at the first character that starts none of these. Specificity adds 65536 per id,
    // 256 per class, attribute or pseudo-class and 1 per tag, so "#a .b c" gives 65793.
    bool ParseCompound(CompoundSelector& compound, int& specificity, int depth) {
        bool any = false;
        if (!AtEnd() && s_[pos_] == '*') {
            pos_++;
            any = true;
        } else if (!AtEnd() && IsNameChar(s_[pos_])) {
            compound.tag = ParseName();
            specificity += 1;
            any = true;
        }
        while (!AtEnd()) {
            const char c = s_[pos_];
            if (c == '#' || c == '.') {
                pos_++;
                std::string name = ParseName();
                if (name.empty()) {
                    return false;
                }
                if (c == '#') {
                    // An element is compared with a single id, so "#a#b" can match nothing, while
                    // "#a#a" still can.
                    if (!compound.id.empty() && compound.id != name) {
                        compound.never_matches = true;
                    }
                    compound.id = std::move(name);
                    specificity += 65536;
                } else {
                    compound.classes.push_back(std::move(name));
                    specificity += 256;
                }
            } else if (c == '[') {
                pos_++;
                SkipSpace();
                std::string name = ParseName();
                SkipSpace();
                if (name.empty() || AtEnd() || s_[pos_] != ']') {
                    return false;
                }
                pos_++;
                compound.attributes.push_back(std::move(name));
                specificity += 256;
            } else if (c == ':') {
                pos_++;
                if (!AtEnd() && s_[pos_] == ':') {
                    pos_++; // a pseudo-element: never set on an element
                }
                std::string name = ParseName();
                if (name.empty()) {
                    return false;
                }
                // Pseudo-class names ignore case, so ":HOVER" shares the bit of ":hover"; tags,
                // ids and classes keep theirs.
                for (char& ch : name) {
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                }
                if (name == "not") {
                    // A depth above 0 means we are already inside a negation, and those don't
                    // nest.
                    if (depth > 0 || AtEnd() || s_[pos_] != '(') {
                        return false;
                    }
                    pos_++;
                    SkipSpace();
                    CompoundSelector negated;
                    // The same specificity counter is passed on: ":not(.a)" adds the 256 of its
                    // class and nothing for itself.
                    if (!ParseCompound(negated, specificity, depth + 1)) {
                        return false;
                    }
                    SkipSpace();
                    if (AtEnd() || s_[pos_] != ')') {
                        return false;
                    }
                    pos_++;
                    compound.negations.push_back(std::move(negated));
                } else {
                    const PseudoClassMask bit = GetPseudoClassBit(name);
                    if (bit == 0) {
                        compound.never_matches = true;
                    }
                    compound.pseudo_classes |= bit;
                    specificity += 256;
                }
            } else {
                break;
            }
            any = true;
        }
        // Done once the names are final. An absent tag, or '*', leaves the name empty and so the
        // atom 0, which Matches skips.
        compound.tag_atom = GetAtom(compound.tag);
        compound.id_atom = GetAtom(compound.id);
        for (const std::string& c : compound.classes) {
            compound.class_atoms.push_back(GetAtom(c));
        }
        // False when nothing was read, as after a trailing '>' or in an empty ":not()".
        return any;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

} // namespace

bool ComplexSelector::Matches(const Element& element) const {
    // The emptiness test comes first because size() - 1 would wrap around on an empty list.
    return !compounds.empty() && MatchFrom(*this, compounds.size() - 1, &element);
}

std::optional<std::vector<ComplexSelector>> ParseSelectorGroup(std::string_view text) {
    return SelectorParser(text).ParseGroup();
}

} // namespace uiengine
