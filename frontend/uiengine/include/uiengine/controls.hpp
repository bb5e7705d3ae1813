// The form controls the engine makes for the tags "input" and "select".
//
// An "input" is a one-line text field (its "type" attribute is "text" or
// "password", and is also its class): its text is its "value" attribute,
// shown by a text element of its own (masked for a password), edited with
// a caret and a selection by text input and keys, with the clipboard of the
// system interface. Every edit sets "value" and dispatches "change" with
// the parameter "value". Its length is bounded by the "maxlength"
// attribute, or by max_input_length characters.
//
// A "select" shows the chosen "option" of those appended to it in its
// "selectvalue" part; its options live in its "selectbox" part, shown while
// the box is open ("selectvalue" has the "checked" pseudo-class then, the
// chosen option always). A click opens and closes the box, a click on an
// option chooses it; Return or Space opens it from the keyboard, then up
// and down move among the options, Return chooses and Escape closes. A
// choice sets the select's "value" attribute and dispatches "change" with
// "value".
#pragma once

#include <cstddef>
#include <string>

#include "uiengine/element.hpp"

namespace uiengine {

constexpr size_t max_input_length = 4096;

class ElementFormControlInput : public Element {
public:
    explicit ElementFormControlInput(std::string tag);

    std::string GetValue() const { return GetAttribute<std::string>("value", ""); }
    // Sets the text without a "change" event; the caret goes to its end.
    void SetValue(const std::string& value);
    bool IsPassword() const { return password_; }
    // What the field shows: the text, or one '*' per character of a
    // password.
    const std::string& GetDisplayedText() const;

    // Byte offsets into the value.
    size_t GetCaretIndex() const { return caret_; }
    size_t GetSelectionBegin() const { return std::min(anchor_, caret_); }
    size_t GetSelectionEnd() const { return std::max(anchor_, caret_); }
    // Selects from `anchor` to `caret` (clamped, on character boundaries).
    void SetSelectionRange(size_t anchor, size_t caret);

    // Text typed into the field: control characters and malformed UTF-8 are
    // dropped, the rest replaces the selection as far as the length bound
    // allows. True when the field used it.
    bool InsertText(const std::string& text);

protected:
    void OnAttributeChange(const ElementAttributes& changed_attributes) override;
    void ProcessDefaultAction(Event& event) override;

private:
    bool HandleKey(int key, bool ctrl, bool shift);
    void Edit(std::string value, size_t caret);
    void UpdateDisplay();
    size_t MaxLength() const;

    ElementText* text_ = nullptr;
    std::string shown_;
    size_t caret_ = 0, anchor_ = 0;
    bool password_ = false;
    bool editing_ = false;
};

class ElementFormControlSelect : public Element {
public:
    explicit ElementFormControlSelect(std::string tag);

    Element* GetSelectValue() const { return value_; }
    Element* GetSelectBox() const { return box_; }
    int GetNumOptions() const;
    Element* GetOption(int index) const;
    // The chosen option's index, -1 when none is chosen.
    int GetSelection() const { return selection_; }
    std::string GetValue() const { return GetAttribute<std::string>("value", ""); }
    // Chooses the first option of that value (none when no option has it),
    // without a "change" event.
    void SetValue(const std::string& value);
    bool IsBoxOpen() const { return open_; }
    void SetBoxOpen(bool open);

protected:
    void OnChildAdd(Element* child) override;
    void ProcessDefaultAction(Event& event) override;

private:
    void Choose(int index, bool notify);
    void Highlight(int index);

    Element* value_ = nullptr;
    Element* arrow_ = nullptr;
    Element* box_ = nullptr;
    int selection_ = -1;
    int highlight_ = -1;
    bool open_ = false;
};

} // namespace uiengine
