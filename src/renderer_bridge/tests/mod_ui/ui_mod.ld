/* The UI mod, linked at a base it is not loaded at. Every import stands at one
 * placeholder, so that its calls link; the relocations against the names say
 * what they are. */
PROVIDE(tolvakui_create_context = 0x80000000);
PROVIDE(tolvakui_open_context = 0x80000000);
PROVIDE(tolvakui_close_context = 0x80000000);
PROVIDE(tolvakui_show_context = 0x80000000);
PROVIDE(tolvakui_set_context_captures_input = 0x80000000);
PROVIDE(tolvakui_context_root = 0x80000000);
PROVIDE(tolvakui_create_element = 0x80000000);
PROVIDE(tolvakui_create_label = 0x80000000);
PROVIDE(tolvakui_create_button = 0x80000000);
PROVIDE(tolvakui_set_position = 0x80000000);
PROVIDE(tolvakui_set_display = 0x80000000);
PROVIDE(tolvakui_set_flex_direction = 0x80000000);
PROVIDE(tolvakui_set_left = 0x80000000);
PROVIDE(tolvakui_set_top = 0x80000000);
PROVIDE(tolvakui_set_width = 0x80000000);
PROVIDE(tolvakui_set_height = 0x80000000);
PROVIDE(tolvakui_set_padding = 0x80000000);
PROVIDE(tolvakui_set_gap = 0x80000000);
PROVIDE(tolvakui_set_background_color = 0x80000000);
PROVIDE(tolvakui_set_color = 0x80000000);
PROVIDE(tolvakui_register_callback = 0x80000000);
PROVIDE(tolvak_run_ui_callbacks = 0x80000000);
SECTIONS {
  . = 0x80400000;
  .text : { *(.text*) . = ALIGN(16); *(.rodata*) }
  . = ALIGN(16);
  .data : { *(.data*) *(.sdata*) }
  . = ALIGN(16);
  .bss : { *(.bss*) *(.sbss*) *(COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.mdebug*) }
}
