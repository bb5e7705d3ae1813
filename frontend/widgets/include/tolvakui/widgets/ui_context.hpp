// UI contexts and their resources. A context is one engine document, the
// root Document element built over it and the styles and elements it owns.
// Contexts and resources are named by 32-bit slot-map keys (bits 0-19 slot
// index, 20-29 slot version, 30-31 tag), so a stale handle is caught
// instead of reaching freed memory; tag 1 marks an element, all bits set
// means none.
//
// All reading and writing of the element tree happens with one context
// open on the calling thread: opening takes the UI lock (UiLock) and keeps
// it until the context is closed, unless the thread held it already (the
// draw hook, a function under the lock), when the context stands on that
// hold. Lock order: the UI lock, then a context's own mutex, then the
// context table's mutex. Every misuse (a second open
// context, a resource used outside its context, a stale id) is fatal:
// context_error shows "Fatal error in mod - <message>." and ends the
// process with exit status 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace uiengine {
class ElementDocument;
}

namespace tolvakui {

class Style;
class Element;
class UiLock;

inline constexpr std::uint32_t no_slot_id = 0xFFFFFFFFu;

struct ResourceId {
    std::uint32_t slot_id = no_slot_id;

    // Resolve the id in the context open on the calling thread, whichever
    // it is. operator* gives the style (null while the slot is reserved but
    // empty); as_element gives the element, and refuses an id that is not
    // an element's like an id that is not live.
    Style* operator*() const;
    Element* as_element() const;

    bool is_element_id() const { return (slot_id >> 30) == 1u; }
    constexpr bool operator==(const ResourceId&) const = default;
};

struct ContextId {
    std::uint32_t slot_id = no_slot_id;

    // Need only a valid id; an invalid one reads false and sets nothing.
    bool captures_input();
    bool captures_mouse();
    void set_captures_input(bool captures);
    void set_captures_mouse(bool captures);
    // A topmost context is drawn in the UI's last pass, over what the
    // renderer draws over the UI (its developer windows); notices are.
    void set_topmost(bool topmost);
    uiengine::ElementDocument* get_document();
    // The root Document.
    Element* get_root_element();
    Element* get_autofocus_element();
    void set_autofocus_element(Element* element);
    // The element the root Document last recorded as focused.
    Element* get_last_focused_element();

    void open();
    // False when this context already is the one open on this thread.
    bool open_if_not_already();
    void close();

    // Require this context to be the one open on the calling thread.
    //
    // Creation protocol: reserve the id with create_resource_impl, construct
    // the object with it, then hand it over with add_resource_impl. An
    // element added gets the id "<type name>-<the ResourceId in decimal>"
    // and an update event at the next process_updates.
    ResourceId create_resource_impl(bool is_element);
    Style* add_resource_impl(ResourceId id, std::unique_ptr<Style> resource);
    Style* create_style();
    // An element owned by the context that is not reachable from the root.
    void add_loose_element(Element* element);
    Element* get_focused_element();
    void queue_element_update(ResourceId id);
    void queue_set_text(ResourceId id, std::string text);
    void queue_set_text(Element* element, std::string text);
    // Once per drawn frame: delivers the queued update events, then sets the
    // queued texts as the elements' inner markup, in order.
    void process_updates();
    void destroy_resource(ResourceId id);
    void destroy_resource(Style* style);
    void destroy_resource(Element* element);
    // Destroys the root's children and the loose elements.
    void clear_children();

    constexpr bool operator==(const ContextId&) const = default;
};

// A new context over a fresh empty document, over an existing document, or
// over a document loaded from an RML file. Contexts are created closed and
// hidden.
ContextId create_context();
ContextId create_context(uiengine::ElementDocument* document);
ContextId create_context(const std::filesystem::path& path);
void destroy_context(ContextId context);
void destroy_all_contexts();
// The same, for a caller that holds the UI lock (the token is its hold) and
// has no context open.
ContextId create_context_locked(const UiLock& lock);
ContextId create_context_locked(const UiLock& lock, const std::filesystem::path& path);
void destroy_context_locked(const UiLock& lock, ContextId context);
void destroy_all_contexts_locked(const UiLock& lock);
ContextId get_current_context();
// Whether a context is open on the calling thread (no error when none is).
bool has_current_context();
// The id of the context closed, or none when none was open.
ContextId try_close_current_context();
ContextId get_context_from_document(uiengine::ElementDocument* document);

// Closes the context open on the calling thread (if any) and opens it again
// at the end of its scope, or at reopen(). A function that takes the UI lock
// and opens other contexts begins with one, before its UiLock, so that
// the lock it takes is its own and not the one the closed context held.
class CallerContextClosed {
public:
    CallerContextClosed() : previous(try_close_current_context()) {}
    ~CallerContextClosed() { reopen(); }
    CallerContextClosed(const CallerContextClosed&) = delete;
    CallerContextClosed& operator=(const CallerContextClosed&) = delete;

    void reopen() {
        if (previous.slot_id != no_slot_id) {
            std::exchange(previous, ContextId{}).open();
        }
    }

private:
    ContextId previous;
};

// For a caller that holds the UI lock (the token is its hold), such as an
// element's handler: the given context (none: no context) is the one open
// on the calling thread for the scope's life, and the one open before is
// open again at its end, also when a call in the scope throws. The hold is
// neither released nor taken.
class HeldContextSwap {
public:
    explicit HeldContextSwap(const UiLock& lock, ContextId context = ContextId{});
    ~HeldContextSwap();
    HeldContextSwap(const HeldContextSwap&) = delete;
    HeldContextSwap& operator=(const HeldContextSwap&) = delete;

private:
    ContextId swapped_in;
    ContextId previous;
};

enum class ContextErrorType : std::uint32_t {
    OpenWithAnotherOpen = 0,
    OpenInvalid = 1,
    CloseWithoutOpen = 2,
    CloseWrongContext = 3,
    DestroyInvalidContext = 4,
    GetCurrentWithoutOpen = 5,
    AddResourceWithoutOpen = 6,
    AddResourceWrongContext = 7,
    UpdateWithoutOpen = 8,
    UpdateWrongContext = 9,
    SetTextWithoutOpen = 10,
    SetTextWrongContext = 11,
    GetResourceWithoutOpen = 12,
    GetResourceNotFound = 13,
    DestroyResourceWithoutOpen = 14,
    DestroyResourceWrongContext = 15,
    DestroyResourceNotFound = 16,
    GetDocumentInvalid = 17,
    GetAutofocusInvalid = 18,
    SetAutofocusInvalid = 19,
    InternalError = 20,
};

// Shows the error's message in a message box and ends the process with exit
// status 1; never returns.
[[noreturn]] void context_error(ContextId context, ContextErrorType type);

} // namespace tolvakui
