// The base of every UI element: a Style that stands for one engine element
// in its context's document, mirrors every property it is given onto that
// element, records its child elements so that destroying it destroys them,
// and turns the engine events it listens for into UI events. Each event is
// first queued for the mod callbacks registered on the element, then handed
// to the element's own process_event, which widgets override.
//
// On top of that: named styles that switch groups of properties on while
// all their names are enabled ("hover", "focus", "disabled", "checked"), an
// enabled state inherited by descendants (the "disabled" attribute), text
// set through the context's text queue, input values, attributes, and the
// members of directional navigation (ui_document.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tolvakui/widgets/ui_style.hpp"
#include "uiengine/element.hpp"

namespace tolvakui {

class UiLock;

// Event numbers reach mod code and must not change.
enum class EventType : std::uint32_t {
    Click = 1,
    Focus = 2,
    Hover = 3,
    Enable = 4,
    Drag = 5,
    Text = 6,
    Update = 7,
    Navigate = 8,
    MouseButton = 9,
    MenuAction = 10
};

// An event mask enables type t with the bit 1 << t.
constexpr std::uint32_t event_bit(EventType type) { return 1u << static_cast<std::uint32_t>(type); }

enum class DragPhase : std::uint32_t {
    Start = 1,
    Move = 2,
    End = 3
};

enum class MouseButton : std::uint32_t {
    Left = 0,
    Right = 1,
    Middle = 2,
    Count = 3
};

// The engine's button index 0-2 as itself; anything else is Count, which is
// never delivered.
MouseButton convert_rml_mouse_button(int button);

struct EventClick {
    float x = 0.0f, y = 0.0f;
};
struct EventFocus {
    bool active = false;
};
struct EventHover {
    bool active = false;
};
struct EventEnable {
    bool active = false;
};
struct EventDrag {
    float x = 0.0f, y = 0.0f;
    DragPhase phase = DragPhase::Start;
};
struct EventText {
    std::string text;
};
struct EventNavigate {
    NavDirection direction = NavDirection::Up;
};
struct EventMouseButton {
    float x = 0.0f, y = 0.0f;
    MouseButton button = MouseButton::Left;
    bool pressed = false;
};
struct EventMenuAction {
    MenuAction action = MenuAction::None;
};

struct Event {
    EventType type = EventType::Update;
    std::variant<EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate, EventMouseButton,
                 EventMenuAction, std::monostate>
        variant = std::monostate{};
    // The hold of the UI lock under which the element handles the event,
    // filled where it is delivered; null in a copy kept for later.
    const UiLock* hold = nullptr;

    // The delivering hold, for the handler's calls that want the UI lock
    // held; a fatal error in an event that carries none.
    const UiLock& lock() const;
};

// What an element runs when its event comes: either a callback that takes
// nothing, or one that takes the hold of the UI lock it runs under (for a
// callback that calls functions wanting the lock held). Running an empty one
// throws std::bad_function_call.
class EventCallback {
public:
    EventCallback() = default;
    explicit EventCallback(std::function<void()> callback) : callback_(std::move(callback)) {}
    explicit EventCallback(std::function<void(const UiLock&)> callback) : callback_(std::move(callback)) {}

    explicit operator bool() const;
    // The second kind gets the event's hold; the first runs without asking
    // the event for one.
    void operator()(const Event& event) const;
    // The second kind gets the given hold.
    void operator()(const UiLock& lock) const;

private:
    std::variant<std::function<void()>, std::function<void(const UiLock&)>> callback_;
};

// One mod callback: the registering context, the guest address of the mod
// function and the guest value handed back to it.
struct UICallback {
    ContextId context;
    std::uint32_t callback = 0;
    std::uint32_t userdata = 0;
};

// Where an element hands each event for every mod callback registered on it:
// the mod UI API installs its queue when it registers its exports, at start,
// before any element exists; until then such events go nowhere. Any thread.
using ModCallbackSink = void (*)(ResourceId resource, const Event& event, const UICallback& callback);
void set_mod_callback_sink(ModCallbackSink sink);

// How a navigation container orders its entries (ui_document.hpp).
enum class NavigationType : std::uint32_t {
    Auto = 1,
    Vertical = 2,
    Horizontal = 3,
    GridVertical = 4,
    GridHorizontal = 5
};

// The style names of the state looks.
inline constexpr std::string_view hover_state = "hover";
inline constexpr std::string_view focus_state = "focus";
inline constexpr std::string_view disabled_state = "disabled";
inline constexpr std::string_view checked_state = "checked";

// An element's input value.
using ElementValue = std::variant<std::uint32_t, float, double, std::monostate>;

// A value truncated toward zero; 0 for what has no 32-bit unsigned value
// (negative, too large, not a number).
std::uint32_t truncate_to_u32(double value);

// Text made safe as markup: & " < > escaped, a newline as a line break;
// nothing else changes.
std::string escape_rml(std::string_view text);

class Element : public Style, public uiengine::EventListener {
public:
    // Creates an engine element of `tag` in the document of the context open
    // on this thread, under `parent`'s engine element when there is a
    // parent; display block, box-sizing border-box, and listeners for the
    // events of the mask.
    Element(ResourceId resource_id, Element* parent, std::uint32_t events_enabled, std::string_view tag,
            bool can_set_text);
    // Wraps an existing engine element without owning it or its children.
    Element(ResourceId resource_id, uiengine::Element* wrapped);
    // Destroys the children through the current context, then the engine
    // element (a wrapper touches neither).
    ~Element() override;

    // Applied to the engine element, then recorded.
    void set_property(uiengine::PropertyId id, const uiengine::Property& property) override;
    void remove_property(uiengine::PropertyId id) override;
    bool is_element() const override { return true; }

    // False here; the root Document moves the focus on arrow keys.
    virtual bool handle_navigation_event(uiengine::Event& event);
    // The engine's listener entry: turns the engine event into UI events.
    void ProcessEvent(uiengine::Event& event) override;
    // The element's own reaction to an event; widgets override it.
    virtual void process_event(const Event& event);
    virtual ElementValue get_element_value();
    virtual void set_input_value(const ElementValue& value);
    virtual std::string_view get_type_name() const { return "Element"; }
    // Escaped and queued as the element's inner markup; nothing for an
    // element that takes no text.
    virtual void set_text(std::string_view text);
    // Replaces the engine element's inner markup, now. Elements made under
    // this one first take their engine elements back (release_text_held).
    void apply_text(std::string_view markup);

    // --- Tree ------------------------------------------------------------
    // Records a child (a wrapper also registers it as a loose element of the
    // current context); an element that takes text records none as a child
    // but keeps it among the elements it shows (text_held).
    void add_child(Element* child);
    // Takes the first child with that id out of the list, destroying it when
    // asked; false when there is none. A child kept stays attached, held in
    // text_held until it moves or this element goes.
    bool remove_child(ResourceId child, bool destroy);
    // Destroys every child through the current context.
    void clear_children();
    // Moves an element that has a parent under another one (engine element
    // included); nothing for an element without a parent.
    void set_parent(Element* new_parent);
    Element* get_parent() const { return parent; }
    const std::vector<Element*>& get_children() const { return children; }

    // --- Events ------------------------------------------------------------
    // Stores the mask and listens on the engine element for its events.
    void register_event_listeners(std::uint32_t events_enabled);
    // Hands the event to the mod callback sink for each mod callback, then
    // runs process_event.
    void handle_event(const Event& event);
    void register_callback(ContextId context, std::uint32_t callback, std::uint32_t userdata);
    // Queues an update event for this element in the current context.
    void queue_update();

    // --- Focus and view ----------------------------------------------------
    void focus();
    void blur();
    // Tab index and focus auto, then nav auto up, down, left and right.
    void enable_focus();
    void scroll_into_view(bool smooth = false);
    bool is_pseudo_class_set(std::string_view name) const;
    float get_absolute_left() const;
    float get_absolute_top() const;
    float get_offset_left() const;
    float get_offset_top() const;
    float get_scroll_left() const;
    float get_scroll_top() const;
    float get_client_left() const;
    float get_client_top() const;
    float get_client_width() const;
    float get_client_height() const;
    float get_dp_to_pixel_ratio() const;

    // --- Named styles ------------------------------------------------------
    // A style added under names applies while every one of its names is
    // enabled. Names are kept as views: pass names that outlive the element
    // (literals).
    void add_style(Style* style, std::initializer_list<std::string_view> names);
    void add_style(Style* style, const std::vector<std::string_view>& names);
    void add_style(Style* style, std::string_view name);
    bool is_style_enabled(std::string_view name) const;
    void set_style_enabled(std::string_view name, bool enable);
    // The enabled names in byte order.
    std::vector<std::string> get_enabled_style_names() const;
    // Sets on the engine element each property of the style whose local
    // value differs.
    void apply_style(Style* style);
    // The own properties, then every applying style in the order added.
    void apply_styles();

    // --- Enabled state -----------------------------------------------------
    void set_enabled(bool enable);
    bool is_enabled() const { return enabled && !disabled_from_parent; }
    void propagate_disabled(bool disabled_by_parent);

    // --- Text, values and attributes ---------------------------------------
    void set_text_unsafe(std::string_view text);
    std::uint32_t get_input_value_u32();
    float get_input_value_float();
    double get_input_value_double();
    // The "value" attribute as text, empty when there is none.
    std::string get_input_text() const;
    void set_input_text(std::string_view text);
    void set_attribute(const std::string& name, const std::string& value);
    // Stored, and set as the engine element's id.
    void set_id(const std::string& new_id);
    const std::string& get_id() const { return id; }
    void set_src(std::string_view src);
    // On a "select": a new option element with the text and value; null on
    // any other element.
    Element* select_add_option(std::string_view text, std::string_view value);
    // On a "select": chooses the option of that value.
    void select_set_selection(std::string_view value);
    // A wrapper of the first engine child (non-DOM children included) with
    // the tag; throws std::runtime_error when there is none.
    Element get_element_with_tag_name(std::string_view tag);

    // --- Directional navigation (ui_document.cpp) ---------------------------
    // Makes this element a container of that type and enters it in its
    // nearest container's list.
    void set_as_navigation_container(NavigationType type);
    void set_nav_wrapping(bool wrapping) { nav_wrapping = wrapping; }
    void set_as_primary_focus(bool primary) { primary_focus = primary; }
    // The nearest ancestor that is a navigation container.
    Element* get_nav_parent() const;
    // 2 not visible, disabled or focus none; 1 takes the focus (tab index
    // auto); 0 does not but its children may.
    int is_focusable() const;
    // Appends the focusable elements below this one to `owner`'s list.
    void get_all_focusable_children(Element* owner);
    // Appends the entries below this element to `owner`'s list, building
    // the lists of containers on the way; `focused` is taken whatever its
    // state and not looked into.
    void build_navigation(Element* owner, Element* focused);
    bool is_nav_container() const { return is_navigation_container; }
    NavigationType get_nav_type() const { return nav_type; }
    bool is_primary_focus() const { return primary_focus; }
    bool get_nav_wrapping() const { return nav_wrapping; }
    const std::vector<Element*>& get_nav_children() const { return nav_children; }

    // The engine element this element stands for.
    uiengine::Element* get_base() const { return base; }

protected:
    // Stops listening on the engine element.
    void unregister_event_listeners();
    // Builds the event and hands it to handle_event.
    void deliver(EventType type, decltype(Event::variant) payload);
    // Each element in text_held takes its engine element out of this one
    // and owns it, detached and without a parent: it outlives this
    // element's content, which may go first.
    void release_text_held();

    uiengine::Element* base = nullptr;
    // Holds the engine element while it has no parent element.
    uiengine::ElementPtr base_owning;
    std::uint32_t events_enabled = 0;
    std::vector<Style*> styles;
    // Per added style: how many of its names are not enabled.
    std::vector<std::uint32_t> style_active_count;
    std::unordered_set<std::string_view> style_active_set;
    std::unordered_multimap<std::string_view, std::uint32_t> style_name_index;
    std::vector<UICallback> callbacks;
    Element* parent = nullptr;
    std::vector<Element*> children;
    // Elements whose engine element is under this one's but that are not its
    // children: those made or moved under an element that takes text, and
    // children taken out of the list but not destroyed. Each keeps this
    // element as parent while it is here, with held_by_text set.
    std::vector<Element*> text_held;
    bool held_by_text = false;
    std::string id;
    bool shim = false;
    bool enabled = true;
    bool disabled = false;
    bool disabled_from_parent = false;
    bool can_set_text = false;
    bool is_navigation_container = false;
    bool nav_wrapping = false;
    NavigationType nav_type = NavigationType::Auto;
    bool primary_focus = false;
    std::vector<Element*> nav_children;

private:
    friend struct ContextId;
    friend struct Context;
    friend class TolvakNav;
};

// A new element resource of the context open on this thread, made by the
// creation protocol (reserve the id, construct, hand it over).
template <class T, class... Args>
T* make_element(Args&&... args) {
    ContextId context = get_current_context();
    const ResourceId id = context.create_resource_impl(true);
    auto element = std::make_unique<T>(id, std::forward<Args>(args)...);
    return static_cast<T*>(context.add_resource_impl(id, std::move(element)));
}

} // namespace tolvakui
