/*
 * Keeps a tree of element objects in step with the engine's own element tree and turns engine
 * events into typed ones. Construction attaches an engine element and destruction takes it away
 * again; in between, property changes go both to the engine and to the inherited Style, from which
 * they can be applied again. An engine event enters through ProcessEvent, which opens the context
 * it belongs to, translates it and passes it by way of deliver to handle_event, where registered
 * callbacks run before the element's own process_event. Creating elements, destroying children and
 * queueing text or updates go through the current context, so one must be open on the thread.
 */
#include "tolvakui/widgets/ui_element.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "jorvo/errors/error_handling.hpp"
#include "tolvakui/widgets/ui_document.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "ui_context_internal.hpp"
#include "uiengine/context.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/input.hpp"

namespace tolvakui {

namespace {

// The engine events each mask bit listens for.
struct Listening {
    EventType type;
    const char* event;
};
// A bit may need several engine events, and keydown serves two bits. Bits without a row, such as
// Update and Enable, add no listener.
constexpr Listening listened_events[] = {
    {EventType::MouseButton, "mousedown"}, {EventType::MouseButton, "mouseup"},
    {EventType::Click, "click"},           {EventType::Drag, "drag"},
    {EventType::Navigate, "keydown"},      {EventType::MenuAction, "keydown"},
    {EventType::Hover, "mouseover"},       {EventType::Hover, "mouseout"},
    {EventType::Focus, "focus"},           {EventType::Focus, "blur"},
    {EventType::Drag, "dragstart"},        {EventType::Drag, "dragend"},
    {EventType::Text, "change"},
};

bool has(std::uint32_t mask, EventType type) { return (mask & event_bit(type)) != 0; }

// While this is null, registered callbacks are skipped and events reach only process_event.
std::atomic<ModCallbackSink> mod_callback_sink{nullptr};

// The engine event names the mask listens for, each once.
std::vector<std::string> listened_names(std::uint32_t mask) {
    std::vector<std::string> names;
    for (const Listening& entry : listened_events) {
        // With both Navigate and MenuAction set, keydown would otherwise be listed twice and the
        // same listener added twice.
        if (has(mask, entry.type) && std::find(names.begin(), names.end(), entry.event) == names.end()) {
            names.emplace_back(entry.event);
        }
    }
    return names;
}

float mouse_coordinate(const uiengine::Event& event, std::string_view name) {
    return event.GetParameter<float>(name, 0.0f);
}

// The direction returned is meaningful only when is_arrow comes back true; for other keys Up is a
// mere filler.
NavDirection arrow_direction(int key, bool& is_arrow) {
    is_arrow = true;
    switch (key) {
    case uiengine::Input::KI_LEFT: return NavDirection::Left;
    case uiengine::Input::KI_UP: return NavDirection::Up;
    case uiengine::Input::KI_RIGHT: return NavDirection::Right;
    case uiengine::Input::KI_DOWN: return NavDirection::Down;
    default: is_arrow = false; return NavDirection::Up;
    }
}

} // namespace

MouseButton convert_rml_mouse_button(int button) {
    // Indices 0 to 3 are taken as enumerator values. Anything else, including the -1 used for an
    // unreadable button, becomes Count, which ProcessEvent drops.
    return button >= 0 && button <= 3 ? static_cast<MouseButton>(button) : MouseButton::Count;
}

std::uint32_t truncate_to_u32(double value) {
    // The range is tested before the cast, which is undefined for values that do not fit. 3.9
    // gives 3, while -1, 4294967296 and NaN, which fails both comparisons, give 0 and are not
    // clamped to the nearest limit.
    const double truncated = std::trunc(value);
    return truncated >= 0.0 && truncated <= 4294967295.0 ? static_cast<std::uint32_t>(truncated) : 0;
}

std::string escape_rml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Each input character is looked at once, so the ampersands written here are not escaped
    // again. A newline becomes a line break element, as markup would treat it as plain white
    // space.
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '\n': escaped += "<br/>"; break;
        case '"': escaped += "&quot;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

// --- Construction and tree ------------------------------------------------------

Element::Element(ResourceId resource_id, Element* parent_element, std::uint32_t events_enabled_mask,
                 std::string_view tag, bool takes_text)
        : Style(resource_id), can_set_text(takes_text) {
    // The document of the open context creates the engine element, so a context with a document
    // must be open. Until it is attached, base_owning keeps it alive.
    base_owning = get_current_context().get_document()->CreateElement(std::string{tag});
    if (parent_element != nullptr) {
        // Ownership passes to the parent's engine element and base_owning is left null, which is
        // how the destructor recognises an attached element.
        base = parent_element->base->AppendChild(std::move(base_owning), true);
        parent_element->add_child(this);
        parent = parent_element;
    } else {
        base = base_owning.get();
    }
    set_display(Display::Block);
    // Border and padding count as part of the set width and height, so an element set to 100
    // percent does not grow beyond its parent by them.
    set_property(uiengine::PropertyId::BoxSizing,
                 uiengine::Property(uiengine::Variant(static_cast<int>(uiengine::Style::BoxSizing::BorderBox)),
                                    uiengine::Unit::KEYWORD));
    register_event_listeners(events_enabled_mask);
    // A child made under a disabled element is disabled by it like the
    // children it had before.
    if (parent != nullptr && parent->disabled) {
        // Set directly instead of through propagate_disabled: there are no children to inform yet,
        // and no Enable event is delivered while the object is still being built.
        disabled_from_parent = true;
        disabled = true;
        base->SetAttribute("disabled", uiengine::Variant(true));
    }
}

// Wraps an engine element that something else owns. No listener is added and no property set, and
// as a shim it leaves both the engine element and its listed children alone when it goes.
Element::Element(ResourceId resource_id, uiengine::Element* wrapped) : Style(resource_id), base(wrapped), shim(true) {}

Element::~Element() {
    if (shim) {
        unregister_event_listeners();
        return;
    }
    if (!children.empty()) {
        ContextId context = get_current_context();
        // The list is emptied first because a dying child erases itself from its parent's list,
        // which would upset a loop running over it.
        const std::vector<Element*> dying = std::exchange(children, {});
        for (Element* child : dying) {
            context.destroy_resource(child);
        }
    }
    // Must happen before this engine element goes, since the engine elements of the held ones are
    // attached under it and would go with it.
    release_text_held();
    if (held_by_text) {
        std::erase(parent->text_held, this);
    } else if (parent != nullptr && !parent->shim) {
        // Destroyed directly while listed: the parent must not keep it. (A
        // wrapper parent may be a temporary that has gone; its list does
        // not own anything.)
        std::erase(parent->children, this);
    }
    // An attached engine element belongs to its parent node; one that never
    // was attached goes with base_owning. An engine element that outlives
    // this one (a document) stops calling it.
    if (base_owning == nullptr && base != nullptr) {
        if (uiengine::Element* parent_node = base->GetParentNode()) {
            // The owning pointer that RemoveChild returns is dropped here, and the engine element
            // is destroyed with it.
            parent_node->RemoveChild(base);
        } else {
            unregister_event_listeners();
        }
    }
}

// The engine shows the property, while the Style keeps it for later: apply_styles puts it back
// after a named style is switched off, and a document replays it when rebound.
void Element::set_property(uiengine::PropertyId property_id, const uiengine::Property& property) {
    base->SetProperty(property_id, property);
    Style::set_property(property_id, property);
}

void Element::remove_property(uiengine::PropertyId property_id) {
    // Has to leave both places, or the next apply_styles would bring the property back.
    base->RemoveProperty(property_id);
    Style::remove_property(property_id);
}

void Element::add_child(Element* child) {
    // Setting the text of such an element replaces its whole engine content. A child made under it
    // is therefore noted apart, so that release_text_held can rescue its engine element first.
    if (can_set_text) {
        text_held.push_back(child);
        child->held_by_text = true;
        return;
    }
    children.push_back(child);
    // A wrapper does not destroy its children and may be gone soon, so the context is told about
    // the child instead.
    if (shim) {
        get_current_context().add_loose_element(child);
    }
}

bool Element::remove_child(ResourceId child, bool destroy) {
    const auto it =
        std::find_if(children.begin(), children.end(), [&](const Element* c) { return c->get_resource_id() == child; });
    if (it == children.end()) {
        return false;
    }
    Element* removed = *it;
    // Taken out before it is destroyed, so its destructor finds nothing left to erase from this
    // list.
    children.erase(it);
    if (destroy) {
        get_current_context().destroy_resource(removed);
    } else if (!shim) {
        // Still the context's and still attached under this engine element:
        // held like an element made under a text element, so that it takes
        // its engine element back before this element's content goes.
        text_held.push_back(removed);
        removed->held_by_text = true;
    }
    return true;
}

// Destroys the listed children only; elements noted in text_held stay. The list is emptied first
// for the same reason as in the destructor.
void Element::clear_children() {
    if (children.empty()) {
        return;
    }
    ContextId context = get_current_context();
    const std::vector<Element*> dying = std::exchange(children, {});
    for (Element* child : dying) {
        context.destroy_resource(child);
    }
}

void Element::set_parent(Element* new_parent) {
    // An element without a parent is not moved at all, even when a new parent is given.
    if (parent == nullptr) {
        return;
    }
    std::erase(parent->children, this);
    // Cleared before add_child runs, which sets the mark again if the new parent takes text. A
    // stale mark would make the destructor search the wrong list.
    if (held_by_text) {
        std::erase(parent->text_held, this);
        held_by_text = false;
    }
    uiengine::ElementPtr owned;
    // The engine element is handed over as an owning pointer from one node to the other, so it
    // survives the move with its content and listeners.
    if (uiengine::Element* node = base->GetParentNode()) {
        owned = node->RemoveChild(base);
    }
    if (owned != nullptr) {
        base = new_parent->base->AppendChild(std::move(owned), true);
    }
    parent = new_parent;
    new_parent->add_child(this);
}

// Each held element takes its engine element back into base_owning and ends up without a parent,
// but alive. Needed before anything that destroys this element's engine content.
void Element::release_text_held() {
    for (Element* held : std::exchange(text_held, {})) {
        if (uiengine::Element* node = held->base->GetParentNode()) {
            held->base_owning = node->RemoveChild(held->base);
        }
        held->parent = nullptr;
        held->held_by_text = false;
    }
}

// --- Events ---------------------------------------------------------------------

void Element::register_event_listeners(std::uint32_t mask) {
    // Remembered so that unregister_event_listeners withdraws the same names. To change the mask,
    // unregister first; otherwise listeners of the old mask would stay behind.
    events_enabled = mask;
    for (const std::string& name : listened_names(mask)) {
        base->AddEventListener(name, this, false);
    }
}

void Element::unregister_event_listeners() {
    if (base == nullptr) {
        return;
    }
    for (const std::string& name : listened_names(events_enabled)) {
        base->RemoveEventListener(name, this, false);
    }
}

// The event carries the thread's hold on the UI lock, so that callbacks that ask for it can be
// given it by Event::lock.
void Element::deliver(EventType type, decltype(Event::variant) payload) {
    handle_event(Event{type, std::move(payload), &UiLock::held()});
}

const UiLock& Event::lock() const {
    // An event built without a hold can still be handled, as long as nothing asks it for the lock.
    if (hold == nullptr) {
        kavrun::error_handling::fatal("An element handled an event outside the UI lock");
    }
    return *hold;
}

EventCallback::operator bool() const {
    return std::visit([](const auto& callback) { return static_cast<bool>(callback); }, callback_);
}

// The lock is asked of the event only when the stored callback takes one, so a plain callback also
// works for an event that carries none.
void EventCallback::operator()(const Event& event) const {
    if (const auto* plain = std::get_if<std::function<void()>>(&callback_)) {
        (*plain)();
    } else {
        (*this)(event.lock());
    }
}

void EventCallback::operator()(const UiLock& lock) const {
    if (const auto* plain = std::get_if<std::function<void()>>(&callback_)) {
        (*plain)();
    } else {
        std::get<std::function<void(const UiLock&)>>(callback_)(lock);
    }
}

// False means not handled, after which ProcessEvent delivers arrow keys as Navigate events.
bool Element::handle_navigation_event(uiengine::Event&) { return false; }

void Element::process_event(const Event&) {}

// An element without a value answers with the empty alternative, which the three numeric getters
// read as zero.
ElementValue Element::get_element_value() { return std::monostate{}; }

void Element::set_input_value(const ElementValue&) {}

namespace {

// Handlers rely on the event's context being the open one: the context open
// on the thread is exchanged for it while the event is handled, also when a
// handler throws. The engine dispatches under the UI lock; the exchange
// leaves the thread's hold as it is.
class EventContextSwap {
public:
    // An event without a target belongs to no context; none is then open while it is handled.
    explicit EventContextSwap(uiengine::Element* target)
            : event_context_(target != nullptr ? get_context_from_document(target->GetOwnerDocument()) : ContextId{}),
              previous_(detail::swap_in_context(event_context_)) {}
    ~EventContextSwap() { detail::swap_back_context(event_context_, previous_); }
    // A copy would swap the contexts back a second time.
    EventContextSwap(const EventContextSwap&) = delete;
    EventContextSwap& operator=(const EventContextSwap&) = delete;
    ContextId context() const { return event_context_; }

private:
    // Members are initialised in this order, and the swap that yields previous_ needs
    // event_context_ first.
    ContextId event_context_;
    ContextId previous_;
};

} // namespace

void Element::ProcessEvent(uiengine::Event& event) {
    // Comes first so that it is undone last, after every handler below has run. The context is
    // that of the event's target, which need not be this element when the event bubbles.
    const EventContextSwap swap(event.GetTargetElement());
    ContextId event_context = swap.context();

    const std::string& type = event.GetType();
    // Buttons, keys, clicks and drag moves also count when they bubble up from a descendant. The
    // remaining events count only on their target; otherwise a parent would report hover or focus
    // for what happens to its children.
    const bool target_phase = event.GetPhase() == uiengine::EventPhase::Target;
    if (type == "mousedown" || type == "mouseup") {
        const uiengine::Variant* button = event.GetParameter("button");
        const MouseButton converted =
            button == nullptr ? MouseButton::Count : convert_rml_mouse_button(button->Get<int>(-1));
        // Count is what the conversion gives an index it does not know.
        if (converted != MouseButton::Count) {
            deliver(EventType::MouseButton,
                    EventMouseButton{mouse_coordinate(event, "mouse_x"), mouse_coordinate(event, "mouse_y"), converted,
                                     type == "mousedown"});
        }
    } else if (type == "keydown") {
        const int key = event.GetParameter<int>("key_identifier", 0);
        bool consumed = false;
        // Navigation goes first, and a key it takes is delivered neither as Navigate nor as a menu
        // action. An arrow key it leaves can be delivered as both, if both bits are set and the
        // host maps it to an action.
        if (has(events_enabled, EventType::Navigate)) {
            consumed = handle_navigation_event(event);
            bool is_arrow = false;
            const NavDirection direction = arrow_direction(key, is_arrow);
            if (!consumed && is_arrow) {
                deliver(EventType::Navigate, EventNavigate{direction});
            }
        }
        if (!consumed && has(events_enabled, EventType::MenuAction)) {
            const MenuAction action =
                widget_host().menu_action_from_key(static_cast<uiengine::Input::KeyIdentifier>(key));
            if (action != MenuAction::None) {
                deliver(EventType::MenuAction, EventMenuAction{action});
            }
        }
    } else if (type == "click") {
        deliver(EventType::Click, EventClick{mouse_coordinate(event, "mouse_x"), mouse_coordinate(event, "mouse_y")});
    } else if (type == "drag") {
        deliver(EventType::Drag,
                EventDrag{mouse_coordinate(event, "mouse_x"), mouse_coordinate(event, "mouse_y"), DragPhase::Move});
    } else if (target_phase) {
        if (type == "mouseover") {
            deliver(EventType::Hover, EventHover{true});
            // Outside any context there is no document to tell. The cast relies on the root
            // element of a context being its Document.
            if (event_context != ContextId{}) {
                static_cast<Document*>(event_context.get_root_element())->report_hovered_element(this);
            }
        } else if (type == "mouseout") {
            deliver(EventType::Hover, EventHover{false});
        } else if (type == "focus") {
            deliver(EventType::Focus, EventFocus{true});
            if (event_context != ContextId{}) {
                auto* root = static_cast<Document*>(event_context.get_root_element());
                // A document that gains the focus itself does not report it; only elements inside
                // it do.
                if (root != this) {
                    root->report_focused_element();
                }
            }
        } else if (type == "blur") {
            deliver(EventType::Focus, EventFocus{false});
        } else if (type == "dragstart" || type == "dragend") {
            deliver(EventType::Drag, EventDrag{mouse_coordinate(event, "mouse_x"), mouse_coordinate(event, "mouse_y"),
                                               type == "dragstart" ? DragPhase::Start : DragPhase::End});
        } else if (type == "change") {
            // The text is read from the value attribute, not from the event, so a change without
            // that attribute is ignored.
            if (has(events_enabled, EventType::Text) && base->HasAttribute("value")) {
                deliver(EventType::Text, EventText{base->GetAttribute<std::string>("value", "")});
            }
        }
    }
}

// Release here pairs with acquire in handle_event: a thread that sees the new sink also sees what
// was written before it was set.
void set_mod_callback_sink(ModCallbackSink sink) { mod_callback_sink.store(sink, std::memory_order_release); }

void Element::handle_event(const Event& event) {
    // Loaded once per event, so a sink replaced meanwhile does not split the callbacks of one
    // event. They run in the order of registration, and one registered twice runs twice.
    if (ModCallbackSink sink = mod_callback_sink.load(std::memory_order_acquire); sink != nullptr) {
        for (const UICallback& callback : callbacks) {
            sink(resource_id, event, callback);
        }
    }
    process_event(event);
}

void Element::register_callback(ContextId context, std::uint32_t callback, std::uint32_t userdata) {
    callbacks.push_back(UICallback{context, callback, userdata});
}

void Element::queue_update() { get_current_context().queue_element_update(resource_id); }

// --- Focus and view ---------------------------------------------------------------

void Element::focus() { base->Focus(); }

void Element::blur() { base->Blur(); }

// The arrow-key lists take an element only if it accepts the focus and has an automatic tab index,
// so one of the two settings alone would not do.
void Element::enable_focus() {
    set_tab_index_auto();
    set_focusable(true);
    for (const NavDirection direction :
         {NavDirection::Up, NavDirection::Down, NavDirection::Left, NavDirection::Right}) {
        set_nav_auto(direction);
    }
}

void Element::scroll_into_view(bool smooth) {
    if (base != nullptr) {
        base->ScrollIntoView(smooth);
    }
}

bool Element::is_pseudo_class_set(std::string_view name) const { return base->IsPseudoClassSet(name); }
float Element::get_absolute_left() const { return base->GetAbsoluteLeft(); }
float Element::get_absolute_top() const { return base->GetAbsoluteTop(); }
float Element::get_offset_left() const { return base->GetOffsetLeft(); }
float Element::get_offset_top() const { return base->GetOffsetTop(); }
float Element::get_scroll_left() const { return base->GetScrollLeft(); }
float Element::get_scroll_top() const { return base->GetScrollTop(); }
float Element::get_client_left() const { return base->GetClientLeft(); }
float Element::get_client_top() const { return base->GetClientTop(); }
float Element::get_client_width() const { return base->GetClientWidth(); }
float Element::get_client_height() const { return base->GetClientHeight(); }

float Element::get_dp_to_pixel_ratio() const {
    const uiengine::Context* context = base->GetContext();
    // An element not attached to a context has no ratio to ask for; 1 treats both units as equal.
    return context != nullptr ? context->GetDensityIndependentPixelRatio() : 1.0f;
}

// --- Named styles -------------------------------------------------------------------

void Element::add_style(Style* style, std::initializer_list<std::string_view> names) {
    add_style(style, std::vector<std::string_view>(names));
}

void Element::add_style(Style* style, std::string_view name) { add_style(style, std::vector<std::string_view>{name}); }

// A named style applies only while all its names are enabled. What is stored is how many are still
// missing: with two names, one of them already enabled, the count starts at 1. Nothing is applied
// here, so a style that starts at 0 shows from the next apply_styles on. The pointer is kept and
// read then, so the style must still exist.
void Element::add_style(Style* style, const std::vector<std::string_view>& names) {
    // Positions and counts are kept in 32 bits. The check comes before any change, so a throw
    // leaves the element as it was.
    constexpr std::size_t index_limit = std::numeric_limits<std::uint32_t>::max();
    if (styles.size() > index_limit || names.size() > index_limit) {
        throw std::length_error("Element style count exceeds the supported index range");
    }
    const auto index = static_cast<std::uint32_t>(styles.size());
    std::uint32_t missing = 0;
    for (const std::string_view name : names) {
        // Several styles may share a name. A name repeated within one call is indexed and counted
        // twice, and set_style_enabled adjusts it twice, so the count still reaches zero.
        style_name_index.emplace(name, index);
        if (!style_active_set.contains(name)) {
            missing++;
        }
    }
    styles.push_back(style);
    style_active_count.push_back(missing);
}

bool Element::is_style_enabled(std::string_view name) const { return style_active_set.contains(name); }

std::vector<std::string> Element::get_enabled_style_names() const {
    std::vector<std::string> names(style_active_set.begin(), style_active_set.end());
    std::sort(names.begin(), names.end());
    return names;
}

void Element::set_style_enabled(std::string_view name, bool enable) {
    // Also keeps the counts right: enabling a name twice would lower them twice, and an unsigned
    // count at zero would wrap around.
    if (enable == style_active_set.contains(name)) {
        return;
    }
    if (enable) {
        style_active_set.insert(name);
    } else {
        style_active_set.erase(name);
    }
    const auto [first, last] = style_name_index.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (enable) {
            style_active_count[it->second]--;
        } else {
            style_active_count[it->second]++;
        }
    }
    apply_styles();
}

void Element::apply_style(Style* style) {
    for (const auto& [property_id, property] : style->get_property_map()) {
        const uiengine::Property* local = base->GetLocalProperty(property_id);
        // Only values that differ are written, which spares the engine work when apply_styles runs
        // over everything again.
        if (local == nullptr || !(*local == property)) {
            base->SetProperty(property_id, property);
        }
    }
}

void Element::apply_styles() {
    // The element's own properties form the base and active styles go over them in the order they
    // were added, so the later one wins. With an own width of 10 and active styles setting 20 and
    // 30, the result is 30, and 20 once the last is switched off. Properties are set and not
    // removed, so a value returns only where the own style or another active one has it.
    apply_style(this);
    for (std::size_t i = 0; i < styles.size(); i++) {
        if (style_active_count[i] == 0) {
            apply_style(styles[i]);
        }
    }
}

// --- Enabled state ----------------------------------------------------------------

void Element::set_enabled(bool enable) {
    // The element's own wish is kept apart from its parent's state. Enabling it under a disabled
    // parent changes nothing visible, but takes effect once the parent is enabled.
    enabled = enable;
    propagate_disabled(disabled_from_parent);
}

void Element::propagate_disabled(bool disabled_by_parent) {
    disabled_from_parent = disabled_by_parent;
    bool now_disabled;
    if (disabled_by_parent || !enabled) {
        // No change here means none below either, as the children already know this state, so the
        // walk stops.
        if (disabled) {
            return;
        }
        disabled = true;
        base->SetAttribute("disabled", uiengine::Variant(true));
        now_disabled = true;
    } else {
        if (!disabled) {
            return;
        }
        disabled = false;
        base->RemoveAttribute("disabled");
        now_disabled = false;
    }
    // The element hears of the change before its children are updated.
    if (has(events_enabled, EventType::Enable)) {
        deliver(EventType::Enable, EventEnable{!now_disabled});
    }
    // A copy: a handler may change the list.
    const std::vector<Element*> kids = children;
    for (Element* child : kids) {
        child->propagate_disabled(now_disabled);
    }
}

// --- Text, values and attributes ------------------------------------------------------

void Element::set_text(std::string_view text) {
    if (can_set_text) {
        // The text is escaped now but set later, through the context's queue. Elements not made
        // for text ignore the call.
        get_current_context().queue_set_text(resource_id, escape_rml(text));
    }
}

void Element::apply_text(std::string_view markup) {
    // SetInnerRML replaces the content, and engine elements still attached there would be
    // destroyed under the objects that use them.
    release_text_held();
    base->SetInnerRML(markup);
}

void Element::set_text_unsafe(std::string_view text) {
    if (can_set_text) {
        // Queued as markup without escaping, so the engine interprets tags in it. Text to be shown
        // literally belongs in set_text.
        get_current_context().queue_set_text(resource_id, std::string{text});
    }
}

std::uint32_t Element::get_input_value_u32() {
    return std::visit(
        [](const auto& v) -> std::uint32_t {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<V, std::uint32_t>) {
                return v;
            } else {
                // Floating values lose their fraction, and those outside the range give 0: 7.8
                // becomes 7, -2.5 becomes 0.
                return truncate_to_u32(static_cast<double>(v));
            }
        },
        get_element_value());
}

float Element::get_input_value_float() {
    return std::visit(
        [](const auto& v) -> float {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return 0.0f;
            } else {
                // Large integers are rounded, as a float holds 24 significant bits: 16777217
                // becomes 16777216. get_input_value_double keeps every 32-bit integer exact.
                return static_cast<float>(v);
            }
        },
        get_element_value());
}

double Element::get_input_value_double() {
    return std::visit(
        [](const auto& v) -> double {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return 0.0;
            } else {
                return static_cast<double>(v);
            }
        },
        get_element_value());
}

// Empty both when the attribute is missing and when it holds no text; the two cannot be told apart
// here.
std::string Element::get_input_text() const { return base->GetAttribute<std::string>("value", ""); }

void Element::set_input_text(std::string_view text) {
    base->SetAttribute("value", uiengine::Variant(std::string{text}));
}

void Element::set_attribute(const std::string& name, const std::string& value) {
    base->SetAttribute(name, uiengine::Variant(value));
}

void Element::set_id(const std::string& new_id) {
    // Kept here as well as in the engine; both copies change together.
    id = new_id;
    base->SetId(id);
}

void Element::set_src(std::string_view src) { base->SetAttribute("src", uiengine::Variant(std::string{src})); }

Element* Element::select_add_option(std::string_view text, std::string_view value) {
    if (base->GetTagName() != "select") {
        return nullptr;
    }
    // The option becomes a child of this element and listens for no events. Its value is set at
    // once, but its text goes through the queue like any other.
    Element* added = make_element<Element>(this, 0u, "option", true);
    added->set_text(text);
    added->set_input_text(value);
    return added;
}

void Element::select_set_selection(std::string_view value) {
    // On an element that is not a select control the cast gives null and the call does nothing.
    if (auto* select = dynamic_cast<uiengine::ElementFormControlSelect*>(base)) {
        select->SetValue(std::string{value});
    }
}

// Looks at direct children only and returns a temporary wrapper built in place, which owns
// nothing. Children made under it are handed to the context by add_child, so they outlast the
// wrapper. Throws when no child has the tag.
Element Element::get_element_with_tag_name(std::string_view tag) {
    const int count = base->GetNumChildren(true);
    for (int i = 0; i < count; i++) {
        uiengine::Element* child = base->GetChild(i);
        if (child->GetTagName() == tag) {
            return Element(ResourceId{0}, child);
        }
    }
    throw std::runtime_error("Select element has no child with the specified tag name");
}

} // namespace tolvakui
