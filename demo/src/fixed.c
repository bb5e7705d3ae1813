/* Game routines that the host calls by name, or that the generator
 * configuration of the supported release names: each is a real routine of
 * the cartridge at the guest address its name gives (the layout places
 * them), so calls by name land on code. Each mixes its argument with its own
 * address, which tells the routines apart in a trace. The others are the
 * controller-pak routines, the pre-NMI routine and the routines that the
 * symbol table names for the host. The thread entries at such addresses
 * are in entry.S, the level's routines in level.S and level.c, the frame
 * routine and the scene's writers in render.S, the texture routines in
 * textures.c and textures.S, the UI traversal in ui.S. */
typedef unsigned int u32;

#define ROUTINE(address)                                                                                               \
    u32 func_##address(u32 value) { return (value << 3) ^ 0x##address##u; }

ROUTINE(80000460)
ROUTINE(80009DCC)
ROUTINE(8000C34C)
ROUTINE(80010690)
ROUTINE(80028158)
ROUTINE(800283B0)
ROUTINE(800285D4)
ROUTINE(80028770)
ROUTINE(800355BC)
ROUTINE(800358D4)
ROUTINE(80036108)
ROUTINE(800371E0)
ROUTINE(800374BC)
ROUTINE(800378C0)
ROUTINE(80038FA4)
ROUTINE(80039068)
ROUTINE(800392A4)
ROUTINE(8006F634)
ROUTINE(8009EE60)
ROUTINE(8009EF54)
ROUTINE(8009F1D4)

u32 __osIdCheckSum(u32 value) { return value + 1; }
u32 __osPfsDeclearPage(u32 value) { return value + 2; }
u32 __osPfsReleasePages(u32 value) { return value + 3; }
u32 __osSumcalc(const unsigned char* bytes, u32 count) {
    u32 sum = 0;
    for (u32 i = 0; i < count; i++) {
        sum += bytes[i];
    }
    return sum & 0xFF;
}
void osAfterPreNMI(void) {}
