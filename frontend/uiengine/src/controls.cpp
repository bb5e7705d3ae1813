/*
 * Implements an editable text field and a drop-down select as elements that build their own inner
 * parts. Both keep their value in the "value" attribute and send a "change" event when the user
 * alters it, while SetValue stays silent. In the text field, typed and pasted text goes through
 * InsertText and deletions through HandleKey, and both end in Edit, which stores the value, places
 * the caret and notifies. In the select, clicks and keys reach ProcessDefaultAction, which works
 * through SetBoxOpen, Highlight and Choose. Caret and anchor are byte offsets into UTF-8 text and
 * must stay on character boundaries.
 */
#include <algorithm>

#include "uiengine/context.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/input.hpp"
#include "uiengine/system_interface.hpp"

namespace uiengine {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at`, 0 when it is not.
size_t SequenceLength(const std::string& s, size_t at) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    // The leading bits give the length: 0xC3 shifted right by 5 is 0x6, so two bytes. A stray
    // continuation byte such as 0x80 fits no pattern and gives 0.
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > s.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        if (!IsContinuation(static_cast<unsigned char>(s[at + i]))) {
            return 0;
        }
    }
    return length;
}

size_t CountCharacters(const std::string& s) {
    // Every character has exactly one byte that is not a continuation byte, so "é" (two bytes)
    // counts as one.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !IsContinuation(c); }));
}

size_t PreviousBoundary(const std::string& s, size_t at) {
    // The decrement sits inside the test, so at least one byte is stepped over when `at` is above
    // 0. From 2 in "é" (C3 A9) it passes A9 at 1 and stops on C3 at 0.
    while (at > 0 && IsContinuation(static_cast<unsigned char>(s[--at]))) {
    }
    return at;
}

size_t NextBoundary(const std::string& s, size_t at) {
    if (at >= s.size()) {
        return s.size();
    }
    at++;
    while (at < s.size() && IsContinuation(static_cast<unsigned char>(s[at]))) {
        at++;
    }
    return at;
}

size_t ToBoundary(const std::string& s, size_t at) {
    at = std::min(at, s.size());
    // An offset inside a character moves back to its first byte, and one past the end becomes the
    // size. In "é", 1 becomes 0 and 9 becomes 2.
    while (at > 0 && at < s.size() && IsContinuation(static_cast<unsigned char>(s[at]))) {
        at--;
    }
    return at;
}

// Keys that type text: a field keeps them from the menus' key actions.
bool IsTypingKey(int key) {
    // Two spans of key codes, so the result depends on the order of the enumerators in Input.
    return (key >= Input::KI_SPACE && key <= Input::KI_OEM_7) || (key >= Input::KI_NUMPAD0 && key <= Input::KI_DIVIDE);
}

bool IsDisabled(const Element& e) { return e.HasAttribute("disabled"); }

std::string TextContent(const Element& e) {
    std::string text;
    std::vector<const Element*> pending{&e};
    while (!pending.empty()) {
        const Element* at = pending.back();
        pending.pop_back();
        if (const auto* t = dynamic_cast<const ElementText*>(at)) {
            text += t->GetText();
        }
        // Children are pushed last to first, so the stack gives them back in document order and
        // the text reads as written.
        for (int i = at->GetNumChildren() - 1; i >= 0; i--) {
            pending.push_back(at->GetChild(i));
        }
    }
    return text;
}

int KeyOf(const Event& event) { return event.GetParameter<int>("key_identifier", 0); }

} // namespace

// --- Text input ------------------------------------------------------------------------

ElementFormControlInput::ElementFormControlInput(std::string tag) : Element(std::move(tag)) {
    auto text = std::make_unique<ElementText>();
    // Added as a non-DOM child: the child list owns it, and SetInnerRML keeps such children, so
    // text_ stays valid when the field's markup is replaced.
    text_ = static_cast<ElementText*>(AppendChild(std::move(text), false));
    SetClass("text", true);
}

size_t ElementFormControlInput::MaxLength() const {
    const int max = GetAttribute<int>("maxlength", 0);
    // A missing, zero or negative maxlength falls back to max_input_length, which also caps larger
    // values. The limit counts characters, not bytes.
    return max > 0 ? std::min<size_t>(static_cast<size_t>(max), max_input_length) : max_input_length;
}

const std::string& ElementFormControlInput::GetDisplayedText() const { return text_->GetText(); }

void ElementFormControlInput::UpdateDisplay() {
    const std::string value = GetValue();
    // One asterisk per character rather than per byte, so the mask for "né" is two long although
    // the value takes three bytes.
    text_->SetText(password_ ? std::string(CountCharacters(value), '*') : value);
}

void ElementFormControlInput::SetValue(const std::string& value) { SetAttribute("value", Variant(value)); }

void ElementFormControlInput::OnAttributeChange(const ElementAttributes& changed_attributes) {
    Element::OnAttributeChange(changed_attributes);
    for (const auto& [name, value] : changed_attributes) {
        if (name == "type") {
            const std::string type = value.Get<std::string>("text");
            const bool password = type == "password";
            // The old class is taken off while password_ still holds the previous type. Updating
            // password_ first would remove the wrong one.
            SetClass(password_ ? "password" : "text", false);
            SetClass(password ? "password" : "text", true);
            password_ = password;
            UpdateDisplay();
        } else if (name == "value") {
            // A value set from outside puts the caret at its end. During Edit the flag holds this
            // back, because Edit places the caret itself.
            if (!editing_) {
                caret_ = anchor_ = GetValue().size();
            }
            UpdateDisplay();
        }
    }
}

void ElementFormControlInput::SetSelectionRange(size_t anchor, size_t caret) {
    const std::string value = GetValue();
    anchor_ = ToBoundary(value, anchor);
    caret_ = ToBoundary(value, caret);
}

void ElementFormControlInput::Edit(std::string value, size_t caret) {
    editing_ = true;
    SetAttribute("value", Variant(value));
    editing_ = false;
    // Caret and anchor are settled before the event goes out, so a "change" listener sees the
    // finished state. The caller must pass an offset that is a character boundary of the new
    // value.
    caret_ = anchor_ = caret;
    DispatchEvent("change", {{"value", Variant(std::move(value))}});
}

bool ElementFormControlInput::InsertText(const std::string& text) {
    if (IsDisabled(*this)) {
        return false;
    }
    std::string clean;
    // Malformed bytes are skipped one at a time, and ASCII control characters, line breaks and
    // tabs included, are dropped. Pasting "a\nb" therefore inserts "ab".
    for (size_t i = 0; i < text.size();) {
        const size_t length = SequenceLength(text, i);
        if (length == 0) {
            i++;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(length == 1 && (c < 0x20 || c == 0x7F))) {
            clean.append(text, i, length);
        }
        i += length;
    }
    if (clean.empty()) {
        return false;
    }
    std::string value = GetValue();
    const size_t begin = GetSelectionBegin(), end = GetSelectionEnd();
    // The selection is removed before the room is measured, so replaced characters free their
    // space. With maxlength 4, value "abcd" and "bc" selected, inserting "xyz" leaves "ad", room
    // for 2, and ends as "axyd" with the caret at 3.
    value.erase(begin, end - begin);
    // As much of the text as the bound leaves room for, whole characters.
    const size_t room = MaxLength() - std::min(MaxLength(), CountCharacters(value));
    size_t take = 0;
    for (size_t n = 0; take < clean.size() && n < room; n++) {
        take = NextBoundary(clean, take);
    }
    // The field is full and nothing was selected, so the value stays and no "change" is sent. The
    // input still counts as handled.
    if (take == 0 && begin == end) {
        return true;
    }
    value.insert(begin, clean, 0, take);
    Edit(std::move(value), begin + take);
    return true;
}

bool ElementFormControlInput::HandleKey(int key, bool ctrl, bool shift) {
    const std::string value = GetValue();
    const size_t begin = GetSelectionBegin(), end = GetSelectionEnd();
    // Without shift the anchor follows the caret and the selection collapses. With shift the
    // anchor stays put and the selection grows or shrinks.
    const auto move = [&](size_t to) {
        caret_ = to;
        if (!shift) {
            anchor_ = to;
        }
    };
    switch (key) {
    // A plain arrow key with a selection goes to that edge of it instead of moving one character:
    // with bytes 2 to 5 selected, Left gives 2 and Right gives 5.
    case Input::KI_LEFT: move(!shift && begin != end ? begin : PreviousBoundary(value, caret_)); return true;
    case Input::KI_RIGHT: move(!shift && begin != end ? end : NextBoundary(value, caret_)); return true;
    case Input::KI_HOME: move(0); return true;
    case Input::KI_END: move(value.size()); return true;
    case Input::KI_BACK:
    case Input::KI_DELETE: {
        size_t from = begin, to = end;
        // With no selection, one whole character beside the caret is removed. Backspace at 3 in
        // "aé" erases bytes 1 to 3.
        if (from == to) {
            from = key == Input::KI_BACK ? PreviousBoundary(value, caret_) : caret_;
            to = key == Input::KI_BACK ? caret_ : NextBoundary(value, caret_);
        }
        if (from != to) {
            std::string edited = value;
            edited.erase(from, to - from);
            Edit(std::move(edited), from);
        }
        return true;
    }
    default: break;
    }
    if (!ctrl) {
        // Returning true only claims the key, so that the caller stops the event. The characters
        // themselves are inserted by InsertText.
        return IsTypingKey(key);
    }
    switch (key) {
    case Input::KI_A:
        anchor_ = 0;
        caret_ = value.size();
        return true;
    case Input::KI_C:
    case Input::KI_X:
        // A password never leaves its field.
        if (begin != end && !password_ && GetContext() != nullptr) {
            GetContext()->GetSystemInterface().SetClipboardText(value.substr(begin, end - begin));
            if (key == Input::KI_X) {
                std::string edited = value;
                edited.erase(begin, end - begin);
                Edit(std::move(edited), begin);
            }
        }
        // The key is claimed even when nothing was copied, as with an empty selection or a
        // password field.
        return true;
    case Input::KI_V: {
        std::string pasted;
        if (GetContext() != nullptr) {
            GetContext()->GetSystemInterface().GetClipboardText(pasted);
        }
        // Pasted text gets the same filtering and length limit as typed text. An empty clipboard
        // changes nothing, not even the selection.
        InsertText(pasted);
        return true;
    }
    default: return IsTypingKey(key);
    }
}

void ElementFormControlInput::ProcessDefaultAction(Event& event) {
    if (event.GetPhase() == EventPhase::Target && event.GetType() == "keydown" && !IsDisabled(*this)) {
        if (HandleKey(KeyOf(event), event.GetParameter<int>("ctrl_key", 0) != 0,
                      event.GetParameter<int>("shift_key", 0) != 0)) {
            event.StopPropagation();
        }
    } else if (event.GetPhase() == EventPhase::Target && event.GetType() == "focus") {
        caret_ = anchor_ = GetValue().size();
    }
}

// --- Select ------------------------------------------------------------------------------

ElementFormControlSelect::ElementFormControlSelect(std::string tag) : Element(std::move(tag)) {
    // The three parts are non-DOM children, so adding them does not call OnChildAdd and
    // GetNumChildren on the select leaves them out.
    value_ = AppendChild(std::make_unique<Element>("selectvalue"), false);
    arrow_ = AppendChild(std::make_unique<Element>("selectarrow"), false);
    box_ = AppendChild(std::make_unique<Element>("selectbox"), false);
    // The box hangs below the select, over what follows it, and shows only
    // while it is open.
    box_->SetProperty(PropertyId::Position, Property(static_cast<int>(Style::Position::Absolute), Unit::KEYWORD));
    box_->SetProperty(PropertyId::Top, Property(100.0f, Unit::PERCENT));
    box_->SetProperty(PropertyId::Left, Property(0.0f, Unit::PX));
    box_->SetProperty(PropertyId::Display, Property(static_cast<int>(Style::Display::None), Unit::KEYWORD));
}

int ElementFormControlSelect::GetNumOptions() const { return box_->GetNumChildren(); }

Element* ElementFormControlSelect::GetOption(int index) const { return box_->GetChild(index); }

void ElementFormControlSelect::OnChildAdd(Element* child) {
    if (child->GetTagName() != "option") {
        return;
    }
    // Options written as children of the select are moved into the box, which then owns them. The
    // raw `child` pointer stays valid because the element itself is only handed over.
    ElementPtr option = RemoveChild(child);
    box_->AppendChild(std::move(option));
    // An option of the chosen value that comes later takes nothing: the
    // first of a value is chosen.
    if (selection_ < 0 && HasAttribute("value") && child->GetAttribute<std::string>("value", "") == GetValue()) {
        Choose(GetNumOptions() - 1, false);
    }
}

void ElementFormControlSelect::SetValue(const std::string& value) {
    for (int i = 0; i < GetNumOptions(); i++) {
        if (GetOption(i)->GetAttribute<std::string>("value", "") == value) {
            Choose(i, false);
            return;
        }
    }
    Choose(-1, false);
}

void ElementFormControlSelect::Choose(int index, bool notify) {
    // Choosing the current option again sends no "change". An index of -1 means no choice, and
    // GetOption gives null for it.
    if (index == selection_) {
        return;
    }
    if (Element* old = GetOption(selection_)) {
        old->SetPseudoClass("checked", false);
    }
    selection_ = index;
    Element* option = GetOption(index);
    std::string value;
    // The chosen option's text, as text (never markup).
    while (value_->GetNumChildren() > 0) {
        value_->RemoveChild(value_->GetChild(0));
    }
    if (option) {
        option->SetPseudoClass("checked", true);
        value = option->GetAttribute<std::string>("value", "");
        value_->AppendChild(std::make_unique<ElementText>(TextContent(*option)));
        SetAttribute("value", Variant(value));
    } else {
        RemoveAttribute("value");
    }
    // Sent last, once the mark, the shown text and the attribute agree, because a listener may
    // read any of them.
    if (notify) {
        DispatchEvent("change", {{"value", Variant(std::move(value))}});
    }
}

void ElementFormControlSelect::Highlight(int index) {
    if (Element* old = GetOption(highlight_)) {
        old->SetPseudoClass("hover", false);
    }
    highlight_ = index;
    if (Element* option = GetOption(index)) {
        option->SetPseudoClass("hover", true);
    }
}

void ElementFormControlSelect::SetBoxOpen(bool open) {
    if (open == open_) {
        return;
    }
    open_ = open;
    value_->SetPseudoClass("checked", open);
    if (open) {
        // Dropping the local Display property lets the style sheet decide how the open box is laid
        // out.
        box_->RemoveProperty(PropertyId::Display);
        Highlight(selection_);
    } else {
        box_->SetProperty(PropertyId::Display, Property(static_cast<int>(Style::Display::None), Unit::KEYWORD));
        Highlight(-1);
    }
    if (Context* context = GetContext()) {
        if (open) {
            // The context's pointer is cleared only while it still names this select, so another
            // select registered since then keeps its place.
            context->SetOpenSelect(this);
        } else if (context->open_select_ == this) {
            context->open_select_ = nullptr;
        }
    }
}

void ElementFormControlSelect::ProcessDefaultAction(Event& event) {
    const std::string& type = event.GetType();
    // Clicks are taken in any phase, since the target is often an inner part such as an option's
    // text. The walk up from the target finds the option, if any, and whether the click fell
    // inside the box.
    if (type == "click") {
        if (IsDisabled(*this)) {
            return;
        }
        Element* option = nullptr;
        bool in_box = false;
        for (Element* e = event.GetTargetElement(); e && e != this; e = e->GetParentNode()) {
            if (e->GetParentNode() == box_ && e->GetTagName() == "option") {
                option = e;
            }
            in_box = in_box || e == box_;
        }
        if (option && !IsDisabled(*option)) {
            int index = 0;
            while (GetOption(index) != option) {
                index++;
            }
            // The box closes before the choice is made, so a "change" listener finds it closed. A
            // click in the box that hits no enabled option leaves it open.
            SetBoxOpen(false);
            Choose(index, true);
        } else if (!in_box) {
            SetBoxOpen(!open_);
        }
        return;
    }
    if (event.GetPhase() != EventPhase::Target) {
        return;
    }
    if (type == "blur") {
        SetBoxOpen(false);
        return;
    }
    if (type != "keydown" || IsDisabled(*this)) {
        return;
    }
    const int key = KeyOf(event);
    if (!open_) {
        if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER || key == Input::KI_SPACE) {
            SetBoxOpen(true);
            event.StopPropagation();
        }
        return;
    }
    const int count = GetNumOptions();
    switch (key) {
    // The highlight stops at both ends without wrapping. With three options, Down at 2 stays at 2,
    // while with no highlight Up starts at 2 and Down at 0.
    case Input::KI_UP: Highlight(highlight_ < 0 ? count - 1 : std::max(0, highlight_ - 1)); break;
    case Input::KI_DOWN: Highlight(highlight_ < 0 ? 0 : std::min(count - 1, highlight_ + 1)); break;
    case Input::KI_RETURN:
    case Input::KI_NUMPADENTER:
    case Input::KI_SPACE: {
        // Read before closing, because SetBoxOpen(false) resets highlight_ to -1.
        const int chosen = highlight_;
        SetBoxOpen(false);
        if (chosen >= 0 && !IsDisabled(*GetOption(chosen))) {
            Choose(chosen, true);
        }
        break;
    }
    case Input::KI_ESCAPE: SetBoxOpen(false); break;
    default: return;
    }
    event.StopPropagation();
}

} // namespace uiengine
