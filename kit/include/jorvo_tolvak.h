/* The header that opens every generated source of a game module: the
 * register context and memory macros, the module interface, and the host
 * functions that translated code and hook statements call by name.
 *
 * JORVO_HOST_FUNCTIONS is the one list of the host function table: entry
 * `index` is the host function `name` with that signature. The module's
 * import wrappers (imports.c) and the host's table are both expanded from it,
 * so the two sides cannot disagree on an index or a signature. Each row is
 *   X(index, return type, name, (parameters), (arguments))
 * with the return type a single identifier. */
#ifndef JORVO_TOLVAK_H
#define JORVO_TOLVAK_H

#include <stdint.h>

/* Translated code relocates addresses through the host's section address
 * table, read through the module's pointer to the host variable at the moment
 * of use, so it always sees the table the host currently holds. */
#ifndef TOLVAK_SECTION_ADDRESS
#define TOLVAK_SECTION_ADDRESS(index) ((*jorvo_section_addresses)[index])
#endif

#include "tolvak.h"
#include "local_aot_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module globals, set by the module's init function. */
extern const JorvoAotHost* jorvo_aot_host;
/* Two levels of indirection matter here: the outer pointer names the host's variable and the inner
   one is the table that variable holds right now. TOLVAK_SECTION_ADDRESS(3) therefore reads
   (*jorvo_section_addresses)[3], and the host can swap in another table without telling the
   module. A copy of the inner pointer kept across such a swap would go on using the old table. The
   macro checks neither pointer nor index, so both levels must be valid before relocated code runs.
   Entries are signed, so 0x80000400 is held as a negative number and sign-extends when widened to
   64 bits. */
extern int32_t** jorvo_section_addresses;

/* Indexes run from 0 to 219 without gaps, and each is the slot a wrapper calls: row 9 becomes void
   do_break(uint32_t a) with a body that casts functions[9] to that signature and calls it with
   (a). The cast hides a mismatch from the compiler, so a module and a host built from different
   lists would call the wrong entry. The parentheses keep a parameter list's commas inside one
   macro argument, and the argument list must repeat the parameter names in order. A new return
   type also needs its own JORVO_IMPORT_RETURN_ macro in imports.c, since the type is pasted onto
   that prefix. */
#define JORVO_HOST_FUNCTIONS(X)                                                                                        \
    X(0, void, __osDisableInt_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(1, void, __osInitialize_common_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                    \
    X(2, void, __osMotorAccess_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(3, void, __osRestoreInt_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(4, void, __osSetFpcCsr_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(5, void, __osSpSetPc_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                              \
    X(6, void, __osViSwapContext_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(7, gpr, cop0_status_read, (tolvak_context * ctx), (ctx))                                                         \
    X(8, void, cop0_status_write, (tolvak_context * ctx, gpr value), (ctx, value))                                     \
    X(9, void, do_break, (uint32_t a), (a))                                                                            \
    X(10, tolvak_func_t, get_function, (int32_t vram), (vram))                                                         \
    X(11, void, kmcWritebackDCache, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                             \
    X(12, void, osAiSetFrequency_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(13, void, osAiSetNextBuffer_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(14, void, osContGetQuery_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(15, void, osContGetReadData_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(16, void, osContInit_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                              \
    X(17, void, osContStartQuery_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(18, void, osContStartReadData_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(19, void, osCreateMesgQueue_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(20, void, osCreatePiManager_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(21, void, osCreateThread_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(22, void, osCreateViManager_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(23, void, osDestroyThread_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                         \
    X(24, void, osEPiRawStartDma_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(25, void, osEepromLongRead_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(26, void, osEepromLongWrite_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(27, void, osEepromProbe_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(28, void, osEepromRead_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(29, void, osEepromWrite_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(30, void, osGetCount_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                              \
    X(31, void, osGetMemSize_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(32, void, osGetThreadPri_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(33, void, osGetTime_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                               \
    X(34, void, osInvalDCache_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(35, void, osInvalICache_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(36, void, osJamMesg_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                               \
    X(37, void, osMotorInit_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                             \
    X(38, void, osPfsAllocateFile_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(39, void, osPfsDeleteFile_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                         \
    X(40, void, osPfsFileState_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(41, void, osPfsFindFile_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(42, void, osPfsFreeBlocks_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                         \
    X(43, void, osPfsInitPak_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(44, void, osPfsInit_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                               \
    X(45, void, osPfsNumFiles_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(46, void, osPfsReadWriteFile_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                      \
    X(47, void, osPfsRepairId_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(48, void, osPiStartDma_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(49, void, osRecvMesg_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                              \
    X(50, void, osSendMesg_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                              \
    X(51, void, osSetEventMesg_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(52, void, osSetIntMask_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(53, void, osSetThreadPri_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(54, void, osSetTimer_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                              \
    X(55, void, osSpTaskLoad_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(56, void, osSpTaskStartGo_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                         \
    X(57, void, osSpTaskYield_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(58, void, osSpTaskYielded_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                         \
    X(59, void, osStartThread_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(60, void, osViBlack_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                               \
    X(61, void, osViSetEvent_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(62, void, osViSetMode_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                             \
    X(63, void, osViSetSpecialFeatures_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                  \
    X(64, void, osViSetYScale_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(65, void, osViSwapBuffer_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(66, void, osVirtualToPhysical_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(67, void, osWritebackDCacheAll_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                    \
    X(68, void, osWritebackDCache_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(69, void, osYieldThread_tolvak, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(70, void, pause_self, (uint8_t * rdram), (rdram))                                                                \
    X(71, void, switch_error, (const char* func, uint32_t vram, uint32_t jtbl), (func, vram, jtbl))                    \
    X(72, void, jorvo_adjust_auto_aim_window, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(73, void, jorvo_align_ui_node, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(74, uint32_t, jorvo_ammo_pickup_rounds, (uint32_t a, uint32_t b), (a, b))                                        \
    X(75, void, jorvo_apply_civilian_health, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                    \
    X(76, void, jorvo_apply_gameplay_input_layout, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))              \
    X(77, void, jorvo_apply_modern_look, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(78, void, jorvo_apply_modern_zoom, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(79, void, jorvo_apply_sniper_scope_toggle, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                \
    X(80, void, jorvo_apply_weapon_category, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                    \
    X(81, uint32_t, jorvo_auto_aim_active, (uint8_t * rdram, uint32_t a), (rdram, a))                                  \
    X(82, uint32_t, jorvo_auto_aim_range, (uint8_t * rdram, uint32_t a, uint32_t b), (rdram, a, b))                    \
    X(83, void, jorvo_begin_camera_fov, (uint8_t * rdram, uint32_t a), (rdram, a))                                     \
    X(84, void, jorvo_begin_display_list_read, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                  \
    X(85, void, jorvo_begin_gameplay_input_tick, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                \
    X(86, void, jorvo_begin_input_prompt_frame, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                 \
    X(87, void, jorvo_begin_menu_transition, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                    \
    X(88, void, jorvo_begin_render_tags, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(89, void, jorvo_begin_static_draw, (uint8_t * rdram, uint32_t a, uint32_t b), (rdram, a, b))                     \
    X(90, void, jorvo_begin_ui_aspect, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(91, void, jorvo_begin_visibility_stack, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(92, uint32_t, jorvo_camera_fov, (uint8_t * rdram, uint32_t a, uint32_t b), (rdram, a, b))                        \
    X(93, uint32_t, jorvo_camera_query_active, (tolvak_context * ctx), (ctx))                                          \
    X(94, uint32_t, jorvo_cancel_native_options_transition, (void), ())                                                \
    X(95, uint32_t, jorvo_capture_camera_query, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                 \
    X(96, void, jorvo_capture_float_matrix, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(97, void, jorvo_capture_objective, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(98, void, jorvo_capture_render_task, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                      \
    X(99, void, jorvo_character_impact, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                         \
    X(100, void, jorvo_check_visibility_stack, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                  \
    X(101, void, jorvo_commit_native_auto_aim, (uint32_t a, uint32_t b), (a, b))                                       \
    X(102, void, jorvo_commit_simulation_time, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                  \
    X(103, void, jorvo_complete_instant_pause_close_status, (uint8_t * rdram, tolvak_context * ctx, uint32_t a),       \
      (rdram, ctx, a))                                                                                                 \
    X(104, void, jorvo_complete_instant_pause_movie, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))            \
    X(105, void, jorvo_crouch_blend_height, (uint8_t * rdram, uint32_t a), (rdram, a))                                 \
    X(106, void, jorvo_cut_render_tags, (void), ())                                                                    \
    X(107, void, jorvo_defer_projection_tag, (uint32_t a), (a))                                                        \
    X(108, void, jorvo_end_ui_aspect, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                           \
    X(109, void, jorvo_end_visibility_stack, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                    \
    X(110, void, jorvo_filter_frontend_text, (uint8_t * rdram, tolvak_context * ctx, uint32_t a), (rdram, ctx, a))     \
    X(111, void, jorvo_filter_oxygen_depletion, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                 \
    X(112, void, jorvo_filter_sniper_idle_sway, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                 \
    X(113, void, jorvo_finish_camera_fov, (uint8_t * rdram), (rdram))                                                  \
    X(114, void, jorvo_finish_display_list_read, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                \
    X(115, void, jorvo_finish_float_matrix, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(116, void, jorvo_finish_gameplay_input_tick, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))              \
    X(117, void, jorvo_finish_input_prompt_frame, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))               \
    X(118, void, jorvo_finish_instant_pause_close, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))              \
    X(119, void, jorvo_finish_menu_transition, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                  \
    X(120, void, jorvo_finish_projection_tag, (uint8_t * rdram), (rdram))                                              \
    X(121, void, jorvo_finish_render_tags, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                      \
    X(122, void, jorvo_finish_static_draw, (uint8_t * rdram, uint32_t a), (rdram, a))                                  \
    X(123, void, jorvo_finish_ui_node, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(124, void, jorvo_grapple_apply_pull, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                      \
    X(125, void, jorvo_grapple_filter_gravity, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                  \
    X(126, void, jorvo_grapple_finish_landing, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                  \
    X(127, void, jorvo_grapple_observe_collision, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))               \
    X(128, void, jorvo_grapple_observe_surface, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                 \
    X(129, void, jorvo_guided_target_enabled, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(130, void, jorvo_init_render_tags, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(131, void, jorvo_initialize_simulation_period, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))            \
    X(132, void, jorvo_invalidate_transient_state, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))              \
    X(133, uint32_t, jorvo_keep_corpse, (uint8_t * rdram, uint32_t a), (rdram, a))                                     \
    X(134, void, jorvo_ladder_exit_pose, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(135, void, jorvo_ladder_jump, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                             \
    X(136, void, jorvo_laser_ammo_cost, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                         \
    X(137, void, jorvo_match_portal_aspect, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(138, uint32_t, jorvo_material_cursor, (tolvak_context * ctx), (ctx))                                             \
    X(139, uint32_t, jorvo_material_draw, (tolvak_context * ctx), (ctx))                                               \
    X(140, uint32_t, jorvo_material_require, (tolvak_context * ctx, uint32_t a, uint32_t b), (ctx, a, b))              \
    X(141, uint32_t, jorvo_material_select, (uint8_t * rdram, tolvak_context * ctx, uint32_t a), (rdram, ctx, a))      \
    X(142, uint32_t, jorvo_npc_filter_damage, (uint8_t * rdram, uint32_t a), (rdram, a))                               \
    X(143, uint32_t, jorvo_npc_is_protected, (uint8_t * rdram, uint32_t a), (rdram, a))                                \
    X(144, uint32_t, jorvo_npc_projectile_policy, (uint8_t * rdram, uint32_t a, uint32_t b), (rdram, a, b))            \
    X(145, int, jorvo_override_menu_scroll, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(146, uint32_t, jorvo_override_modern_axis, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                \
    X(147, uint32_t, jorvo_override_modern_speed_action, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))        \
    X(148, void, jorvo_prepare_bomb_timer, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                      \
    X(149, void, jorvo_prepare_controller_feedback, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))             \
    X(150, void, jorvo_prepare_font_textures, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(151, void, jorvo_prepare_input_prompts, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(152, void, jorvo_prepare_localized_input_prompt, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))          \
    X(153, void, jorvo_prepare_visibility, (uint8_t * rdram, uint32_t a, uint32_t b), (rdram, a, b))                   \
    X(154, void, jorvo_preserve_shared_equipment, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))               \
    X(155, void, jorvo_profile_begin_defaults, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                  \
    X(156, uint32_t, jorvo_profile_capture, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(157, uint32_t, jorvo_profile_capture_level_completion, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))    \
    X(158, void, jorvo_profile_finish_defaults, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                 \
    X(159, uint32_t, jorvo_profile_install, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(160, uint32_t, jorvo_profile_legacy_load, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                 \
    X(161, uint32_t, jorvo_profile_legacy_save, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                 \
    X(162, void, jorvo_profile_level_completion_begin, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))          \
    X(163, void, jorvo_profile_omit_debrief_save, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))               \
    X(164, uint32_t, jorvo_profile_should_commit, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))               \
    X(165, void, jorvo_profile_simulation_iteration, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))            \
    X(166, void, jorvo_profile_simulation_phase, (uint32_t a, uint32_t b), (a, b))                                     \
    X(167, uint32_t, jorvo_profile_take_level_completion, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))       \
    X(168, uint32_t, jorvo_profile_take_pending_apply, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))          \
    X(169, uint32_t, jorvo_query_invalid_word, (uint32_t a), (a))                                                      \
    X(170, void, jorvo_radial_apply_special, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                    \
    X(171, void, jorvo_radial_apply_weapon, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(172, void, jorvo_radial_prepare_gadget, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(173, uint32_t, jorvo_radial_should_freeze, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                \
    X(174, void, jorvo_radial_sync, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                             \
    X(175, void, jorvo_regeneration_damage, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(176, void, jorvo_register_overlay, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(177, void, jorvo_reload_animation_step, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(178, void, jorvo_render_camera, (uint8_t * rdram, uint32_t a, uint32_t b), (rdram, a, b))                        \
    X(179, void, jorvo_render_scope, (uint32_t a), (a))                                                                \
    X(180, void, jorvo_render_scope_matrix, (uint32_t a), (a))                                                         \
    X(181, void, jorvo_render_sprite_owner, (uint32_t a), (a))                                                         \
    X(182, void, jorvo_reset_input_prompts, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(183, void, jorvo_restore_cheats, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                          \
    X(184, void, jorvo_restore_input_prompts, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(185, void, jorvo_restore_weapon_mode, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(186, void, jorvo_retire_render_tags, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                      \
    X(187, void, jorvo_reuse_render_owner, (uint32_t a), (a))                                                          \
    X(188, uint32_t, jorvo_route_native_options, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                \
    X(189, void, jorvo_runtime_complete_level_for_smoke, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))        \
    X(190, void, jorvo_runtime_teleport_for_smoke, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))              \
    X(191, void, jorvo_sample_simulation_time, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                  \
    X(192, uint32_t, jorvo_should_skip_fall_damage, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))             \
    X(193, uint32_t, jorvo_snowboard_free_look_active, (uint8_t * rdram, uint32_t a), (rdram, a))                      \
    X(194, void, jorvo_sprint_apply, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                            \
    X(195, void, jorvo_sprint_observe_interaction, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))              \
    X(196, uint32_t, jorvo_state_requested, (void), ())                                                                \
    X(197, void, jorvo_state_root, (uint8_t * rdram, tolvak_context * ctx, uint32_t a, uint64_t * b),                  \
      (rdram, ctx, a, b))                                                                                              \
    X(198, void, jorvo_sync_cheats, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                             \
    X(199, void, jorvo_tag_model, (uint8_t * rdram, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e),       \
      (rdram, a, b, c, d, e))                                                                                          \
    X(200, void, jorvo_tag_projection, (uint8_t * rdram, uint32_t a, uint32_t b), (rdram, a, b))                       \
    X(201, void, jorvo_tag_scoped_model, (uint8_t * rdram, uint32_t a), (rdram, a))                                    \
    X(202, void, jorvo_tag_sprite, (uint8_t * rdram, uint32_t a, uint32_t b), (rdram, a, b))                           \
    X(203, uint32_t, jorvo_take_modern_action, (uint8_t * rdram, tolvak_context * ctx, uint32_t a), (rdram, ctx, a))   \
    X(204, uint32_t, jorvo_text_query_active, (tolvak_context * ctx), (ctx))                                           \
    X(205, uint32_t, jorvo_text_query_invalid_span, (tolvak_context * ctx), (ctx))                                     \
    X(206, uint32_t, jorvo_texture_conversion_query, (const tolvak_context* ctx), (ctx))                               \
    X(207, void, jorvo_trace_menu_action, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(208, void, jorvo_trace_processed_input, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(209, void, jorvo_track_attract_session, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                   \
    X(210, void, jorvo_visibility_distance, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(211, void, jorvo_visibility_door, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                         \
    X(212, void, jorvo_visibility_plane, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                        \
    X(213, void, jorvo_visibility_sphere, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(214, void, jorvo_visibility_triangle, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                     \
    X(215, void, jorvo_weapon_initialize, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                       \
    X(216, void, jorvo_weapon_mode_fallback, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))                    \
    X(217, uint32_t, jorvo_weapon_pickup_magazine, (uint32_t a, uint32_t b), (a, b))                                   \
    X(218, uint32_t, jorvo_weapon_pickup_rounds, (uint32_t a, uint32_t b), (a, b))                                     \
    X(219, void, jorvo_world_impact, (uint8_t * rdram, tolvak_context * ctx), (rdram, ctx))

/* Turns a row into a prototype and drops the index and the argument list, which matter only where
   a call is made: row 74 gives uint32_t jorvo_ammo_pickup_rounds(uint32_t a, uint32_t b); and row
   94, whose parameters are (void), gives a true no-argument prototype in C as well. The semicolon
   has to be part of this macro because the rows follow one another with no separator. */
#define JORVO_DECLARE_HOST_FUNCTION(index, ret, name, params, args) ret name params;
/* Expanding the list here, after the includes, matters because this is the point where gpr,
   tolvak_context and tolvak_func_t must already be known; the list itself is plain text until
   then. It also sits inside the extern "C" block, so C++ sources refer to the same unmangled names
   that the C wrappers in imports.c define. Those definitions come from the same rows, so the
   compiler checks them against these prototypes. Any other declaration of one of these names in
   the same source has to agree with its row or the build stops. Only the helper macro is undefined
   afterwards; the list stays defined for further expansions. */
JORVO_HOST_FUNCTIONS(JORVO_DECLARE_HOST_FUNCTION)
#undef JORVO_DECLARE_HOST_FUNCTION

/* Host functions beside the hooks that only host code calls (no entry in the
 * table): the address the renderer reads for a game matrix in the graphics
 * task whose record is at `task` (its float copy when it was tagged in float
 * form), else the matrix's own KSEG0 address. */
uint32_t jorvo_render_matrix_address(uint32_t task, uint32_t native);
/* 1 while the calling thread's UI pass is open and aligns the gameplay HUD to
 * the wide screen, else 0. */
uint32_t jorvo_ui_widescreen_alignment_enabled(void);

#ifdef __cplusplus
}
#endif

#endif
