/* The frame routine's C parts (demo/render.h): the frame's task record and
 * arena, and the entities it recycles between frames. */
#include "demo/render.h"
#include "demo/ultra.h"

#define NOINLINE __attribute__((noinline))

#define W(address) (*(volatile u32*)(address))
#define H(address) (*(volatile u16*)(address))

void func_80084048(u32 block);
u32 func_800168D4(u32 list);

/* Two task records: an OSTask at +0, the rest the release's own. */
static u8 task_records[2][DEMO_RENDER_TASK_SIZE] __attribute__((aligned(16)));

/* The frame's task record; the tags use the arena of the same number. */
NOINLINE u32 demo_render_task(u32 frame) {
    H(DEMO_RENDER_ARENA_INDEX) = (u16)(frame & 1);
    return (u32)task_records[frame & 1];
}

/* Between frames, now and then: the object's block is freed and taken again
 * at once (the object starts over in it), and the sprite's instance is taken
 * from the free list and put back. */
NOINLINE void demo_render_recycle(u32 frame) {
    const u32 phase = frame % DEMO_RENDER_RECYCLE_INTERVAL;
    if (phase == DEMO_RENDER_FREE_FRAME) {
        func_80084048(DEMO_RENDER_OBJECT);
        W(DEMO_RENDER_OBJECT_BLOCK + 4) = 1;
    } else if (phase == DEMO_RENDER_REUSE_FRAME) {
        const u32 sprite = func_800168D4(DEMO_RENDER_FREE_LIST);
        if (sprite != 0) {
            W(sprite + 4) = W(DEMO_RENDER_FREE_LIST);
            W(DEMO_RENDER_FREE_LIST) = sprite;
        }
    }
}
