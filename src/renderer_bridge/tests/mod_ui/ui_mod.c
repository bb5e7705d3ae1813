/* A mod that builds a small UI through the UI exports: a red panel with a
 * label and a button, shown over the game and taking the input. A click on
 * the button, once the mod runs its queued UI callbacks, writes the mod's
 * marker and the event's record into the words at UI_MOD_LOG. */
extern int tolvakui_create_context(void);
extern void tolvakui_open_context(int context);
extern void tolvakui_close_context(int context);
extern void tolvakui_show_context(int context);
extern void tolvakui_set_context_captures_input(int context, int captures);
extern int tolvakui_context_root(void);
extern int tolvakui_create_element(int context, int parent);
extern int tolvakui_create_label(int context, int parent, const char* text, int style);
extern int tolvakui_create_button(int context, int parent, const char* text, int style);
extern void tolvakui_set_position(int element, int position);
extern void tolvakui_set_display(int element, int display);
extern void tolvakui_set_flex_direction(int element, int direction);
extern void tolvakui_set_left(int element, float value, int unit);
extern void tolvakui_set_top(int element, float value, int unit);
extern void tolvakui_set_width(int element, float value, int unit);
extern void tolvakui_set_height(int element, float value, int unit);
extern void tolvakui_set_padding(int element, float value, int unit);
extern void tolvakui_set_gap(int element, float value, int unit);
extern void tolvakui_set_background_color(int element, const unsigned char* rgba);
extern void tolvakui_set_color(int element, const unsigned char* rgba);
extern void tolvakui_register_callback(int element, void (*callback)(int, const unsigned*, unsigned), unsigned data);
extern void tolvak_run_ui_callbacks(void);

#define UI_MOD_LOG 0x80310000u
#define UI_MOD_MARKER 0x55494D44u /* "UIMD" */
#define UI_MOD_DATA 0x4B455354u   /* "KEST" */
#define POSITION_ABSOLUTE 0
#define DISPLAY_FLEX 5
#define FLEX_COLUMN 1
#define UNIT_PX 0
#define LABEL_LARGE 2
#define BUTTON_PRIMARY 0

static const unsigned char panel_colour[4] = {200, 40, 60, 255};
static const unsigned char text_colour[4] = {255, 255, 255, 255};

void ui_mod_on_click(int resource, const unsigned* record, unsigned data) {
    volatile unsigned* log = (volatile unsigned*)UI_MOD_LOG;
    if (record[0] == 1) {
        log[1] = (unsigned)resource;
        log[2] = data;
        log[3] = record[1];
        log[4] = record[2];
        log[0] = UI_MOD_MARKER;
    }
}

/* Builds and shows the UI; the button's id. */
int ui_mod_build(void) {
    int context = tolvakui_create_context();
    tolvakui_open_context(context);
    int panel = tolvakui_create_element(context, tolvakui_context_root());
    tolvakui_set_position(panel, POSITION_ABSOLUTE);
    tolvakui_set_left(panel, 100.0f, UNIT_PX);
    tolvakui_set_top(panel, 80.0f, UNIT_PX);
    tolvakui_set_width(panel, 400.0f, UNIT_PX);
    tolvakui_set_height(panel, 260.0f, UNIT_PX);
    tolvakui_set_padding(panel, 24.0f, UNIT_PX);
    tolvakui_set_display(panel, DISPLAY_FLEX);
    tolvakui_set_flex_direction(panel, FLEX_COLUMN);
    tolvakui_set_gap(panel, 24.0f, UNIT_PX);
    tolvakui_set_background_color(panel, panel_colour);
    int label = tolvakui_create_label(context, panel, "Hello from a mod", LABEL_LARGE);
    tolvakui_set_color(label, text_colour);
    int button = tolvakui_create_button(context, panel, "Press", BUTTON_PRIMARY);
    tolvakui_register_callback(button, ui_mod_on_click, UI_MOD_DATA);
    tolvakui_set_context_captures_input(context, 1);
    tolvakui_close_context(context);
    tolvakui_show_context(context);
    return button;
}

/* The mod's turn to run its UI callbacks (no context open); counted after
 * the call, so that the call is no tail call (a jump). */
int ui_mod_polls;

void ui_mod_poll(void) {
    tolvak_run_ui_callbacks();
    ++ui_mod_polls;
}
