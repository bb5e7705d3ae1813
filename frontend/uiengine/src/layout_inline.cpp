// Inline content: text measured into words and spaces, inline elements,
// inline blocks and forced breaks, broken greedily into line boxes at the
// opportunities white-space and word-break leave, and aligned.
#include <algorithm>
#include <cmath>

#include "layout_engine.hpp"
#include "layouter.hpp"

namespace uiengine::detail {

using D = Style::Display;
using WS = Style::WhiteSpace;

namespace {

// White-space values under which a run of spaces shrinks to one. Pre-line is among them, but the
// segmenter looks for its line feeds first, so those still break.
bool Collapses(WS ws) { return ws == WS::Normal || ws == WS::Nowrap || ws == WS::Preline; }
bool Wraps(WS ws) { return ws != WS::Nowrap && ws != WS::Pre; }
bool KeepsLineFeeds(WS ws) { return ws == WS::Pre || ws == WS::Prewrap || ws == WS::Preline; }
bool IsWhiteSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Picks the shortest UTF-8 form by range, with the high bits in the lead byte and six bits in each
// byte that follows. 0xE9 is below 0x800, so it becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Simple case mappings of the Latin, Greek and Cyrillic letters, the same
// in every locale.
char32_t ToUpper(char32_t c) {
    // Blocks whose capitals lie 0x20 lower. 0xF7 is the division sign, not a letter, and 0x3C2
    // would land on the unassigned 0x3A2; both fall through and come back unchanged.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F)) {
        return c - 0x20;
    }
    // This letter's capital lies outside the Latin-1 block, so the offset of 0x20 cannot reach it.
    if (c == 0xFF) {
        return 0x178;
    }
    if (c >= 0x450 && c <= 0x45F) {
        return c - 0x50;
    }
    // Blocks of alternating pairs with the capital on the even code: 0x101 is odd and gives 0x100,
    // while 0x100 itself is left alone.
    if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
         (c >= 0x48A && c <= 0x4BF)) &&
        (c & 1)) {
        return c - 1;
    }
    // Here the pairs are shifted by one, the capital being odd: 0x13A gives 0x139. Testing the
    // wrong parity would map a letter into the neighbouring pair.
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !(c & 1)) {
        return c - 1;
    }
    return c;
}

// Mirrors the ranges of ToUpper with the parity tests swapped, so a range changed in one has to be
// changed in the other.
char32_t ToLower(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 0x20;
    }
    if (c == 0x178) {
        return 0xFF;
    }
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
         (c >= 0x48A && c <= 0x4BF)) &&
        !(c & 1)) {
        return c + 1;
    }
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1)) {
        return c + 1;
    }
    return c;
}

// The extent of a line-height box above and below the baseline: the
// leading is shared equally above and below the glyphs.
void LineBox(float ascent, float descent, float line_height, float& above, float& below) {
    // With ascent 16, descent 4 and line height 30, the spare 10 is halved: above is 21 and below
    // 9. A line height of 10 gives 11 and -1, so below may be negative; the two still add up to
    // the line height.
    above = ascent + (line_height - (ascent + descent)) / 2;
    below = line_height - above;
}

// Without a face the font size is split 0.8 to 0.2 around the baseline, so text still takes up
// height. Segments uses the same split, which keeps texts and inline elements aligned.
void FontExtent(const ComputedValues& cv, float& above, float& below) {
    const FontFace* face = FaceOf(cv);
    const FontMetrics m = face ? face->GetMetrics(cv.font_size) : FontMetrics{cv.font_size * 0.8f, cv.font_size * 0.2f};
    LineBox(m.ascent, m.descent, LineHeightOf(cv), above, below);
}

// Tells whether a piece is enough to make its line exist. Collapsible spaces, absolutes and inline
// edges of zero width are not, so an empty inline element without margin, border or padding
// creates no line.
bool IsContent(const Piece& p) {
    switch (p.kind) {
    case Piece::Kind::Text:
    case Piece::Kind::Atomic:
    case Piece::Kind::Break: return true;
    case Piece::Kind::Space: return p.preserved;
    case Piece::Kind::Open:
    case Piece::Kind::Close: return p.width != 0.0f;
    default: return false;
    }
}

// A stretch of pieces between two break opportunities (a forced break
// ends one and belongs to it), measured.
struct Chunk {
    // Index one past the last piece, where the next stretch starts.
    size_t end = 0;
    float width = 0.0f, min_width = 0.0f; // min: inline blocks at their min-content width
    float trailing = 0.0f;                // of the white space at its end, which hangs
    bool content = false;                 // anything that makes a line box
    bool forced = false;                  // ends in a forced break
};

// Takes at least one piece when `i` is in range, because the first piece's own break_before is
// ignored. The loops that step from `end` to `end` rely on that to make progress.
Chunk MeasureChunk(const std::vector<Piece>& pieces, size_t i) {
    Chunk c;
    for (c.end = i; c.end < pieces.size(); c.end++) {
        const Piece& p = pieces[c.end];
        if (c.end > i && p.break_before) {
            break;
        }
        c.width += p.width;
        // An inline block counts at its narrowest here. For inline edges min_width holds just the
        // margin, so their full width is taken instead.
        c.min_width += p.kind == Piece::Kind::Atomic ? p.min_width : p.width;
        if (p.kind == Piece::Kind::Space) {
            // Spaces at the end hang: shown when kept, never in the way.
            c.trailing += p.width;
            c.content = c.content || p.preserved;
        } else if (IsContent(p)) {
            // Content after a space means the space no longer ends the stretch. A closing edge of
            // zero width is not content, so the space in "a " before it goes on hanging.
            c.trailing = 0.0f;
            c.content = true;
        }
        if (p.kind == Piece::Kind::Break) {
            c.forced = true;
            // Steps past the break so that it belongs to the line it ends, not to the next one.
            c.end++;
            break;
        }
    }
    return c;
}

} // namespace

// Capitalize raises a letter at the start of the text or after white space; other characters do
// not start a word, so "it's a-b" becomes "It's A-b".
std::string TransformText(std::string_view text, Style::TextTransform transform) {
    if (transform == Style::TextTransform::None) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    bool word_start = true;
    for (size_t pos = 0; pos < text.size();) {
        char32_t c = DecodeUtf8(text, pos);
        switch (transform) {
        case Style::TextTransform::Uppercase: c = ToUpper(c); break;
        case Style::TextTransform::Lowercase: c = ToLower(c); break;
        case Style::TextTransform::Capitalize:
            if (word_start) {
                c = ToUpper(c);
            }
            break;
        default: break;
        }
        // Set after the mapping, which leaves white space as it is, so the test holds for the
        // source character too.
        word_start = IsWhiteSpace(c);
        AppendUtf8(out, c);
    }
    return out;
}

// The pieces of a word that may be split anywhere: one per character.
void Layouter::SplitWord(const Piece& word, std::vector<Piece>& out) {
    // Needs the segments of the owner to be built already, since the byte range of the word
    // indexes their transformed text.
    const TextSegments& ts = *word.owner->layout_state_.text;
    const ComputedValues& cv = word.owner->GetComputedValues();
    const std::string_view text(ts.text);
    for (size_t pos = word.begin; pos < word.end;) {
        const size_t start = pos;
        DecodeUtf8(text, pos);
        // Copying the word keeps its owner, slot and extents, so the characters sit on the same
        // baseline as the whole word would.
        Piece part = word;
        part.begin = static_cast<uint32_t>(start);
        part.end = static_cast<uint32_t>(pos);
        // Measured one character at a time, without kerning to its neighbours, so the parts need
        // not add up to the width of the word.
        part.width =
            FontDatabase::GetStringWidth(ts.face, text.substr(start, pos - start), cv.font_size, cv.letter_spacing);
        // The first character keeps whatever opportunity the word had; the later ones may each
        // start a line.
        part.break_before = start == word.begin ? word.break_before : true;
        part.break_word = false;
        out.push_back(part);
    }
}

// Returns the text cut into measured words, spaces and breaks, from the cache on the element when
// nothing it depends on has changed. Both measuring and layout come through here, so a text is
// normally shaped once for the two.
TextSegments& Layouter::Segments(ElementText& text) {
    LayoutState& state = text.layout_state_;
    if (!state.text) {
        state.text = std::make_unique<TextSegments>();
    }
    TextSegments& ts = *state.text;
    const ComputedValues& cv = text.computed_;
    const uint64_t font_generation = FontDatabase::GetGeneration();
    // These are the inputs the segments are computed from. A new property that affects shaping or
    // splitting has to be compared here and stored below, or stale widths would be returned. Line
    // height is left out because AddText applies it afterwards.
    if (ts.generation == state.text_generation && ts.font_generation == font_generation &&
        ts.family == cv.font_family && ts.style == static_cast<uint8_t>(cv.font_style) && ts.weight == cv.font_weight &&
        ts.font_size == cv.font_size && ts.letter_spacing == cv.letter_spacing &&
        ts.transform == static_cast<uint8_t>(cv.text_transform) &&
        ts.white_space == static_cast<uint8_t>(cv.white_space) &&
        ts.word_break == static_cast<uint8_t>(cv.word_break)) {
        return ts;
    }
    ts.generation = state.text_generation;
    ts.font_generation = font_generation;
    ts.family = cv.font_family;
    ts.style = static_cast<uint8_t>(cv.font_style);
    ts.weight = cv.font_weight;
    ts.font_size = cv.font_size;
    ts.letter_spacing = cv.letter_spacing;
    ts.transform = static_cast<uint8_t>(cv.text_transform);
    ts.white_space = static_cast<uint8_t>(cv.white_space);
    ts.word_break = static_cast<uint8_t>(cv.word_break);

    ts.face = FaceOf(cv);
    const FontMetrics m =
        ts.face ? ts.face->GetMetrics(cv.font_size) : FontMetrics{cv.font_size * 0.8f, cv.font_size * 0.2f};
    ts.ascent = m.ascent;
    ts.descent = m.descent;
    // Segment offsets are bytes into this transformed copy, not into the source text, so readers
    // must take their substrings from ts.text.
    ts.text = TransformText(text.GetText(), cv.text_transform);
    ts.segments.clear();

    const bool collapse = Collapses(cv.white_space);
    const bool line_feeds = KeepsLineFeeds(cv.white_space);
    const bool break_all = cv.word_break == Style::WordBreak::BreakAll;
    const float size = cv.font_size, spacing = cv.letter_spacing;
    const std::string_view s(ts.text);
    // Kerning joins characters drawn by the same face, across segments.
    const FontFace* previous_face = nullptr;
    char32_t previous = 0;
    // Carries the previous character and its face from call to call, so it must be called in text
    // order. Without a face the advance is zero.
    const auto advance = [&](char32_t c) {
        if (!ts.face) {
            return 0.0f;
        }
        // The face is looked up per character, as the main one may lack a glyph. Kerning is added
        // just when the same face drew the character before, since a pair across two faces has no
        // common table.
        const FontFace* f = FontDatabase::FaceForCharacter(ts.face, c);
        float w = f->GetAdvance(c, size) + spacing;
        if (f == previous_face) {
            w += f->GetKerning(previous, c, size);
        }
        previous_face = f;
        previous = c;
        return w;
    };
    using Kind = TextSegments::Segment::Kind;
    bool in_word = false;
    for (size_t pos = 0; pos < s.size();) {
        const size_t start = pos;
        const char32_t c = DecodeUtf8(s, pos);
        const uint32_t b = static_cast<uint32_t>(start), e = static_cast<uint32_t>(pos);
        // Tested before white space in general, as a line feed would otherwise turn into a space
        // under pre-line, pre and pre-wrap.
        if (c == '\n' && line_feeds) {
            ts.segments.push_back({Kind::Break, false, b, e, 0.0f});
            // Forgetting the face stops kerning between characters on either side of the break.
            previous_face = nullptr;
            in_word = false;
        } else if (IsWhiteSpace(c)) {
            if (collapse && !ts.segments.empty() && ts.segments.back().kind == Kind::Space) {
                // A collapsed run grows in its byte range but not in width: a space, a tab and a
                // space stay one segment as wide as a single space.
                ts.segments.back().end = e;
            } else {
                // Any white space is measured as a plain space, tabs included. When white space is
                // kept, each character gets a segment of its own.
                ts.segments.push_back({Kind::Space, false, b, e, advance(' ')});
            }
            in_word = false;
        } else if (in_word && !break_all) {
            ts.segments.back().end = e;
            ts.segments.back().width += advance(c);
        } else {
            // With break-all every character is its own segment, breakable except at the start of
            // a word: "abc" gives a without a break before it, then b and c with one. Otherwise
            // this starts a word that the branch above extends.
            ts.segments.push_back({Kind::Word, in_word && break_all, b, e, advance(c)});
            in_word = true;
        }
    }
    return ts;
}

// AddAtomic asks for a cached result under this key. The same width and height serve all inline
// blocks of a run, however deeply they are nested in inline elements.
LayoutKey Layouter::AtomicKey(float width, float cbh) {
    LayoutKey key;
    key.cbw = width;
    key.cbh = cbh;
    key.shrink = true;
    key.independent = true;
    return key;
}

// Walks a run of inline content in order, into pieces: the children of
// inline elements between their start and end edges. Break opportunities
// and collapsed white space depend on what came before. The steps are
// inlined into the walk.
class Layouter::PieceCollector {
public:
    PieceCollector(Element& container, bool intrinsic, float width, float cbh, std::vector<Piece>& pieces,
                   std::vector<InlineSlot>& slots)
            : container_(container), intrinsic_(intrinsic), width_(width), cbh_(cbh), pieces_(pieces), slots_(slots),
              container_wraps_(Wraps(container.computed_.white_space)) {}

    // Null, or an inline block with no result for its key yet.
    [[gnu::always_inline]] Element* Collect(int first, int last);

private:
    // An inline element being walked (the container at the bottom).
    struct Frame {
        // Inline element whose children are being walked.
        Element* element;
        // Index of the next child, the index to stop at, and the slot the children hang from (-1
        // for the container).
        int next, end, slot;
        // The whole right edge and the margin part of it, worked out at the start edge and kept
        // until the children are done.
        float close_width, close_margin;
        float above, below;
    };
    // A parent gets its slot before its children are walked, so its index is lower than theirs.
    // PlaceInlineBoxes depends on this order.
    int NewSlot(Element& e, int parent) {
        slots_.push_back({&e, parent});
        return static_cast<int>(slots_.size()) - 1;
    }
    [[gnu::always_inline]] void AddText(Element& text, int parent_slot);
    [[gnu::always_inline]] void AddAbsolute(Element& child, int parent_slot);
    [[gnu::always_inline]] void AddLineBreak(Element& br, int parent_slot);
    [[gnu::always_inline]] void OpenInline(Element& child, int parent_slot);
    [[gnu::always_inline]] void CloseInline(const Frame& frame);
    [[gnu::always_inline]] Element* AddAtomic(Element& child, int parent_slot);

    Element& container_;
    const bool intrinsic_; // measuring: no slots, and inline blocks at their intrinsic widths
    // The width that edges resolve against and the containing height; InlineIntrinsic passes -1
    // for both.
    const float width_, cbh_;
    std::vector<Piece>& pieces_;
    std::vector<InlineSlot>& slots_;
    // Breaks around inline blocks follow the container's white-space, not that of the inline
    // element they sit in.
    const bool container_wraps_;
    bool opportunity_ = false; // a break may come before the next piece that starts something
    bool drop_spaces_ = true;  // collapsible white space here is not shown (line start, or after a space)
    // An explicit stack in place of recursion, so nesting depth does not use up the call stack.
    Scratch<Frame> frames_;
};

inline Element* Layouter::PieceCollector::Collect(int first, int last) {
    std::vector<Frame>& stack = *frames_;
    stack.push_back({&container_, first, last, -1, 0.0f, 0.0f, 0.0f, 0.0f});
    while (!stack.empty()) {
        // This reference dies when OpenInline pushes a frame and the stack grows. The slot, the
        // child and the step to the next one are therefore taken before any of the calls below.
        Frame& frame = stack.back();
        if (frame.next >= frame.end) {
            // The container has no edges of its own in the run, so it gets no closing piece.
            if (frame.element != &container_) {
                CloseInline(frame);
            }
            stack.pop_back();
            continue;
        }
        const int parent_slot = frame.slot;
        Element& c = *frame.element->children_[frame.next++];
        if (SkipChild(c)) {
            continue;
        }
        // The order of these tests matters: an absolute element is taken out before its display is
        // looked at, and what is left over at the end is treated as a single box.
        if (IsText(c)) {
            AddText(c, parent_slot);
        } else if (IsAbsolute(c)) {
            AddAbsolute(c, parent_slot);
        } else if (IsLineBreak(c)) {
            AddLineBreak(c, parent_slot);
        } else if (c.computed_.display == D::Inline) {
            OpenInline(c, parent_slot);
        } else if (Element* atomic = AddAtomic(c, parent_slot)) {
            // Stops at once with pieces and slots half filled. Both callers pass the element on
            // and drop the lists, so the next attempt walks the run from its start.
            return atomic;
        }
    }
    return nullptr;
}

// A text's words, spaces and preserved line feeds.
inline void Layouter::PieceCollector::AddText(Element& c, int parent_slot) {
    const ComputedValues& cv = c.computed_;
    const int slot = intrinsic_ ? -1 : NewSlot(c, parent_slot);
    // Measuring leaves the box and the dirty flags as they are, so the layout that follows still
    // sees what has to be done.
    if (!intrinsic_) {
        ResetBox(c.layout_);
        c.layout_state_.dirty = c.layout_state_.child_dirty = false;
    }
    const TextSegments& ts = Segments(static_cast<ElementText&>(c));
    const bool wraps = Wraps(cv.white_space);
    const bool collapse = Collapses(cv.white_space);
    // Splitting inside a word needs lines that wrap at all, so nowrap and pre switch it off.
    const bool break_word = cv.word_break == Style::WordBreak::BreakWord && wraps;
    // One piece is reused for all segments, which is why the loop sets the flags afresh each time.
    Piece piece{Piece::Kind::Text};
    piece.owner = &c;
    piece.slot = slot;
    LineBox(ts.ascent, ts.descent, LineHeightOf(cv), piece.above, piece.below);
    // The state in locals through the loop over the segments.
    bool opportunity = opportunity_, drop_spaces = drop_spaces_;
    std::vector<Piece>& pieces = pieces_;
    for (const TextSegments::Segment& seg : ts.segments) {
        piece.begin = seg.begin;
        piece.end = seg.end;
        piece.width = seg.width;
        piece.preserved = false;
        piece.break_word = false;
        switch (seg.kind) {
        case TextSegments::Segment::Kind::Word:
            piece.kind = Piece::Kind::Text;
            // The opportunity may come from an earlier element: in "a " followed by a nowrap "b",
            // the space allows a break before b. Breaks inside the word depend on this text's own
            // white-space.
            piece.break_before = opportunity || (seg.break_before && wraps);
            piece.break_word = break_word;
            opportunity = false;
            drop_spaces = false;
            pieces.push_back(piece);
            break;
        case TextSegments::Segment::Kind::Space:
            // The flag outlives the element, so "a " followed by an inline element starting with "
            // b" shows one space, not two.
            if (collapse && drop_spaces) {
                break;
            }
            piece.kind = Piece::Kind::Space;
            // A space does not open a new stretch; it stays behind the word before it, where it
            // can hang at the line end.
            piece.break_before = false;
            piece.preserved = !collapse;
            opportunity = opportunity || wraps;
            // A preserved space does not swallow the collapsible one that may follow it.
            drop_spaces = collapse;
            pieces.push_back(piece);
            break;
        case TextSegments::Segment::Kind::Break:
            piece.kind = Piece::Kind::Break;
            piece.break_before = false;
            piece.width = 0.0f;
            // The next piece starts a line anyway, so the pending opportunity is spent and
            // collapsible spaces after the break are dropped.
            opportunity = false;
            drop_spaces = true;
            pieces.push_back(piece);
            break;
        }
    }
    // Written back so that the next element in the run carries on from here.
    opportunity_ = opportunity;
    drop_spaces_ = drop_spaces;
}

// Only its static position: its containing block lays it out.
inline void Layouter::PieceCollector::AddAbsolute(Element& c, int parent_slot) {
    // Uses the slot of its parent rather than one of its own, and leaves the opportunity and space
    // flags alone, so that an absolute between two words does not change how they break or
    // collapse.
    Piece piece{Piece::Kind::Absolute};
    piece.owner = &c;
    piece.slot = parent_slot;
    pieces_.push_back(piece);
}

inline void Layouter::PieceCollector::AddLineBreak(Element& c, int parent_slot) {
    Piece piece{Piece::Kind::Break};
    piece.owner = &c;
    if (!intrinsic_) {
        piece.slot = NewSlot(c, parent_slot);
        ResetBox(c.layout_);
        ClearSubtreeFlags(c);
    }
    // The break brings the extent of its own font, which gives a line holding nothing else its
    // height.
    FontExtent(c.computed_, piece.above, piece.below);
    pieces_.push_back(piece);
    opportunity_ = false;
    drop_spaces_ = true;
}

// The start edge of an inline element (its left margin, border and
// padding); its children are walked next.
inline void Layouter::PieceCollector::OpenInline(Element& c, int parent_slot) {
    // Vertical edges are stored in the box as well, but only the left and right ones widen the
    // line.
    const BoxEdges edges = ResolveEdges(c.computed_, width_);
    const int slot = intrinsic_ ? -1 : NewSlot(c, parent_slot);
    if (!intrinsic_) {
        // Size and position are not known yet; PlaceInlineBoxes sets them once the content has
        // been placed.
        LayoutBox& box = c.layout_;
        box.laid_out = true;
        box.margin = edges.margin;
        box.border = edges.border;
        box.padding = edges.padding;
        box.lines.clear();
        c.layout_state_.dirty = c.layout_state_.child_dirty = false;
    }
    Piece open{Piece::Kind::Open};
    open.owner = &c;
    open.slot = slot;
    open.width = edges.margin[left_edge] + edges.border[left_edge] + edges.padding[left_edge];
    // For start and end edges this field carries the margin alone, which PlaceLine takes off to
    // get the visible box.
    open.min_width = edges.margin[left_edge];
    // The start edge uses up the opportunity, so in "a " followed by an inline b the line breaks
    // before the edge and not between the edge and its first word.
    open.break_before = opportunity_;
    opportunity_ = false;
    FontExtent(c.computed_, open.above, open.below);
    pieces_.push_back(open);
    frames_->push_back({&c, 0, static_cast<int>(c.children_.size()), slot,
                        edges.margin[right_edge] + edges.border[right_edge] + edges.padding[right_edge],
                        edges.margin[right_edge], open.above, open.below});
}

// Sets no break before itself and leaves the flags alone. The end edge therefore stays with the
// last content, and a space just inside it still allows a break after it.
inline void Layouter::PieceCollector::CloseInline(const Frame& frame) {
    Piece close{Piece::Kind::Close};
    close.owner = frame.element;
    close.slot = frame.slot;
    close.width = frame.close_width;
    close.min_width = frame.close_margin;
    close.above = frame.above;
    close.below = frame.below;
    pieces_.push_back(close);
}

// An inline block (or a block inside inline content): one box, on the
// line by its baseline.
inline Element* Layouter::PieceCollector::AddAtomic(Element& c, int parent_slot) {
    Piece piece{Piece::Kind::Atomic};
    piece.owner = &c;
    // A line may break before the box even without a space, unless it is the first piece of the
    // run.
    piece.break_before = opportunity_ || (container_wraps_ && !pieces_.empty());
    if (intrinsic_) {
        // The min and max widths have to be measured first; returning the element asks the caller
        // for that.
        if (!c.layout_state_.intrinsic_valid) {
            return &c;
        }
        const Intrinsic outer = WithMargins(c, {c.layout_state_.min_content, c.layout_state_.max_content});
        piece.width = outer.max;
        piece.min_width = outer.min;
    } else {
        piece.slot = NewSlot(c, parent_slot);
        LayoutResult r;
        if (!Cached(c, AtomicKey(width_, cbh_), r)) {
            return &c;
        }
        const LayoutBox& box = c.layout_;
        const float margin_top = box.margin[top_edge];
        const float height = r.size.y + box.margin[top_edge] + box.margin[bottom_edge];
        // Negative margins may pull neighbours closer but cannot make the box take up less than
        // nothing.
        piece.width = std::max(0.0f, r.size.x + box.margin[right_edge] + box.margin[left_edge]);
        // An inline block sits on its last line, an inline flex container
        // on its first baseline.
        const float baseline = IsFlexContainer(c.computed_) ? r.first_baseline : r.baseline;
        // A box of height 40 with margins of 5 and a baseline at 30 gives above 35 and below 15.
        // With no baseline (negative) its bottom margin edge rests on the line: above is the full
        // 50 and below 0.
        piece.above = baseline >= 0.0f ? margin_top + baseline : height;
        piece.below = height - piece.above;
    }
    // The line may break right after the box too, and a space following it is shown.
    opportunity_ = container_wraps_;
    drop_spaces_ = false;
    pieces_.push_back(piece);
    return nullptr;
}

// The collector is fresh for each call, so a run starts as a line does: no break pending and
// leading collapsible spaces dropped.
Element* Layouter::CollectPieces(Element& container, int first, int last, bool intrinsic, float width, float cbh,
                                 std::vector<Piece>& pieces, std::vector<InlineSlot>& slots) {
    return PieceCollector(container, intrinsic, width, cbh, pieces, slots).Collect(first, last);
}

namespace {

// Words that may be split anywhere become characters: all of them
// (`width` negative), or those wider than `width`.
[[gnu::always_inline]] inline void SplitBreakableWords(const std::vector<Piece>& collected, float width,
                                                       std::vector<Piece>& pieces) {
    for (const Piece& p : collected) {
        // With width 100 a word of 80 stays whole and may move to the next line. One of 120 is cut
        // up, and its first characters fill what is left of the current line.
        if (p.kind == Piece::Kind::Text && p.break_word && (width < 0.0f || p.width > width)) {
            Layouter::SplitWord(p, pieces);
        } else {
            pieces.push_back(p);
        }
    }
}

// Lines, greedily: a stretch between break opportunities goes on the
// current line when it fits (trailing white space hangs), else starts the
// next one.
[[gnu::always_inline]] inline void BreakLines(const std::vector<Piece>& pieces, float width,
                                              std::vector<LineSpan>& lines) {
    LineSpan line;
    float line_full = 0.0f, line_trailing = 0.0f;
    // The next line starts where this one ends, so the spans cover all pieces without gaps,
    // including those that show nothing.
    const auto close_line = [&](size_t end) {
        line.end = end;
        lines.push_back(line);
        line = LineSpan{end, end};
        line_full = line_trailing = 0.0f;
    };
    // Absorbs rounding in the summed widths, which could otherwise push a stretch that fits
    // exactly onto the next line.
    constexpr float tolerance = 0.01f;
    for (size_t i = 0; i < pieces.size();) {
        const Chunk c = MeasureChunk(pieces, i);
        // A line without content accepts a stretch however wide, so overflow does not leave an
        // empty line above it. With width 100 and 60 taken, a stretch of 45 whose last 5 are
        // spaces needs 40 and still fits.
        if (line.content && pieces[i].break_before && line_full + (c.width - c.trailing) > width + tolerance) {
            close_line(i);
        }
        line_full += c.width;
        // A stretch with no content adds to the white space already hanging; one with content
        // replaces it with its own.
        line_trailing = c.content ? c.trailing : line_trailing + c.width;
        line.width = line_full - line_trailing;
        line.content = line.content || c.content;
        if (c.forced) {
            close_line(c.end);
        }
        i = c.end;
    }
    // After a final forced break nothing is left, so "a" and a break make one line, not two.
    if (line.begin < pieces.size()) {
        close_line(pieces.size());
    }
}

} // namespace

// Text becomes fragments of its element's lines, and every piece widens
// its inline element's slot.
PlacedLine Layouter::PlaceLine(const std::vector<Piece>& pieces, const LineSpan& l, Vector2f origin, float y, float x,
                               float strut_above, float strut_below, std::vector<InlineSlot>& slots,
                               std::vector<AbsoluteAt>& absolutes) {
    // Starting from the container's own font extent keeps a line from being lower than that, even
    // when it holds just small text.
    float above = strut_above, below = strut_below;
    for (size_t k = l.begin; k < l.end; k++) {
        if (pieces[k].kind != Piece::Kind::Absolute) {
            above = std::max(above, pieces[k].above);
            below = std::max(below, pieces[k].below);
        }
    }
    const float baseline = y + above;
    const float height = above + below;
    // White space after the last content of the line is not shown.
    size_t shown_end = l.end;
    // Steps back over collapsible spaces, absolutes and end edges of zero width until it meets
    // content or a start edge.
    while (shown_end > l.begin && !IsContent(pieces[shown_end - 1]) &&
           pieces[shown_end - 1].kind != Piece::Kind::Open) {
        shown_end--;
    }
    for (size_t k = l.begin; k < l.end; k++) {
        const Piece& p = pieces[k];
        const float px = origin.x + x;
        // Skipped without advancing x, so an end edge after the space sits right against the last
        // word, in line with the width used for alignment.
        if (p.kind == Piece::Kind::Space && !p.preserved && k >= shown_end) {
            continue;
        }
        switch (p.kind) {
        case Piece::Kind::Text:
        case Piece::Kind::Space: {
            const float top = origin.y + baseline - p.above;
            slots[p.slot].Add(px, top, p.width, p.above + p.below);
            auto& fragments = p.owner->layout_.lines;
            const TextSegments& ts = *p.owner->layout_state_.text;
            // The range of a collapsed space may cover tabs, line feeds or several characters, so
            // one plain space stands in for it.
            const std::string_view part = p.kind == Piece::Kind::Space && !p.preserved
                                              ? std::string_view(" ")
                                              : std::string_view(ts.text).substr(p.begin, p.end - p.begin);
            // Pieces that touch on the same line join into one fragment: "foo", the space and
            // "bar" become "foo bar". On another line, or after a gap, a new fragment starts.
            if (!fragments.empty() && fragments.back().position.y == top &&
                std::abs(fragments.back().position.x + fragments.back().width - px) < 0.001f) {
                fragments.back().text += part;
                fragments.back().width += p.width;
            } else {
                LayoutBox::TextLine fragment;
                fragment.text = std::string(part);
                // In the container's coordinates for now; PlaceInlineBoxes makes it relative to
                // the text's own box.
                fragment.position = {px, top};
                fragment.width = p.width;
                fragment.baseline = p.above;
                fragments.push_back(std::move(fragment));
            }
            break;
        }
        case Piece::Kind::Open:
            // The margin lies outside the box.
            slots[p.slot].Add(px + p.min_width, origin.y + baseline - p.above, p.width - p.min_width,
                              p.above + p.below);
            break;
        case Piece::Kind::Close:
            // At this end the margin comes last, so the box starts at px and stops short of it.
            slots[p.slot].Add(px, origin.y + baseline - p.above, p.width - p.min_width, p.above + p.below);
            break;
        case Piece::Kind::Break:
            if (p.slot >= 0) {
                // No width, but the full height of the line, so the element gets a place even when
                // it draws nothing.
                slots[p.slot].Add(px, origin.y + y, 0.0f, height);
            }
            break;
        case Piece::Kind::Atomic: {
            const LayoutBox& box = p.owner->layout_;
            // The extent above the baseline includes the top margin, so adding that margin back
            // leads to the top of the box itself.
            slots[p.slot].Add(px + box.margin[left_edge], origin.y + baseline - p.above + box.margin[top_edge],
                              box.size.x, box.size.y);
            break;
        }
        // Keeps a pointer into `pieces`, which must not change until LayoutInline has turned these
        // entries into pending absolutes.
        case Piece::Kind::Absolute: absolutes.push_back({&p, {px, origin.y + y}}); break;
        }
        x += p.width;
    }
    // The baseline is measured from the top of the run, without origin.y, and the height is what
    // the next line is moved down by.
    return {height, baseline};
}

// Works in passes: collect, split long words, break into lines, place the lines, then size the
// inline boxes. A non-null result is an inline block to lay out before trying again; `out` and
// `escaping` are untouched in that case.
Element* Layouter::LayoutInline(Element& container, int first, int last, Vector2f origin, float width, float cbh,
                                std::vector<PendingAbsolute>& escaping, InlineOutcome& out) {
    Scratch<Piece> collected_scratch, pieces_scratch;
    Scratch<InlineSlot> slots_scratch;
    std::vector<Piece>& pieces = *pieces_scratch;
    std::vector<InlineSlot>& slots = *slots_scratch;
    if (Element* atomic = CollectPieces(container, first, last, false, width, cbh, *collected_scratch, slots)) {
        return atomic;
    }
    SplitBreakableWords(*collected_scratch, width, pieces);
    Scratch<LineSpan> lines;
    BreakLines(pieces, width, *lines);

    const ComputedValues& cv = container.computed_;
    float strut_above = 0.0f, strut_below = 0.0f;
    FontExtent(cv, strut_above, strut_below);
    // The share of the free width that goes to the left of the line: none, half or all of it.
    const float align = cv.text_align == Style::TextAlign::Right    ? 1.0f
                        : cv.text_align == Style::TextAlign::Center ? 0.5f
                                                                    : 0.0f;
    out = {};
    Scratch<AbsoluteAt> absolutes;
    float y = 0.0f;
    for (const LineSpan& l : *lines) {
        if (!l.content) {
            // Nothing shown: absolutes still take their place here.
            for (size_t k = l.begin; k < l.end; k++) {
                if (pieces[k].kind == Piece::Kind::Absolute) {
                    absolutes->push_back({&pieces[k], {origin.x, origin.y + y}});
                }
            }
            continue;
        }
        // A centred line of 60 in a width of 100 starts at 20. Clamping at zero makes a line that
        // is too wide overflow to the right, not shift left out of the container.
        const float x = align * std::max(0.0f, width - l.width);
        const PlacedLine placed = PlaceLine(pieces, l, origin, y, x, strut_above, strut_below, slots, *absolutes);
        // Lines without content were skipped above, so this is the first one shown; `baseline`
        // ends up as that of the last.
        if (!out.has_lines) {
            out.first_baseline = placed.baseline;
        }
        out.has_lines = true;
        out.baseline = placed.baseline;
        y += placed.height;
    }
    out.height = y;

    Scratch<Vector2f> at;
    // Has to come before the absolutes are handed on, as it fills in the offsets of the inline
    // elements they sit in.
    PlaceInlineBoxes(slots, origin, width, cbh, *at, escaping);
    for (const AbsoluteAt& a : *absolutes) {
        PendingAbsolute pending;
        pending.element = a.piece->owner;
        pending.static_position = a.position;
        // A slot of -1 means the absolute is a direct child of the container, so there is no
        // inline element to offset it by.
        pending.parent_offset = a.piece->slot >= 0 ? (*at)[a.piece->slot] : Vector2f{};
        escaping.push_back(pending);
    }
    return nullptr;
}

// Every inline element covers its content; each is placed relative to its
// parent (children come after their parents). `at` gets each slot's box
// relative to the container, after relative offsets.
void Layouter::PlaceInlineBoxes(std::vector<InlineSlot>& slots, Vector2f origin, float width, float cbh,
                                std::vector<Vector2f>& at, std::vector<PendingAbsolute>& escaping) {
    Scratch<uint8_t> empty_scratch;
    std::vector<uint8_t>& empty = *empty_scratch;
    empty.assign(slots.size(), 0);
    // Backwards, so that a slot has taken in all its descendants before it is merged into its own
    // parent.
    for (size_t s = slots.size(); s-- > 0;) {
        InlineSlot& slot = slots[s];
        if (slot.Empty()) {
            empty[s] = 1;
            // Gives the corner a defined value for the subtractions below. It is not merged into
            // the parent, whose box would otherwise stretch to the origin.
            slot.Add(origin.x, origin.y, 0.0f, 0.0f);
        } else if (slot.parent >= 0) {
            slots[slot.parent].Add(slot.x0, slot.y0, slot.x1 - slot.x0, slot.y1 - slot.y0);
        }
    }
    at.assign(slots.size(), Vector2f{});
    for (size_t s = 0; s < slots.size(); s++) {
        InlineSlot& slot = slots[s];
        Element& e = *slot.element;
        LayoutBox& box = e.layout_;
        const ComputedValues& ecv = e.computed_;
        const Vector2f shift =
            ecv.position == Style::Position::Relative && !IsText(e) ? RelativeOffset(ecv, width, cbh) : Vector2f{};
        const bool has_parent = slot.parent >= 0;
        // Corners are compared before any relative shift, so a shifted parent takes its children
        // along. A parent at 10 shifted by 5 ends at 15; a child at 30 gets position 20 inside it
        // and lands at 35.
        const Vector2f parent_raw = has_parent ? Vector2f{slots[slot.parent].x0, slots[slot.parent].y0} : Vector2f{};
        const Vector2f parent_at = has_parent ? at[slot.parent] : Vector2f{};
        box.position = {slot.x0 - parent_raw.x + shift.x, slot.y0 - parent_raw.y + shift.y};
        at[s] = {parent_at.x + box.position.x, parent_at.y + box.position.y};
        // Such a box has its size from its own layout, so just its position is set here. Absolutes
        // waiting inside it are passed up with its offset in the container.
        if (IsAtomicInline(ecv) || (!IsText(e) && !IsLineBreak(e) && ecv.display != D::Inline)) {
            CollectEscaping(e, at[s], escaping);
            continue;
        }
        box.size = empty[s] ? Vector2f{} : Vector2f{slot.x1 - slot.x0, slot.y1 - slot.y0};
        // The unshifted corner is taken off, since the shift is already in the position of the
        // box.
        for (auto& fragment : box.lines) {
            fragment.position.x -= slot.x0;
            fragment.position.y -= slot.y0;
        }
        // Comes after position and size have both been set for this pass.
        LayoutEngine::UpdateTransform(e);
    }
}

// Runs the same collection and stretches as LayoutInline but creates no slots and places nothing.
// A non-null result is an inline block whose intrinsic widths are needed first.
Element* Layouter::InlineIntrinsic(Element& container, int first, int last, Intrinsic& r) {
    Scratch<Piece> collected_scratch, pieces_scratch;
    Scratch<InlineSlot> slots_scratch;
    std::vector<Piece>& pieces = *pieces_scratch;
    if (Element* atomic =
            CollectPieces(container, first, last, true, -1.0f, -1.0f, *collected_scratch, *slots_scratch)) {
        return atomic;
    }
    // A negative width splits all breakable words, so with break-word the minimum comes down to
    // the widest single character.
    SplitBreakableWords(*collected_scratch, -1.0f, pieces);
    // Max-content: each forced line on its own; min-content: the widest
    // stretch between break opportunities.
    r = {};
    float line = 0.0f, line_trailing = 0.0f;
    for (size_t i = 0; i < pieces.size();) {
        const Chunk c = MeasureChunk(pieces, i);
        // For "foo " (30 and a space of 5) and "quux" (40), min goes from 30 to 40. The line grows
        // to 75, which becomes max as nothing hangs at its end.
        r.min = std::max(r.min, c.min_width - c.trailing);
        line += c.width;
        line_trailing = c.content ? c.trailing : line_trailing + c.width;
        r.max = std::max(r.max, line - line_trailing);
        if (c.forced) {
            // A forced break ends the line in max-content too, so the next stretch is summed from
            // zero.
            line = line_trailing = 0.0f;
        }
        i = c.end;
    }
    return nullptr;
}

} // namespace uiengine::detail
