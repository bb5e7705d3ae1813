/* The demo cartridge's program, on the seven threads of demo/threads.h.
 * Boot starts the idle thread, which makes the queues and starts the scene
 * thread. The scene thread walks through the operating-system services one
 * after another, writing what happened into the event log (demo/log.h),
 * uses the controller pak once (demo/pak.h), and starts the pre-NMI thread
 * and the four workers on the way. Then it draws a frame after each
 * retrace: it sends each worker the frame number, mixes and queues the
 * frame's audio, writes an EEPROM block every few frames when there is an
 * EEPROM, reads the controllers and runs the level's gameplay tick
 * (demo/level.h), then runs the frame routine (demo/render.h), which
 * records the frame (demo/log.h) and submits its display list. Everything it draws and records follows from the frame number, its
 * own counters and the level's records alone. */
#include "demo/controller.h"
#include "demo/gbi.h"
#include "demo/level.h"
#include "demo/log.h"
#include "demo/pak.h"
#include "demo/scene.h"
#include "demo/textures.h"
#include "demo/threads.h"
#include "demo/ultra.h"
#include "demo_layout.h"

#define STACK_WORDS 0x400
#define NOINLINE __attribute__((noinline))

/* The pre-NMI thread outranks everything and blocks at once. The scene
 * thread starts above the workers and lowers itself below them during its
 * walk, from when on a worker runs through its message as soon as the scene
 * thread sends it. */
#define PRENMI_PRIORITY 30
#define SCENE_PRIORITY 10
#define SCENE_LOOP_PRIORITY 4
#define WORKER_PRIORITY 5
#define IDLE_PRIORITY 1

/* Audio: the rate the program sets and the stereo frames it queues a frame. */
#define AUDIO_RATE 24000
#define AUDIO_FRAMES 400
/* An EEPROM block every this many frames. */
#define EEPROM_INTERVAL 16

typedef struct Stack {
    u64 words[STACK_WORDS];
} __attribute__((aligned(16))) Stack;

/* The thread entries (entry.S). */
void func_800004BC(void* arg);
void func_80000570(void* arg);
void func_800009A4(void* arg);
void func_8000ADB8(void* arg);
void func_80088FB0(void* arg);
void func_8000B690(void* arg);
void func_8000AECC(void* arg);

static void (*const worker_entries[DEMO_WORKER_COUNT])(void*) = {func_8000ADB8, func_80088FB0, func_8000B690,
                                                                 func_8000AECC};

static OSThread idle_thread;
static OSThread scene_thread;
static OSThread prenmi_thread;
static OSThread worker_threads[DEMO_WORKER_COUNT];
static Stack idle_stack;
static Stack scene_stack;
static Stack prenmi_stack;
static Stack worker_stacks[DEMO_WORKER_COUNT];

static OSMesgQueue main_queue;
static OSMesg main_messages[8];
static OSMesgQueue event_queue;
static OSMesg event_messages[8];
static OSMesgQueue dma_queue;
static OSMesg dma_messages[1];
static OSMesgQueue retrace_queue;
static OSMesg retrace_messages[8];
static OSMesg worker_messages[DEMO_WORKER_COUNT][DEMO_WORKER_QUEUE_SLOTS];
static OSMesg prenmi_messages[DEMO_PRENMI_QUEUE_SLOTS];

static OSTimer timer;
static OSIoMesg dma_request;
static u32 dma_buffer[DEMO_DMA_SIZE / 4] __attribute__((aligned(16)));

static OSTask audio_task __attribute__((aligned(16)));
static Gfx display_list[512] __attribute__((aligned(16)));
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
/* The buffers the audio interface plays, one a frame, in turn. */
static s16 audio_buffers[2][2 * AUDIO_FRAMES] __attribute__((aligned(16)));
static u32 audio_sum;

/* The state words: what each worker made of its messages, and the EEPROM
 * blocks written. */
static u32 worker_counters[DEMO_WORKER_COUNT];
static u32 eeprom_blocks;
static u32 eeprom_present;
static u32 eeprom_block[2] __attribute__((aligned(8)));

/* The controller pak of channel 0 (demo/pak.h). */
_Static_assert(sizeof(OSPfs) == 104, "the OSPfs record is 104 bytes");
_Static_assert(sizeof(OSPfsState) == 32, "the note state is 32 bytes");
static OSPfs pak;
static OSPfsState pak_note_state;
static u8 pak_note_name[16] = DEMO_PAK_NAME;
static u8 pak_scratch_name[16] = DEMO_PAK_SCRATCH_NAME;
static u8 pak_extension[4] = DEMO_PAK_EXTENSION;
static u32 pak_block[DEMO_PAK_BLOCK_SIZE / 4];
static u32 pak_read_back[DEMO_PAK_BLOCK_SIZE / 4];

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
void demo_scene_load_textures(void);
Gfx* demo_scene_build(Gfx* list, u32 frame, u32 image);

u32 demo_patched_value(void);
u32 demo_count_words(const u32* words);

/* The frame routine (demo/render.h). */
void func_80007958(u32 frame);

/* The level (demo/level.h): its start, the controller latch and the
 * gameplay tick. */
void demo_level_start(void);
void func_80011950(void);
void func_80016FCC(void);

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

static OSMesgQueue* worker_queue(u32 worker) {
    static const u32 queues[DEMO_WORKER_COUNT] = DEMO_WORKER_QUEUES;
    return (OSMesgQueue*)queues[worker];
}

static void set_busy(u32 value) {
    static const u32 words[] = DEMO_BUSY_WORDS;
    static const u32 bytes[] = DEMO_BUSY_BYTES;
    for (u32 i = 0; i < sizeof(words) / sizeof(words[0]); i++) {
        *(volatile u32*)words[i] = value;
    }
    for (u32 i = 0; i < sizeof(bytes) / sizeof(bytes[0]); i++) {
        *(volatile u8*)bytes[i] = (u8)value;
    }
}

/* Worker `worker` runs for the first time. */
NOINLINE void demo_worker_start(u32 worker) {
    static const u32 letters[DEMO_WORKER_COUNT] = DEMO_WORKER_LETTERS;
    demo_log(DEMO_THREAD, letters[worker]);
}

/* One message for worker `worker`: waits for it, then folds it into the
 * worker's counter. The last worker raises the busy flags meanwhile. */
NOINLINE void demo_worker_step(u32 worker) {
    OSMesg message;
    osRecvMesg(worker_queue(worker), &message, OS_MESG_BLOCK);
    const u32 flags = worker == DEMO_WORKER_COUNT - 1;
    if (flags) {
        set_busy(1);
    }
    worker_counters[worker] = worker_counters[worker] * 33u + (u32)message + worker;
    if (flags) {
        set_busy(0);
    }
}

NOINLINE void demo_prenmi_wait(void) {
    OSMesg message;
    osRecvMesg((OSMesgQueue*)DEMO_PRENMI_QUEUE, &message, OS_MESG_BLOCK);
}

static void start_worker(u32 worker) {
    static const u32 ids[DEMO_WORKER_COUNT] = DEMO_WORKER_IDS;
    osCreateThread(&worker_threads[worker], (OSId)ids[worker], worker_entries[worker], NULL,
                   STACK_TOP(worker_stacks[worker]), WORKER_PRIORITY);
    osStartThread(&worker_threads[worker]);
}

/* Copies a level's code into the overlay slot; the host learns which code
 * section arrives before the copy starts (the site is the routine's entry:
 * a0 the slot, a1 and a2 the ROM range). */
NOINLINE void demo_load_level(void* ram, u32 rom_start, u32 rom_end) {
    osPiStartDma(&dma_request, OS_MESG_PRI_NORMAL, OS_READ, rom_start, ram, rom_end - rom_start, &dma_queue);
    osRecvMesg(&dma_queue, NULL, OS_MESG_BLOCK);
}
__asm__(".globl demo_site_level_loader\n.set demo_site_level_loader, demo_load_level");

/* Reads ROM bytes by PI DMA (an even count). */
NOINLINE void demo_read_rom(u32 rom, void* ram, u32 size) {
    osPiStartDma(&dma_request, OS_MESG_PRI_NORMAL, OS_READ, rom, ram, size, &dma_queue);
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

/* Records the frame about to be submitted (demo/log.h). */
static void record_frame(u32 frame, const Gfx* end) {
    u32 state[DEMO_WORKER_COUNT + 1 + DEMO_LEVEL_RECORD_WORDS];
    for (u32 i = 0; i < DEMO_WORKER_COUNT; i++) {
        state[i] = worker_counters[i];
    }
    state[DEMO_WORKER_COUNT] = eeprom_blocks;
    for (u32 i = 0; i < DEMO_LEVEL_RECORD_WORDS; i++) {
        state[DEMO_WORKER_COUNT + 1 + i] = ((volatile u32*)DEMO_LEVEL_RECORD)[i];
    }
    volatile u32* record = (volatile u32*)DEMO_FRAME_RECORD;
    record[0] = frame;
    record[1] = demo_sum_words((const u32*)display_list, (u32)(end - display_list) * (sizeof(Gfx) / 4));
    record[2] = demo_sum_words(state, sizeof(state) / sizeof(state[0]));
    record[3] = audio_sum;
}

/* The frame routine's parts (demo/render.h, render.S): frame `frame` of
 * the scene is built into the task record's list, drawn into the colour
 * image not on screen, handed over, then shown once the RSP and the RDP are
 * done. */
static u32 frame_image(u32 frame) { return (frame & 1) ? DEMO_SCENE_COLOR_IMAGE_1 : DEMO_SCENE_COLOR_IMAGE_0; }

NOINLINE void demo_frame_build(u32 frame, OSTask* task) {
    Gfx* end = demo_scene_build(display_list, frame, frame_image(frame));
    record_frame(frame, end);
    task->type = M_GFXTASK;
    task->ucode = (u64*)DEMO_GFX_UCODE_TEXT_ADDRESS;
    task->ucode_size = DEMO_GFX_UCODE_TEXT_SIZE;
    task->ucode_data = (u64*)DEMO_GFX_UCODE_DATA_ADDRESS;
    task->ucode_data_size = DEMO_GFX_UCODE_DATA_SIZE;
    task->data_ptr = (u64*)display_list;
    task->data_size = (u32)(end - display_list) * sizeof(Gfx);
}

NOINLINE void demo_frame_submit(OSTask* task) {
    kmcWritebackDCache(display_list, sizeof(display_list));
    osWritebackDCacheAll();
    osSpTaskLoad(task);
    osSpTaskStartGo(task);
}

NOINLINE void demo_frame_show(u32 frame) {
    wait_event('S');
    wait_event('D');
    osViSwapBuffer((void*)frame_image(frame));
}

/* Mixes the blocks of audio_input on the RSP into audio_output. */
static void mix_audio(void) {
    audio_task.type = M_AUDTASK;
    audio_task.ucode = (u64*)DEMO_RSP_TEXT_ADDRESS;
    audio_task.ucode_size = DEMO_RSP_TEXT_SIZE;
    audio_task.ucode_data = audio_ucode_data;
    audio_task.ucode_data_size = sizeof(audio_ucode_data);
    audio_task.data_ptr = (u64*)&audio_input;
    audio_task.data_size = sizeof(audio_input);
    audio_task.output_buff = (u64*)audio_output;
    audio_task.output_buff_size = (u64*)(audio_output + 64);
    osWritebackDCache(&audio_input, sizeof(audio_input));
    osSpTaskLoad(&audio_task);
    osSpTaskStartGo(&audio_task);
    wait_event('S');
    osInvalDCache(audio_output, sizeof(audio_output));
}

/* The frame's audio: 64 samples mixed from blocks that follow the frame
 * number, repeated over the frame's buffer, which is queued to play. */
static void queue_frame_audio(u32 frame) {
    audio_input.gain_a = 0x3000;
    audio_input.gain_b = 0x2000;
    audio_input.groups = 8;
    for (int i = 0; i < 64; i++) {
        audio_input.a[i] = (s16)((i * 911 + frame * 127) & 0x7FFF) - 0x4000;
        audio_input.b[i] = (s16)((i * 353 + frame * 61) & 0x3FFF) - 0x2000;
    }
    mix_audio();
    s16* buffer = audio_buffers[frame & 1];
    for (u32 i = 0; i < 2 * AUDIO_FRAMES; i++) {
        buffer[i] = audio_output[i & 63];
    }
    osWritebackDCache(buffer, sizeof(audio_buffers[0]));
    osAiSetNextBuffer(buffer, sizeof(audio_buffers[0]));
    audio_sum = demo_sum_words((const u32*)buffer, sizeof(audio_buffers[0]) / 4);
}

/* Every few frames, when there is an EEPROM: block 0 gets the number of
 * blocks written so far (this one included) and the frame number. */
static void save_progress(u32 frame) {
    if (!eeprom_present || frame % EEPROM_INTERVAL != 0) {
        return;
    }
    eeprom_block[0] = eeprom_blocks + 1;
    eeprom_block[1] = frame;
    osEepromWrite(&main_queue, 0, (u8*)eeprom_block);
    eeprom_blocks++;
}

static void run_tasks(void) {
    demo_fill_microcode((u32*)DEMO_GFX_UCODE_TEXT_ADDRESS, DEMO_GFX_UCODE_TEXT_SIZE / 4, DEMO_GFX_UCODE_TEXT_SEED);
    demo_fill_microcode((u32*)DEMO_GFX_UCODE_DATA_ADDRESS, DEMO_GFX_UCODE_DATA_SIZE / 4, DEMO_GFX_UCODE_DATA_SEED);
    demo_scene_prepare();
    demo_scene_load_textures();
    demo_fonts_load();
    osViSetMode(&vi_mode);
    osViBlack(0);
    func_80007958(0);
    demo_log(DEMO_TASK, 1);

    audio_input.gain_a = 0x4000;
    audio_input.gain_b = 0x2000;
    audio_input.groups = 4;
    for (int i = 0; i < 32; i++) {
        audio_input.a[i] = (s16)(i * 1000 - 16000);
        audio_input.b[i] = (s16)(12000 - i * 700);
    }
    mix_audio();
    demo_log(DEMO_TASK, 2);
    demo_log(DEMO_AUDIO, demo_sum_words((const u32*)audio_output, 16));
}

/* One entry of the pak record (demo/pak.h). */
static void pak_record(u32 step, s32 result, u32 value) {
    volatile u32* record = (volatile u32*)DEMO_PAK_RECORD;
    const u32 count = record[0];
    if (count < DEMO_PAK_RECORD_CAPACITY) {
        record[1 + 2 * count] = DEMO_EVENT(step, (u32)result);
        record[2 + 2 * count] = value;
        record[0] = count + 1;
    }
}

/* The program's use of the controller pak at boot (demo/pak.h). */
NOINLINE void demo_use_pak(void) {
    s32 result;
    s32 note = -1;
    s32 scratch = -1;
    s32 max_files = 0;
    s32 used_files = 0;
    s32 free_bytes = 0;
    ((volatile u32*)DEMO_PAK_RECORD)[0] = 0;

    result = osPfsInitPak(&main_queue, &pak, 0);
    pak_record(DEMO_PAK_INIT, result, (u32)pak.status);
    if (result != 0) {
        return;
    }
    pak_record(DEMO_PAK_REPAIR, osPfsRepairId(&pak), 0);
    result = osPfsInit(&main_queue, &pak, 0);
    pak_record(DEMO_PAK_REINIT, result, (u32)pak.status);

    result = osPfsFindFile(&pak, DEMO_PAK_COMPANY_CODE, DEMO_PAK_GAME_CODE, pak_note_name, pak_extension, &note);
    pak_record(DEMO_PAK_FIND, result, (u32)note);
    if (result != 0) {
        result = osPfsAllocateFile(&pak, DEMO_PAK_COMPANY_CODE, DEMO_PAK_GAME_CODE, pak_note_name, pak_extension,
                                   DEMO_PAK_NOTE_SIZE, &note);
        pak_record(DEMO_PAK_ALLOCATE, result, (u32)note);
        if (result != 0) {
            return;
        }
    }

    for (u32 i = 0; i < DEMO_PAK_BLOCK_SIZE / 4; i++) {
        pak_block[i] = DEMO_PAK_BLOCK_WORD(i);
        pak_read_back[i] = 0;
    }
    pak_record(DEMO_PAK_WRITE, osPfsReadWriteFile(&pak, note, PFS_WRITE, 0, DEMO_PAK_BLOCK_SIZE, (u8*)pak_block), 0);
    result = osPfsReadWriteFile(&pak, note, PFS_READ, 0, DEMO_PAK_BLOCK_SIZE, (u8*)pak_read_back);
    u32 same = 1;
    for (u32 i = 0; i < DEMO_PAK_BLOCK_SIZE / 4; i++) {
        same &= pak_read_back[i] == pak_block[i];
    }
    pak_record(DEMO_PAK_READ, result, same);

    result = osPfsFileState(&pak, note, &pak_note_state);
    pak_record(DEMO_PAK_STATE, result, pak_note_state.file_size);
    result = osPfsNumFiles(&pak, &max_files, &used_files);
    pak_record(DEMO_PAK_FILES, result, (u32)max_files << 16 | ((u32)used_files & 0xFFFF));
    result = osPfsFreeBlocks(&pak, &free_bytes);
    pak_record(DEMO_PAK_FREE, result, (u32)free_bytes);

    result = osPfsAllocateFile(&pak, DEMO_PAK_COMPANY_CODE, DEMO_PAK_GAME_CODE, pak_scratch_name, pak_extension,
                               DEMO_PAK_SCRATCH_SIZE, &scratch);
    pak_record(DEMO_PAK_SCRATCH, result, (u32)scratch);
    pak_record(DEMO_PAK_DELETE,
               osPfsDeleteFile(&pak, DEMO_PAK_COMPANY_CODE, DEMO_PAK_GAME_CODE, pak_scratch_name, pak_extension), 0);
}

/* The scene thread's walk through the services; returns the number of the
 * first frame of its loop. */
NOINLINE u32 demo_scene_start(void) {
    OSMesg message;
    osCreateThread(&prenmi_thread, DEMO_PRENMI_THREAD, func_800004BC, NULL, STACK_TOP(prenmi_stack), PRENMI_PRIORITY);
    osStartThread(&prenmi_thread);
    demo_log(DEMO_THREAD, 'M');
    osSetEventMesg(OS_EVENT_SP, &event_queue, (OSMesg)'S');
    osSetEventMesg(OS_EVENT_DP, &event_queue, (OSMesg)'D');

    /* Three workers of one priority below ours: none runs until we block,
     * then the one started last runs first. */
    start_worker(0);
    start_worker(1);
    start_worker(2);
    /* The idle thread says when the workers and itself have run: the timer
     * starts only then, so that it expires after them however slowly the
     * host switches threads. */
    osRecvMesg(&main_queue, &message, OS_MESG_BLOCK);
    osSetTimer(&timer, 46875ull * 200, 0, &main_queue, (OSMesg)'T');
    osRecvMesg(&main_queue, &message, OS_MESG_BLOCK);
    demo_log(DEMO_TIMER, (u32)message);

    check_cartridge_block();
    exchange_messages();

    /* Lowering our priority below a ready thread hands it the processor. */
    start_worker(3);
    osSetThreadPri(NULL, SCENE_LOOP_PRIORITY);
    demo_log(DEMO_THREAD, 'M');

    wait_retraces();
    run_level_code();
    demo_level_start();
    run_tasks();
    demo_log(DEMO_PATCHED, demo_patched_value());
    demo_log(DEMO_HOOKED, demo_count_words(counted_words));

    eeprom_present = osEepromProbe(&main_queue) != 0;
    demo_use_pak();
    osAiSetFrequency(AUDIO_RATE);
    log_words()[0] = DEMO_DONE;
    return 1;
}

/* One frame of the scene thread's loop, after the next retrace; returns the
 * number of the frame after it. */
NOINLINE u32 demo_scene_frame(u32 frame) {
    OSMesg message;
    osRecvMesg(&retrace_queue, &message, OS_MESG_BLOCK);
    for (u32 worker = 0; worker < DEMO_WORKER_COUNT; worker++) {
        osSendMesg(worker_queue(worker), (OSMesg)frame, OS_MESG_NOBLOCK);
    }
    queue_frame_audio(frame);
    save_progress(frame);
    func_80011950();
    func_80016FCC();
    func_80007958(frame);
    return frame + 1;
}

/* The idle thread's start: the queues, the managers and the scene thread. */
NOINLINE void demo_idle_start(void) {
    osCreateMesgQueue(&main_queue, main_messages, 8);
    osCreateMesgQueue(&event_queue, event_messages, 8);
    osCreateMesgQueue(&dma_queue, dma_messages, 1);
    osCreateMesgQueue(&retrace_queue, retrace_messages, 8);
    for (u32 worker = 0; worker < DEMO_WORKER_COUNT; worker++) {
        osCreateMesgQueue(worker_queue(worker), worker_messages[worker], DEMO_WORKER_QUEUE_SLOTS);
    }
    osCreateMesgQueue((OSMesgQueue*)DEMO_PRENMI_QUEUE, prenmi_messages, DEMO_PRENMI_QUEUE_SLOTS);
    osCreatePiManager(150, NULL, NULL, 0);
    osCreateViManager(254);
    osCreateThread(&scene_thread, DEMO_SCENE_THREAD, func_80000570, NULL, STACK_TOP(scene_stack), SCENE_PRIORITY);
    osStartThread(&scene_thread);
    demo_log(DEMO_THREAD, 'I');
    osSendMesg(&main_queue, (OSMesg)'I', OS_MESG_NOBLOCK);
}

void demo_boot(void) {
    volatile u32* log = log_words();
    log[0] = 0;
    log[1] = 0;
    demo_log(DEMO_BOOT, 0);
    osCreateThread(&idle_thread, DEMO_IDLE_THREAD, func_800009A4, NULL, STACK_TOP(idle_stack), IDLE_PRIORITY);
    osStartThread(&idle_thread);
}
