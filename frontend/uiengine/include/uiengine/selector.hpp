// Selectors: type, universal, id, class, attribute presence ([name]), the
// pseudo-classes an element has set (hover, active, focus, checked,
// disabled and any other name) and :not() of a compound selector, joined by
// descendant and child combinators. A comma group is parsed into one
// ComplexSelector per member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uiengine {

class Element;

// Names (tags, ids, classes) interned as numbers, so that matching compares
// numbers; 0 is the empty name.
using AtomId = uint32_t;
AtomId GetAtom(std::string_view name);

// Pseudo-classes are held on elements as bits. The five the engine and the
// toolkit set have fixed bits; other names get the next free bit when they
// are first used, and a name past the last bit never matches.
using PseudoClassMask = uint64_t;
namespace PseudoClass {
constexpr PseudoClassMask hover = 1u << 0;
constexpr PseudoClassMask active = 1u << 1;
constexpr PseudoClassMask focus = 1u << 2;
constexpr PseudoClassMask checked = 1u << 3;
constexpr PseudoClassMask disabled = 1u << 4;
} // namespace PseudoClass
// The bit of a pseudo-class name; 0 when no bit is left for a new name.
PseudoClassMask GetPseudoClassBit(std::string_view name);

struct CompoundSelector {
    std::string tag; // empty: any tag
    std::string id;  // empty: any id
    std::vector<std::string> classes;
    std::vector<std::string> attributes; // present attributes
    PseudoClassMask pseudo_classes = 0;
    bool never_matches = false; // a pseudo-class without a bit
    std::vector<CompoundSelector> negations;
    AtomId tag_atom = 0, id_atom = 0; // the atoms of `tag` and `id`
    std::vector<AtomId> class_atoms;  // the atoms of `classes`

    bool Matches(const Element& element) const;
};

// (ids, classes + attributes + pseudo-classes, types) packed as
// ids * 65536 + classes * 256 + types; :not() adds its argument's counts.
// A 256-bit filter of the tags, ids and classes of an element's ancestors:
// a selector whose ancestor compounds name an atom outside the filter cannot
// match, so matching is skipped for it.
struct AncestorFilter {
    uint64_t bits[4] = {0, 0, 0, 0};
    void Add(AtomId atom) {
        const uint32_t h = (atom * 2654435761u) >> 24;
        bits[h >> 6] |= uint64_t(1) << (h & 63);
    }
    bool Covers(const AncestorFilter& required) const {
        for (int i = 0; i < 4; i++) {
            if ((required.bits[i] & ~bits[i]) != 0) {
                return false;
            }
        }
        return true;
    }
};

struct ComplexSelector {
    enum class Combinator : uint8_t {
        Descendant,
        Child
    };
    std::vector<CompoundSelector> compounds; // left to right
    std::vector<Combinator> combinators;     // between compounds[i] and compounds[i + 1]
    int specificity = 0;
    AncestorFilter required_ancestors; // atoms every match needs among the ancestors

    bool Matches(const Element& element) const;
    const CompoundSelector& Key() const { return compounds.back(); }
};

// Parses a comma group; nullopt when any member is malformed.
std::optional<std::vector<ComplexSelector>> ParseSelectorGroup(std::string_view text);

} // namespace uiengine
