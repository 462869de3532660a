/* A small GTK 3 window the Linux binding's tests drive: a label, an entry, a
 * password entry, a check box, a spin button, a slider, an "OK" button, a
 * multi-line text view, a scrolled list of rows, a canvas to drag on and a
 * "Reveal" button, each with an accessible id. What the user does is printed on
 * standard output, one line per event, so a test can tell a real press from a
 * reported one:
 *
 *   pressed OK / checked Remember / entry TEXT      the button, check box, entry
 *   notes TEXT / notes selection FROM TO            the text view's text (line feeds
 *                                                   written as \n) and selection, in
 *                                                   characters
 *   rows at N                                       the list's scrolled offset, pixels
 *   canvas press|motion|release X Y                 the pointer on the canvas, screen
 *                                                   coordinates
 *   revealed                                        the label "Revealed" was added
 *   activated Item N                                an item of the long menu
 *
 *   --title TEXT        window title (default "Ovrin Probe")
 *   --name NAME         program name, which the desktop lists it under
 *   --wm-class NAME     its window's WM_CLASS instance (and, capitalised, class) instead
 *                       of the program name: a program whose windows are named otherwise
 *                       than it calls itself on the accessibility bus
 *   --late-ms N         add a button "Late" N ms after start
 *   --reveal-ms N       how long after a press of "Reveal" its label appears
 *                       (default 2500); each press first removes the one before
 *   --freeze-after-ms N block the main loop N ms after start (a program that stops
 *                       answering accessibility requests)
 *   --rows N            rows in the scrolled list (default 40): a large application
 *   --long-menu N       a menu bar whose menu "Items" holds "Item 1" to "Item N": more
 *                       than the screen holds, GTK scrolls it without a word to AT-SPI
 *   --captioned 1       an entry without a name beside a label "Caption:" (id
 *                       "captioned-entry"), as GTK's file chooser shows its name field
 */
#include <atk/atk.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static GtkWidget* box;
static GtkWidget* side;
static GtkWidget* revealed;
static int reveal_ms = 2500;
static guint reveal_pending;

static void say(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

static void name_it(GtkWidget* w, const char* id) {
    atk_object_set_accessible_id(gtk_widget_get_accessible(w), id);
}

static void on_ok(GtkButton* b, gpointer data) {
    (void)b;
    (void)data;
    say("pressed OK");
}

static void on_toggled(GtkToggleButton* b, gpointer data) {
    (void)data;
    say(gtk_toggle_button_get_active(b) ? "checked Remember" : "unchecked Remember");
}

static void on_entry_changed(GtkEditable* e, gpointer data) {
    (void)data;
    char line[512];
    snprintf(line, sizeof line, "entry %s", gtk_entry_get_text(GTK_ENTRY(e)));
    say(line);
}

/* A widget added while the program runs, shown, and said. */
static GtkWidget* add_shown(GtkWidget* column, GtkWidget* w, const char* id, const char* line) {
    name_it(w, id);
    gtk_box_pack_start(GTK_BOX(column), w, FALSE, FALSE, 0);
    gtk_widget_show(w);
    say(line);
    return w;
}

static gboolean add_late(gpointer data) {
    (void)data;
    add_shown(box, gtk_button_new_with_label("Late"), "late-button", "late added");
    return G_SOURCE_REMOVE;
}

/* The whole buffer on one line, so a test can match it as a line. */
static void on_notes_changed(GtkTextBuffer* buffer, gpointer data) {
    (void)data;
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    GString* line = g_string_new("notes ");
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') g_string_append(line, "\\n");
        else g_string_append_c(line, *c);
    }
    say(line->str);
    g_string_free(line, TRUE);
    g_free(text);
}

/* Said once per change of the selection, however many marks moved for it. */
static void on_notes_mark_set(GtkTextBuffer* buffer, GtkTextIter* where, GtkTextMark* mark, gpointer data) {
    (void)where;
    (void)data;
    static int last_from = -1, last_to = -1;
    if (mark != gtk_text_buffer_get_insert(buffer) && mark != gtk_text_buffer_get_selection_bound(buffer)) return;
    GtkTextIter a, b;
    gtk_text_buffer_get_iter_at_mark(buffer, &a, gtk_text_buffer_get_insert(buffer));
    gtk_text_buffer_get_iter_at_mark(buffer, &b, gtk_text_buffer_get_selection_bound(buffer));
    int from = gtk_text_iter_get_offset(&a), to = gtk_text_iter_get_offset(&b);
    if (from > to) {
        int t = from;
        from = to;
        to = t;
    }
    if (from == last_from && to == last_to) return;
    last_from = from;
    last_to = to;
    char line[64];
    snprintf(line, sizeof line, "notes selection %d %d", from, to);
    say(line);
}

static void on_rows_scrolled(GtkAdjustment* adjustment, gpointer data) {
    (void)data;
    char line[64];
    snprintf(line, sizeof line, "rows at %.0f", gtk_adjustment_get_value(adjustment));
    say(line);
}

static void say_pointer(const char* what, double x_root, double y_root) {
    char line[64];
    snprintf(line, sizeof line, "canvas %s %.0f %.0f", what, x_root, y_root);
    say(line);
}

static gboolean on_canvas_button(GtkWidget* w, GdkEventButton* e, gpointer data) {
    (void)w;
    (void)data;
    if (e->type == GDK_BUTTON_PRESS) say_pointer("press", e->x_root, e->y_root);
    else if (e->type == GDK_BUTTON_RELEASE) say_pointer("release", e->x_root, e->y_root);
    return TRUE;
}

static gboolean on_canvas_motion(GtkWidget* w, GdkEventMotion* e, gpointer data) {
    (void)w;
    (void)data;
    say_pointer("motion", e->x_root, e->y_root);
    return TRUE;
}

static gboolean reveal_now(gpointer data) {
    (void)data;
    reveal_pending = 0;
    revealed = add_shown(side, gtk_label_new("Revealed"), "revealed", "revealed");
    return G_SOURCE_REMOVE;
}

/* Removed at once, added again later: a test waiting for it really waits. A press
 * while one is pending starts the wait over, so there is never more than one. */
static void on_reveal(GtkButton* b, gpointer data) {
    (void)b;
    (void)data;
    if (revealed) {
        gtk_widget_destroy(revealed);
        revealed = NULL;
    }
    if (reveal_pending) g_source_remove(reveal_pending);
    reveal_pending = g_timeout_add((guint)reveal_ms, reveal_now, NULL);
}

static void on_item_activated(GtkMenuItem* item, gpointer data) {
    (void)data;
    char line[64];
    snprintf(line, sizeof line, "activated %s", gtk_menu_item_get_label(item));
    say(line);
}

static GtkWidget* long_menu_bar(int items) {
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* top = gtk_menu_item_new_with_label("Items");
    GtkWidget* menu = gtk_menu_new();
    for (int i = 1; i <= items; ++i) {
        char text[32];
        snprintf(text, sizeof text, "Item %d", i);
        GtkWidget* item = gtk_menu_item_new_with_label(text);
        g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), NULL);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return bar;
}

static gboolean freeze(gpointer data) {
    (void)data;
    say("freezing");
    sleep(600);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    const char* title = "Ovrin Probe";
    int late_ms = -1, freeze_ms = -1, row_count = 40, menu_items = 0, captioned = 0;
    const char* wm_class = NULL;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--title") == 0) title = argv[i + 1];
        else if (strcmp(argv[i], "--name") == 0) g_set_prgname(argv[i + 1]);
        else if (strcmp(argv[i], "--wm-class") == 0) wm_class = argv[i + 1];
        else if (strcmp(argv[i], "--late-ms") == 0) late_ms = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--freeze-after-ms") == 0) freeze_ms = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--reveal-ms") == 0) reveal_ms = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--rows") == 0) row_count = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--long-menu") == 0) menu_items = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--captioned") == 0)
            captioned = atoi(argv[i + 1]);
    }
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    if (wm_class) {
        char* capitalised = g_strdup(wm_class);
        capitalised[0] = g_ascii_toupper(capitalised[0]);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_window_set_wmclass(GTK_WINDOW(window), wm_class, capitalised);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_free(capitalised);
    }
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    /* Two columns: the window stays short enough to be resized to small sizes. */
    GtkWidget* columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_add(GTK_CONTAINER(window), columns);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(columns), box, TRUE, TRUE, 0);
    if (menu_items > 0) gtk_box_pack_start(GTK_BOX(box), long_menu_bar(menu_items), FALSE, FALSE, 0);
    side = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(columns), side, TRUE, TRUE, 0);

    GtkWidget* label = gtk_label_new("Hello from the probe");
    name_it(label, "greeting");
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);

    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), "initial");
    atk_object_set_name(gtk_widget_get_accessible(entry), "Name");
    name_it(entry, "name-entry");
    g_signal_connect(entry, "changed", G_CALLBACK(on_entry_changed), NULL);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);

    if (captioned) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Caption:"), FALSE, FALSE, 0);
        GtkWidget* field = gtk_entry_new();
        name_it(field, "captioned-entry");
        gtk_box_pack_start(GTK_BOX(row), field, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    }

    GtkWidget* secret = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
    atk_object_set_name(gtk_widget_get_accessible(secret), "Secret");
    name_it(secret, "secret-entry");
    gtk_box_pack_start(GTK_BOX(box), secret, FALSE, FALSE, 0);

    GtkWidget* check = gtk_check_button_new_with_label("Remember");
    name_it(check, "remember");
    g_signal_connect(check, "toggled", G_CALLBACK(on_toggled), NULL);
    gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);

    GtkWidget* spin = gtk_spin_button_new_with_range(0, 100, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), 42);
    atk_object_set_name(gtk_widget_get_accessible(spin), "Count");
    name_it(spin, "count");
    gtk_box_pack_start(GTK_BOX(box), spin, FALSE, FALSE, 0);

    GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 10, 1);
    gtk_range_set_value(GTK_RANGE(scale), 3);
    atk_object_set_name(gtk_widget_get_accessible(scale), "Level");
    name_it(scale, "level");
    gtk_box_pack_start(GTK_BOX(box), scale, FALSE, FALSE, 0);

    GtkWidget* ok = gtk_button_new_with_label("OK");
    name_it(ok, "ok-button");
    g_signal_connect(ok, "clicked", G_CALLBACK(on_ok), NULL);
    gtk_box_pack_start(GTK_BOX(box), ok, FALSE, FALSE, 0);

    GtkWidget* notes = gtk_text_view_new();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(notes));
    gtk_text_buffer_set_text(buffer, "first line\nsecond line", -1);
    atk_object_set_name(gtk_widget_get_accessible(notes), "Notes");
    name_it(notes, "notes");
    g_signal_connect(buffer, "changed", G_CALLBACK(on_notes_changed), NULL);
    g_signal_connect(buffer, "mark-set", G_CALLBACK(on_notes_mark_set), NULL);
    gtk_box_pack_start(GTK_BOX(side), notes, FALSE, FALSE, 0);

    /* The one scrolled area, so scrolling the window scrolls it. */
    GtkWidget* scroller = gtk_scrolled_window_new(NULL, NULL);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    gtk_widget_set_size_request(scroller, -1, 120);
    name_it(scroller, "rows-scroller");
    GtkWidget* rows = gtk_list_box_new();
    for (int i = 1; i <= row_count; ++i) {
        char text[32];
        snprintf(text, sizeof text, "Row %d", i);
        gtk_container_add(GTK_CONTAINER(rows), gtk_label_new(text));
    }
    name_it(rows, "rows");
    gtk_container_add(GTK_CONTAINER(scroller), rows);
    g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)), "value-changed",
                     G_CALLBACK(on_rows_scrolled), NULL);
    gtk_box_pack_start(GTK_BOX(side), scroller, FALSE, FALSE, 0);

    GtkWidget* canvas = gtk_drawing_area_new();
    gtk_widget_set_size_request(canvas, 240, 80);
    gtk_widget_add_events(canvas, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    atk_object_set_name(gtk_widget_get_accessible(canvas), "Canvas");
    name_it(canvas, "canvas");
    g_signal_connect(canvas, "button-press-event", G_CALLBACK(on_canvas_button), NULL);
    g_signal_connect(canvas, "button-release-event", G_CALLBACK(on_canvas_button), NULL);
    g_signal_connect(canvas, "motion-notify-event", G_CALLBACK(on_canvas_motion), NULL);
    gtk_box_pack_start(GTK_BOX(side), canvas, FALSE, FALSE, 0);

    GtkWidget* reveal = gtk_button_new_with_label("Reveal");
    name_it(reveal, "reveal-button");
    g_signal_connect(reveal, "clicked", G_CALLBACK(on_reveal), NULL);
    gtk_box_pack_start(GTK_BOX(side), reveal, FALSE, FALSE, 0);

    gtk_widget_show_all(window);
    if (late_ms >= 0) g_timeout_add((guint)late_ms, add_late, NULL);
    if (freeze_ms >= 0) g_timeout_add((guint)freeze_ms, freeze, NULL);
    say("ready");
    gtk_main();
    return 0;
}
