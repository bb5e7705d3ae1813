/* The demo cartridge's controller-pak note: the identity under which it
 * keeps its note, as the supported game keeps its campaign note. */
#ifndef DEMO_PAK_H
#define DEMO_PAK_H

#define DEMO_PAK_COMPANY_CODE 0x3459u
#define DEMO_PAK_GAME_CODE 0x4E4A5645u

#endif
