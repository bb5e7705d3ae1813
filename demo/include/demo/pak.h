/* The demo cartridge's controller-pak note: the identity under which it
 * keeps its note, as the supported game keeps its campaign note, and what
 * the program does with it once at boot.
 *
 * Before its DONE marker the scene thread uses the pak of channel 0 as the
 * game does: it initialises the pak (osPfsInitPak), checks its identity
 * (osPfsRepairId) and initialises it again through the older entry
 * (osPfsInit); finds its note or, when there is none, allocates it; writes
 * DEMO_PAK_BLOCK_SIZE bytes at offset 0 of the note and reads them back;
 * asks for the note's state, the number of notes and the free space; then
 * allocates a one-page scratch note and deletes it again. */
#ifndef DEMO_PAK_H
#define DEMO_PAK_H

#define DEMO_PAK_COMPANY_CODE 0x3459u
#define DEMO_PAK_GAME_CODE 0x4E4A5645u

/* The note: its size, its name and extension in the pak's character codes
 * ("JORVO DEMO" and "A"; 0x0F is a space, 0x10-0x19 the digits, 0x1A-0x33
 * the letters), and the scratch note's name ("SCRATCH"). */
#define DEMO_PAK_NOTE_SIZE 512u
#define DEMO_PAK_NAME                                                                                                  \
    { 0x23, 0x28, 0x2B, 0x2F, 0x28, 0x0F, 0x1D, 0x1E, 0x26, 0x28, 0, 0, 0, 0, 0, 0 }
#define DEMO_PAK_EXTENSION                                                                                             \
    { 0x1A, 0, 0, 0 }
#define DEMO_PAK_SCRATCH_NAME                                                                                          \
    { 0x2C, 0x1C, 0x2B, 0x1A, 0x2D, 0x1C, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
#define DEMO_PAK_SCRATCH_SIZE 256u

/* The block written at offset 0 of the note: DEMO_PAK_BLOCK_SIZE / 4
 * big-endian words, word i being DEMO_PAK_BLOCK_WORD(i). */
#define DEMO_PAK_BLOCK_SIZE 32u
#define DEMO_PAK_BLOCK_WORD(i) (0x4A4F5256u ^ ((unsigned)(i)*0x9E3779B9u))

/* The program's record of the pak calls, for a host that logs it once the
 * DONE marker appears:
 *   DEMO_PAK_RECORD + 0: the number of entries
 *   DEMO_PAK_RECORD + 4: the entries, two words each, in call order: first
 *                        DEMO_EVENT(step, result) with the call's result code
 *                        (demo/log.h), then the step's value. */
#define DEMO_PAK_RECORD 0x80301200u
#define DEMO_PAK_RECORD_CAPACITY 16u

/* Steps and their values. */
#define DEMO_PAK_INIT 'I'     /* osPfsInitPak; value: the record's status word */
#define DEMO_PAK_REPAIR 'R'   /* osPfsRepairId; value 0 */
#define DEMO_PAK_REINIT 'N'   /* osPfsInit; value: the record's status word */
#define DEMO_PAK_FIND 'F'     /* osPfsFindFile; value: the note index written */
#define DEMO_PAK_ALLOCATE 'A' /* osPfsAllocateFile, only when the note was not found; value: the note index */
#define DEMO_PAK_WRITE 'W'    /* osPfsReadWriteFile writing the block; value 0 */
#define DEMO_PAK_READ 'E'     /* osPfsReadWriteFile reading it back; value 1 when the bytes read are the block */
#define DEMO_PAK_STATE 'S'    /* osPfsFileState; value: the note's size */
#define DEMO_PAK_FILES 'C'    /* osPfsNumFiles; value: the maximum in the upper half, the notes used in the lower */
#define DEMO_PAK_FREE 'B'     /* osPfsFreeBlocks; value: the free bytes */
#define DEMO_PAK_SCRATCH 'T'  /* osPfsAllocateFile of the scratch note; value: its index */
#define DEMO_PAK_DELETE 'D'   /* osPfsDeleteFile of the scratch note; value 0 */

#endif
