/* The demo cartridge's program: boot -> idle thread -> main thread, which
 * walks through the operating-system services one after another and writes
 * what happened into the event log (see demo/log.h). */
#include "demo/gbi.h"
#include "demo/log.h"
#include "demo/scene.h"
#include "demo/ultra.h"
#include "demo_layout.h"

#define STACK_WORDS 0x400
#define NOINLINE __attribute__((noinline))

typedef struct Stack {
    u64 words[STACK_WORDS];
} __attribute__((aligned(16))) Stack;

static OSThread idle_thread;
static OSThread main_thread;
static OSThread worker_threads[4];
static Stack idle_stack;
static Stack main_stack;
static Stack worker_stacks[4];

static OSMesgQueue main_queue;
static OSMesg main_messages[8];
static OSMesgQueue event_queue;
static OSMesg event_messages[8];
static OSMesgQueue dma_queue;
static OSMesg dma_messages[1];
static OSMesgQueue retrace_queue;
static OSMesg retrace_messages[8];

static OSTimer timer;
static OSIoMesg dma_request;
static u32 dma_buffer[DEMO_DMA_SIZE / 4] __attribute__((aligned(16)));

static OSTask graphics_task __attribute__((aligned(16)));
static OSTask audio_task __attribute__((aligned(16)));
static Gfx display_list[256] __attribute__((aligned(16)));
static u32 frame_count;
static u64 audio_ucode_data[0xF80 / 8] __attribute__((aligned(16)));
/* The audio microcode's input: gains for A and B (1.15 fractions), the
 * number of 8-sample groups, then block A at +16 and block B at +208. */
typedef struct AudioInput {
    s16 gain_a;
    s16 gain_b;
    u16 groups;
    u16 pad[5];
    s16 a[64];
    s16 gap[32];
    s16 b[64];
} AudioInput;

static AudioInput audio_input __attribute__((aligned(16)));
static s16 audio_output[64] __attribute__((aligned(16)));

/* Ends in a zero word; the hooked count also stops at the all-ones word. */
static const u32 counted_words[] = {5, 6, 7, 0xFFFFFFFFu, 8, 9, 0};

/* The video mode: 320x240, 16-bit pixels, NTSC timing. */
typedef struct ViMode {
    u8 type;
    u8 pad[3];
    u32 common[9];
    u32 fields[2][5];
} ViMode;
static const ViMode vi_mode = {
    2,
    {0, 0, 0},
    {0x311E, 320, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200, 0},
    {{0x280, 0x400, 0x002501FF, 0x000E0204, 2}, {0x280, 0x400, 0x002501FF, 0x000E0204, 2}},
};
void osViSetMode(const ViMode* mode);

void demo_fill_microcode(u32* words, u32 count, u32 seed);
void demo_scene_prepare(void);
Gfx* demo_scene_build(Gfx* list, u32 frame, u32 image);

u32 demo_patched_value(void);
u32 demo_count_words(const u32* words);

static Stack* stack_top_guard(Stack* stack) { return stack; }
#define STACK_TOP(stack) ((void*)((u8*)stack_top_guard(&(stack)) + sizeof(Stack)))

static volatile u32* log_words(void) { return (volatile u32*)DEMO_LOG_ADDRESS; }

NOINLINE void demo_log(u32 kind, u32 value) {
    volatile u32* log = log_words();
    u32 count = log[1];
    if (count < DEMO_LOG_CAPACITY) {
        log[2 + count] = DEMO_EVENT(kind, value);
        log[1] = count + 1;
    }
}

NOINLINE u32 demo_sum_words(const u32* words, u32 count) {
    u32 sum = 0;
    for (u32 i = 0; i < count; i++) {
        sum = (sum << 1 | sum >> 31) ^ words[i];
    }
    return sum;
}

static void worker(void* arg) { demo_log(DEMO_THREAD, (u32)arg); }

static void start_worker(u32 slot, u32 letter, OSPri pri) {
    osCreateThread(&worker_threads[slot], 10 + slot, worker, (void*)letter, STACK_TOP(worker_stacks[slot]), pri);
    osStartThread(&worker_threads[slot]);
}

/* Copies a level's code into the overlay slot; the host learns which code
 * section arrives before the copy starts. */
NOINLINE void demo_load_level(void* ram, u32 rom_start, u32 rom_end) {
    osPiStartDma(&dma_request, OS_MESG_PRI_NORMAL, OS_READ, rom_start, ram, rom_end - rom_start, &dma_queue);
    osRecvMesg(&dma_queue, NULL, OS_MESG_BLOCK);
}

static void check_cartridge_block(void) {
    osPiStartDma(&dma_request, OS_MESG_PRI_NORMAL, OS_READ, DEMO_DMA_ROM, dma_buffer, DEMO_DMA_SIZE, &dma_queue);
    osRecvMesg(&dma_queue, NULL, OS_MESG_BLOCK);
    const u32 count = DEMO_DMA_SIZE / 4 - 1;
    demo_log(DEMO_DMA, demo_sum_words(dma_buffer, count) == dma_buffer[count] ? 1 : 0);
}

static void exchange_messages(void) {
    OSMesg message;
    osSendMesg(&main_queue, (OSMesg)1, OS_MESG_NOBLOCK);
    osSendMesg(&main_queue, (OSMesg)2, OS_MESG_NOBLOCK);
    osJamMesg(&main_queue, (OSMesg)3, OS_MESG_NOBLOCK);
    for (int i = 0; i < 3; i++) {
        osRecvMesg(&main_queue, &message, OS_MESG_BLOCK);
        demo_log(DEMO_MESSAGE, (u32)message);
    }
}

static void wait_retraces(void) {
    OSMesg message;
    osViSetEvent(&retrace_queue, (OSMesg)'V', 1);
    u32 received = 0;
    while (received < 3) {
        osRecvMesg(&retrace_queue, &message, OS_MESG_BLOCK);
        if ((u32)message == 'V') {
            received++;
        }
    }
    demo_log(DEMO_RETRACE, received);
}

static void run_level_code(void) {
    demo_load_level((void*)DEMO_OVERLAY_SLOT, DEMO_LEVEL_ROM_START, DEMO_LEVEL_ROM_END);
    u32 (*routine)(u32) = (u32(*)(u32))DEMO_LEVEL_ROUTINE;
    demo_log(DEMO_OVERLAY, routine(7));
}

static void wait_event(u32 expected) {
    OSMesg message;
    do {
        osRecvMesg(&event_queue, &message, OS_MESG_BLOCK);
    } while ((u32)message != expected);
}

/* Draws one frame of the scene into the colour image not on screen, waits
 * for the task and the RDP, then shows the image. */
static void draw_scene_frame(void) {
    const u32 image = (frame_count & 1) ? DEMO_SCENE_COLOR_IMAGE_1 : DEMO_SCENE_COLOR_IMAGE_0;
    Gfx* end = demo_scene_build(display_list, frame_count, image);
    graphics_task.type = M_GFXTASK;
    graphics_task.ucode = (u64*)DEMO_GFX_UCODE_TEXT_ADDRESS;
    graphics_task.ucode_size = DEMO_GFX_UCODE_TEXT_SIZE;
    graphics_task.ucode_data = (u64*)DEMO_GFX_UCODE_DATA_ADDRESS;
    graphics_task.ucode_data_size = DEMO_GFX_UCODE_DATA_SIZE;
    graphics_task.data_ptr = (u64*)display_list;
    graphics_task.data_size = (u32)(end - display_list) * sizeof(Gfx);
    kmcWritebackDCache(display_list, sizeof(display_list));
    osWritebackDCacheAll();
    osSpTaskLoad(&graphics_task);
    osSpTaskStartGo(&graphics_task);
    wait_event('S');
    wait_event('D');
    osViSwapBuffer((void*)image);
    frame_count++;
}

static void run_tasks(void) {
    demo_fill_microcode((u32*)DEMO_GFX_UCODE_TEXT_ADDRESS, DEMO_GFX_UCODE_TEXT_SIZE / 4, DEMO_GFX_UCODE_TEXT_SEED);
    demo_fill_microcode((u32*)DEMO_GFX_UCODE_DATA_ADDRESS, DEMO_GFX_UCODE_DATA_SIZE / 4, DEMO_GFX_UCODE_DATA_SEED);
    demo_scene_prepare();
    osViSetMode(&vi_mode);
    osViBlack(0);
    draw_scene_frame();
    demo_log(DEMO_TASK, 1);

    audio_task.type = M_AUDTASK;
    audio_task.ucode = (u64*)DEMO_RSP_TEXT_ADDRESS;
    audio_task.ucode_size = DEMO_RSP_TEXT_SIZE;
    audio_task.ucode_data = audio_ucode_data;
    audio_task.ucode_data_size = sizeof(audio_ucode_data);
    audio_input.gain_a = 0x4000;
    audio_input.gain_b = 0x2000;
    audio_input.groups = 4;
    for (int i = 0; i < 32; i++) {
        audio_input.a[i] = (s16)(i * 1000 - 16000);
        audio_input.b[i] = (s16)(12000 - i * 700);
    }
    audio_task.data_ptr = (u64*)&audio_input;
    audio_task.data_size = sizeof(audio_input);
    audio_task.output_buff = (u64*)audio_output;
    audio_task.output_buff_size = (u64*)(audio_output + 64);
    osWritebackDCache(&audio_input, sizeof(audio_input));
    osSpTaskLoad(&audio_task);
    osSpTaskStartGo(&audio_task);
    wait_event('S');
    demo_log(DEMO_TASK, 2);
    osInvalDCache(audio_output, sizeof(audio_output));
    demo_log(DEMO_AUDIO, demo_sum_words((const u32*)audio_output, 16));
}

static void main_entry(void* arg) {
    OSMesg message;
    demo_log(DEMO_THREAD, 'M');
    osSetEventMesg(OS_EVENT_SP, &event_queue, (OSMesg)'S');
    osSetEventMesg(OS_EVENT_DP, &event_queue, (OSMesg)'D');

    /* Three threads of one priority below ours: none runs until we block,
     * then the one started last runs first. */
    start_worker(0, 'A', 5);
    start_worker(1, 'B', 5);
    start_worker(2, 'C', 5);
    osSetTimer(&timer, 46875ull * 5, 0, &main_queue, (OSMesg)'T');
    osRecvMesg(&main_queue, &message, OS_MESG_BLOCK);
    demo_log(DEMO_TIMER, (u32)message);

    check_cartridge_block();
    exchange_messages();

    /* Lowering our priority below a ready thread hands it the processor. */
    start_worker(3, 'D', 5);
    osSetThreadPri(NULL, 4);
    demo_log(DEMO_THREAD, 'M');

    wait_retraces();
    run_level_code();
    run_tasks();
    demo_log(DEMO_PATCHED, demo_patched_value());
    demo_log(DEMO_HOOKED, demo_count_words(counted_words));

    log_words()[0] = DEMO_DONE;
    /* From here on a frame of the scene after each retrace, until the
     * program quits. */
    for (;;) {
        OSMesg message;
        osRecvMesg(&retrace_queue, &message, OS_MESG_BLOCK);
        draw_scene_frame();
    }
}

static void idle_entry(void* arg) {
    osCreateMesgQueue(&main_queue, main_messages, 8);
    osCreateMesgQueue(&event_queue, event_messages, 8);
    osCreateMesgQueue(&dma_queue, dma_messages, 1);
    osCreateMesgQueue(&retrace_queue, retrace_messages, 8);
    osCreatePiManager(150, NULL, NULL, 0);
    osCreateViManager(254);
    osCreateThread(&main_thread, 3, main_entry, NULL, STACK_TOP(main_stack), 10);
    osStartThread(&main_thread);
    demo_log(DEMO_THREAD, 'I');
    for (;;) {
    }
}

void demo_boot(void) {
    volatile u32* log = log_words();
    log[0] = 0;
    log[1] = 0;
    demo_log(DEMO_BOOT, 0);
    osCreateThread(&idle_thread, 1, idle_entry, NULL, STACK_TOP(idle_stack), 1);
    osStartThread(&idle_thread);
}
