/* The header generated code opens with, reduced to what the demo
 * cartridge's hook text calls. */
#ifndef JORVO_TOLVAK_H
#define JORVO_TOLVAK_H
#include <tolvak.h>
void jorvo_register_overlay(uint8_t* rdram, tolvak_context* ctx);
#endif
