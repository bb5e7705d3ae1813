#include "tolvakui/widgets/ui_context.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "jorvo/errors/error_handling.hpp"
#include "slot_map.hpp"
#include "tolvakui/widgets/ui_document.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "ui_context_internal.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"

namespace tolvakui {

// One context. Members are destroyed in reverse order: queued texts, queued
// updates, the loose elements' list, the root Document, then every resource
// left, in slot order.
struct Context {
    explicit Context(uiengine::ElementDocument* doc) : document(doc), root(ResourceId{}, doc) {}

    // Held by the thread that has the context open.
    std::mutex mutex;
    detail::SlotMap<std::unique_ptr<Style>> resources;
    // Guarded by the table's mutex, like the autofocus element and the
    // capture flags: they are read without the context being open.
    uiengine::ElementDocument* document;
    Document root;
    Element* autofocus_element = nullptr;
    std::vector<Element*> loose_elements;
    std::unordered_set<std::uint32_t> to_update;
    std::vector<std::pair<std::string, ResourceId>> to_set_text;
    bool captures_input = true;
    bool captures_mouse = true;

    void set_root_id(ResourceId id) { root.resource_id = id; }
    void set_root_document(uiengine::ElementDocument* loaded) { root.rebind_document(loaded); }
};

namespace {

struct ContextState {
    // A context leaves the table under it and is destroyed after it is
    // released, so that the destructors of its elements may reach the table.
    std::mutex mutex;
    detail::SlotMap<std::unique_ptr<Context>> contexts;

    // A live context's record, null when the key is not live; under the
    // mutex.
    Context* find(std::uint32_t key) {
        std::unique_ptr<Context>* slot = contexts.find(key);
        return slot != nullptr ? slot->get() : nullptr;
    }
    std::unordered_map<uiengine::ElementDocument*, std::uint32_t> documents_to_contexts;
    std::shared_ptr<uiengine::StyleSheetContainer> base_style_sheet;
};

ContextState context_state;

thread_local ContextId opened_context_id{};
thread_local Context* opened_context = nullptr;
// The UI lock taken by opening a context on this thread when the thread held
// none, and that context; closing that context releases it, closing another
// one opened under it (a handler's, one being built) does not. An element's
// event swaps the open context without releasing it.
thread_local std::optional<UiLock> opened_context_hold;
thread_local ContextId opened_context_hold_for{};

constexpr std::uint32_t element_tag = 1;

const char* error_message(ContextErrorType type) {
    switch (type) {
    case ContextErrorType::OpenWithAnotherOpen:
        return "Attempted to open a UI context without closing another UI context";
    case ContextErrorType::OpenInvalid: return "Attempted to open an invalid UI context";
    case ContextErrorType::CloseWithoutOpen: return "Attempted to close a UI context without one being open";
    case ContextErrorType::CloseWrongContext:
        return "Attempted to close a different UI context than the one that's open";
    case ContextErrorType::DestroyInvalidContext: return "Attempted to destroy an invalid UI element";
    case ContextErrorType::GetCurrentWithoutOpen:
        return "Attempted to get the current UI context with no UI context open";
    case ContextErrorType::AddResourceWithoutOpen: return "Attempted to create a UI resource with no open UI context";
    case ContextErrorType::AddResourceWrongContext:
        return "Attempted to create a UI resource in a different UI context than the one that's open";
    case ContextErrorType::UpdateWithoutOpen: return "Attempted to update a UI element with no open UI context";
    case ContextErrorType::UpdateWrongContext:
        return "Attempted to update a UI element in a different UI context than the one that's open";
    case ContextErrorType::SetTextWithoutOpen:
        return "Attempted to set the text of a UI element with no open UI context";
    case ContextErrorType::SetTextWrongContext:
        return "Attempted to set the text of a UI element in a different UI context than the one that's open";
    case ContextErrorType::GetResourceWithoutOpen: return "Attempted to get a UI resource with no open UI context";
    case ContextErrorType::GetResourceNotFound: return "Failed to get a UI resource from the current open UI context";
    case ContextErrorType::DestroyResourceWithoutOpen:
        return "Attempted to destroy a UI resource with no open UI context";
    case ContextErrorType::DestroyResourceWrongContext:
        return "Attempted to destroy a UI resource in a different UI context than the one that's open";
    case ContextErrorType::DestroyResourceNotFound:
        return "Attempted to destroy a UI resource that doesn't exist in the current context";
    case ContextErrorType::GetDocumentInvalid: return "Attempted to get the document of an invalid UI context";
    case ContextErrorType::GetAutofocusInvalid:
        return "Attempted to get the autofocus element of an invalid UI context";
    case ContextErrorType::SetAutofocusInvalid:
        return "Attempted to set the autofocus element of an invalid UI context";
    case ContextErrorType::InternalError: return "Internal error in UI context";
    }
    return "Unknown UI context error";
}

// The context that must be the one open on this thread: error `none` when
// no context is open, error `other` when another one is.
Context& require_open(ContextId id, ContextErrorType none, ContextErrorType other) {
    if (opened_context == nullptr) {
        context_error(id, none);
    }
    if (opened_context_id != id) {
        context_error(id, other);
    }
    return *opened_context;
}

// The element a key names in a context: an element's key (tag 1) whose slot
// is live and holds an element; null otherwise.
Element* find_element(Context& context, std::uint32_t key) {
    if (detail::slot_key_tag(key) != element_tag) {
        return nullptr;
    }
    std::unique_ptr<Style>* slot = context.resources.find(key);
    if (slot == nullptr || *slot == nullptr || !(*slot)->is_element()) {
        return nullptr;
    }
    return static_cast<Element*>(slot->get());
}

// Drops every record of the context that points at an element about to be
// destroyed, so that none of them reaches freed memory later.
void forget_element(Context& context, Element* element) {
    std::erase(context.loose_elements, element);
    {
        std::lock_guard table{context_state.mutex};
        if (context.autofocus_element == element) {
            context.autofocus_element = nullptr;
        }
    }
    context.root.report_removed_element(element);
}

// Destroys the root's children and then the loose elements, in list order.
void clear_open_context(ContextId id, Context& context) {
    context.root.clear_children();
    while (!context.loose_elements.empty()) {
        Element* element = context.loose_elements.front();
        context.loose_elements.erase(context.loose_elements.begin());
        id.destroy_resource(element->get_resource_id());
    }
}

// Shared by every context made without a document. Never destroyed: the
// contexts over it may outlive any other static object.
uiengine::ElementDocument* dummy_document() {
    static uiengine::ElementDocument* const dummy = new uiengine::ElementDocument(nullptr, "");
    return dummy;
}

// Runs with the UI lock held by the caller.
ContextId create_context_impl(uiengine::ElementDocument* document) {
    const bool real_document = document != nullptr;
    if (!real_document) {
        document = dummy_document();
    }
    std::lock_guard table{context_state.mutex};
    const ContextId id{context_state.contexts.emplace(std::make_unique<Context>(document))};
    Context& context = *context_state.find(id.slot_id);
    const ResourceId root_id{context.resources.emplace(nullptr)};
    context.set_root_id(root_id);
    *context.resources.find(root_id.slot_id) = std::make_unique<Element>(root_id, document);
    if (real_document) {
        context_state.documents_to_contexts[document] = id.slot_id;
    }
    return id;
}

// A context's record, null when the id is not live. Records do not move
// while they live.
Context* find_context(ContextId id) {
    std::lock_guard table{context_state.mutex};
    return context_state.find(id.slot_id);
}

} // namespace

void context_error(ContextId, ContextErrorType type) {
    const std::string text = std::string{"Fatal error in mod - "} + error_message(type) + ".";
    kavrun::error_handling::fatal(text.c_str(), 1);
}

// --- Resource ids ------------------------------------------------------------

Style* ResourceId::operator*() const {
    if (opened_context == nullptr) {
        context_error(opened_context_id, ContextErrorType::GetResourceWithoutOpen);
    }
    std::unique_ptr<Style>* slot = opened_context->resources.find(slot_id);
    if (slot == nullptr) {
        context_error(opened_context_id, ContextErrorType::GetResourceNotFound);
    }
    return slot->get();
}

Element* ResourceId::as_element() const {
    Style* style = **this;
    // Mods pass raw ids: a style's id, or an element's id with its tag
    // changed, must not hand out the style as an element.
    if (!is_element_id() || (style != nullptr && !style->is_element())) {
        context_error(opened_context_id, ContextErrorType::GetResourceNotFound);
    }
    return static_cast<Element*>(style);
}

// --- Queries that need only a valid id ---------------------------------------

bool ContextId::captures_input() {
    std::lock_guard table{context_state.mutex};
    const Context* context = context_state.find(slot_id);
    return context != nullptr && context->captures_input;
}

bool ContextId::captures_mouse() {
    std::lock_guard table{context_state.mutex};
    const Context* context = context_state.find(slot_id);
    return context != nullptr && context->captures_mouse;
}

void ContextId::set_captures_input(bool captures) {
    std::lock_guard table{context_state.mutex};
    if (Context* context = context_state.find(slot_id)) {
        context->captures_input = captures;
    }
}

void ContextId::set_captures_mouse(bool captures) {
    std::lock_guard table{context_state.mutex};
    if (Context* context = context_state.find(slot_id)) {
        context->captures_mouse = captures;
    }
}

void ContextId::set_topmost(bool topmost) {
    std::lock_guard table{context_state.mutex};
    if (Context* context = context_state.find(slot_id)) {
        context->document->SetTopmost(topmost);
    }
}

uiengine::ElementDocument* ContextId::get_document() {
    std::lock_guard table{context_state.mutex};
    Context* context = context_state.find(slot_id);
    if (context == nullptr) {
        context_error(*this, ContextErrorType::GetDocumentInvalid);
    }
    return context->document;
}

Element* ContextId::get_root_element() {
    std::lock_guard table{context_state.mutex};
    Context* context = context_state.find(slot_id);
    if (context == nullptr) {
        context_error(*this, ContextErrorType::GetDocumentInvalid);
    }
    return &context->root;
}

Element* ContextId::get_autofocus_element() {
    std::lock_guard table{context_state.mutex};
    Context* context = context_state.find(slot_id);
    if (context == nullptr) {
        context_error(*this, ContextErrorType::GetAutofocusInvalid);
    }
    return context->autofocus_element;
}

void ContextId::set_autofocus_element(Element* element) {
    std::lock_guard table{context_state.mutex};
    Context* context = context_state.find(slot_id);
    if (context == nullptr) {
        context_error(*this, ContextErrorType::SetAutofocusInvalid);
    }
    context->autofocus_element = element;
}

Element* ContextId::get_last_focused_element() {
    std::lock_guard table{context_state.mutex};
    Context* context = context_state.find(slot_id);
    if (context == nullptr) {
        context_error(*this, ContextErrorType::GetDocumentInvalid);
    }
    return context->root.get_focused_element_record();
}

// --- Opening and closing -----------------------------------------------------

namespace {

// Opens the context on this thread, which holds the UI lock and has no
// context open.
void open_under_hold(ContextId id) {
    Context* context = find_context(id);
    if (context == nullptr) {
        context_error(id, ContextErrorType::OpenInvalid);
    }
    context->mutex.lock();
    opened_context = context;
    opened_context_id = id;
}

// Closes the context open on this thread, keeping the thread's hold.
ContextId close_under_hold() {
    const ContextId closed = opened_context_id;
    opened_context->mutex.unlock();
    opened_context = nullptr;
    opened_context_id = ContextId{};
    return closed;
}

void require_open_to_close(ContextId id) {
    if (opened_context == nullptr) {
        context_error(id, ContextErrorType::CloseWithoutOpen);
    }
    if (opened_context_id != id) {
        context_error(id, ContextErrorType::CloseWrongContext);
    }
}

} // namespace

void ContextId::open() {
    if (opened_context != nullptr) {
        context_error(*this, ContextErrorType::OpenWithAnotherOpen);
    }
    if (!UiLock::held_by_this_thread()) {
        opened_context_hold.emplace();
        opened_context_hold_for = *this;
    }
    open_under_hold(*this);
}

bool ContextId::open_if_not_already() {
    if (opened_context != nullptr && opened_context_id == *this) {
        return false;
    }
    open();
    return true;
}

void ContextId::close() {
    require_open_to_close(*this);
    try_close_current_context();
}

ContextId try_close_current_context() {
    if (opened_context == nullptr) {
        return ContextId{};
    }
    const ContextId closed = close_under_hold();
    if (opened_context_hold.has_value() && opened_context_hold->owns() && closed == opened_context_hold_for) {
        opened_context_hold->unlock();
        opened_context_hold_for = ContextId{};
    }
    return closed;
}

ContextId detail::swap_in_context(ContextId next) {
    UiLock::held();
    const ContextId previous = opened_context != nullptr ? close_under_hold() : ContextId{};
    if (next != ContextId{}) {
        open_under_hold(next);
    }
    return previous;
}

void detail::swap_back_context(ContextId swapped_in, ContextId previous) {
    UiLock::held();
    if (swapped_in != ContextId{}) {
        require_open_to_close(swapped_in);
        close_under_hold();
    }
    if (previous != ContextId{}) {
        if (opened_context != nullptr) {
            context_error(previous, ContextErrorType::OpenWithAnotherOpen);
        }
        open_under_hold(previous);
    }
}

HeldContextSwap::HeldContextSwap(const UiLock&, ContextId context)
        : swapped_in(context), previous(detail::swap_in_context(context)) {}

HeldContextSwap::~HeldContextSwap() { detail::swap_back_context(swapped_in, previous); }

ContextId get_current_context() {
    if (opened_context == nullptr) {
        context_error(opened_context_id, ContextErrorType::GetCurrentWithoutOpen);
    }
    return opened_context_id;
}

bool has_current_context() { return opened_context != nullptr; }

ContextId get_context_from_document(uiengine::ElementDocument* document) {
    std::lock_guard table{context_state.mutex};
    const auto it = context_state.documents_to_contexts.find(document);
    return it == context_state.documents_to_contexts.end() ? ContextId{} : ContextId{it->second};
}

// --- Resources of the open context -------------------------------------------

ResourceId ContextId::create_resource_impl(bool is_element) {
    Context& context =
        require_open(*this, ContextErrorType::AddResourceWithoutOpen, ContextErrorType::AddResourceWrongContext);
    const std::uint32_t key = context.resources.emplace(nullptr);
    return ResourceId{is_element ? detail::slot_key_with_tag(key, element_tag) : key};
}

Style* ContextId::add_resource_impl(ResourceId id, std::unique_ptr<Style> resource) {
    Context& context =
        require_open(*this, ContextErrorType::AddResourceWithoutOpen, ContextErrorType::AddResourceWrongContext);
    std::unique_ptr<Style>* slot = context.resources.find(id.slot_id);
    if (slot == nullptr) {
        context_error(*this, ContextErrorType::GetResourceNotFound);
    }
    const bool element = resource->is_element();
    Style* stored = resource.get();
    std::unique_ptr<Style> previous = std::exchange(*slot, std::move(resource));
    if (previous != nullptr && previous->is_element()) {
        forget_element(context, static_cast<Element*>(previous.get()));
    }
    previous.reset();
    if (element) {
        auto* added = static_cast<Element*>(stored);
        added->set_id(std::string{added->get_type_name()} + "-" + std::to_string(id.slot_id));
        context.to_update.insert(id.slot_id);
    }
    return stored;
}

Style* ContextId::create_style() {
    const ResourceId id = create_resource_impl(false);
    return add_resource_impl(id, std::make_unique<Style>(id));
}

void ContextId::add_loose_element(Element* element) {
    Context& context =
        require_open(*this, ContextErrorType::AddResourceWithoutOpen, ContextErrorType::AddResourceWrongContext);
    context.loose_elements.push_back(element);
}

Element* ContextId::get_focused_element() {
    Context& context =
        require_open(*this, ContextErrorType::AddResourceWithoutOpen, ContextErrorType::AddResourceWrongContext);
    uiengine::ElementDocument* document;
    {
        std::lock_guard table{context_state.mutex};
        document = context.document;
    }
    if (document == nullptr || document->GetContext() == nullptr) {
        return nullptr;
    }
    const uiengine::Element* focused = document->GetContext()->GetFocusElement();
    if (focused == nullptr) {
        return nullptr;
    }
    Element* found = nullptr;
    context.resources.for_each([&](std::uint32_t, std::unique_ptr<Style>& resource) {
        if (found == nullptr && resource != nullptr && resource->is_element()) {
            auto* element = static_cast<Element*>(resource.get());
            if (element->get_id() == focused->GetId()) {
                found = element;
            }
        }
    });
    return found;
}

void ContextId::queue_element_update(ResourceId id) {
    Context& context = require_open(*this, ContextErrorType::UpdateWithoutOpen, ContextErrorType::UpdateWrongContext);
    if (context.resources.find(id.slot_id) == nullptr && id != context.root.get_resource_id()) {
        context_error(*this, ContextErrorType::UpdateWrongContext);
    }
    context.to_update.insert(id.slot_id);
}

void ContextId::queue_set_text(ResourceId id, std::string text) {
    Context& context = require_open(*this, ContextErrorType::SetTextWithoutOpen, ContextErrorType::SetTextWrongContext);
    context.to_set_text.emplace_back(std::move(text), id);
}

void ContextId::queue_set_text(Element* element, std::string text) {
    require_open(*this, ContextErrorType::SetTextWithoutOpen, ContextErrorType::SetTextWrongContext);
    queue_set_text(element->get_resource_id(), std::move(text));
}

void ContextId::process_updates() {
    if (opened_context == nullptr || opened_context_id != *this) {
        context_error(*this, ContextErrorType::InternalError);
    }
    Context& context = *opened_context;
    std::unordered_set<std::uint32_t> updates = std::move(context.to_update);
    context.to_update.clear();
    const Event update{EventType::Update, std::monostate{}, &UiLock::held()};
    const std::uint32_t root_key = context.root.get_resource_id().slot_id;
    for (const std::uint32_t key : updates) {
        if (key == root_key) {
            context.root.handle_event(update);
        } else if (Element* element = find_element(context, key)) {
            element->handle_event(update);
        }
    }
    // Texts queued by the update handlers above are applied now too.
    std::vector<std::pair<std::string, ResourceId>> texts = std::move(context.to_set_text);
    context.to_set_text.clear();
    for (const auto& [text, id] : texts) {
        if (Element* element = find_element(context, id.slot_id)) {
            element->apply_text(text);
        }
    }
}

void ContextId::destroy_resource(ResourceId id) {
    Context& context = require_open(*this, ContextErrorType::DestroyResourceWithoutOpen,
                                    ContextErrorType::DestroyResourceWrongContext);
    std::unique_ptr<Style>* slot = context.resources.find(id.slot_id);
    if (slot == nullptr) {
        context_error(*this, ContextErrorType::DestroyResourceNotFound);
    }
    // The slot is freed before the object dies: an element's destructor
    // destroys its children through this function, and nothing reaches the
    // dying object through its id any more.
    std::unique_ptr<Style> owned = std::move(*slot);
    context.resources.erase(id.slot_id);
    if (owned != nullptr && owned->is_element()) {
        forget_element(context, static_cast<Element*>(owned.get()));
    }
    owned.reset();
}

void ContextId::destroy_resource(Style* style) { destroy_resource(style->get_resource_id()); }

void ContextId::destroy_resource(Element* element) {
    Context* context = find_context(*this);
    if (context == nullptr) {
        context_error(*this, ContextErrorType::GetDocumentInvalid);
    }
    context->root.report_removed_element(element);
    destroy_resource(element->get_resource_id());
}

void ContextId::clear_children() {
    Context& context = require_open(*this, ContextErrorType::DestroyResourceWithoutOpen,
                                    ContextErrorType::DestroyResourceWrongContext);
    clear_open_context(*this, context);
}

// --- Contexts ---------------------------------------------------------------

namespace {

// Making or destroying a context opens it, which a thread with another open
// may not: refused before the lock is taken, since such a thread holds it
// through that context.
void refuse_with_another_open(ContextId id) {
    if (opened_context != nullptr) {
        context_error(id, ContextErrorType::OpenWithAnotherOpen);
    }
}

} // namespace

ContextId create_context() {
    refuse_with_another_open(ContextId{});
    const UiLock lock;
    return create_context_locked(lock);
}

ContextId create_context_locked(const UiLock& lock) {
    ContextId id = create_context_impl(widget_host().create_empty_document(lock));
    id.open();
    // Relative resource paths of the document resolve against the assets
    // folder.
    uiengine::ElementDocument* document = id.get_document();
    document->SetSourceURL(widget_host().asset_folder().string());
    id.close();
    // Shown later by the UI runtime.
    document->Hide();
    return id;
}

ContextId create_context(uiengine::ElementDocument* document) {
    // Making a context over a loaded document opens nothing: the caller's
    // context is set aside while the lock is taken.
    CallerContextClosed caller;
    const UiLock lock;
    return create_context_impl(document);
}

ContextId create_context(const std::filesystem::path& path) {
    refuse_with_another_open(ContextId{});
    const UiLock lock;
    return create_context_locked(lock, path);
}

ContextId create_context_locked(const UiLock& lock, const std::filesystem::path& path) {
    ContextId id = create_context_impl(nullptr);
    id.open();
    // A file that does not load leaves the context over the shared empty
    // document.
    uiengine::ElementDocument* loaded = widget_host().load_document(lock, path);
    if (loaded != nullptr) {
        std::lock_guard table{context_state.mutex};
        opened_context->document = loaded;
        opened_context->set_root_document(loaded);
    }
    id.close();
    if (loaded != nullptr) {
        std::lock_guard table{context_state.mutex};
        context_state.documents_to_contexts[loaded] = id.slot_id;
    }
    return id;
}

void destroy_context(ContextId id) {
    // An invalid id is reported first, as the locked body would.
    if (opened_context != nullptr && find_context(id) == nullptr) {
        context_error(id, ContextErrorType::DestroyInvalidContext);
    }
    refuse_with_another_open(id);
    const UiLock lock;
    destroy_context_locked(lock, id);
}

void destroy_context_locked(const UiLock&, ContextId id) {
    if (find_context(id) == nullptr) {
        context_error(id, ContextErrorType::DestroyInvalidContext);
    }
    id.open();
    clear_open_context(id, *opened_context);
    id.close();
    std::unique_ptr<Context> dying;
    {
        std::lock_guard table{context_state.mutex};
        // The document stays loaded in the engine, but names no context any
        // more: the tree dump and its events find none.
        std::erase_if(context_state.documents_to_contexts,
                      [&id](const auto& entry) { return entry.second == id.slot_id; });
        dying = std::move(*context_state.contexts.find(id.slot_id));
        context_state.contexts.erase(id.slot_id);
    }
    dying.reset();
}

void destroy_all_contexts() {
    UiLock ui_lock;
    destroy_all_contexts_locked(ui_lock);
}

void destroy_all_contexts_locked(const UiLock& ui_lock) {
    widget_host().hide_all_contexts(ui_lock);
    // A context's own lock is taken before the table's (as opening a context
    // does), never while the table's is held.
    std::vector<std::uint32_t> keys;
    {
        std::lock_guard table{context_state.mutex};
        context_state.contexts.for_each([&](std::uint32_t key, std::unique_ptr<Context>&) { keys.push_back(key); });
    }
    for (const std::uint32_t key : keys) {
        Context* context = nullptr;
        {
            std::lock_guard table{context_state.mutex};
            context = context_state.find(key);
        }
        if (context == nullptr) {
            continue;
        }
        std::lock_guard lock{context->mutex};
        opened_context = context;
        opened_context_id = ContextId{key};
        clear_open_context(opened_context_id, *context);
        opened_context = nullptr;
        opened_context_id = ContextId{};
    }
    // Destroyed in slot order once out of the table.
    std::vector<std::unique_ptr<Context>> dying;
    {
        std::lock_guard table{context_state.mutex};
        context_state.contexts.for_each(
            [&](std::uint32_t, std::unique_ptr<Context>& context) { dying.push_back(std::move(context)); });
        context_state.contexts.clear();
        context_state.documents_to_contexts.clear();
    }
    for (std::unique_ptr<Context>& context : dying) {
        context.reset();
    }
}

namespace detail {

std::shared_ptr<uiengine::StyleSheetContainer> get_base_style_sheet() {
    std::lock_guard table{context_state.mutex};
    return context_state.base_style_sheet;
}

void set_base_style_sheet(std::shared_ptr<uiengine::StyleSheetContainer> sheet) {
    std::lock_guard table{context_state.mutex};
    context_state.base_style_sheet = std::move(sheet);
}

} // namespace detail

} // namespace tolvakui
