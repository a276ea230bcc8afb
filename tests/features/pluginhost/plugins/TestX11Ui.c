/* The X11 window of Test Window: a small xcb child of the host's parent window that
 * reports its size, writes 0.5 to the gain on its first idle call and records what the
 * host tells it. Tests read its counters through the exported symbols below (they keep
 * the library loaded themselves, so the counters outlive the host's dlclose). */
#include <lv2/ui/ui.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

/* The port number under which the stereo plug-ins in TestPlugins.c take their gain; idle writes to
   it and portEvent listens only for it. */
#define GAIN_PORT 4
#define WIDTH 240
#define HEIGHT 120

/* Windows alive now: raised as the last step of a successful instantiate and lowered in cleanup,
   so a refused instantiate leaves it alone. */
__attribute__((visibility("default"))) int tavrin_test_ui_instances = 0;
__attribute__((visibility("default"))) int tavrin_test_ui_cleanups = 0;
__attribute__((visibility("default"))) int tavrin_test_ui_gain_events = 0;
/* Stays at -1 until the first accepted gain event, so a real gain of 0 can be told from no event. */
__attribute__((visibility("default"))) float tavrin_test_ui_last_gain = -1.0f;

typedef struct {
    xcb_connection_t* connection;
    xcb_window_t window;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    int idled;
} Ui;

static LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char* pluginUri,
                                const char* bundlePath, LV2UI_Write_Function write,
                                LV2UI_Controller controller, LV2UI_Widget* widget,
                                const LV2_Feature* const* features) {
    (void)descriptor;
    (void)pluginUri;
    (void)bundlePath;
    /* The parent's window id travels in the feature's data pointer itself, not behind it, hence
       the cast without a dereference. */
    uintptr_t parent = 0;
    const LV2UI_Resize* resize = NULL;
    for (int i = 0; features && features[i]; ++i) {
        if (!strcmp(features[i]->URI, LV2_UI__parent))
            parent = (uintptr_t)features[i]->data;
        else if (!strcmp(features[i]->URI, LV2_UI__resize))
            resize = (const LV2UI_Resize*)features[i]->data;
    }
    if (!parent)
        return NULL;
    Ui* ui = (Ui*)calloc(1, sizeof(Ui));
    if (!ui)
        return NULL;
    /* xcb_connect returns a connection object even when it fails, so the error is asked for
       separately and the object is still released with xcb_disconnect. */
    ui->connection = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(ui->connection)) {
        xcb_disconnect(ui->connection);
        free(ui);
        return NULL;
    }
    const xcb_setup_t* setup = xcb_get_setup(ui->connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    ui->window = xcb_generate_id(ui->connection);
    /* One value for each bit set in the mask below, which here is the background pixel alone. */
    const uint32_t values[] = {screen->white_pixel};
    xcb_create_window(ui->connection, XCB_COPY_FROM_PARENT, ui->window, (xcb_window_t)parent, 0, 0,
                      WIDTH, HEIGHT, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    xcb_map_window(ui->connection, ui->window);
    /* Round trip: the window exists on the server before the host looks for it. */
    free(xcb_get_input_focus_reply(ui->connection, xcb_get_input_focus(ui->connection), NULL));
    ui->write = write;
    ui->controller = controller;
    /* Optional: without the resize feature the window still opens, but its size goes unreported. */
    if (resize)
        resize->ui_resize(resize->handle, WIDTH, HEIGHT);
    *widget = (LV2UI_Widget)(uintptr_t)ui->window;
    ++tavrin_test_ui_instances;
    return ui;
}

static void cleanup(LV2UI_Handle handle) {
    Ui* ui = (Ui*)handle;
    xcb_destroy_window(ui->connection, ui->window);
    /* Requests wait in a buffer until flushed, so the destroy is sent before the connection
       closes. */
    xcb_flush(ui->connection);
    xcb_disconnect(ui->connection);
    free(ui);
    --tavrin_test_ui_instances;
    ++tavrin_test_ui_cleanups;
}

static void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
                      const void* buffer) {
    (void)handle;
    /* Format 0 is a plain float control value; the size check keeps the copy below to exactly one
       float. */
    if (port != GAIN_PORT || format != 0 || size != sizeof(float))
        return;
    memcpy(&tavrin_test_ui_last_gain, buffer, sizeof(float));
    ++tavrin_test_ui_gain_events;
}

static int idle(LV2UI_Handle handle) {
    Ui* ui = (Ui*)handle;
    xcb_generic_event_t* event;
    /* Each polled event is heap memory owned by the caller, so the queue is emptied by freeing. */
    while ((event = xcb_poll_for_event(ui->connection)))
        free(event);
    if (!ui->idled) {
        /* Set before the write, so an idle call made from inside the host's write function cannot
           write a second time. */
        ui->idled = 1;
        const float half = 0.5f;
        ui->write(ui->controller, GAIN_PORT, sizeof half, 0, &half);
    }
    /* Zero tells the host that the window is still open; any other value would mean it was closed. */
    return 0;
}

static const void* extensionData(const char* uri) {
    static const LV2UI_Idle_Interface idleInterface = {idle};
    /* The host finds idle only through this lookup; other URIs get NULL. */
    return !strcmp(uri, LV2_UI__idleInterface) ? &idleInterface : NULL;
}

static const LV2UI_Descriptor descriptor = {"urn:tavrin:test#window-ui", instantiate, cleanup,
                                            portEvent, extensionData};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : NULL;
}
