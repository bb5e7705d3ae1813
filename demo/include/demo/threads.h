/* The demo cartridge's guest threads, laid out as the supported release lays
 * out its own: seven threads with the release's ids and entry routines, and
 * the guest records their loops wait on at the release's addresses. Once the
 * program has booted exactly these seven run, each created with argument 0:
 * the idle thread (pause_self), the scene thread (a frame after each
 * retrace), the pre-NMI thread (blocked receiving on its queue) and four
 * workers (a little work per message on their queues).
 *
 * The entries are the routines of entry.S named after the release's entry
 * addresses (the cartridge builder places every routine named func_XXXXXXXX
 * at the address its name gives). The scene thread and the workers carry the
 * save-state roots 0 to 4 at the top of their loops, at the labels
 * demo_site_root0 to demo_site_root4, where the kit's generator
 * configuration inserts the root hooks. */
#ifndef DEMO_THREADS_H
#define DEMO_THREADS_H

#define DEMO_IDLE_THREAD 1
#define DEMO_SCENE_THREAD 2
#define DEMO_PRENMI_THREAD 3

/* The workers, in root order (roots 1 to 4): their thread ids, the letters
 * they log when they first run, and the queues they receive from. The scene
 * loop sends each of them the frame number once a frame. */
#define DEMO_WORKER_COUNT 4
#define DEMO_WORKER_IDS                                                                                                \
    { 8, 0, 6, 7 }
#define DEMO_WORKER_LETTERS                                                                                            \
    { 'A', 'B', 'C', 'D' }
#define DEMO_WORKER_QUEUES                                                                                             \
    { 0x80108948u, 0x800E4144u, 0x80102CA0u, 0x80109C00u }
#define DEMO_WORKER_QUEUE_SLOTS 4

/* The pre-NMI thread's queue; nothing is ever sent to it. */
#define DEMO_PRENMI_QUEUE 0x80112E80u
#define DEMO_PRENMI_QUEUE_SLOTS 1

/* The words and bytes the last worker (root 4) keeps non-zero while it works
 * on a message and clears before it waits again. */
#define DEMO_BUSY_WORDS                                                                                                \
    { 0x800DD798u, 0x800DD79Cu }
#define DEMO_BUSY_BYTES                                                                                                \
    { 0x80112FD0u, 0x800E0710u, 0x800DD7A4u, 0x800DD7A5u }

#endif
