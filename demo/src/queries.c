/* The C parts of the routines the host runs for its queries (queries.S),
 * the game's ammunition and equipment tests, the texts and objectives the
 * world lays, and the HUD's message of each tick. Nothing here calls the
 * operating system. */
#include "demo/level.h"
#include "demo/ultra.h"

#define NOINLINE __attribute__((noinline))

#define W(address) (*(volatile u32*)(address))
#define H(address) (*(volatile u16*)(address))
#define B(address) (*(volatile u8*)(address))
#define F(address) (*(volatile float*)(address))

/* level.c */
float demo_level_sine(float units);
float demo_level_cosine(float units);
/* queries.S */
u32 func_80087100(u32 resource);
u32 jorvo_native_objectives(u32 counted, u32 first);
void func_80006FB4(void);

static void count(u32 field) {
    volatile u32* record = (volatile u32*)DEMO_LEVEL_RECORD;
    record[field] += 1;
}

static u64 read64(u32 address) { return (u64)W(address) << 32 | W(address + 4); }

static void write64(u32 address, u64 value) {
    W(address) = (u32)(value >> 32);
    W(address + 4) = (u32)value;
}

/* ------------------------------------------------------------ aim */

/* The shot of the player record: it leaves from the eye above the
 * position; the aim matrix turns by the yaw about y, then by the pitch
 * about x (a positive pitch aims down, as the view looks), its first column
 * across the view and its third the shot's direction. Returns whether the held item is a weapon. */
NOINLINE u32 demo_level_aim(u32 player, u32 frame) {
    const u32 body = W(player + DEMO_PLAYER_BODY);
    const float yaw = F(player + DEMO_PLAYER_YAW);
    const float pitch = F(player + DEMO_PLAYER_PITCH);
    const float sy = demo_level_sine(yaw);
    const float cy = demo_level_cosine(yaw);
    const float sp = demo_level_sine(pitch);
    const float cp = demo_level_cosine(pitch);
    const float rows[3][3] = {{cy, sy * sp, sy * cp}, {0.0f, cp, -sp}, {-sy, cy * sp, cy * cp}};
    F(frame + 0x48) = F(player + DEMO_PLAYER_POSITION);
    F(frame + 0x4C) = F(player + DEMO_PLAYER_POSITION + 4) + F(body + DEMO_BODY_EYE + 4);
    F(frame + 0x50) = F(player + DEMO_PLAYER_POSITION + 8);
    for (u32 r = 0; r < 3; r++) {
        for (u32 c = 0; c < 3; c++) {
            F(frame + 0x90 + 12 * r + 4 * c) = rows[r][c];
        }
        F(frame + 0x58 + 4 * r) = rows[r][2];
    }
    const u32 item = B(W(player + DEMO_PLAYER_HAND) + DEMO_HAND_ITEM);
    return item < DEMO_ITEM_COUNT && (s16)H(DEMO_ITEM_TABLE + DEMO_ITEM_SIZE * item) < 0;
}

NOINLINE void demo_level_fire(u32 player) {
    (void)player;
    count(DEMO_LEVEL_FIELD_SHOTS);
}

/* ------------------------------------------------------------ items */

/* Whether the body has what the item fires: a weapon's rounds of its
 * ammunition type, or its ammunition item; any other item, whether the body
 * owns it. */
NOINLINE u32 func_80063D38(u32 body, u32 item) {
    const u32 record = DEMO_ITEM_TABLE + DEMO_ITEM_SIZE * item;
    if (B(record + 4) == 0) {
        return B(body + DEMO_BODY_OWNED + 8 * item) != 0;
    }
    return H(body + DEMO_BODY_ROUNDS + 2 * B(record + 0x80)) != 0 || B(body + DEMO_BODY_OWNED + 8 * H(record + 2)) != 0;
}

/* Whether the body's inventory holds an entry of the kind whose inventory
 * item is the item. */
NOINLINE u32 func_800707B4(u32 body, u32 item, u32 kind) {
    for (u32 i = 0; i < DEMO_INVENTORY_ENTRIES; i++) {
        const u32 entry = H(body + DEMO_BODY_INVENTORY + 2 * i);
        const u32 inventory_item = entry & 0xFF;
        if (entry >> 8 == kind && inventory_item < DEMO_INVENTORY_ITEM_COUNT &&
            H(DEMO_INVENTORY_ITEMS + DEMO_INVENTORY_ITEM_SIZE * inventory_item + 6) == item) {
            return 1;
        }
    }
    return 0;
}

/* ------------------------------------------------------------ texts and objectives */

/* The banks the world lays in DEMO_LEVEL_TEXTS: the interface's messages
 * (bank 0), the objectives (bank 1) and the item names (bank 3). */
#define BANK_TABLE DEMO_LEVEL_TEXTS
#define BANK_MESSAGES (DEMO_LEVEL_TEXTS + 0x20)
#define BANK_MESSAGES_COUNT 683u
#define BANK_OBJECTIVES (DEMO_LEVEL_TEXTS + 0xAE0)
#define BANK_OBJECTIVES_COUNT 4u
#define BANK_ITEMS (DEMO_LEVEL_TEXTS + 0xB00)
#define STRINGS (DEMO_LEVEL_TEXTS + 0xC00)
#define STRINGS_END (DEMO_LEVEL_TEXTS + DEMO_LEVEL_TEXTS_SIZE)

static const struct {
    u16 resource;
    const char* text;
} texts[] = {
    {DEMO_TEXT_FALLBACK, "?"},
    {1, "PRESS START"},
    {2, "MISSION BRIEFING"},
    {233, "CHECKPOINT REACHED"},
    {234, "AMMO FULL"},
    {235, "ITEM PICKED UP"},
    {236, "NO AMMO"},
    {237, "RELOADING"},
    {DEMO_TEXT_SPEED_TUTORIAL, DEMO_TEXT_SPEED_TUTORIAL_TEXT},
    {DEMO_TEXT_STRAFE_TUTORIAL, DEMO_TEXT_STRAFE_TUTORIAL_TEXT},
    {385, "MISSION UPDATED"},
    {432, "GOGGLES ON"},
    {568, "GOGGLES OFF"},
    {682, "PAUSED"},
    {0x2000, "\x01\x05Reach the roof"},
    {0x2001, "Disable the\tcamera"},
    {0x2002, "Find the k\x80\xFF"
             "eycard"},
    {0x2003, "Leave no trace"},
};

static void lay_bank(u32 bank, u32 count) {
    W(bank) = count;
    W(bank + 4) = STRINGS;
    for (u32 i = 0; i < count; i++) {
        W(bank + 8 + 4 * i) = DEMO_TEXT_MISSING;
    }
}

/* Copies the text after the strings laid so far; returns the cursor past
 * its zero byte. */
static u32 add_text(u32 bank, u32 index, const char* text, u32 cursor) {
    W(bank + 8 + 4 * index) = cursor - STRINGS;
    for (; *text != 0 && cursor + 1 < STRINGS_END; text++) {
        B(cursor++) = (u8)*text;
    }
    B(cursor++) = 0;
    return cursor;
}

static void lay_texts(void) {
    for (u32 i = 0; i < 8; i++) {
        W(BANK_TABLE + 4 * i) = 0;
    }
    W(BANK_TABLE + 0) = BANK_MESSAGES;
    W(BANK_TABLE + 4) = BANK_OBJECTIVES;
    W(BANK_TABLE + 12) = BANK_ITEMS;
    lay_bank(BANK_MESSAGES, BANK_MESSAGES_COUNT);
    lay_bank(BANK_OBJECTIVES, BANK_OBJECTIVES_COUNT);
    lay_bank(BANK_ITEMS, DEMO_ITEM_COUNT);
    u32 cursor = STRINGS;
    for (u32 i = 0; i < sizeof(texts) / sizeof(texts[0]); i++) {
        const u32 bank = texts[i].resource >> 13 == 0 ? BANK_MESSAGES : BANK_OBJECTIVES;
        cursor = add_text(bank, texts[i].resource & 0x1FFF, texts[i].text, cursor);
    }
    for (u32 item = 0; item < DEMO_ITEM_COUNT; item++) {
        if (item == DEMO_LEVEL_UNNAMED_ITEM) {
            continue;
        }
        char name[8] = {'I', 'T', 'E', 'M', ' ', (char)('0' + item / 10), (char)('0' + item % 10), 0};
        cursor = add_text(BANK_ITEMS, item, name, cursor);
    }
    W(DEMO_TEXT_BANKS) = BANK_TABLE;
}

/* The mission's objectives, as the game lists them: numbered 5, 3 and 4,
 * each with its text. */
static void lay_objectives(void) {
    static const u16 entries[][4] = {{5, 0, 0x2000, 1}, {3, 0, 0x2001, 2}, {4, 0, 0x2002, 0xFFFF}};
    const u32 count = sizeof(entries) / sizeof(entries[0]);
    for (u32 i = 0; i < count; i++) {
        for (u32 k = 0; k < 4; k++) {
            H(DEMO_LEVEL_OBJECTIVES + 8 * i + 2 * k) = entries[i][k];
        }
    }
    H(DEMO_OBJECTIVE_COUNT) = (u16)count;
    W(DEMO_OBJECTIVE_TABLE) = DEMO_LEVEL_OBJECTIVES;
}

/* The world's texts and objectives, and no characters (the world
 * initialiser). */
NOINLINE void demo_level_lay_queries(void) {
    lay_texts();
    lay_objectives();
    for (u32 i = 0; i < 4 + 4 * DEMO_LEVEL_ACTOR_CAPACITY; i += 4) {
        W(DEMO_LEVEL_ACTORS + i) = 0;
    }
}

/* ------------------------------------------------------------ goggles and pause */

void demo_ui_view(u32 view);
void demo_ui_pause(u32 open);

/* Player 0's goggles: on as night vision (fully charged) or X-ray, or
 * off. */
static void set_goggles(u32 body, u32 camera, u32 kind) {
    const u32 view = kind == 1 ? 2 : kind == 2 ? 4 : 0;
    B(body + DEMO_BODY_VIEW) = (u8)kind;
    if (kind == 1) {
        H(body + DEMO_BODY_CHARGE) = DEMO_FULL_CHARGE;
    }
    if (camera != 0) {
        W(camera + DEMO_CAMERA_FLAGS) = (W(camera + DEMO_CAMERA_FLAGS) & ~7u) | view;
    }
    if (camera != 0 && camera == W(DEMO_CAMERAS)) {
        demo_ui_view(view); /* player 0's viewport shows them too */
    }
}

NOINLINE void demo_level_goggles(u32 player, u32 kind) {
    set_goggles(W(player + DEMO_PLAYER_BODY), W(DEMO_CAMERAS), kind);
}

/* The game's toggles of the body's goggles, night vision and X-ray: on
 * (night vision fully charged), or off when they are on; the camera of the
 * body's player shows them. */
static void toggle_goggles(u32 body, u32 kind) {
    const u32 slot = B(body + DEMO_BODY_PLAYER);
    const u32 camera = slot < 4 ? W(DEMO_CAMERAS + 4 * slot) : 0;
    set_goggles(body, camera, B(body + DEMO_BODY_VIEW) == kind ? 0 : kind);
}

NOINLINE void func_800702AC(u32 body) { toggle_goggles(body, 1); }
NOINLINE void func_80070528(u32 body) { toggle_goggles(body, 2); }

/* The game's own checks of the body's special equipment: d-pad up newly
 * pressed toggles the X-ray goggles when carried, else the night vision. */
NOINLINE void demo_level_specials(u32 body) {
    if ((H(DEMO_GAME_BUTTONS + 2) & 0x0800) == 0) {
        return;
    }
    if (func_800707B4(body, 0x1B, 1) != 0) {
        func_80070528(body);
    } else if (func_800707B4(body, 0x15, 1) != 0) {
        func_800702AC(body);
    }
}

NOINLINE void demo_level_drain(u32 player, u32 amount) {
    const u32 body = W(player + DEMO_PLAYER_BODY);
    const u32 charge = H(body + DEMO_BODY_CHARGE);
    H(body + DEMO_BODY_CHARGE) = (u16)(charge > amount ? charge - amount : 0);
}

/* The pause menu shown (open) or none; its page's +0x7C keeps the number
 * of objectives it lists, and the menu manager shows the pause screen's
 * page with its background while open (demo/ui.h). */
NOINLINE void demo_level_pause(u32 open) {
    for (u32 i = 0; i < 0x80; i += 4) {
        W(DEMO_LEVEL_PAUSE_MENU + i) = 0;
    }
    H(DEMO_LEVEL_PAUSE_MENU + 0x7A) = DEMO_PAUSE_PAGE;
    W(DEMO_MENU_OBJECT) = open != 0 ? DEMO_LEVEL_PAUSE_MENU : 0;
    if (open != 0) {
        /* The pause page lists the mission's objectives. */
        W(DEMO_LEVEL_PAUSE_MENU + 0x7C) = jorvo_native_objectives(0, 1);
    }
    demo_ui_pause(open);
}

/* The HUD fetches its message each tick; the level record keeps the first
 * byte it got. */
NOINLINE void demo_level_hud(void) {
    volatile u32* record = (volatile u32*)DEMO_LEVEL_RECORD;
    const u32 text = func_80087100(DEMO_TEXT_HUD_MESSAGE);
    record[DEMO_LEVEL_FIELD_HUD_TEXT] = text != 0 ? B(text) : 0xFFFFFFFFu;
    const u32 player = W(DEMO_PLAYERS);
    if (player != 0) {
        const u32 body = W(player + DEMO_PLAYER_BODY);
        record[DEMO_LEVEL_FIELD_GOGGLES] = B(body + DEMO_BODY_VIEW);
        record[DEMO_LEVEL_FIELD_CHARGE] = H(body + DEMO_BODY_CHARGE);
    }
    record[DEMO_LEVEL_FIELD_PAUSED] = W(DEMO_MENU_OBJECT) == DEMO_LEVEL_PAUSE_MENU;
}

/* ------------------------------------------------------------ the simulation clock */

/* The clock's record: the time of the last update and the time not yet
 * stepped; the steps caught up in all, outside the level record, since they
 * follow the host's video timeline rather than guest state. */
#define CLOCK_LAST DEMO_LEVEL_CLOCK
#define CLOCK_ACCUMULATED (DEMO_LEVEL_CLOCK + 8)
#define CLOCK_STEPS (DEMO_LEVEL_CLOCK + 0x10)

/* The game's own reading of the time: one period after the last update. */
NOINLINE u64 demo_level_clock_read(void) { return read64(CLOCK_LAST) + read64(DEMO_SIMULATION_PERIOD); }

NOINLINE void demo_level_clock_commit(u32 high, u32 low) { write64(CLOCK_LAST, (u64)high << 32 | low); }

/* Adds the time since the last update; returns the whole periods it buys. */
NOINLINE u32 demo_level_clock_elapse(u32 high, u32 low) {
    const u64 now = (u64)high << 32 | low;
    const u64 last = read64(CLOCK_LAST);
    const u64 period = read64(DEMO_SIMULATION_PERIOD);
    u64 accumulated = read64(CLOCK_ACCUMULATED) + (now > last ? now - last : 0);
    u32 steps = 0;
    while (period != 0 && accumulated >= period) {
        accumulated -= period;
        steps += 1;
    }
    write64(CLOCK_ACCUMULATED, accumulated);
    W(CLOCK_STEPS) += steps;
    return steps;
}

/* One phase of a step; the world update counts the step. */
NOINLINE void demo_level_simulate(u32 phase) {
    if (phase == 2) {
        write64(DEMO_SIMULATION_TIME, read64(DEMO_SIMULATION_TIME) + read64(DEMO_SIMULATION_PERIOD));
        write64(DEMO_SIMULATION_STEPS, read64(DEMO_SIMULATION_STEPS) + 1);
    }
}

/* The clock starts with the level: no time accumulated, no step run. */
NOINLINE void demo_level_start_clock(void) {
    for (u32 i = 0; i < 0x20; i += 4) {
        W(DEMO_LEVEL_CLOCK + i) = 0;
    }
    write64(DEMO_SIMULATION_TIME, 0);
    write64(DEMO_SIMULATION_STEPS, 0);
    func_80006FB4();
}
