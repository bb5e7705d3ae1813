/* The demo cartridge's controller read. Every frame the scene thread reads
 * the controllers through the operating system and keeps channel 0's pad
 * here, where a host can read it:
 *   DEMO_PAD_RECORD + 0: the pad as one word: the buttons in the top 16 bits,
 *                        then the stick's x and y as signed bytes
 *   DEMO_PAD_RECORD + 4: the number of reads so far
 *   DEMO_PAD_RECORD + 8: the channel's error status of the last read (0: a
 *                        controller answered) */
#ifndef DEMO_CONTROLLER_H
#define DEMO_CONTROLLER_H

#define DEMO_PAD_RECORD 0x80301100u
#define DEMO_PAD_WORD(buttons, x, y)                                                                                   \
    ((((unsigned)(buttons)&0xFFFFu) << 16) | (((unsigned)(x)&0xFFu) << 8) | ((unsigned)(y)&0xFFu))

#endif
