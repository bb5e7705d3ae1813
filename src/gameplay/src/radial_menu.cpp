// The radial menu's state machine, one controller read at a time.
#include "jorvo/radial_menu.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "jorvo/gameplay.hpp"
#include "jorvo/qol.hpp"
#include "jorvo/state/codec.hpp"
#include "jorvo_tolvak.h"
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

// A weapon in an alternate mode counts as its base weapon.
std::uint8_t base_variant(std::uint8_t item) {
    switch (item) {
    case 2: return 1;
    case 5: return 4;
    case 7: return 6;
    case 12: return 11;
    case 19: return 18;
    case 21: return 20;
    case 25: return 24;
    case 29: return 28;
    default: return item;
    }
}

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

    // 1-2. The masks of this update; a new lifecycle forgets the remembered
    // gadget and every request.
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

    // 7. The mouse wheel cycles the weapons while no menu is open.
    if (wheel != 0 && !s.open && !weapon_held && !gadget_held && !cancel) {
        const std::vector<std::uint8_t> weapons = ring(s.weapons, 0, 63);
        const int n = static_cast<int>(weapons.size());
        if (n > 0) {
            const std::uint8_t pending = static_cast<std::uint8_t>(s.pending_weapon & 0xFF);
            const std::uint8_t current =
                s.pending_weapon != 0 && pending != no_item
                    ? pending
                    : base_variant(static_cast<std::uint8_t>(published_equipment[p].load() & 0xFF));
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

    // 8. The watch shortcuts: one newly pressed equips its gadget.
    if (!s.open && !weapon_held && !gadget_held) {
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
    s.previous_shortcuts = shortcuts;

    // 9. A weapon tap is the game's own forward cycle.
    if (weapon == Hold::tap) {
        result.actions |= weapon_cycle_action;
    }

    // 10. A gadget tap equips the gadget after the remembered or held one.
    if (gadget == Hold::tap) {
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

    // 11. The special toggle.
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

    // 17-18. The release commits the slot, or nothing from the centre.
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
