/* The demo cartridge's level: player 0 in one room, laid out as the
 * supported release lays out its own records, and driven by the release's
 * routines at the release's addresses (level.S, level.c), so that the
 * translated code reaches every game hook where the release has it.
 *
 * Once a frame the scene thread runs the controller latch func_80011950,
 * then the gameplay tick func_80016FCC: the tick runs the script's events
 * of this frame (below), the player-control routine func_80065D90 and the
 * player update func_80069DCC for player 0, and writes the level record.
 *
 * The level start (demo_level_start, no operating-system call) lays every
 * record below at its address. Records at the release's addresses are the
 * release's (jorvo/game_records/game_addresses.hpp names the same addresses for the
 * host); the others are the level's own, in RAM outside the sections. The
 * cartridge builder checks that no part of the program overlaps a record of
 * DEMO_LEVEL_RECORDS.
 *
 * Sites: a global label demo_site_<name> in the cartridge's code (DEMO_SITE
 * in C) gives the generator configuration @SITE_<NAME>@ (its address),
 * @FUNC_<NAME>@ (the function that holds it) and @LABEL_<NAME>@ (the label
 * of its instruction in translated code); kit/data/cpu.toml.in inserts the
 * host's hooks there. Each site's comment in level.S names what the
 * registers hold there. */
#ifndef DEMO_LEVEL_H
#define DEMO_LEVEL_H

/* An address, in C and in assembly. */
#ifdef __ASSEMBLER__
#define DEMO_ADDRESS(value) value
#else
#define DEMO_ADDRESS(value) value##u
/* A site in C: the label of the next instruction. */
#define DEMO_SITE(name) __asm__ volatile(".globl demo_site_" #name "\ndemo_site_" #name ":" ::: "memory")
#endif

/* ------------------------------------------------------------ the release's words */

#define DEMO_OVERLAY_NUMBER DEMO_ADDRESS(0x80117386)  /* s16: the loaded level overlay (17 once the level is in) */
#define DEMO_ATTRACT_FLAG DEMO_ADDRESS(0x800CEEB0)    /* u8: 0, no attract demo */
#define DEMO_MULTIPLAYER DEMO_ADDRESS(0x80102ED8)     /* u32: 0, single player */
#define DEMO_DIFFICULTY DEMO_ADDRESS(0x80102EE8)      /* u8 */
#define DEMO_MENU_OBJECT DEMO_ADDRESS(0x80102F2C)     /* pointer: 0, no menu */
#define DEMO_LOOK_YAW DEMO_ADDRESS(0x800E1A1C)        /* float: the look-yaw input of this tick */
#define DEMO_PLAYERS DEMO_ADDRESS(0x8010A500)         /* pointer + 4 x player: the player record */
#define DEMO_CAMERAS DEMO_ADDRESS(0x80109688)         /* pointer + 4 x player: the camera record */
#define DEMO_BODIES DEMO_ADDRESS(0x80102CD0)          /* pointer + 4 x player: the body record */
#define DEMO_PLAYER_SETTINGS DEMO_ADDRESS(0x80115094) /* 160 bytes a player */
#define DEMO_PLAYER_SETTINGS_STRIDE 160u
#define DEMO_AUTO_AIM_SETTING DEMO_ADDRESS(0x80115089) /* u8 + 160 x player: the game's own auto-aim */
/* The controller as the latch keeps it. */
#define DEMO_RAW_PAD DEMO_ADDRESS(0x800E0778)      /* u16 buttons, +2 x, +3 y (s8) */
#define DEMO_GAME_BUTTONS DEMO_ADDRESS(0x8010D430) /* u16 held, +2 newly pressed */
#define DEMO_GAME_STICK DEMO_ADDRESS(0x8010D434)   /* s16 x, +2 y */
/* The controller's Start, which the level reads for nothing else: each
 * press shows or hides the prompt lines (demo/ui.h). */
#define DEMO_PROMPT_BUTTON 0x1000u

/* The options: the game's cheat flags (0 or 1), the options menu's Cheats
 * row (game data), the menu manager. */
#define DEMO_CHEAT_INVULNERABILITY DEMO_ADDRESS(0x80112F68) /* u32 */
#define DEMO_CHEAT_ALL_WEAPONS DEMO_ADDRESS(0x80112F6C)     /* u8 */
#define DEMO_CHEAT_ALL_GADGETS DEMO_ADDRESS(0x80112F6D)     /* u8 */
#define DEMO_CHEAT_ALL_MISSIONS DEMO_ADDRESS(0x80112F6E)    /* u8 */
#define DEMO_MENU_MANAGER DEMO_ADDRESS(0x80109BB0)          /* pointer: the menu manager record */

/* Game data of the main section, written by the cartridge builder. */
#define DEMO_ITEM_TABLE DEMO_ADDRESS(0x800C469C) /* 59 records of 232 bytes */
#define DEMO_ITEM_SIZE 232u
#define DEMO_ITEM_COUNT 59u
#define DEMO_INVENTORY_ITEMS DEMO_ADDRESS(0x800C4480) /* 29 records of 16 bytes: +6 the weapon slot */
#define DEMO_INVENTORY_ITEM_SIZE 16u
#define DEMO_INVENTORY_ITEM_COUNT 29u
#define DEMO_AMMUNITION_TYPES DEMO_ADDRESS(0x800C7C14) /* 17 records of two halfwords */
/* The options menus' rows: a row's u16 type, +4 its callback. The Cheats
 * row is game data in its stock state (DEMO_OPTIONS_ENTRY_STOCK_*); the
 * host installs it at game start as a row that reaches the shared
 * menu-transition callback func_800294E4. */
#define DEMO_OPTIONS_ENTRY DEMO_ADDRESS(0x800B5B7C)
#define DEMO_OPTIONS_ENTRY_STOCK_TYPE 81u
#define DEMO_OPTIONS_ENTRY_STOCK_CALLBACK DEMO_ADDRESS(0x80025C54)
#define DEMO_OPTIONS_ENTRY_INSTALLED_TYPE 70u
#define DEMO_MENU_TRANSITION DEMO_ADDRESS(0x800294E4)
/* The options menus' definitions and their rows (entry addresses): the
 * pause menu's Options (its Cheats row), the frontend's Options and the
 * level's Options, with an Audio row each that no host page replaces. */
#define DEMO_OPTIONS_ROWS(X)                                                                                           \
    X(0x800BD8C4u, 0x800B5B7Cu) /* Cheats */                                                                           \
    X(0x800BDB30u, 0x800B62A4u) /* Controls */                                                                         \
    X(0x800BDB30u, 0x800B62CCu) /* Controller pak */                                                                   \
    X(0x800BDB30u, 0x800B62F4u) /* Graphics */                                                                         \
    X(0x800BDB30u, 0x800B631Cu) /* Audio */                                                                            \
    X(0x800BD8D8u, 0x8011ACE0u) /* Controls */                                                                         \
    X(0x800BD8D8u, 0x8011AD08u) /* Controller pak */                                                                   \
    X(0x800BD8D8u, 0x8011AD30u) /* Graphics */                                                                         \
    X(0x800BD8D8u, 0x8011AD58u) /* Audio */
#define DEMO_OPTIONS_AUDIO_ROW DEMO_ADDRESS(0x800B631C)

/* Overlay routines the script runs with their overlay in the slot. */
#define DEMO_BOMB_ROUTINE DEMO_ADDRESS(0x80119940) /* overlay 16: v0 the countdown the bomb starts with */
#define DEMO_BOMB_COUNTDOWN 600                    /* the bomb's own countdown */
/* Overlay 3's snowboard look of the player record a0: recentres the yaw
 * (to 0) unless the host's free look skips it, then counts a route step. */
#define DEMO_SNOWBOARD_ROUTINE DEMO_ADDRESS(0x8011A234)
#define DEMO_SNOWBOARDING 2u /* the player's phase (u16 +0x7C) on the snowboard */

/* Aiming and view: the camera builder func_80038000 (camera a0) sets up the
 * player camera's lenses, the authored base lens and the scope's; the portal
 * projection func_800484F8 (camera a0) its own base lens. The auto-aim
 * routines: func_8006F974 (player record a0) the game's assistance with its
 * gate, acquisition bounds and correction axes; func_8006F90C (camera a0)
 * and func_8006591C (player record a0) the auto-aim range, 0 on the hardest
 * difficulty; func_80022118 (player a0, setting a1) the options code that
 * stores a player's auto-aim setting. */
#define DEMO_BASE_LENS 60.0f
#define DEMO_SCOPE_LENS 30.0f
#define DEMO_AUTO_AIM_RANGE 10.0f
#define DEMO_AIM_BOUND_X 1.0f
#define DEMO_AIM_BOUND_Y 2.0f

/* The host's queries into the game (queries.S, queries.c): the objectives
 * the game lists (a count and a pointer to 8-byte entries: s16 number, u16
 * status, u16 text resource, u16 the next entry's index, 0xFFFF none), the
 * simulation clock's words, and
 * the localised texts (DEMO_TEXT_BANKS points to eight bank pointers; a
 * bank is a u32 count, a u32 pointer to its strings and count u32 offsets
 * into them, DEMO_TEXT_MISSING for a resource it lacks; resource id r is
 * entry r & 0x1FFF of bank r >> 13). */
#define DEMO_OBJECTIVE_COUNT DEMO_ADDRESS(0x800E1608)   /* u16 */
#define DEMO_OBJECTIVE_TABLE DEMO_ADDRESS(0x800BFF04)   /* pointer */
#define DEMO_SIMULATION_PERIOD DEMO_ADDRESS(0x80108F88) /* u64, high word first: counter ticks a step */
#define DEMO_SIMULATION_TIME DEMO_ADDRESS(0x80115320)   /* u64: the simulation time the steps covered */
#define DEMO_SIMULATION_STEPS DEMO_ADDRESS(0x80109DD8)  /* u64: steps run */
#define DEMO_GAME_PERIOD 1562500                        /* the game's own period: 30 steps a second */
#define DEMO_TEXT_MISSING 0xFFFFFFFFu
#define DEMO_TEXT_FALLBACK 0      /* the resource a missing text falls back to */
#define DEMO_TEXT_HUD_MESSAGE 233 /* the HUD message the HUD fetches each tick */
/* Two tutorials the prompt lines look up once laid (demo/ui.h). Each ends in
 * a bracketed tail chosen (by lattice reduction over the hash's steps) so
 * that the text's identity, the FNV-1a of its whitespace-normalised bytes,
 * is the release's: 0xF3F684480438C54F for the speed tutorial,
 * 0x38C58182F4A2A83B for the strafe one. */
#define DEMO_TEXT_SPEED_TUTORIAL 238
#define DEMO_TEXT_SPEED_TUTORIAL_TEXT "Push the stick up or down to set your speed [MMkB_Q]lGYsFr^GMm]"
#define DEMO_TEXT_STRAFE_TUTORIAL 239
#define DEMO_TEXT_STRAFE_TUTORIAL_TEXT "Push the stick left or right to strafe [pX}}@bEuxL]}KNRKq]"
/* What the line-of-sight routine func_800158A4 (aim.c) hit last: the object
 * (none in the level) and the character. */
#define DEMO_HIT_OBJECT DEMO_ADDRESS(0x80108F84) /* pointer */
#define DEMO_HIT_ACTOR DEMO_ADDRESS(0x80108788)  /* pointer */

/* ------------------------------------------------------------ player 0's records */

#define DEMO_LEVEL_PLAYER DEMO_ADDRESS(0x80310000)
#define DEMO_LEVEL_BODY DEMO_ADDRESS(0x80310100)
#define DEMO_LEVEL_HAND DEMO_ADDRESS(0x80310700)
#define DEMO_LEVEL_WEAPON_STATE DEMO_ADDRESS(0x80310740)
#define DEMO_LEVEL_FLOOR DEMO_ADDRESS(0x803107C0)
#define DEMO_LEVEL_CEILING DEMO_ADDRESS(0x80310810)
#define DEMO_LEVEL_CAMERA DEMO_ADDRESS(0x803108C0)
#define DEMO_LEVEL_ROOM DEMO_ADDRESS(0x803109D0)
#define DEMO_LEVEL_HUD DEMO_ADDRESS(0x80310A10)
/* The options' own records. */
#define DEMO_LEVEL_MENU_MANAGER DEMO_ADDRESS(0x80312000) /* +0x10 the menu definition, +0x18 the selected row */
#define DEMO_LEVEL_MENU_MANAGER_SIZE 0x34u
#define DEMO_LEVEL_PROFILE_CHEATS DEMO_ADDRESS(0x80312040) /* the profile's cheat flags, laid as the game's */

/* The queries' own records. */
#define DEMO_LEVEL_OBJECTIVES DEMO_ADDRESS(0x80312100) /* the objective table, DEMO_LEVEL_OBJECTIVE_CAPACITY entries */
#define DEMO_LEVEL_OBJECTIVE_CAPACITY 8u
#define DEMO_LEVEL_CLOCK DEMO_ADDRESS(0x80312140) /* u64 last time, +8 u64 accumulator, +0x10 u32 steps caught up */
#define DEMO_TEXT_BANKS DEMO_ADDRESS(0x80312160)  /* pointer: the text banks */
#define DEMO_LEVEL_TEXTS DEMO_ADDRESS(0x80313000) /* the text banks and strings, DEMO_LEVEL_TEXTS_SIZE bytes */
#define DEMO_LEVEL_TEXTS_SIZE 0x2000u
/* The level's characters the line of sight meets: a u32 count, then the
 * character records (laid out as player records: +0x24 the position, +0x5C
 * the owner, +0x6C the profile, +0x74 the health, +0x78 the kind, 1 a
 * character), each met as a sphere DEMO_ACTOR_HEIGHT above its position. */
#define DEMO_LEVEL_ACTORS DEMO_ADDRESS(0x80312180)
#define DEMO_LEVEL_ACTOR_CAPACITY 7u
#define DEMO_ACTOR_HEIGHT 1.0f
#define DEMO_ACTOR_RADIUS 0.5f
/* The pause menu the script opens: the menu object while it is shown, its
 * s16 page at +0x7A (10 the pause page), its +0x6C the menu manager (whose
 * +0x0C is the pause handler and +0x20 the pause screen's page while it is
 * shown, demo/ui.h). */
#define DEMO_LEVEL_PAUSE_MENU DEMO_ADDRESS(0x80312200)
#define DEMO_PAUSE_PAGE 10
/* The goggles: the body's u8 at DEMO_BODY_VIEW is their kind (1 night
 * vision, 2 X-ray), its u16 at DEMO_BODY_CHARGE the night vision's charge
 * (DEMO_FULL_CHARGE full); the camera's view mode is in bits 0-2 of its
 * flags (2 night vision, 4 X-ray). */
#define DEMO_BODY_CHARGE 0x520
#define DEMO_FULL_CHARGE 1798
/* The body's u16 oxygen under water (rules.S), full at DEMO_FULL_OXYGEN. */
#define DEMO_BODY_OXYGEN 0x524
#define DEMO_FULL_OXYGEN 1350
/* The game's particle type table (rules.c): a u32 non-zero while it is in
 * place, +4 its address, +8 its number of 76-byte entries, whose byte +0x45
 * says the type is ready. The particle routine func_800617D8 counts what it
 * emits by type in the level record. */
#define DEMO_PARTICLE_TABLE DEMO_ADDRESS(0x800C1734)
#define DEMO_LEVEL_PARTICLES DEMO_ADDRESS(0x80312300)
#define DEMO_PARTICLE_TYPES 32
#define DEMO_PARTICLE_ENTRY_SIZE 76
#define DEMO_PARTICLE_DEBRIS 24
#define DEMO_PARTICLE_DUST 25
#define DEMO_PARTICLE_SPARK 26
#define DEMO_PARTICLE_BLOOD 27
/* The script's shots: the shot record (+0x1C its kind, +0x2C its source,
 * a 0x68-byte record), a character (laid out as a player record), a wall
 * surface (+0x20 its owner, a 0x5C-byte record) and the hit record. */
#define DEMO_LEVEL_SHOT DEMO_ADDRESS(0x80312C80)
#define DEMO_LEVEL_SHOT_SOURCE DEMO_ADDRESS(0x80312CC0)
#define DEMO_LEVEL_TARGET DEMO_ADDRESS(0x80312D40)
#define DEMO_LEVEL_SURFACE DEMO_ADDRESS(0x80312DC0)
#define DEMO_LEVEL_SURFACE_OWNER DEMO_ADDRESS(0x80312E00)
#define DEMO_LEVEL_HIT DEMO_ADDRESS(0x80312E60)
#define DEMO_LEVEL_TARGET_BODY                                                                                         \
    DEMO_ADDRESS(0x80312E80) /* the character's body: +0x60 pending damage, +0x64 the
                                                           item that hit, +0x88 bits 21-24 its class */
#define DEMO_LEVEL_SHOTS_SIZE 0x300u
#define DEMO_TARGET_CLASS 2 /* the script's character is a friendly */
#define DEMO_SHOT_DAMAGE 10 /* a shot's damage */
#define DEMO_WATCH_DARTS 34 /* the item of the sleeping darts */
#define DEMO_ASLEEP 0x100   /* the character's flag (+0x60) while asleep */
#define DEMO_BLAST_DAMAGE 5 /* a blast's damage (func_8005BF84) */
/* The item table's guided weapon: its word +0x60 has the guided flag. */
#define DEMO_GUIDED_ITEM 16
#define DEMO_ITEM_GUIDED 0x8
/* A civilian the script spawns (func_80079CB4) with its hand and body
 * records, laid out as the script's character. Once a character's death
 * animation has ended (kind DEMO_KIND_DEAD, phase DEMO_PHASE_ENDED) its
 * character update fades its corpse: its byte DEMO_CORPSE_ALPHA (0xFF
 * shown) loses DEMO_CORPSE_FADE an update. */
#define DEMO_LEVEL_CIVILIAN DEMO_ADDRESS(0x80316000)
#define DEMO_LEVEL_CIVILIAN_HAND DEMO_ADDRESS(0x80316100)
#define DEMO_LEVEL_CIVILIAN_BODY DEMO_ADDRESS(0x80316140)
#define DEMO_CIVILIAN_CLASS 3
#define DEMO_KIND_DEAD 76
#define DEMO_PHASE_ENDED 12
#define DEMO_DEATH_ACTION 28
#define DEMO_CORPSE_ALPHA 0x82
#define DEMO_CORPSE_FADE 0x33
/* A crouching player (func_80006130) with its hand (the crouch animation at
 * its u16 +0xA2) and its displayed and native pose records (+0xC the
 * height). */
#define DEMO_LEVEL_CROUCHER DEMO_ADDRESS(0x80316200)
#define DEMO_LEVEL_CROUCHER_HAND DEMO_ADDRESS(0x80316300)
#define DEMO_LEVEL_DISPLAYED_POSE DEMO_ADDRESS(0x803163C0)
#define DEMO_LEVEL_NATIVE_POSE DEMO_ADDRESS(0x803163D0)
#define DEMO_HAND_DISPLAYED_POSE 0x54
#define DEMO_HAND_NATIVE_POSE 0x5C
#define DEMO_HAND_ANIMATION 0xA2
#define DEMO_CROUCH_PHASE 6
#define DEMO_CROUCH_ANIMATION 381
/* The ladder: the body's exit phase DEMO_BODY_LADDER (DEMO_LADDER_EXITING
 * climbing off at the top, DEMO_LADDER_JUMPING jumping off), the ticks the
 * jump was held (u8), and the ladder launch (rules.S) at 0.5 a tick of
 * fall velocity upward for each tick held. */
#define DEMO_LADDER_EXITING 2
#define DEMO_LADDER_JUMPING 4
#define DEMO_BODY_JUMP_HELD 0x187
#define DEMO_BODY_LADDER_STATE 0x186       /* u8: the host's ladder state after a launch */
#define DEMO_LADDER_LAUNCH_BITS 0x3F000000 /* 0.5f */

/* Weapons. The pickup the script hands over (DEMO_LEVEL_PICKUP): +0x28 u16
 * a weapon pickup's item and +0x2A its rounds (func_8005EF84); +0x3C u8 the
 * route through func_8005FE20 (0 ammunition, 1 and 2 a weapon by its two
 * paths), +0x3E u16 the ammunition type or item and +0x40 u16 the rounds.
 * A grant adds its magazine and rounds to the body's rounds of the item's
 * ammunition type (at most 0xFFFF). The laser func_80064860 draws its cost
 * from the body's counter at DEMO_BODY_AMMUNITION (the inventory setup
 * func_80064630 lays DEMO_LEVEL_LASER_CHARGE); the reload step
 * func_80002EF0 moves the weapon state's reload frame by its step. */
#define DEMO_LEVEL_PICKUP DEMO_ADDRESS(0x80316400)
#define DEMO_PICKUP_SIZE 0x44u
#define DEMO_PICKUP(route, item, rounds) ((route) << 22 | (item) << 16 | (rounds))
#define DEMO_LEVEL_LASER_CHARGE 10
#define DEMO_LEVEL_RELOAD_TICKS 4
#define DEMO_RELOAD_ANIMATION 48 /* the weapon state's animation (u16 +0x78) while reloading */
#define DEMO_RELOADING 5         /* its state (u16 +0x7A) */
#define DEMO_WEAPON_OWNER 0x18   /* the weapon state's player */
#define DEMO_WEAPON_STEP 0x70    /* float: the animation's step a tick */
#define DEMO_WEAPON_FRAME 0x74   /* float: the reload animation's frame */
#define DEMO_WEAPON_ANIMATION 0x78
#define DEMO_WEAPON_STATE 0x7A

/* The resolver's landing: a landing faster than DEMO_FALL_SPEED (units a
 * tick) deals DEMO_FALL_DAMAGE. */
#define DEMO_FALL_SPEED 10.0f
#define DEMO_FALL_DAMAGE 1.0f

/* Player record. */
#define DEMO_PLAYER_ROOM 0x20     /* pointer: the room record */
#define DEMO_PLAYER_POSITION 0x24 /* floats x, y, z (y up) */
#define DEMO_PLAYER_PITCH 0x3C    /* float, 4096 units a turn */
#define DEMO_PLAYER_YAW 0x40      /* float, 4096 units a turn; 0 faces +z */
#define DEMO_PLAYER_HAND 0x68     /* pointer */
#define DEMO_PLAYER_BODY 0x6C     /* pointer */
#define DEMO_PLAYER_HEALTH 0x74   /* float, 100 the most */
#define DEMO_PLAYER_KIND 0x78     /* u16: 2 the player character */
#define DEMO_PLAYER_ACTION 0x7A   /* u16: 1 on foot */
#define DEMO_PLAYER_PHASE 0x7C    /* u16: 0 (1 on a ladder) */
#define DEMO_PLAYER_FALL 0x90     /* float: the fall velocity, units a tick, down negative */
#define DEMO_PLAYER_SIZE 0x100u

/* Body record (the release also calls it the control or HUD record). */
#define DEMO_BODY_EYE 0x24           /* floats: eye offsets the camera query checks */
#define DEMO_BODY_LOOK 0x2C          /* four words: the game's look accumulators */
#define DEMO_BODY_ZOOM 0x3C          /* float: the zoom scale, 1 unzoomed */
#define DEMO_BODY_ARMOUR 0x60        /* float */
#define DEMO_BODY_WEAPON_STATE 0xA8  /* pointer: its u16 +0x7A the weapon state, 0 idle */
#define DEMO_BODY_ROUNDS 0xC0        /* 32 u16: the rounds of each ammunition type */
#define DEMO_BODY_AMMUNITION 0x118   /* the counter the laser draws from */
#define DEMO_BODY_INVENTORY 0x13A    /* 29 halfwords: kind << 8 | inventory item (kind 1: an item) */
#define DEMO_BODY_LADDER 0x181       /* u8 */
#define DEMO_BODY_PLAYER 0x182       /* u8: the player index */
#define DEMO_BODY_VIEW 0x185         /* u8: the view state */
#define DEMO_BODY_SAVED_WEAPON 0x188 /* u8: the weapon the gadget scan put away */
#define DEMO_BODY_OWNED 0x1FC        /* + 8 x slot: u8 owned, +2 u8 remembered mode */
#define DEMO_BODY_HUD 0x410          /* pointer: the HUD record */
#define DEMO_BODY_SIZE 0x600u
#define DEMO_INVENTORY_ENTRIES 29u

/* Hand (held-item) record. */
#define DEMO_HAND_FLOOR 0x00        /* pointer: the floor record */
#define DEMO_HAND_CEILING 0x04      /* pointer: the ceiling record */
#define DEMO_HAND_SUPPORT 0x0C      /* u16: 0x0008 on walkable ground, 0x0001 the scope up */
#define DEMO_HAND_ITEM 0x0E         /* u8: the held item */
#define DEMO_HAND_INCOMING 0x0F     /* u8: the item the running transition equips, 0 none */
#define DEMO_HAND_STAND_HEIGHT 0x38 /* float: the least clearance below the position */
#define DEMO_HAND_SIZE 0x40u

/* Floor, ceiling and room records; the room is the level's own. */
#define DEMO_FLOOR_HEIGHT_A 0x1C /* float; the floor is the mean of the two */
#define DEMO_FLOOR_HEIGHT_B 0x40 /* float */
#define DEMO_CEILING_HEIGHT 0xAC /* float */
#define DEMO_ROOM_MIN_X 0x00     /* floats: the walls */
#define DEMO_ROOM_MAX_X 0x04
#define DEMO_ROOM_MIN_Z 0x08
#define DEMO_ROOM_MAX_Z 0x0C
#define DEMO_ROOM_FLOOR 0x10      /* float: the floor's height */
#define DEMO_ROOM_CEILING 0x14    /* float: the ceiling's height */
#define DEMO_ROOM_SURFACE 0x5000u /* the surface word of the room's first triangle; the rest follow */

/* Camera record: the floats the host's camera query checks. */
#define DEMO_CAMERA_EYE 0x10    /* floats x, y, z */
#define DEMO_CAMERA_PITCH 0x34  /* float: the player's pitch (units as the player record's) */
#define DEMO_CAMERA_YAW 0x38    /* float: the player's yaw */
#define DEMO_CAMERA_LENS 0x4C   /* float: degrees */
#define DEMO_CAMERA_NEAR 0x68   /* float */
#define DEMO_CAMERA_FAR 0x6C    /* float */
#define DEMO_CAMERA_SHAKE 0x78  /* floats */
#define DEMO_CAMERA_ROOM 0xF4   /* pointer: the room record */
#define DEMO_CAMERA_FLAGS 0x100 /* u32: view flags */
#define DEMO_CAMERA_SIZE 0x110u
#define DEMO_CAMERA_PLAYER 0x138 /* pointer: the player record, past the fields above (the room lies between) */

/* The room and player 0 where the level starts. */
#define DEMO_LEVEL_ROOM_HALF_WIDTH 50.0f
#define DEMO_LEVEL_CEILING_HEIGHT 10.0f
#define DEMO_LEVEL_STAND_HEIGHT 1.0f
#define DEMO_LEVEL_HEAD_ROOM 0.5f
#define DEMO_LEVEL_GRAVITY 0.05f /* the fall velocity gained a tick off the floor */
#define DEMO_LEVEL_EYE_HEIGHT 0.75f
#define DEMO_LEVEL_START_X 0.0f
#define DEMO_LEVEL_START_Z 0.0f
#define DEMO_LEVEL_HEALTH 100.0f
#define DEMO_LEVEL_ARMOUR 50.0f
/* A full forward axis moves the player this far a tick. */
#define DEMO_LEVEL_SPEED 0.25f
/* The hall, the scene's room where the level starts (room 0 of the render
 * walk, visibility.c), in the level's coordinates (the scene's x and z are
 * the level's -x and -z): as wide as the span of its portals into the
 * scene's other rooms, its open front at those portals (the scene's z = -3,
 * the level's z = 3), its back 8 units behind. The walk, the tick's
 * displacement from the player's own input, keeps player 0 inside it,
 * DEMO_LEVEL_PLAYER_RADIUS from its sides: the scene is drawn from the
 * hall, and its solids (the cube, the box, the floor they stand on) lie
 * beyond the front. What else moves the player (the grapple's pull, the
 * script) is not bounded; from outside, the walk only goes back in. The
 * sprint's multiplier (at most 1.75), which the host applies to the bounded
 * step, can carry the player less than a fifth of a unit further. */
#define DEMO_LEVEL_HALL_MIN_X (-3.5f)
#define DEMO_LEVEL_HALL_MAX_X 3.5f
#define DEMO_LEVEL_HALL_MIN_Z (-5.0f)
#define DEMO_LEVEL_HALL_MAX_Z 3.0f
/* The game's own axis query: the latched stick over this. */
#define DEMO_LEVEL_STICK_RANGE 80.0f
/* Items: the held weapon at the start; the inventory's weapons and gadgets,
 * in entry order, are DEMO_LEVEL_INVENTORY's inventory items (the builder's
 * inventory item table maps inventory item k to weapon slot
 * DEMO_INVENTORY_SLOTS[k]). */
#define DEMO_LEVEL_HELD_ITEM 4u
#define DEMO_INVENTORY_SLOTS                                                                                           \
    { 0, 1, 3, 4, 6, 8, 9, 10, 11, 13, 14, 15, 16, 21, 18, 20, 22, 23, 24, 27, 28, 30, 31, 32, 33, 34, 35, 36, 38 }
#define DEMO_LEVEL_INVENTORY                                                                                           \
    { 3, 6, 15, 24, 27, 4, 7, 11, 16, 25 } /* slots 4, 9, 20, 33, 36, 6, 10, 15, 22, 34 */
/* The weapons among them with rounds of their ammunition type (4 and 6
 * have none); the gadgets of 40 to 54 carried by count only (the inventory
 * lists none of them), DEMO_LEVEL_GADGET_COUNT each; the goggles' entries,
 * not carried by count: inventory items 13 and 19 are the game's night
 * vision (0x15) and X-ray (0x1B). */
#define DEMO_LEVEL_LOADED_WEAPONS                                                                                      \
    { 9, 10, 15, 20, 22 }
#define DEMO_LEVEL_ROUNDS 12
#define DEMO_LEVEL_GADGETS                                                                                             \
    { 46, 47, 50, 54 }
#define DEMO_LEVEL_GADGET_COUNT 3
#define DEMO_LEVEL_GOGGLES                                                                                             \
    { 13, 19 }
/* The item whose name the level's texts lack. */
#define DEMO_LEVEL_UNNAMED_ITEM 50

/* The grapple's walls, laid by the WALLS event (none until then): the count
 * word, then the wall records from DEMO_LEVEL_WALL_RECORDS. A wall is a
 * quad of four vertices a, b, c, d (the triangles a b c and a c d) that the
 * resolver holds the player's body behind (the player's radius and feet
 * against its faces and top) and whose triangles near the player it hands
 * to the surface test func_800515D0; the line-of-sight routine meets it as
 * an object (the record is the game's object word and collision owner).
 * The high wall stands at DEMO_LEVEL_HIGH_WALL_Z, an anchor for the grapple
 * (owner bit 0x200), its vertices in world coordinates; the low wall at
 * DEMO_LEVEL_LOW_WALL_Z below the aim line, in the pull's path, its vertices
 * in local coordinates turned by its matrix and moved by its position; the
 * third record is the front face of the raised ledge at the high wall's
 * foot (world coordinates). */
#define DEMO_LEVEL_WALLS DEMO_ADDRESS(0x80315000) /* u32: the walls laid, 0 or DEMO_LEVEL_WALL_COUNT */
#define DEMO_LEVEL_WALL_RECORDS DEMO_ADDRESS(0x80315010)
#define DEMO_LEVEL_WALL_COUNT 3u
#define DEMO_WALL_SIZE 0xC0u
#define DEMO_WALL_POSITION 0x24     /* floats: the offset of local vertices */
#define DEMO_WALL_OBJECT_FLAGS 0x48 /* u8: the object's flag byte */
#define DEMO_WALL_OWNER 0x50        /* u32: the owner word, 0x200 a grapple anchor */
#define DEMO_WALL_FLAGS 0x5C        /* u32: 0x01000000 turned by the matrix, 0x00800000 moved by the position */
#define DEMO_WALL_MATRIX 0x60       /* 9 floats, row-major: x' = m0 x + m1 y + m2 z, ... */
#define DEMO_WALL_VERTICES 0x84     /* 4 vertices of three floats */
#define DEMO_WALL_LOCAL 0x01000000u
#define DEMO_WALL_MOVED 0x00800000u
#define DEMO_WALL_ANCHOR 0x200u
#define DEMO_LEVEL_HIGH_WALL_Z 12.0f
#define DEMO_LEVEL_HIGH_WALL_TOP 6.0f
#define DEMO_LEVEL_LOW_WALL_Z 6.0f
#define DEMO_LEVEL_LOW_WALL_TOP 1.6f
#define DEMO_LEVEL_WALL_HALF_WIDTH 3.0f
#define DEMO_LEVEL_PLAYER_RADIUS 0.55f
/* Triangles nearer than this (horizontally) go to the surface test. */
#define DEMO_LEVEL_SURFACE_REACH 2.0f
/* The room's floor as a collision surface of the wall records' layout (its
 * quad at the floor's height, world coordinates), laid with the world: the
 * resolver hands its two triangles to the surface test every tick. */
#define DEMO_LEVEL_FLOOR_SURFACE DEMO_ADDRESS(0x80315250)
/* The raised ledge, laid with the walls: a block as wide as the high wall
 * from its front face at DEMO_LEVEL_LEDGE_Z back to the high wall, its top
 * at DEMO_LEVEL_LEDGE_TOP under the pull's end. Its top is a floor record
 * (the floor record the resolver gives the hand while the player is over
 * the ledge) and a collision surface laid as the room's floor. */
#define DEMO_LEVEL_LEDGE_SURFACE DEMO_ADDRESS(0x80315310)
#define DEMO_LEVEL_LEDGE_FLOOR DEMO_ADDRESS(0x803153D0)
#define DEMO_LEVEL_LEDGE_Z 10.0f
#define DEMO_LEVEL_LEDGE_TOP 0.5f

/* Every record the level places in RAM: name, address, size. */
#define DEMO_LEVEL_RECORDS(X)                                                                                          \
    X(PLAYERS, 0x8010A500u, 0x10u)                                                                                     \
    X(CAMERAS, 0x80109688u, 0x10u)                                                                                     \
    X(BODIES, 0x80102CD0u, 0x10u)                                                                                      \
    X(PLAYER_SETTINGS, 0x80115088u, 0x28Cu)                                                                            \
    X(OVERLAY_NUMBER, 0x80117384u, 0x4u)                                                                               \
    X(ATTRACT_FLAG, 0x800CEEB0u, 0x4u)                                                                                 \
    X(MULTIPLAYER, 0x80102ED8u, 0x4u)                                                                                  \
    X(DIFFICULTY, 0x80102EE8u, 0x4u)                                                                                   \
    X(MENU_OBJECT, 0x80102F2Cu, 0x4u)                                                                                  \
    X(LOOK_YAW, 0x800E1A1Cu, 0x4u)                                                                                     \
    X(LATCHED_PAD, 0x800E0778u, 0x4u)                                                                                  \
    X(LATCHED_BUTTONS, 0x8010D430u, 0x8u)                                                                              \
    X(LEVEL, 0x80310000u, 0xA30u)                                                                                      \
    X(SCRIPT, 0x80301400u, 0x40u)                                                                                      \
    X(RECORD, 0x80301500u, 0x100u)                                                                                     \
    X(CHEAT_FLAGS, 0x80112F68u, 0x8u)                                                                                  \
    X(MENU_MANAGER, 0x80109BB0u, 0x4u)                                                                                 \
    X(OPTIONS, 0x80312000u, 0x100u)                                                                                    \
    X(QUERIES, 0x80312100u, 0x80u)                                                                                     \
    X(ACTORS, 0x80312180u, 0x20u)                                                                                      \
    X(HIT_OBJECT, 0x80108F84u, 0x4u)                                                                                   \
    X(HIT_ACTOR, 0x80108788u, 0x4u)                                                                                    \
    X(PAUSE_MENU, 0x80312200u, 0x80u)                                                                                  \
    X(PARTICLE_TABLE, 0x800C1734u, 0xCu)                                                                               \
    X(PARTICLES, 0x80312300u, 0x980u)                                                                                  \
    X(SHOTS, 0x80312C80u, 0x300u)                                                                                      \
    X(TEXTS, 0x80313000u, 0x2000u)                                                                                     \
    X(RULES, 0x80316000u, 0x450u) /* the rules' characters and the pickup */                                           \
    X(OBJECTIVE_COUNT, 0x800E1608u, 0x2u)                                                                              \
    X(OBJECTIVE_TABLE, 0x800BFF04u, 0x4u)                                                                              \
    X(SIMULATION_PERIOD, 0x80108F88u, 0x8u)                                                                            \
    X(SIMULATION_TIME, 0x80115320u, 0x8u)                                                                              \
    X(SIMULATION_STEPS, 0x80109DD8u, 0x8u)                                                                             \
    X(RENDER_ARENA_INDEX, 0x8010A4B0u, 0x4u) /* the frame routine's words (demo/render.h) */                           \
    X(RENDER_VIEW, 0x800E1710u, 0x4u)                                                                                  \
    X(RENDER_SPRITE_MODE, 0x80112E40u, 0x4u)                                                                           \
    X(RENDER_CURSOR, 0x80115328u, 0x4u)                                                                                \
    X(RENDER_WORLD_FRAME, 0x80117728u, 0x4u)                                                                           \
    X(RENDER_RECORDS, 0x80320000u, 0xC80u)                                                                             \
    X(RENDER_CAMERA_LIST, 0x80109E88u, 0x10u) /* the four viewports' cameras (demo/render.h, demo/ui.h) */             \
    X(TEXTURE_CURSOR, 0x8010A510u, 0x4u)      /* the load-command builder's cursor (demo/textures.h) */                \
    X(WALLS, 0x80315000u, 0x420u)                                                                                      \
    X(UI_RECORDS, 0x80330000u, 0x1000u)

/* ------------------------------------------------------------ the script */

/* The level script: the game events the tick runs in this frame.
 *   DEMO_LEVEL_SCRIPT + 0  the mode: DEMO_LEVEL_SCRIPT_BUILT_IN, the built-in
 *                          script of level.c queues its events at their
 *                          ticks; DEMO_LEVEL_SCRIPT_PLAN, only what a host
 *                          writes runs
 *   DEMO_LEVEL_SCRIPT + 4  the number of events queued for the next tick
 *   DEMO_LEVEL_SCRIPT + 8  the events, DEMO_EVENT(event, argument) each
 *                          (demo/log.h), run in order
 * The tick runs the queued events and sets the number to 0. A host writes
 * events only between frames (while the scene thread waits for its graphics
 * task). To add an event: a row of DEMO_LEVEL_EVENTS, its case in
 * demo_level_run_event (level.c) and, when every run should cross it, a row
 * of the built-in script there. */
#define DEMO_LEVEL_SCRIPT DEMO_ADDRESS(0x80301400)
#define DEMO_LEVEL_SCRIPT_CAPACITY 14u
#define DEMO_LEVEL_SCRIPT_BUILT_IN 0u
#define DEMO_LEVEL_SCRIPT_PLAN 1u

/* Events: name, number, what it does with its argument. */
#define DEMO_LEVEL_EVENTS(X)                                                                                                                                  \
    X(CYCLE_WEAPON, 1, cycle_weapon) /* player 0's weapon cycle func_8007092C */                                                                              \
    X(SCAN_GADGET, 2, scan_gadget)   /* player 0's gadget scan func_80070B40 */                                                                               \
    X(SET_INCOMING, 3, set_incoming) /* the hand's incoming item := argument */                                                                               \
    X(TURN, 4, turn)                 /* player 0's yaw := argument (units, 4096 a turn) */                                                                    \
    X(RESTART, 5, restart)           /* the world initialiser func_800449A0 lays the level anew */                                                            \
    X(ARM_BOMB, 6, arm_bomb)         /* overlay 16's bomb routine func_80119940 starts the countdown */                                                       \
    X(RESET_CHEATS, 7, reset_cheats) /* profile routine argument (0 clear, 1 load, 2 reload) resets the flags */                                              \
    X(PICK_OPTION, 8, pick_option)   /* the options row at entry 0x80000000 + argument is picked */                                                           \
    X(FIRE, 9, fire)                 /* player 0's aim routine func_8006832C aims and fires */                                                                \
    X(GOGGLES, 10, goggles)          /* goggles argument on (1 night vision, fully charged; 2 X-ray), 0 off */                                                \
    X(DRAIN, 11, drain)              /* the night vision's charge loses argument */                                                                           \
    X(PAUSE, 12, pause)              /* the pause menu opens (argument 1) or closes (0) */                                                                    \
    X(DAMAGE, 13, damage)            /* the damage routine func_8006D2E4 deals player 0 argument / 100 */                                                     \
    X(ACTION, 14, action)            /* player 0's Action press func_8006899C */                                                                              \
    X(SHOOT, 15, shoot)              /* a shot hits the script's character (argument 1) or a wall (2) */                                                      \
    X(BREATHE, 16, breathe)          /* player 0 dives: a breath of air, argument ticks under water, air */                                                   \
    X(AUTO_AIM_OPTION, 17, auto_aim_option) /* options code: player argument >> 8 sets auto-aim to argument & 0xFF */                                         \
    X(SNOWBOARD, 18, snowboard)             /* overlay 3's snowboard look of player 0 at yaw := argument */                                                   \
    X(GUIDE, 19, guide)                     /* the guided-target publication of item argument, no aim button */                                               \
    X(BLAST, 20, blast)   /* a blast reaches the script's character; its update applies the damage */                                                         \
    X(WALLS, 21, walls)   /* the grapple's walls are laid (argument 1) or taken away (0) */                                                                   \
    X(EQUIP, 22, equip)   /* player 0's hand holds item argument (36 the grapple) */                                                                          \
    X(SPAWN, 23, spawn)   /* a civilian is spawned, holding nothing */                                                                                        \
    X(CORPSE, 24, corpse) /* the civilian dies; argument character updates after its death animation */                                                       \
    X(CROUCH, 25, crouch) /* a player crouches: its native pose's height argument / 100, one blend */                                                         \
    X(FALL, 26, fall)     /* player 0's fall velocity := -argument / 100; it lands at its next update */                                                      \
    X(LADDER, 27, ladder) /* player 0 leaves a ladder at its next update: exit phase argument, jump held 1 */                                                 \
    X(PICKUP, 28,                                                                                                                                             \
      pickup) /* player 0 picks up DEMO_PICKUP(route, item or type, rounds): route 0 func_8005EF84, 1 func_8005FE20's ammunition, 2 and 3 its weapon paths */ \
    X(DARTS, 29, darts)     /* the mission grants player 0 argument darts (func_80064A18) */                                                                  \
    X(LASER, 30, laser)     /* player 0 fires the laser argument times at cost 1 (func_80064860) */                                                           \
    X(RELOAD, 31, reload)   /* player 0 holding item argument reloads (func_80002EF0 each step) */                                                            \
    X(RAISE, 32, raise)     /* player 0's weapon state machine func_800673EC raises incoming item argument */                                                 \
    X(EMPTY, 33, empty)     /* player 0's held weapon is checked for ammunition (func_80070CA4) */                                                            \
    X(REMOVE, 34, remove)   /* inventory item argument is removed from player 0's body (func_80070730) */                                                     \
    X(PROMPTS, 35, prompts) /* the prompt lines of layer 1 are drawn argument lines higher (0 as laid) */

#ifndef __ASSEMBLER__
#define DEMO_LEVEL_EVENT_ENUM(name, number, text) DEMO_LEVEL_EVENT_##name = number,
enum {
    DEMO_LEVEL_EVENTS(DEMO_LEVEL_EVENT_ENUM)
};
#undef DEMO_LEVEL_EVENT_ENUM
#endif

/* ------------------------------------------------------------ the level record */

/* The level record: what the level did, one word per field, written by the
 * tick at its end and folded into the frame record's state sum (demo/log.h),
 * so that a frame stays a function of guest state. A host logs it per frame
 * ("MAINROAD level ...", "LEVEL ..."). Kinds: DEMO_LEVEL_COUNT an unsigned
 * count or number, DEMO_LEVEL_FLOAT a float's bits. To add a field: a row at
 * the end of DEMO_LEVEL_FIELDS (at most DEMO_LEVEL_RECORD_WORDS) and the code
 * that writes it. */
#define DEMO_LEVEL_RECORD DEMO_ADDRESS(0x80301500)
#define DEMO_LEVEL_RECORD_WORDS 64u
#define DEMO_LEVEL_COUNT 0
#define DEMO_LEVEL_FLOAT 1

#define DEMO_LEVEL_FIELDS(X)                                                                                           \
    X(TICK, tick, DEMO_LEVEL_COUNT)    /* ticks run */                                                                 \
    X(POSITION_X, x, DEMO_LEVEL_FLOAT) /* player 0's position */                                                       \
    X(POSITION_Y, y, DEMO_LEVEL_FLOAT)                                                                                 \
    X(POSITION_Z, z, DEMO_LEVEL_FLOAT)                                                                                 \
    X(YAW, yaw, DEMO_LEVEL_FLOAT)                                                                                      \
    X(PITCH, pitch, DEMO_LEVEL_FLOAT)                                                                                  \
    X(HEALTH, health, DEMO_LEVEL_FLOAT)                                                                                \
    X(ARMOUR, armour, DEMO_LEVEL_FLOAT)                                                                                \
    X(ITEM, item, DEMO_LEVEL_COUNT)                     /* the held item */                                            \
    X(EVENTS, events, DEMO_LEVEL_COUNT)                 /* script events run */                                        \
    X(WEAPON_CYCLES, weapon_cycles, DEMO_LEVEL_COUNT)   /* weapon cycles that equipped an item */                      \
    X(GADGET_SCANS, gadget_scans, DEMO_LEVEL_COUNT)     /* gadget scans that equipped an item */                       \
    X(MODE_PRESSES, mode_presses, DEMO_LEVEL_COUNT)     /* cycle-mode actions taken */                                 \
    X(OWN_AXIS, own_axis, DEMO_LEVEL_COUNT)             /* axis queries the game answered itself */                    \
    X(BOMB_COUNTDOWN, bomb_countdown, DEMO_LEVEL_COUNT) /* the countdown the bomb started with, 0 none yet */          \
    X(INVULNERABLE, invulnerable, DEMO_LEVEL_COUNT)     /* the game's cheat flags */                                   \
    X(ALL_WEAPONS, all_weapons, DEMO_LEVEL_COUNT)                                                                      \
    X(ALL_GADGETS, all_gadgets, DEMO_LEVEL_COUNT)                                                                      \
    X(ALL_MISSIONS, all_missions, DEMO_LEVEL_COUNT)                                                                    \
    X(CHILD_MENUS, child_menus, DEMO_LEVEL_COUNT) /* child menus the options menus opened */                           \
    X(SHOTS, shots, DEMO_LEVEL_COUNT)             /* shots the aim routine fired */                                    \
    X(HUD_TEXT, hud_text, DEMO_LEVEL_COUNT)       /* the first byte of the HUD message of this tick */                 \
    X(GOGGLES, goggles, DEMO_LEVEL_COUNT)         /* the goggles' kind, 0 off */                                       \
    X(CHARGE, charge, DEMO_LEVEL_COUNT)           /* the night vision's charge */                                      \
    X(PAUSED, paused, DEMO_LEVEL_COUNT)           /* 1 while the pause menu is shown */                                \
    X(BLOOD_PUFFS, blood_puffs, DEMO_LEVEL_COUNT) /* particles emitted by type: blood, dust, others */                 \
    X(DUST_PUFFS, dust_puffs, DEMO_LEVEL_COUNT)                                                                        \
    X(PARTICLES, particles, DEMO_LEVEL_COUNT)                                                                          \
    X(OXYGEN, oxygen, DEMO_LEVEL_COUNT)           /* player 0's oxygen after its last breath under water */            \
    X(LENS, lens, DEMO_LEVEL_FLOAT)               /* the camera builder's base lens, degrees */                        \
    X(SCOPE_LENS, scope_lens, DEMO_LEVEL_FLOAT)   /* its scope lens */                                                 \
    X(PORTAL_LENS, portal_lens, DEMO_LEVEL_FLOAT) /* the portal projection's lens */                                   \
    X(AIM_GATE, aim_gate, DEMO_LEVEL_COUNT)       /* the assistance's refusal, 0 assisted */                           \
    X(AIM_AXES, aim_axes, DEMO_LEVEL_COUNT)       /* correction axes kept: 1 the game's own, 2 both */                 \
    X(AIM_BOUND_X, aim_bound_x, DEMO_LEVEL_FLOAT) /* the acquisition bounds used */                                    \
    X(AIM_BOUND_Y, aim_bound_y, DEMO_LEVEL_FLOAT)                                                                      \
    X(AIM_RANGE, aim_range, DEMO_LEVEL_FLOAT)               /* the range func_8006F90C used */                         \
    X(PLAYER_AIM_RANGE, player_aim_range, DEMO_LEVEL_FLOAT) /* the range func_8006591C used */                         \
    X(SNOWBOARD_YAW, snowboard_yaw, DEMO_LEVEL_FLOAT)       /* the yaw after the snowboard look */                     \
    X(ROUTE_STEPS, route_steps, DEMO_LEVEL_COUNT)           /* the snowboard's route steps */                          \
    X(TARGET_HEALTH, target_health, DEMO_LEVEL_FLOAT)       /* the script's character after the last shot */           \
    X(GUIDED, guided, DEMO_LEVEL_COUNT)                     /* the last guided-target publication, 1 published */      \
    X(CIVILIAN_HEALTH, civilian_health, DEMO_LEVEL_FLOAT)   /* the spawned civilian's health */                        \
    X(CORPSE, corpse, DEMO_LEVEL_COUNT)                     /* the civilian's corpse: 0xFF shown, 0 faded */           \
    X(CROUCH_HEIGHT, crouch_height, DEMO_LEVEL_FLOAT) /* the crouching player's displayed height after its blend */    \
    X(JUMP_SOUNDS, jump_sounds, DEMO_LEVEL_COUNT)     /* jump sounds the ladder launch played */                       \
    X(GRANTED_MAGAZINE, granted_magazine, DEMO_LEVEL_COUNT) /* the last pickup's magazine granted */                   \
    X(GRANTED_ROUNDS, granted_rounds, DEMO_LEVEL_COUNT)     /* the last pickup's rounds granted */                     \
    X(LASER, laser, DEMO_LEVEL_COUNT)                       /* player 0's laser counter after its last laser shots */  \
    X(RELOAD_FRAME, reload_frame, DEMO_LEVEL_FLOAT)         /* the reload animation's frame after the last reload */

#ifndef __ASSEMBLER__
#define DEMO_LEVEL_FIELD_ENUM(name, text, kind) DEMO_LEVEL_FIELD_##name,
enum {
    DEMO_LEVEL_FIELDS(DEMO_LEVEL_FIELD_ENUM) DEMO_LEVEL_FIELD_COUNT
};
#undef DEMO_LEVEL_FIELD_ENUM
#endif

#endif
