// Modals and tabbed modals. A modal lives in a UI context of its own: a
// dimming overlay over the whole screen, a framed window centred in it with
// a header bar and a body that its owner fills, and a footer of prompts,
// one for each menu action the modal answers that has a label and a shown
// binding in the current input profile. A tabbed modal adds a row of tabs
// in the header and builds the content of the selected tab into the body at
// the next update after the tab became selected; the current tab may veto
// being left, for another tab or for the modal's close.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tolvakui/screens/ui_config_page.hpp"
#include "tolvakui/widgets/ui_document.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/widgets/ui_tabs.hpp"

namespace tolvakui {

// Kept by the modal; no behaviour depends on it.
enum class ModalType : std::uint32_t {
    Default = 0
};

// Why the current tab of a tabbed modal is being left.
enum class TabCloseContext : std::uint32_t {
    TabChange = 0,
    ModalClose = 1
};

// A bound menu action; an empty label binds it without a prompt.
struct MenuActionCallback {
    EventCallback callback;
    std::string label;
};

// The order of the footer's prompts.
inline constexpr std::array<MenuAction, 6> menu_action_order{MenuAction::Accept,   MenuAction::Back,
                                                             MenuAction::Toggle,   MenuAction::TabLeft,
                                                             MenuAction::TabRight, MenuAction::Apply};

class Modal;

// The full-screen backdrop; it takes pointer events so nothing under the
// modal does.
class ModalOverlay : public Element {
public:
    ModalOverlay(ResourceId id, Element* parent, Modal* owner);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModalOverlay"; }

private:
    Modal* modal;
};

class Modal : public Element {
public:
    Modal(ResourceId id, Document* parent, ContextId modal_context, ModalType modal_type);
    ~Modal() override;
    // A new hidden context holding a new modal; the second for a caller
    // that holds the UI lock (the token is its hold) and has no context open.
    static Modal* create_modal(ModalType modal_type);
    static Modal* create_modal_locked(const UiLock& lock, ModalType modal_type);

    // Under the UI lock: open_locked and close_locked with the hold.
    virtual void open();
    virtual bool close();
    // For a caller that holds the UI lock (the token is its hold): shows
    // the modal's context and the modal; hides them and tells the close
    // callback, always returning true (a tabbed modal's tab may refuse).
    virtual void open_locked(const UiLock& lock);
    virtual bool close_locked(const UiLock& lock);
    void set_on_close_callback(std::function<void()> callback);
    // Binds the action (replacing an earlier binding) and rebuilds the
    // footer; the second for a callback that gets the hold the action was
    // delivered under.
    void set_menu_action_callback(MenuAction action, std::function<void()> callback, const std::string& label);
    void set_menu_action_callback_locked(MenuAction action, std::function<void(const UiLock&)> callback,
                                         const std::string& label);
    void remove_menu_action_callback(MenuAction action);
    // Rebuilds the footer for the current input device and profile, in the
    // context open on this thread.
    void render_menu_actions();
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Modal"; }

    bool get_is_open() const { return is_open; }
    ContextId get_context() const { return context; }
    Element* get_frame() const { return modal_frame; }
    ConfigHeaderFooter* get_header() const { return header; }
    ModalOverlay* get_overlay() const { return overlay; }
    Element* get_body() const { return body; }
    // Null until the footer was first built.
    Element* get_footer() const { return footer; }

protected:
    bool is_open = false;
    Element* modal_frame = nullptr;
    ConfigHeaderFooter* header = nullptr;
    ModalOverlay* overlay = nullptr;
    Element* body = nullptr;
    Element* footer = nullptr;
    ModalType type;
    std::function<void()> on_close_callback;
    std::unordered_map<MenuAction, MenuActionCallback> menu_action_callbacks;
    // The device (2: none) and profile the footer was last built for.
    std::int32_t footer_input_device = 2;
    std::int32_t footer_profile_index = -1;
    ContextId context;
};

// One tab of a tabbed modal.
struct TabContext {
    virtual ~TabContext() = default;
    std::string title;
    // What set_selected_tab and set_tab_visible look the tab up by.
    std::string id;
    std::function<void(ContextId, Element*)> render_callback;
    // May be empty; false keeps the tab (and the modal, on its close).
    std::function<bool(TabCloseContext)> can_close_callback;
    // May be empty; told that the tab is being left.
    std::function<void(TabCloseContext)> close_callback;
};

class TabbedModal : public Modal {
public:
    TabbedModal(ResourceId id, Document* parent, ContextId modal_context, ModalType modal_type);
    ~TabbedModal() override;
    static TabbedModal* create_modal(ModalType modal_type);
    static TabbedModal* create_modal_locked(const UiLock& lock, ModalType modal_type);

    void add_tab(const std::string& title, const std::string& id,
                 std::function<void(ContextId, Element*)> render_callback,
                 std::function<bool(TabCloseContext)> can_close_callback,
                 std::function<void(TabCloseContext)> close_callback);
    void add_tab(TabContext tab);
    // The TabSet's change-tab callback: the old tab may veto.
    void on_tab_change(std::int32_t index);
    // To the next visible tab in the direction (-1 or +1), wrapping.
    void navigate_tab_direction(std::int32_t direction);
    // Through the TabSet, announced; nothing before the first tab.
    void set_selected_tab(std::int32_t index);
    void set_selected_tab(const std::string& id);
    void set_tab_visible(const std::string& id, bool visible);

    // Shows the modal, focuses the active tab and brings the selected tab
    // into step with the TabSet.
    void open_locked(const UiLock& lock) override;
    // False, with the modal left open, when the current tab vetoes.
    bool close_locked(const UiLock& lock) override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "TabbedModal"; }

    TabSet* get_tab_set() const { return tab_set; }
    std::int32_t get_selected_tab() const { return selected_tab; }
    std::int32_t get_rendered_tab() const { return rendered_tab; }

private:
    void initialize_tab(TabContext& tab);
    bool is_tab_index(std::int32_t index) const { return index >= 0 && index < static_cast<std::int32_t>(tabs.size()); }

    std::vector<TabContext> tabs;
    TabSet* tab_set = nullptr;
    std::int32_t rendered_tab = -1;
    std::int32_t selected_tab = -1;
};

} // namespace tolvakui
