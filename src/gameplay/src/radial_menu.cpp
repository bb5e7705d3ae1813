// The radial menu's state machine, one controller read at a time.
#include "jorvo/gameplay/radial_menu.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/game_records.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/native_queries.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/state/codec.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvakinput/players.hpp"

namespace jorvo::radial {

std::array<MenuState, player_count> players{};
std::array<std::atomic<std::uint64_t>, player_count> published_weapons{};
std::array<std::atomic<std::uint64_t>, player_count> published_gadgets{};
std::array<std::atomic<std::uint16_t>, player_count> published_equipment{
    std::uint16_t{no_item}, std::uint16_t{no_item}, std::uint16_t{no_item}, std::uint16_t{no_item}};
std::atomic<std::int32_t> shown_player{-1};
std::atomic<bool> shown_gadget{false};
std::atomic<std::int32_t> shown_selection{-1};
std::atomic<std::uint32_t> shown_session{0};
std::atomic<std::uint64_t> published_pointer{0};
std::atomic<std::uint32_t> next_pointer_session{0};

namespace {

// The modern action bits the glue raises.
constexpr std::uint8_t weapon_cycle_action = 2;
constexpr std::uint8_t gadget_cycle_action = 4;
// The logged action of a special item's toggle.
constexpr unsigned special_toggle_action = 8;

// The d-pad bits the watch shortcuts would press: laser (bit 0) d-pad left,
// grapple (bit 1) d-pad down, dart (bit 2) d-pad right.
constexpr std::uint16_t shortcut_buttons[] = {0x0200, 0x0400, 0x0100};
// Their gadgets: laser 35, grapple 36, dart 34.
constexpr std::uint8_t shortcut_items[] = {35, 36, 34};

// The rings: weapons 0 to 38, gadgets 33 to 56; the gadgets from 40 on go
// through the game's gadget scan, those below through its weapon path.
constexpr std::uint8_t last_weapon = 38;
constexpr std::uint8_t first_gadget = 33;
constexpr std::uint8_t first_scanned_gadget = 40;
// The two special items, night vision and X-ray, and the game's ids of them.
constexpr std::uint8_t night_vision = 55;
constexpr std::uint8_t xray = 56;
constexpr unsigned night_vision_special = 0x15;
constexpr unsigned xray_special = 0x1B;

// The stick selects from this length on, and takes the selection back from
// the pointer once it moved this far.
constexpr float stick_threshold = 0.35f;
constexpr float stick_motion = 0.05f;
// A slot keeps the selection until the direction is this many slot widths
// from it.
constexpr double hysteresis = 0.62;

constexpr std::uint64_t epoch_limit = std::uint64_t{1} << 56;

bool valid(int player) { return player >= 0 && player < player_count; }

bool is_special(std::uint8_t item) { return item == night_vision || item == xray; }
unsigned special_id(std::uint8_t item) { return item == night_vision ? night_vision_special : xray_special; }

bool owns(std::uint64_t mask, unsigned item) { return item < 64 && ((mask >> item) & 1u) != 0; }

std::vector<std::uint8_t> ring(std::uint64_t mask, std::uint8_t first, std::uint8_t last) {
    std::vector<std::uint8_t> items;
    for (unsigned id = first; id <= last; ++id) {
        if (owns(mask, id)) {
            items.push_back(static_cast<std::uint8_t>(id));
        }
    }
    return items;
}

std::vector<std::uint8_t> weapon_ring(std::uint64_t mask) { return ring(mask, 0, last_weapon); }
std::vector<std::uint8_t> gadget_ring(std::uint64_t mask) { return ring(mask, first_gadget, last_gadget); }

bool trace_pointer() {
    static const bool on = [] {
        const char* value = std::getenv("JORVO_LEVEL_TRACE");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return on;
}

void hide(int player) {
    std::int32_t expected = player;
    shown_player.compare_exchange_strong(expected, -1);
}

void close(MenuState& s, int player) {
    s.open = false;
    s.gadget_mode = false;
    s.selection = -1;
    hide(player);
}

enum class Hold {
    none,
    tap,
    long_hold
};

// One button's hold: a release before the threshold is a tap; reaching it
// opens once per hold.
Hold track(bool held, std::uint16_t threshold, std::uint16_t& frames, bool& down, bool& opened) {
    if (held) {
        down = true;
        if (frames != 0xFFFF) {
            ++frames;
        }
        if (!opened && frames >= threshold) {
            opened = true;
            return Hold::long_hold;
        }
        return Hold::none;
    }
    const Hold action = down && !opened ? Hold::tap : Hold::none;
    frames = 0;
    down = false;
    opened = false;
    return action;
}

void open_ring(MenuState& s, bool gadget, std::uint64_t epoch) {
    s.open = true;
    s.gadget_mode = gadget;
    s.selection = -1;
    s.open_epoch = epoch;
    s.session = next_pointer_session.fetch_add(1) + 1;
    s.aim_selection = -1;
    s.last_direction[0] = 0.0f;
    s.last_direction[1] = 0.0f;
    s.last_pointer = 0;
    s.pointer_owner = false;
}

int index_of(const std::vector<std::uint8_t>& items, unsigned item) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == item) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The slot the stick and the pointer choose on a ring of n items.
void select(MenuState& s, int player, const std::vector<std::uint8_t>& items, float x, float y) {
    const int n = static_cast<int>(items.size());
    const std::uint64_t pointer = player == 0 ? published_pointer.load() : 0;
    const std::int32_t before = s.aim_selection;
    const bool stick = std::isfinite(x) && std::isfinite(y) && std::hypot(x, y) >= stick_threshold;
    if (stick && std::hypot(x - s.last_direction[0], y - s.last_direction[1]) >= stick_motion) {
        s.pointer_owner = false;
    }
    const bool belongs = s.session != 0 && s.session == static_cast<std::uint32_t>(pointer >> 32);
    const bool pointer_moved = ((pointer >> 8) & 0xFFFFFF) != 0;
    if (pointer != s.last_pointer && belongs && pointer_moved) {
        s.pointer_owner = true;
        s.aim_selection = index_of(items, static_cast<std::uint8_t>(pointer & 0xFF));
    } else if (stick && !s.pointer_owner) {
        if (n == 0) {
            s.aim_selection = -1;
        } else {
            const double two_pi = 2.0 * std::numbers::pi;
            double angle = std::atan2(static_cast<double>(x), -static_cast<double>(y));
            if (angle < 0.0) {
                angle += two_pi;
            }
            const double position = angle * n / two_pi;
            const int nearest = static_cast<int>(std::floor(position + 0.5)) % n;
            const std::int32_t previous = s.aim_selection;
            bool keep = false;
            if (previous >= 0 && previous < n && previous != nearest) {
                const double distance = std::fabs(position - previous);
                keep = std::min(distance, n - distance) < hysteresis;
            }
            s.aim_selection = keep ? previous : nearest;
        }
    }
    s.last_direction[0] = x;
    s.last_direction[1] = y;
    const std::uint64_t last = s.last_pointer;
    s.last_pointer = pointer;
    if (s.aim_selection >= n) {
        s.aim_selection = -1;
    }
    if (trace_pointer() && (s.aim_selection != before || pointer != last)) {
        std::fprintf(stderr,
                     "JORVO_RADIAL_SELECTION session=%u direction=%.4f,%.4f pointer=%llu selected=%d->%d "
                     "pointer_owner=%u\n",
                     s.session, static_cast<double>(x), static_cast<double>(y),
                     static_cast<unsigned long long>(pointer), before, s.aim_selection, s.pointer_owner ? 1u : 0u);
    }
}

// The gadget after `current` among the owned ones, wrapping from 56 to 33;
// from 33 on when `current` is no gadget. 255 when none is owned.
std::uint8_t next_gadget(std::uint64_t gadgets, std::uint8_t current) {
    constexpr unsigned span = last_gadget - first_gadget + 1;
    if (current >= first_gadget && current <= last_gadget) {
        for (unsigned step = 1; step <= span; ++step) {
            const unsigned id = first_gadget + (current - first_gadget + step) % span;
            if (owns(gadgets, id)) {
                return static_cast<std::uint8_t>(id);
            }
        }
        return no_item;
    }
    for (unsigned id = first_gadget; id <= last_gadget; ++id) {
        if (owns(gadgets, id)) {
            return static_cast<std::uint8_t>(id);
        }
    }
    return no_item;
}

std::uint8_t gadget_action(std::uint8_t item) {
    return item < first_scanned_gadget ? weapon_cycle_action : gadget_cycle_action;
}

} // namespace

std::uint64_t request(std::uint8_t item) {
    const std::uint64_t epoch = qol::lifecycle_epoch();
    if (epoch == 0 || epoch >= epoch_limit) {
        return 0;
    }
    return epoch << 8 | item;
}

namespace {

// The masks of this update; a new lifecycle forgets the remembered gadget
// and every request.
void refresh_masks(MenuState& s, std::size_t p, std::uint64_t epoch) {
    s.weapons = published_weapons[p].load();
    s.gadgets = published_gadgets[p].load();
    if (s.selected_gadget_epoch != epoch) {
        s.selected_gadget_epoch = epoch;
        s.selected_gadget = no_item;
        s.pending_weapon = 0;
        s.pending_gadget = 0;
        s.pending_special = 0;
    }
    if (!owns(s.gadgets, s.selected_gadget)) {
        s.selected_gadget = no_item;
    }
}

// The mouse wheel cycles the weapons while no menu is open.
void cycle_with_wheel(MenuState& s, std::size_t p, int wheel, InputResult& result) {
    const std::vector<std::uint8_t> weapons = ring(s.weapons, 0, 63);
    const int n = static_cast<int>(weapons.size());
    if (n > 0) {
        const std::uint8_t pending = static_cast<std::uint8_t>(s.pending_weapon & 0xFF);
        const std::uint8_t current =
            s.pending_weapon != 0 && pending != no_item
                ? pending
                : modern_input::weapon_family(static_cast<std::uint8_t>(published_equipment[p].load() & 0xFF));
        int base = index_of(weapons, current);
        if (base < 0) {
            base = wheel >= 1 ? n - 1 : 0;
        }
        const int index = ((wheel % n) + base + n) % n;
        s.pending_gadget = 0;
        s.pending_weapon = request(weapons[static_cast<std::size_t>(index)]);
        result.actions |= weapon_cycle_action;
    }
}

// The watch shortcuts: one newly pressed equips its gadget.
void equip_shortcut(MenuState& s, std::uint8_t shortcuts, InputResult& result) {
    const std::uint8_t newly = shortcuts & static_cast<std::uint8_t>(~s.previous_shortcuts);
    if (std::popcount(newly) == 1) {
        const std::uint8_t item = shortcut_items[std::countr_zero(newly)];
        if (owns(s.gadgets, item)) {
            s.pending_weapon = 0;
            s.selected_gadget = item;
            s.pending_gadget = request(item);
            result.actions |= weapon_cycle_action;
        }
    }
}

// A gadget tap equips the gadget after the remembered or held one.
void tap_gadget(MenuState& s, std::size_t p, int player, InputResult& result) {
    const std::uint8_t current = s.selected_gadget != no_item
                                     ? s.selected_gadget
                                     : static_cast<std::uint8_t>(published_equipment[p].load() & 0xFF);
    const std::uint8_t next = next_gadget(s.gadgets, current);
    if (next != no_item) {
        s.selected_gadget = next;
        unsigned action = special_toggle_action;
        if (is_special(next)) {
            s.pending_special = request(next);
        } else {
            s.pending_weapon = 0;
            s.pending_gadget = request(next);
            action = gadget_action(next);
            result.actions |= static_cast<std::uint8_t>(action);
        }
        std::fprintf(stderr, "JORVO_RADIAL state=tap player=%d mode=gadget current=%u next=%u action=%u\n", player,
                     current, next, action);
    }
}

// The special toggle: the selected special gadget, else the X-ray, else the
// night vision, switched on the toggle's edge.
void special_toggle(MenuState& s, int player, bool toggle, bool toggle_edge, InputResult& result) {
    std::uint8_t target = no_item;
    if (is_special(s.selected_gadget) && owns(s.gadgets, s.selected_gadget)) {
        target = s.selected_gadget;
    } else if (owns(s.gadgets, xray)) {
        target = xray;
    } else if (owns(s.gadgets, night_vision)) {
        target = night_vision;
    }
    result.toggle_claimed = target != no_item && toggle;
    if (target != no_item && toggle_edge) {
        s.selected_gadget = target;
        s.pending_special = request(target);
        std::fprintf(stderr, "JORVO_RADIAL state=direct_toggle_requested player=%d item=%u special=0x%02X\n", player,
                     target, special_id(target));
    }
}

// The release commits the selected slot, or nothing from the centre.
void commit_release(MenuState& s, int player, const std::vector<std::uint8_t>& items, InputResult& result) {
    const char* mode = s.gadget_mode ? "gadget" : "weapon";
    if (s.selection >= 0 && s.selection < static_cast<std::int32_t>(items.size())) {
        const std::uint8_t item = items[static_cast<std::size_t>(s.selection)];
        std::fprintf(stderr, "JORVO_RADIAL state=selected player=%d mode=%s item=%u\n", player, mode, item);
        if (!s.gadget_mode) {
            s.pending_gadget = 0;
            s.pending_weapon = request(item);
            result.actions |= weapon_cycle_action;
        } else if (is_special(item)) {
            s.selected_gadget = item;
            s.pending_special = request(item);
            std::fprintf(stderr, "JORVO_RADIAL state=selection_toggle_requested player=%d item=%u special=0x%02X\n",
                         player, item, special_id(item));
        } else {
            s.selected_gadget = item;
            s.pending_weapon = 0;
            s.pending_gadget = request(item);
            result.actions |= gadget_action(item);
        }
    } else {
        std::fprintf(stderr, "JORVO_RADIAL state=center_cancel player=%d mode=%s\n", player, mode);
    }
}

} // namespace

InputResult update_input(int player, bool weapon_held, bool gadget_held, bool toggle, std::uint8_t shortcuts,
                         bool cancel, float x, float y, int wheel) {
    InputResult result;
    if (!valid(player)) {
        return result;
    }
    const auto p = static_cast<std::size_t>(player);
    MenuState& s = players[p];
    const std::uint64_t epoch = qol::lifecycle_epoch();
    const qol::Settings options = qol::settings();

    // 1-2. The masks of this update.
    refresh_masks(s, p, epoch);

    // 3-4. The toggle's edge and the two buttons' holds.
    const bool toggle_edge = toggle && !s.previous_toggle;
    s.previous_toggle = toggle;
    Hold weapon = Hold::none;
    if (options.weapon_selection == 1) {
        weapon = track(weapon_held, s.weapon_hold_frames, s.weapon_held_frames, s.weapon_down, s.weapon_opened);
    }
    Hold gadget = Hold::none;
    if (options.gadget_selection == 1) {
        gadget = track(gadget_held, s.gadget_hold_frames, s.gadget_held_frames, s.gadget_down, s.gadget_opened);
    }

    // 5-6.
    for (unsigned bit = 0; bit < 3; ++bit) {
        if ((shortcuts >> bit) & 1u) {
            result.suppressed_buttons |= shortcut_buttons[bit];
        }
    }

    // 7. The mouse wheel.
    if (wheel != 0 && !s.open && !weapon_held && !gadget_held && !cancel) {
        cycle_with_wheel(s, p, wheel, result);
    }

    // 8. The watch shortcuts.
    if (!s.open && !weapon_held && !gadget_held) {
        equip_shortcut(s, shortcuts, result);
    }
    s.previous_shortcuts = shortcuts;

    // 9. A weapon tap is the game's own forward cycle.
    if (weapon == Hold::tap) {
        result.actions |= weapon_cycle_action;
    }

    // 10. A gadget tap.
    if (gadget == Hold::tap) {
        tap_gadget(s, p, player, result);
    }

    // 11. The special toggle.
    special_toggle(s, player, toggle, toggle_edge, result);

    // 12-13. Opening; the gadget ring wins when both open at once.
    bool opened = false;
    if (weapon == Hold::long_hold && s.weapons != 0) {
        open_ring(s, false, epoch);
        opened = true;
    }
    if (gadget == Hold::long_hold && s.gadgets != 0) {
        open_ring(s, true, epoch);
        opened = true;
    }
    if (!s.open) {
        return result;
    }
    result.captured = true;
    const std::uint64_t mask = s.gadget_mode ? s.gadgets : s.weapons;
    if (opened) {
        std::fprintf(stderr, "JORVO_RADIAL state=open player=%d mode=%s items=%d\n", player,
                     s.gadget_mode ? "gadget" : "weapon", std::popcount(mask));
    }

    // 14. The selection, published for the view.
    const std::vector<std::uint8_t> items = s.gadget_mode ? gadget_ring(s.gadgets) : weapon_ring(s.weapons);
    select(s, player, items, x, y);
    s.selection = s.aim_selection;
    shown_gadget.store(s.gadget_mode);
    shown_selection.store(s.selection);
    shown_session.store(s.session);
    shown_player.store(player);

    // 15-16. Cancel, or the ring's button still held.
    if (cancel || s.open_epoch != epoch) {
        std::fprintf(stderr, "JORVO_RADIAL state=cancel player=%d\n", player);
        close(s, player);
        return result;
    }
    if (s.gadget_mode ? gadget_held : weapon_held) {
        return result;
    }

    // 17-18. The release.
    commit_release(s, player, items, result);
    close(s, player);
    return result;
}

void clear(int player) {
    if (!valid(player)) {
        return;
    }
    MenuState& s = players[static_cast<std::size_t>(player)];
    const MenuState kept = s;
    s = MenuState{};
    s.weapon_hold_frames = kept.weapon_hold_frames;
    s.gadget_hold_frames = kept.gadget_hold_frames;
    s.selected_gadget = kept.selected_gadget;
    s.selected_gadget_epoch = kept.selected_gadget_epoch;
    hide(player);
}

bool active(int player) { return valid(player) && players[static_cast<std::size_t>(player)].open; }

std::uint64_t weapon_mask(int player) {
    return valid(player) ? published_weapons[static_cast<std::size_t>(player)].load() : 0;
}

EquipmentContext equipment_context(int player) {
    if (!valid(player)) {
        return {};
    }
    const std::uint16_t word = published_equipment[static_cast<std::size_t>(player)].load();
    return {static_cast<std::uint8_t>(word & 0xFF), (word & 0x100) != 0, (word & 0x200) != 0};
}

std::uint32_t current_item(int player) {
    return valid(player) ? published_equipment[static_cast<std::size_t>(player)].load() : 0xFFFFFFFFu;
}

std::uint32_t selected_gadget(int player) {
    return valid(player) ? players[static_cast<std::size_t>(player)].selected_gadget : 0xFFFFFFFFu;
}

bool scoped(int player) {
    return valid(player) && (published_equipment[static_cast<std::size_t>(player)].load() & 0x100) != 0;
}

namespace {

bool direction(const std::vector<std::uint8_t>& items, std::uint8_t item, float& x, float& y) {
    const int k = index_of(items, item);
    if (k < 0) {
        return false;
    }
    const double angle = 2.0 * std::numbers::pi * k / static_cast<double>(items.size());
    x = static_cast<float>(std::sin(angle));
    y = static_cast<float>(-std::cos(angle));
    return true;
}

} // namespace

bool direction_for_weapon(int player, std::uint8_t item, float& x, float& y) {
    return valid(player) && direction(weapon_ring(weapon_mask(player)), item, x, y);
}

bool direction_for_gadget(int player, std::uint8_t item, float& x, float& y) {
    return valid(player) &&
           direction(gadget_ring(published_gadgets[static_cast<std::size_t>(player)].load()), item, x, y);
}

} // namespace jorvo::radial

namespace jorvo::state {
namespace {

constexpr std::uint32_t radial_schema = 1;

} // namespace

// Of the menu only the gadget each player last chose outlives a restore;
// everything transient starts afresh.
std::vector<std::uint8_t> capture_radial() {
    Writer writer;
    writer.u32(radial_schema);
    const std::uint64_t epoch = qol::lifecycle_epoch();
    for (const radial::MenuState& s : radial::players) {
        writer.u32(s.selected_gadget);
        writer.u32(s.selected_gadget_epoch == epoch ? 1 : 0);
    }
    return writer.bytes();
}

std::unique_ptr<PreparedOwner> prepare_radial(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    if (reader.u32() != radial_schema) {
        throw std::runtime_error("Invalid radial state schema");
    }
    std::array<std::uint8_t, radial::player_count> gadgets{};
    std::array<bool, radial::player_count> current{};
    for (std::size_t p = 0; p < gadgets.size(); ++p) {
        gadgets[p] = reader.scalar<std::uint8_t>();
        current[p] = reader.scalar<bool>();
        if (gadgets[p] > radial::last_gadget && gadgets[p] != radial::no_item) {
            throw std::runtime_error("Invalid radial gadget state");
        }
    }
    reader.finish();
    return make_owner_commit([gadgets, current] {
        for (int p = 0; p < radial::player_count; ++p) {
            const auto index = static_cast<std::size_t>(p);
            radial::clear(p);
            radial::MenuState& s = radial::players[index];
            s.selected_gadget = gadgets[index];
            s.selected_gadget_epoch = current[index] ? qol::lifecycle_epoch() : 0;
            radial::published_equipment[index].exchange(radial::no_item);
        }
    });
}

} // namespace jorvo::state

// The single-player game stands still while a ring is shown: the gameplay
// tick returns at its top.
extern "C" uint32_t jorvo_radial_should_freeze(uint8_t*, tolvak_context*) {
    return jorvo::radial::shown_player.load() >= 0 && tolvakinput::players::is_single_player_mode() ? 1 : 0;
}

// The game hooks: the inventory sync publishes what the menu may offer, and
// three hooks hand a pending request to the game's own weapon transition,
// gadget scan and special toggle, so that the game alone equips items.
namespace jorvo::radial {

std::array<std::atomic<std::uint8_t>, resource_count> published_resource{};
std::array<std::array<char, name_size>, resource_count> item_names{};
std::atomic<std::uint64_t> named_items{0};

namespace {

// The masks of each player's last inventory line; all ones so that the first
// sync logs.
std::array<std::uint64_t, player_count> logged_weapons{~0ull, ~0ull, ~0ull, ~0ull};
std::array<std::uint64_t, player_count> logged_gadgets{~0ull, ~0ull, ~0ull, ~0ull};

// Records as the hooks read them: the player's held-item and body pointers,
// the held-item record's flags, item and incoming item, the body's player
// slot, view state and possession counts, the view record's flags.
constexpr std::uint32_t player_hand = 0x68;
constexpr std::uint32_t player_body = 0x6C;
constexpr std::uint32_t hand_flags = 12;
constexpr std::uint32_t hand_item = 14;
constexpr std::uint32_t hand_incoming = 15;
constexpr std::uint32_t body_slot = 0x182;
constexpr std::uint32_t body_view_state = 0x185;
constexpr std::uint32_t body_possessions = 0x1FC;
constexpr std::uint32_t possession_stride = 8;
constexpr std::uint32_t view_flags = 0x100;
// The largest RDRAM offsets at which each record still fits.
constexpr std::uint32_t player_limit = 0x7FFF8C;
constexpr std::uint32_t hand_limit = 0x7FFFF0;
constexpr std::uint32_t body_limit = 0x7FFBF0;
constexpr std::uint32_t view_limit = 0x7FFEFC;
// Items carried by count: 0 to 54; weapons among them up to 38.
constexpr std::uint8_t last_counted = 54;
constexpr std::uint8_t last_scanned_gadget = 54;
constexpr std::uint8_t last_item = 58;
constexpr std::uint32_t item_zoom = 0x70;
// The game's toggle routines of night vision and X-ray.
constexpr std::uint32_t night_vision_toggle = 0x800702AC;
constexpr std::uint32_t xray_toggle = 0x80070528;
// The text resources of item names.
constexpr std::uint16_t item_text_bank = 0x6000;

bool weapon_slot_gadget(unsigned item) { return item >= first_gadget && item <= 36; }

std::uint32_t low_word(std::uint64_t reg) { return static_cast<std::uint32_t>(reg); }

std::optional<GuestRecord> item_record(std::uint8_t* rdram, unsigned item) {
    return GuestRecord::kseg0(rdram, address::item_table + address::item_record_size * item, address::item_record_size);
}

std::uint8_t possession(const GuestRecord& body, unsigned item) {
    return body.u8(body_possessions + possession_stride * item);
}

bool selectable_in_table(std::uint8_t* rdram, unsigned item) {
    const std::optional<GuestRecord> record = item_record(rdram, item);
    return record && record->s16(0) < 0;
}

bool zoom_capable(std::uint8_t* rdram, unsigned item) {
    const std::optional<GuestRecord> record = item_record(rdram, item);
    if (!record) {
        return false;
    }
    const float zoom = record->f32(item_zoom);
    return std::isfinite(zoom) && zoom > 1.0f;
}

// The request of a player, when present (non-zero, an item other than 255).
bool present(std::uint64_t request) { return request != 0 && (request & 0xFF) != no_item; }

// Takes a request; false when there was none or it is of another lifecycle.
bool take(std::uint64_t& slot, std::uint64_t& taken) {
    taken = std::atomic_ref<std::uint64_t>(slot).exchange(0);
    return taken != 0 && (taken >> 8) == qol::lifecycle_epoch() && (taken & 0xFF) != no_item;
}

} // namespace

bool live_weapon_selectable(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t body, std::uint8_t item) {
    if (weapon_slot_gadget(item) || item > last_weapon) {
        return false;
    }
    const std::optional<GuestRecord> record = GuestRecord::within(rdram, body, body_limit);
    if (!record || possession(*record, item) == 0 || !selectable_in_table(rdram, item)) {
        return false;
    }
    native::Queries queries(rdram, ctx);
    return queries.ammo(body, item);
}

void load_item_name(std::uint8_t* rdram, native::Queries& queries, std::uint8_t item) {
    if (item >= resource_count || ((named_items.load(std::memory_order_acquire) >> item) & 1u) != 0) {
        return;
    }
    std::array<char, name_size>& name = item_names[item];
    name.fill('\0');
    std::uint32_t address = queries.text(static_cast<std::uint16_t>(item_text_bank | item));
    // Each byte of the name through its own record, so that the name ends
    // where RDRAM does.
    for (std::size_t n = 0; n + 1 < name_size; ++n, ++address) {
        const std::optional<GuestRecord> byte = GuestRecord::at(rdram, address, 1, 1);
        if (!byte || byte->u8(0) == 0) {
            break;
        }
        name[n] = byte->u8(0) >= 0x20 && byte->u8(0) <= 0x7E ? static_cast<char>(byte->u8(0)) : ' ';
    }
    named_items.fetch_or(std::uint64_t{1} << item, std::memory_order_release);
}

// The game's hooks: functions with C linkage, here in the namespace whose
// names they use (a using-directive at file scope would reach into the next
// source of a batched build).

// Publishes one player's held item, weapons, gadgets, possession counts and
// names; s1 the body, s2 the player record, s3 the player slot.
extern "C" void jorvo_radial_sync(uint8_t* rdram, tolvak_context* ctx) {
    const std::uint32_t slot = low_word(ctx->r19);
    if (slot >= radial::player_count) {
        return;
    }
    std::uint16_t equipment = radial::no_item;
    const std::optional<GuestRecord> player = GuestRecord::within(rdram, low_word(ctx->r18), player_limit);
    if (player) {
        const std::optional<GuestRecord> hand = GuestRecord::within(rdram, player->u32(player_hand), hand_limit);
        if (hand && hand->u8(hand_item) <= last_item) {
            const std::uint8_t item = hand->u8(hand_item);
            equipment = static_cast<std::uint16_t>(item | (hand->u16(hand_flags) & 1u) << 8 |
                                                   (zoom_capable(rdram, item) ? 1u : 0u) << 9);
        }
    }
    radial::published_equipment[slot] = equipment;

    native::Queries queries(rdram, ctx);
    const std::uint32_t body_address = low_word(ctx->r17);
    const std::optional<GuestRecord> body = GuestRecord::within(rdram, body_address, body_limit);
    std::uint64_t possessions = 0, ammo = 0, weapons = 0, gadgets = 0;
    for (unsigned i = 0; i <= last_counted; ++i) {
        const std::uint8_t count = body ? possession(*body, i) : 0;
        if (count != 0) {
            const std::uint64_t bit = std::uint64_t{1} << i;
            possessions |= bit;
            if (i <= last_weapon && queries.ammo(body_address, static_cast<std::uint8_t>(i))) {
                ammo |= bit;
                if (!weapon_slot_gadget(i) && selectable_in_table(rdram, i)) {
                    weapons |= bit;
                    radial::load_item_name(rdram, queries, static_cast<std::uint8_t>(i));
                }
            }
            if (weapon_slot_gadget(i) || i >= first_scanned_gadget) {
                gadgets |= bit;
                radial::load_item_name(rdram, queries, static_cast<std::uint8_t>(i));
            }
        }
        radial::published_resource[i] = count;
    }
    for (const std::uint8_t special : {night_vision, xray}) {
        const bool owned = body && queries.equipment(body_address, static_cast<std::uint8_t>(special_id(special)));
        if (owned) {
            gadgets |= std::uint64_t{1} << special;
        }
        radial::published_resource[special] = owned ? 1 : 0;
    }
    radial::published_weapons[slot] = weapons;
    radial::published_gadgets[slot] = gadgets;
    if (weapons != logged_weapons[slot] || gadgets != logged_gadgets[slot]) {
        std::fprintf(stderr,
                     "JORVO_RADIAL inventory player=%u weapons=0x%010llX gadgets=0x%014llX possessions=0x%014llX "
                     "ammo=0x%010llX\n",
                     slot, static_cast<unsigned long long>(weapons), static_cast<unsigned long long>(gadgets),
                     static_cast<unsigned long long>(possessions), static_cast<unsigned long long>(ammo));
        logged_weapons[slot] = weapons;
        logged_gadgets[slot] = gadgets;
    }
}

// Replaces the weapon transition's target with a pending weapon or
// weapon-slot gadget; s4 the body, s1 the held-item record (as the weapon
// category's hook at the same place reads it).
extern "C" void jorvo_radial_apply_weapon(uint8_t* rdram, tolvak_context* ctx) {
    const std::uint32_t body_address = low_word(ctx->r20);
    const std::optional<GuestRecord> body = GuestRecord::within(rdram, body_address, body_limit);
    if (!body || body->u8(body_slot) >= radial::player_count) {
        return;
    }
    const std::uint32_t slot = body->u8(body_slot);
    radial::MenuState& s = radial::players[slot];
    const std::uint64_t gadget = std::atomic_ref<std::uint64_t>(s.pending_gadget).load();
    const std::uint64_t weapon = std::atomic_ref<std::uint64_t>(s.pending_weapon).load();
    const bool take_gadget = present(gadget) && weapon_slot_gadget(gadget & 0xFF);
    if (!take_gadget && !present(weapon)) {
        return;
    }
    std::uint64_t taken = 0;
    if (!take(take_gadget ? s.pending_gadget : s.pending_weapon, taken)) {
        return;
    }
    const auto item = static_cast<std::uint8_t>(taken & 0xFF);
    const char* mode = take_gadget ? "gadget" : "weapon";
    const bool accepted =
        take_gadget ? possession(*body, item) != 0 && ((radial::published_gadgets[slot].load() >> item) & 1u) != 0
                    : item <= 63 && ((radial::published_weapons[slot].load() >> item) & 1u) != 0 &&
                          radial::live_weapon_selectable(rdram, ctx, body_address, item);
    if (!accepted) {
        std::fprintf(stderr, "JORVO_RADIAL state=rejected player=%u mode=%s item=%u reason=not_selectable\n", slot,
                     mode, unsigned{item});
        return;
    }
    const std::optional<GuestRecord> hand = GuestRecord::within(rdram, low_word(ctx->r17), hand_limit);
    if (hand) {
        hand->set_u8(hand_incoming, item);
    }
    std::fprintf(stderr, "JORVO_RADIAL state=applied player=%u mode=%s item=%u\n", slot, mode, unsigned{item});
}

// Seeds the gadget scan so that it lands on a pending gadget of 40 to 54;
// s0 the player record.
extern "C" void jorvo_radial_prepare_gadget(uint8_t* rdram, tolvak_context* ctx) {
    const std::optional<GuestRecord> player = GuestRecord::within(rdram, low_word(ctx->r16), player_limit);
    if (!player) {
        return;
    }
    const std::optional<GuestRecord> body = GuestRecord::within(rdram, player->u32(player_body), body_limit);
    if (!body || body->u8(body_slot) >= radial::player_count) {
        return;
    }
    const std::uint32_t slot = body->u8(body_slot);
    radial::MenuState& s = radial::players[slot];
    const std::uint64_t pending = std::atomic_ref<std::uint64_t>(s.pending_gadget).load();
    if (pending != 0 && (pending & 0xFF) <= 39) {
        return;
    }
    std::uint64_t taken = 0;
    if (!take(s.pending_gadget, taken)) {
        return;
    }
    const auto item = static_cast<std::uint8_t>(taken & 0xFF);
    if (item < first_scanned_gadget || item > last_scanned_gadget ||
        ((radial::published_gadgets[slot].load() >> item) & 1u) == 0 || possession(*body, item) == 0) {
        return;
    }
    const std::optional<GuestRecord> hand = GuestRecord::within(rdram, player->u32(player_hand), hand_limit);
    if (!hand) {
        return;
    }
    hand->set_u8(hand_incoming, item == first_scanned_gadget ? last_scanned_gadget : item - 1);
    std::fprintf(stderr, "JORVO_RADIAL state=applied player=%u mode=gadget item=%u\n", slot, unsigned{item});
}

// Toggles a pending special item through the game's own toggle routine; s1
// the body, s3 the player slot.
extern "C" void jorvo_radial_apply_special(uint8_t* rdram, tolvak_context* ctx) {
    const std::uint32_t slot = low_word(ctx->r19);
    const std::uint32_t body_address = low_word(ctx->r17);
    const std::optional<GuestRecord> body =
        slot < radial::player_count ? GuestRecord::within(rdram, body_address, body_limit) : std::nullopt;
    if (!body) {
        return;
    }
    std::uint64_t taken = 0;
    if (!take(radial::players[slot].pending_special, taken)) {
        return;
    }
    const auto item = static_cast<std::uint8_t>(taken & 0xFF);
    if (!is_special(item)) {
        return;
    }
    const unsigned special = special_id(item);
    {
        native::Queries queries(rdram, ctx);
        if (!queries.equipment(body_address, static_cast<std::uint8_t>(special))) {
            std::fprintf(stderr,
                         "JORVO_RADIAL state=rejected player=%u mode=special item=%u special=0x%02X reason=not_owned\n",
                         slot, unsigned{item}, special);
            return;
        }
    }
    const tolvak_context saved = *ctx;
    const unsigned before = body->u8(body_view_state);
    ctx->r4 = tolvak::sign_extend(body_address);
    get_function(static_cast<std::int32_t>(item == night_vision ? night_vision_toggle : xray_toggle))(rdram, ctx);
    *ctx = saved;
    const unsigned after = body->u8(body_view_state);
    const std::optional<GuestRecord> view =
        GuestRecord::within(rdram, tolvak::read_u32(rdram, address::cameras + 4 * slot), view_limit);
    const std::uint32_t flags = view ? view->u32(view_flags) : 0;
    std::fprintf(stderr,
                 "JORVO_RADIAL state=applied player=%u mode=special item=%u special=0x%02X view_state=%u->%u "
                 "view_flags=0x%08X\n",
                 slot, unsigned{item}, special, before, after, flags);
}

} // namespace jorvo::radial
