// The player-assignment modal: one card per player slot that fills in as
// devices join the assignment the input layer runs, with "Keep players",
// "Retry" or "Reassign", and "Confirm". It lives in a context of its own,
// built once by the UI's init hook.
#pragma once

#include <string_view>
#include <vector>

#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

class PlayerCard;

class AssignPlayersModal : public Element {
public:
    AssignPlayersModal(ResourceId id, Element* root);
    ~AssignPlayersModal() override;

    // The UI's init hook, with no context open; the second for a caller that
    // holds the UI lock (the token is its hold).
    static void init();
    static void init_locked(const UiLock& lock);
    // Shows the modal with fresh cards; nothing before init. Any context
    // open on the thread is open again afterwards. The second for a caller
    // that holds the UI lock (the token is its hold), such as the controls
    // page's button.
    static void open();
    static void open_locked(const UiLock& lock);
    // Any thread (takes the UI lock); nothing before init.
    static void close();

    void create_player_elements();
    void init_pending_state();
    void lock_focus(bool lock);
    void set_fake_focus_enabled(bool enable);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "AssignPlayersModal"; }

    bool get_is_open() const { return is_open; }
    Element* get_players_container() const { return players_container; }
    Element* get_fake_focus_button() const { return fake_focus_button; }
    const std::vector<PlayerCard*>& get_player_cards() const { return player_cards; }
    Button* get_keep_players_button() const { return keep_players_button; }
    Button* get_retry_button() const { return retry_button; }
    Button* get_confirm_button() const { return confirm_button; }

private:
    void restart();
    // Focuses the element now and at each update until it has the focus:
    // an element enabled in this pass takes the focus only once the engine
    // has styled it anew.
    void focus_soon(Element* element);

    bool is_open = false;
    Element* players_container = nullptr;
    Element* fake_focus_button = nullptr;
    std::vector<PlayerCard*> player_cards;
    Button* keep_players_button = nullptr;
    Button* retry_button = nullptr;
    Button* confirm_button = nullptr;
    Element* pending_focus = nullptr;
};

// The one modal, null before init and after the UI ends.
extern AssignPlayersModal* assign_players_modal_instance;
extern ContextId assign_players_modal_context;

} // namespace tolvakui
