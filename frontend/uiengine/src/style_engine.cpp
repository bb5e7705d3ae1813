/*
 * Turns matched rules and local properties into each element's computed values and reports what
 * changed to the layout and the element. Update walks the document from parents to children, since
 * Build copies inherited values from a parent that must already be final. For each element Match
 * finds the rules, Build or a recently computed equal element supplies the values, and Store
 * compares them with the old ones, keeps them and tells Update whether the children must follow.
 * The dirty flags in each element's style state limit the walk to the parts that need it.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>

#include "layout_engine.hpp"
#include "style_engine.hpp"
#include "uiengine/log.hpp"

namespace uiengine {

// Flattened: the defaulted comparison otherwise calls out for every array
// of lengths, and every style pass compares each element's values.
[[gnu::flatten]] bool ComputedValues::operator==(const ComputedValues& other) const = default;

namespace {

using P = PropertyId;

// The largest length, in pixels or per cent, that a sheet or a mod's style
// setter may give: the renderer draws boxes, corners and text of that size,
// and sums of such lengths stay far from the float and integer limits. A
// length beyond it (or no number at all) is clamped, and the first such
// clamp of the process is logged.
constexpr float max_length = 100000.0f;

float Drawable(float v) {
    // Written so that a NaN fails the comparison and goes on to the clamp below with the values
    // that are too large.
    if (std::fabs(v) <= max_length) {
        return v;
    }
    static std::atomic<bool> said = false;
    // The exchange lets just one caller see false, even with several threads here at once. Relaxed
    // order is enough because no other data depends on the flag.
    if (!said.exchange(true, std::memory_order_relaxed)) {
        LogLine("UIENGINE_STYLE warning=length_clamped limit=100000");
    }
    // A NaN has no usable size and becomes 0; the rest keep their sign, so -250000 and minus
    // infinity both become -100000.
    return std::isnan(v) ? 0.0f : std::copysign(max_length, v);
}

template <class Enum>
void ReadKeyword(const Property& p, PropertyId id, Enum& out) {
    // Here and in the readers below, a unit that doesn't fit leaves the output alone, so the
    // default or inherited value stays.
    if (p.unit != Unit::KEYWORD) {
        return;
    }
    const int k = p.Get<int>(-1);
    // The keyword's index becomes the enum value directly, so the enum must list its values in the
    // order of the property's keywords. An index outside the list is ignored.
    if (k >= 0 && k < static_cast<int>(GetPropertyKeywords(id).size())) {
        out = static_cast<Enum>(k);
    }
}

// A length property: px and dp become pixels, a percentage stays; the
// keyword at index 0 is auto, or none for max-width and max-height.
void ReadLength(const Property& p, PropertyId id, float dp_ratio, LengthValue& out) {
    const float v = p.Get<float>(0.0f);
    switch (p.unit) {
    case Unit::PX: out = LengthValue::Px(Drawable(v)); break;
    // Clamped after scaling, so that the ratio can't carry a length past the limit: 10dp at a
    // ratio of 1.5 gives 15 pixels.
    case Unit::DP: out = LengthValue::Px(Drawable(v * dp_ratio)); break;
    case Unit::PERCENT: out = LengthValue::Percent(Drawable(v)); break;
    case Unit::KEYWORD:
        // Just index 0 has a meaning for lengths; other keywords leave the value as it was.
        if (p.Get<int>(-1) == 0 && !GetPropertyKeywords(id).empty()) {
            out = GetPropertyKeywords(id)[0] == "none" ? LengthValue::MakeNone() : LengthValue::MakeAuto();
        }
        break;
    default: break;
    }
}

// A length that must be in pixels (border widths, letter spacing).
void ReadPixels(const Property& p, float dp_ratio, float& out) {
    // Percentages are not handled here and change nothing.
    const float v = p.Get<float>(0.0f);
    if (p.unit == Unit::PX) {
        out = Drawable(v);
    } else if (p.unit == Unit::DP) {
        out = Drawable(v * dp_ratio);
    } else if (p.unit == Unit::KEYWORD) {
        out = 0.0f; // normal
    }
}

void ReadColour(const Property& p, Colourb& out) {
    if (p.unit == Unit::COLOUR) {
        // The present value is also the fallback, so a property that holds no colour keeps it.
        out = p.value.Get<Colourb>(out);
    }
}

void ReadNumber(const Property& p, float& out, float low) {
    if (p.unit == Unit::NUMBER || p.unit == Unit::PX) {
        // With low as the first argument a NaN gives low, since std::max returns its first
        // argument when the comparison is false.
        out = std::max(low, p.Get<float>(out));
    }
}

void ReadNav(const Property& p, NavValue& out) {
    if (p.unit == Unit::KEYWORD) {
        const int k = p.Get<int>(-1);
        // Checked against the two accepted indices before the cast, so that no other number
        // becomes a Nav value.
        if (k == 0 || k == 1) {
            out = NavValue{static_cast<Style::Nav>(k), {}};
        }
    } else if (p.unit == Unit::STRING) {
        out = NavValue{Style::Nav::None, p.Get<std::string>()};
    }
}

} // namespace

// Finds the rules that apply to the element and returns whether the list differs from the one it
// had. The list holds ranks, positions in index.rules, in ascending order, which Build relies on
// to let higher ranks win. The candidates vector is scratch storage that the caller passes from
// element to element.
bool StyleEngine::Match(Element& element, const StyleSheetIndex& index, const AncestorFilter& ancestors,
                        std::vector<uint32_t>& candidates) {
    std::vector<uint32_t>& matched = element.style_.matched;
    // Text nodes take no rules of their own; their values come from inheritance and any local
    // properties.
    if (element.GetTagName() == "#text") {
        const bool changed = !matched.empty();
        matched.clear();
        return changed;
    }
    // The candidate rules as a set of bits by rank: no sorting, and a rule
    // found through several of the element's names counts once.
    thread_local std::vector<uint64_t> bits;
    // One bit per rule, rounded up to whole words: 130 rules take 3 words. Each call clears them
    // but keeps the storage.
    bits.assign((index.rules.size() + 63) / 64, 0);
    auto add = [&](const std::vector<uint32_t>& ranks) {
        for (uint32_t rank : ranks) {
            // Rank 70 is bit 6 of word 1. Ranks in the index must be below the number of rules, or
            // this would write past the end.
            bits[rank >> 6] |= uint64_t(1) << (rank & 63);
        }
    };
    auto add_from = [&](const std::unordered_map<AtomId, std::vector<uint32_t>>& map, AtomId key) {
        const auto it = map.find(key);
        if (it != map.end()) {
            add(it->second);
        }
    };
    if (element.id_atom_ != 0) {
        add_from(index.by_id, element.id_atom_);
    }
    for (AtomId c : element.class_atoms_) {
        add_from(index.by_class, c);
    }
    add_from(index.by_tag, element.tag_atom_);
    add(index.universal);
    candidates.clear();
    for (size_t word = 0; word < bits.size(); word++) {
        // Each round takes the lowest set bit and w & (w - 1) clears it, so ranks come out in
        // ascending order without visiting empty positions.
        for (uint64_t w = bits[word]; w != 0; w &= w - 1) {
            const uint32_t rank = static_cast<uint32_t>(word * 64 + std::countr_zero(w));
            const ComplexSelector& selector = index.rules[rank]->selector;
            // The filter test goes first: a rule whose required names are missing from the
            // ancestors is dropped without walking up the tree.
            if (ancestors.Covers(selector.required_ancestors) && selector.Matches(element)) {
                candidates.push_back(rank);
            }
        }
    }
    if (candidates == matched) {
        return false;
    }
    // Swapping hands the old list's storage back to the caller for the next element.
    matched.swap(candidates);
    return true;
}

namespace {

// One declared property, other than the font size and the colour, onto the
// computed values.
void ApplyProperty(PropertyId id, const Property& p, float dp_ratio, ComputedValues& v) {
    // The four-sided properties find their array slot by subtracting the first id of the group, so
    // those ids must stay consecutive and in the order of the arrays.
    const size_t i = static_cast<size_t>(id);
    switch (id) {
    case P::Display: ReadKeyword(p, id, v.display); break;
    case P::Position: ReadKeyword(p, id, v.position); break;
    case P::Top: ReadLength(p, id, dp_ratio, v.inset[0]); break;
    case P::Right: ReadLength(p, id, dp_ratio, v.inset[1]); break;
    case P::Bottom: ReadLength(p, id, dp_ratio, v.inset[2]); break;
    case P::Left: ReadLength(p, id, dp_ratio, v.inset[3]); break;
    case P::Width: ReadLength(p, id, dp_ratio, v.width); break;
    case P::Height: ReadLength(p, id, dp_ratio, v.height); break;
    case P::MinWidth: ReadLength(p, id, dp_ratio, v.min_width); break;
    case P::MaxWidth: ReadLength(p, id, dp_ratio, v.max_width); break;
    case P::MinHeight: ReadLength(p, id, dp_ratio, v.min_height); break;
    case P::MaxHeight: ReadLength(p, id, dp_ratio, v.max_height); break;
    case P::MarginTop:
    case P::MarginRight:
    case P::MarginBottom:
    case P::MarginLeft: ReadLength(p, id, dp_ratio, v.margin[i - size_t(P::MarginTop)]); break;
    case P::PaddingTop:
    case P::PaddingRight:
    case P::PaddingBottom:
    case P::PaddingLeft: ReadLength(p, id, dp_ratio, v.padding[i - size_t(P::PaddingTop)]); break;
    case P::BorderTopWidth:
    case P::BorderRightWidth:
    case P::BorderBottomWidth:
    case P::BorderLeftWidth: ReadPixels(p, dp_ratio, v.border_width[i - size_t(P::BorderTopWidth)]); break;
    case P::BorderTopColor:
    case P::BorderRightColor:
    case P::BorderBottomColor:
    case P::BorderLeftColor: ReadColour(p, v.border_color[i - size_t(P::BorderTopColor)]); break;
    case P::BorderTopLeftRadius:
    case P::BorderTopRightRadius:
    case P::BorderBottomRightRadius:
    case P::BorderBottomLeftRadius:
        ReadLength(p, id, dp_ratio, v.border_radius[i - size_t(P::BorderTopLeftRadius)]);
        break;
    case P::BoxSizing: ReadKeyword(p, id, v.box_sizing); break;
    case P::OverflowX: ReadKeyword(p, id, v.overflow_x); break;
    case P::OverflowY: ReadKeyword(p, id, v.overflow_y); break;
    case P::FlexGrow: ReadNumber(p, v.flex_grow, 0.0f); break;
    case P::FlexShrink: ReadNumber(p, v.flex_shrink, 0.0f); break;
    case P::FlexBasis: ReadLength(p, id, dp_ratio, v.flex_basis); break;
    case P::FlexDirection: ReadKeyword(p, id, v.flex_direction); break;
    case P::FlexWrap: ReadKeyword(p, id, v.flex_wrap); break;
    case P::JustifyContent: ReadKeyword(p, id, v.justify_content); break;
    case P::AlignItems: ReadKeyword(p, id, v.align_items); break;
    case P::RowGap: ReadLength(p, id, dp_ratio, v.row_gap); break;
    case P::ColumnGap: ReadLength(p, id, dp_ratio, v.column_gap); break;
    case P::Opacity:
        ReadNumber(p, v.opacity, 0.0f);
        // ReadNumber has only a lower bound; this completes the range of 0 to 1.
        v.opacity = std::min(v.opacity, 1.0f);
        break;
    case P::BackgroundColor: ReadColour(p, v.background_color); break;
    case P::ImageColor: ReadColour(p, v.image_color); break;
    case P::FontFamily: v.font_family = p.Get<std::string>(); break;
    case P::FontStyle: ReadKeyword(p, id, v.font_style); break;
    case P::FontWeight:
        if (p.unit == Unit::KEYWORD) {
            // The keyword's number is the weight itself here, not an index into the keywords, so
            // ReadKeyword would not do.
            v.font_weight = static_cast<uint16_t>(p.Get<int>(400));
        }
        break;
    case P::LetterSpacing: ReadPixels(p, dp_ratio, v.letter_spacing); break;
    case P::LineHeight: {
        const float n = p.Get<float>(0.0f);
        if (p.unit == Unit::NUMBER) {
            // A plain number stays a factor, marked as Number, while the branches below turn
            // lengths and percentages into pixels.
            v.line_height = {std::max(0.0f, Drawable(n)), LineHeight::Type::Number};
        } else if (p.unit == Unit::PX || p.unit == Unit::DP) {
            v.line_height = {std::max(0.0f, Drawable(p.unit == Unit::DP ? n * dp_ratio : n)), LineHeight::Type::Length};
        } else if (p.unit == Unit::PERCENT) {
            // Needs the element's own font size, which Build sets before it calls this: 150% at 20
            // pixels gives a length of 30.
            v.line_height = {std::max(0.0f, Drawable(v.font_size * n / 100.0f)), LineHeight::Type::Length};
        } else if (p.unit == Unit::KEYWORD) {
            v.line_height = LineHeight{};
        }
        break;
    }
    case P::TextAlign: ReadKeyword(p, id, v.text_align); break;
    case P::TextTransform: ReadKeyword(p, id, v.text_transform); break;
    case P::WhiteSpace: ReadKeyword(p, id, v.white_space); break;
    case P::WordBreak: ReadKeyword(p, id, v.word_break); break;
    case P::Visibility: ReadKeyword(p, id, v.visibility); break;
    case P::PointerEvents: ReadKeyword(p, id, v.pointer_events); break;
    case P::Cursor: v.cursor = p.Get<std::string>(); break;
    case P::Drag: ReadKeyword(p, id, v.drag); break;
    case P::TabIndex: ReadKeyword(p, id, v.tab_index); break;
    case P::Focus: ReadKeyword(p, id, v.focus); break;
    case P::NavUp:
    case P::NavRight:
    case P::NavDown:
    case P::NavLeft: ReadNav(p, v.nav[i - size_t(P::NavUp)]); break;
    case P::Transform:
        if (p.unit == Unit::TRANSFORM) {
            TransformPtr t = p.value.Get<TransformPtr>();
            // A transform without primitives is stored as null, so it compares equal to having
            // none.
            v.transform = t && !t->GetPrimitives().empty() ? t : nullptr;
        }
        break;
    default: break;
    }
}

} // namespace

void StyleEngine::Build(const Element& element, const Element* parent, const StyleSheetIndex& index, float dp_ratio,
                        ComputedValues& v) {
    static const ComputedValues defaults;
    // Starting from the defaults clears whatever v held for the previous element, as Update reuses
    // one object. The parent's inherited part then goes over them.
    v = defaults;
    if (parent) {
        static_cast<InheritedValues&>(v) = parent->computed_;
    }
    // Only the slots named in `ids` are set; `present` says which.
    std::array<const Property*, property_count> declared;
    std::array<PropertyId, property_count> ids;
    uint64_t present[2] = {0, 0};
    size_t count = 0;
    auto declare = [&](PropertyId id, const Property& p) {
        const size_t i = static_cast<size_t>(id);
        // An id is listed once, at its first declaration, while the pointer below is replaced by
        // each later one. Each property is thus applied once, with its last declaration, and
        // overridden ones cost no conversion.
        if (!(present[i >> 6] & (uint64_t(1) << (i & 63)))) {
            present[i >> 6] |= uint64_t(1) << (i & 63);
            ids[count++] = id;
        }
        declared[i] = &p;
    };
    // The two words of `present` have room for 128 ids.
    static_assert(property_count <= 128);
    // Ascending rank, so a later rule overrides an earlier one.
    for (uint32_t rank : element.style_.matched) {
        for (const auto& [id, p] : index.rules[rank]->properties.GetProperties()) {
            declare(id, p);
        }
    }
    // Declared last, so that an element's local properties override every matched rule.
    for (const auto& [id, p] : element.local_properties_.GetProperties()) {
        declare(id, p);
    }
    auto get = [&](PropertyId id) -> const Property* {
        const size_t i = static_cast<size_t>(id);
        return (present[i >> 6] & (uint64_t(1) << (i & 63))) ? declared[i] : nullptr;
    };

    // The font size first: percentages of line-height and nothing else
    // refer to it; then the colour, which unset border colours take.
    if (const Property* p = get(P::FontSize)) {
        // At this point v still holds the inherited size, or the default without a parent. A
        // percentage refers to it: 150% of 20 pixels gives 30.
        const float parent_size = v.font_size;
        const float n = p->Get<float>(0.0f);
        if (p->unit == Unit::PX) {
            v.font_size = std::max(0.0f, Drawable(n));
        } else if (p->unit == Unit::DP) {
            v.font_size = std::max(0.0f, Drawable(n * dp_ratio));
        } else if (p->unit == Unit::PERCENT) {
            v.font_size = std::max(0.0f, Drawable(parent_size * n / 100.0f));
        }
    }
    if (const Property* p = get(P::Color)) {
        ReadColour(*p, v.color);
    }
    // Must follow the text colour and precede the loop below, where a declared border colour
    // replaces its side.
    v.border_color = {v.color, v.color, v.color, v.color};

    // The order of the rest is free: what they refer to, the font size and the text colour, is
    // already settled.
    for (size_t n = 0; n < count; n++) {
        const PropertyId id = ids[n];
        if (id != P::FontSize && id != P::Color) {
            ApplyProperty(id, *declared[static_cast<size_t>(id)], dp_ratio, v);
        }
    }
}

// Puts new values on the element and returns whether its inherited part changed, which is when the
// children need their values computed again. Equal values end here without a notice or layout
// work.
bool StyleEngine::Store(Element& element, const ComputedValues& v) {
    const ComputedValues& old = element.computed_;
    if (v == old) {
        return false;
    }
    // `old` refers to the element's own values, so every comparison has to be made before the
    // assignment below; after it, old and v would be equal.
    const bool inherited_changed =
        !(static_cast<const InheritedValues&>(v) == static_cast<const InheritedValues&>(old));
    const bool layout_changed = LayoutEngine::LayoutChanged(old, v);
    const bool overflow_changed = old.overflow_x != v.overflow_x || old.overflow_y != v.overflow_y;
    // Two separate transform objects with the same content don't count as a change.
    const bool transform_changed =
        old.transform != v.transform && !(old.transform && v.transform && *old.transform == *v.transform);
    std::vector<PropertyId> heard;
    if (old.color != v.color) {
        heard.push_back(PropertyId::Color);
    }
    if (old.opacity != v.opacity) {
        heard.push_back(PropertyId::Opacity);
    }
    if (old.font_size != v.font_size) {
        heard.push_back(PropertyId::FontSize);
    }
    element.computed_ = v;
    // Called after the assignment, so that the element already holds its new values when it hears
    // of the change.
    if (!heard.empty()) {
        element.OnPropertyChange(heard);
    }
    if (layout_changed) {
        LayoutEngine::MarkDirty(element);
    }
    if (overflow_changed) {
        LayoutEngine::SyncScrollbars(element);
    }
    // A transform is updated on its own just when layout isn't affected; otherwise the element has
    // been marked dirty above.
    if (transform_changed && !layout_changed) {
        LayoutEngine::UpdateTransform(element);
    }
    return inherited_changed;
}

// Walks the tree with an explicit stack, each parent before its children. With restyle_all every
// element is matched and its values are computed again; otherwise the dirty flags and changes of
// inherited values decide where work is done. Frames hold plain pointers, so the elements must
// stay in place until the walk ends.
void StyleEngine::Update(ElementDocument& document, const StyleSheetIndex& index, bool restyle_all) {
    const float dp_ratio = document.GetDensityIndependentPixelRatio();
    struct Frame {
        Element* element;
        bool force_definition;
        bool parent_inherited_changed;
        // The element whose values the parent's equal: the parent itself,
        // or the one it took its values from in this pass.
        const Element* parent_source;
        AncestorFilter ancestors; // of the element's ancestors
    };
    // The values computed last in this pass, by the parent's source and
    // the matched rules: an element without local properties whose
    // parent's values and matched rules equal another's has that element's
    // values. Such elements are near each other (siblings, cousins), so a
    // few recent ones are kept.
    struct Computed {
        const Element* parent_source = nullptr;
        uint64_t hash = 0;
        const Element* element = nullptr;
    };
    std::array<Computed, 32> recent{};
    // Built here, so that its strings keep their storage from element to
    // element; copied only into elements whose values changed.
    thread_local ComputedValues built;
    size_t next_recent = 0;
    // The hash just speeds up the search in `recent`; the lists themselves are compared too, so a
    // collision can't hand over wrong values.
    const auto hash = [](const std::vector<uint32_t>& matched) {
        uint64_t h = 0xCBF29CE484222325ull;
        for (uint32_t rank : matched) {
            h = (h ^ rank) * 0x100000001B3ull;
        }
        return h;
    };
    std::vector<Frame> stack{{&document, restyle_all, false, nullptr, {}}};
    std::vector<uint32_t> candidates;
    while (!stack.empty()) {
        // A copy, because pushing the children may move the stack's storage.
        const Frame frame = stack.back();
        stack.pop_back();
        Element& e = *frame.element;
        Element::StyleState& state = e.style_;
        const bool need_definition = frame.force_definition || state.definition_dirty;
        bool need_values = state.values_dirty || frame.parent_inherited_changed || need_definition;
        // Match must run whenever the definition is needed, as it also updates the matched list,
        // so it comes before the other tests. Unchanged rules then spare the values, except under
        // restyle_all: equal ranks may stand for different rules in another index, and the dp
        // ratio may differ.
        if (need_definition && !Match(e, index, frame.ancestors, candidates) && !state.values_dirty &&
            !frame.parent_inherited_changed && !restyle_all) {
            need_values = false;
        }
        bool inherited_changed = false;
        const Element* source = &e;
        if (need_values) {
            // Local properties would make the values the element's own, and the document has no
            // parent source, so neither takes part in sharing.
            const bool shareable = e.local_properties_.IsEmpty() && frame.parent_source;
            const uint64_t h = shareable ? hash(state.matched) : 0;
            const Element* same = nullptr;
            for (const Computed& c : recent) {
                // Unused entries have a null parent source, which a shareable element never has,
                // so their null element isn't followed.
                if (shareable && c.parent_source == frame.parent_source && c.hash == h &&
                    c.element->style_.matched == state.matched) {
                    same = c.element;
                    break;
                }
            }
            if (same) {
                // The children get this element as their parent source. Children of two equal
                // parents then carry the same key and can share in turn, down through the levels.
                source = same;
                inherited_changed = Store(e, same->computed_);
            } else {
                Build(e, e.parent_, index, dp_ratio, built);
                inherited_changed = Store(e, built);
                if (shareable) {
                    recent[next_recent] = {frame.parent_source, h, &e};
                    // Goes round the 32 entries, replacing the oldest.
                    next_recent = (next_recent + 1) % recent.size();
                }
            }
        }
        // Forcing passes from frame to frame, so one subtree_definition_dirty rematches everything
        // below the element.
        const bool children_forced = frame.force_definition || state.subtree_definition_dirty;
        // An inherited change alone makes the children compute values without matching again, and
        // goes no deeper where their own inherited part stays the same.
        const bool descend = state.child_dirty || children_forced || inherited_changed;
        state.definition_dirty = state.subtree_definition_dirty = state.values_dirty = state.child_dirty = false;
        if (descend) {
            // The element's names join a copy meant for its children; its own matching used the
            // filter without them, as it isn't its own ancestor.
            AncestorFilter ancestors = frame.ancestors;
            ancestors.Add(e.tag_atom_);
            if (e.id_atom_ != 0) {
                ancestors.Add(e.id_atom_);
            }
            for (AtomId c : e.class_atoms_) {
                ancestors.Add(c);
            }
            // Pushed in reverse, so that the first child is taken off the stack first and the walk
            // follows document order, which keeps similar siblings close together in `recent`.
            for (auto it = e.children_.rbegin(); it != e.children_.rend(); ++it) {
                stack.push_back({it->get(), children_forced, inherited_changed, source, ancestors});
            }
        }
    }
}

} // namespace uiengine
