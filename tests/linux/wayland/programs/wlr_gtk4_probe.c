/* A small GTK 4 window for the Wayland client's tests: an entry, an "OK" button and a
 * scrolled list. What reaches it is printed on standard output, one line per event, so
 * a test sees what the toolkit really took:
 *
 *   ready                      the window is mapped and the entry has the focus
 *   button at X Y              centre of the button, in the window surface's coordinates
 *   list at X Y                centre of the scrolled list, same coordinates (both
 *                              printed again whenever the compositor resizes the window:
 *                              the last ones hold)
 *   entry TEXT                 the entry's whole text after each change
 *   pressed OK                 the button was clicked
 *   rows at N                  the list's scrolled offset, pixels
 *   canvas at X Y              centre of a drawing area below the list
 *   drag by DX DY              a drag on the drawing area ended that far from its start
 *   press X Y                  a pointer button went down on the window, at X Y in its
 *                              coordinates (seen before any widget takes it)
 *
 * With OVRIN_WLR_PROBE_TITLE_CHURN=1 in the environment, every change of the entry also
 * sets the window title to the entry's text repeated to 1000 bytes: a window whose title
 * changes fast and long, which floods whoever lists windows.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GtkWidget* window;
static GtkWidget* entry;
static GtkWidget* button;
static GtkWidget* scroller;
static GtkWidget* canvas;

static void on_changed(GtkEditable* e, gpointer data) {
    (void)data;
    const char* text = gtk_editable_get_text(e);
    printf("entry %s\n", text);
    fflush(stdout);
    const char* churn = getenv("OVRIN_WLR_PROBE_TITLE_CHURN");
    if (churn && strcmp(churn, "1") == 0 && *text) {
        GString* title = g_string_new(NULL);
        while (title->len < 1000) g_string_append(title, text);
        g_string_truncate(title, 1000);
        gtk_window_set_title(GTK_WINDOW(window), title->str);
        g_string_free(title, TRUE);
    }
}

static void on_clicked(GtkButton* b, gpointer data) {
    (void)b;
    (void)data;
    printf("pressed OK\n");
    fflush(stdout);
}

static void on_scrolled(GtkAdjustment* adj, gpointer data) {
    (void)data;
    printf("rows at %d\n", (int)gtk_adjustment_get_value(adj));
    fflush(stdout);
}

static void on_press(GtkGestureClick* g, int n, double x, double y, gpointer data) {
    (void)g;
    (void)n;
    (void)data;
    printf("press %d %d\n", (int)x, (int)y);
    fflush(stdout);
}

static void on_drag_end(GtkGestureDrag* g, double dx, double dy, gpointer data) {
    (void)g;
    (void)data;
    printf("drag by %d %d\n", (int)dx, (int)dy);
    fflush(stdout);
}

/* Where a widget's centre lies on the window's surface: its place in the window plus
 * the surface's margin around the window (client-side shadow, none when tiled). */
static void print_centre(const char* what, GtkWidget* w) {
    graphene_rect_t r;
    double sx = 0, sy = 0;
    if (!gtk_widget_compute_bounds(w, window, &r)) return;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
    printf("%s at %d %d\n", what, (int)(sx + r.origin.x + r.size.width / 2), (int)(sy + r.origin.y + r.size.height / 2));
    fflush(stdout);
}

static gboolean announce(gpointer data) {
    (void)data;
    static int width = -1, height = -1;
    static gboolean ready = FALSE;
    if (gtk_widget_get_width(button) <= 0) return G_SOURCE_CONTINUE;
    if (gtk_widget_get_width(window) != width || gtk_widget_get_height(window) != height) {
        width = gtk_widget_get_width(window);
        height = gtk_widget_get_height(window);
        print_centre("button", button);
        print_centre("list", scroller);
        print_centre("canvas", canvas);
    }
    if (!ready) {
        ready = TRUE;
        gtk_widget_grab_focus(entry);
        printf("ready\n");
        fflush(stdout);
    }
    return G_SOURCE_CONTINUE;
}

static void activate(GtkApplication* app, gpointer data) {
    (void)data;
    window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Wlr Probe 4");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    entry = gtk_entry_new();
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
    button = gtk_button_new_with_label("OK");
    g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), NULL);
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int i = 1; i <= 200; ++i) {
        char text[32];
        snprintf(text, sizeof text, "Row %d", i);
        gtk_box_append(GTK_BOX(list), gtk_label_new(text));
    }
    scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
    gtk_widget_set_vexpand(scroller, TRUE);
    g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)), "value-changed",
                     G_CALLBACK(on_scrolled), NULL);
    gtk_box_append(GTK_BOX(box), entry);
    gtk_box_append(GTK_BOX(box), button);
    gtk_box_append(GTK_BOX(box), scroller);
    canvas = gtk_drawing_area_new();
    gtk_widget_set_size_request(canvas, -1, 200);
    GtkGesture* drag = gtk_gesture_drag_new();
    g_signal_connect(drag, "drag-end", G_CALLBACK(on_drag_end), NULL);
    gtk_widget_add_controller(canvas, GTK_EVENT_CONTROLLER(drag));
    gtk_box_append(GTK_BOX(box), canvas);
    gtk_window_set_child(GTK_WINDOW(window), box);
    GtkGesture* press = gtk_gesture_click_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(on_press), NULL);
    gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(press));
    gtk_window_present(GTK_WINDOW(window));
    g_timeout_add(100, announce, NULL);
}

int main(int argc, char** argv) {
    GtkApplication* app = gtk_application_new("org.ovrin.WlrProbe4", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
