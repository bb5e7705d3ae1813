/* The demo cartridge's event log in guest memory. A host that runs the
 * cartridge reads it after the DONE marker appears:
 *   DEMO_LOG_ADDRESS + 0: the DONE marker (DEMO_DONE once the program ends)
 *   DEMO_LOG_ADDRESS + 4: the number of entries
 *   DEMO_LOG_ADDRESS + 8: the entries, one 32-bit word each, in the order the
 *                         events happened
 * An entry is DEMO_EVENT(kind, value): the kind in the top byte, a value of
 * up to 24 bits below it. */
#ifndef DEMO_LOG_H
#define DEMO_LOG_H

#define DEMO_LOG_ADDRESS 0x80300000u
#define DEMO_LOG_CAPACITY 256u
#define DEMO_DONE 0x444F4E45u /* "DONE" */

#define DEMO_EVENT(kind, value) ((((unsigned)(kind)) << 24) | (((unsigned)(value)) & 0xFFFFFFu))

/* Kinds of entries. */
#define DEMO_BOOT 'B'    /* value 0: the boot routine ran */
#define DEMO_THREAD 'R'  /* value: the letter of the thread that ran ('A', 'B', 'C', 'D', 'I', 'M') */
#define DEMO_TIMER 'T'   /* value: the low 24 bits of the timer message */
#define DEMO_DMA 'P'     /* value 1: the cartridge block's checksum matched, 0: it did not */
#define DEMO_MESSAGE 'Q' /* value: one received message, in receive order */
#define DEMO_RETRACE 'V' /* value: the number of retrace messages received */
#define DEMO_OVERLAY 'O' /* value: the low 24 bits of the overlay routine's result */
#define DEMO_TASK 'K'    /* value: 1 graphics task done (SP and DP seen), 2 audio task done */
#define DEMO_AUDIO                                                                                                     \
    'A'                  /* value: low 24 bits of the rotating word sum (as in the
                              cartridge block check) of the first 16 output words
                              of the audio task */
#define DEMO_PATCHED 'X' /* value: the result of the patched routine */
#define DEMO_HOOKED 'H'  /* value: the result of the hooked word count */

/* A run on an operating-system layer with libultra's scheduling logs these
 * entries, in this order; audio is the DEMO_AUDIO value, which depends on
 * what the audio microcode wrote. Equal priorities run the thread started
 * last first, the jammed message comes first, the patched routine returns
 * 0x22 and the hooked count ends at the all-ones word. */
#define DEMO_EXPECTED_EVENTS(audio)                                                                                    \
    DEMO_EVENT(DEMO_BOOT, 0), DEMO_EVENT(DEMO_THREAD, 'M'), DEMO_EVENT(DEMO_THREAD, 'C'),                              \
        DEMO_EVENT(DEMO_THREAD, 'B'), DEMO_EVENT(DEMO_THREAD, 'A'), DEMO_EVENT(DEMO_THREAD, 'I'),                      \
        DEMO_EVENT(DEMO_TIMER, 'T'), DEMO_EVENT(DEMO_DMA, 1), DEMO_EVENT(DEMO_MESSAGE, 3),                             \
        DEMO_EVENT(DEMO_MESSAGE, 1), DEMO_EVENT(DEMO_MESSAGE, 2), DEMO_EVENT(DEMO_THREAD, 'D'),                        \
        DEMO_EVENT(DEMO_THREAD, 'M'), DEMO_EVENT(DEMO_RETRACE, 3), DEMO_EVENT(DEMO_OVERLAY, 0x170007),                 \
        DEMO_EVENT(DEMO_TASK, 1), DEMO_EVENT(DEMO_TASK, 2), DEMO_EVENT(DEMO_AUDIO, (audio)),                           \
        DEMO_EVENT(DEMO_PATCHED, 0x22), DEMO_EVENT(DEMO_HOOKED, 3)

/* The record of the last frame the program submitted, for a host that logs
 * one line per frame. The scene thread writes it before the frame's graphics
 * task starts and leaves it alone until the task has completed; every value
 * is a function of guest state alone (the frame number, the program's
 * counters and the level's records), never of the host's clock. Four words:
 *   + 0   the frame number (0 for the frame drawn while booting)
 *   + 4   the rotating word sum (as in the cartridge block check) of the
 *         frame's display list
 *   + 8   the rotating word sum of the program's state words: the four
 *         workers' counters in root order, the number of EEPROM blocks
 *         written, then the words of the level record (demo/level.h)
 *   + 12  the rotating word sum of the audio buffer queued for the frame (0
 *         before the first) */
#define DEMO_FRAME_RECORD 0x80301000u
#define DEMO_FRAME_RECORD_WORDS 4u

/* The cartridge block that the program reads by PI DMA: DEMO_DMA_SIZE bytes
 * at DEMO_DMA_ROM; its last word is the sum of the words before it. */
#define DEMO_DMA_ROM 0x01000000u
#define DEMO_DMA_SIZE 0x1000u

#endif
