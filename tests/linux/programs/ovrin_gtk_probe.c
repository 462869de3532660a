/* A small GTK 3 window the Linux binding's tests drive: a label, an entry, a
 * password entry, a check box, a spin button, a slider and an "OK" button, each
 * with an accessible id. What the user does is printed on standard output, one
 * line per event, so a test can tell a real press from a reported one.
 *
 *   --title TEXT        window title (default "Ovrin Probe")
 *   --name NAME         program name, which the desktop lists it under
 *   --late-ms N         add a button "Late" N ms after start
 *   --freeze-after-ms N block the main loop N ms after start (a program that stops
 *                       answering accessibility requests)
 */
#include <atk/atk.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static GtkWidget* box;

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

static gboolean add_late(gpointer data) {
    (void)data;
    GtkWidget* late = gtk_button_new_with_label("Late");
    name_it(late, "late-button");
    gtk_box_pack_start(GTK_BOX(box), late, FALSE, FALSE, 0);
    gtk_widget_show(late);
    say("late added");
    return G_SOURCE_REMOVE;
}

static gboolean freeze(gpointer data) {
    (void)data;
    say("freezing");
    sleep(600);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    const char* title = "Ovrin Probe";
    int late_ms = -1, freeze_ms = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--title") == 0) title = argv[i + 1];
        else if (strcmp(argv[i], "--name") == 0) g_set_prgname(argv[i + 1]);
        else if (strcmp(argv[i], "--late-ms") == 0) late_ms = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--freeze-after-ms") == 0) freeze_ms = atoi(argv[i + 1]);
    }
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkWidget* label = gtk_label_new("Hello from the probe");
    name_it(label, "greeting");
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);

    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), "initial");
    atk_object_set_name(gtk_widget_get_accessible(entry), "Name");
    name_it(entry, "name-entry");
    g_signal_connect(entry, "changed", G_CALLBACK(on_entry_changed), NULL);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);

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

    gtk_widget_show_all(window);
    if (late_ms >= 0) g_timeout_add((guint)late_ms, add_late, NULL);
    if (freeze_ms >= 0) g_timeout_add((guint)freeze_ms, freeze, NULL);
    say("ready");
    gtk_main();
    return 0;
}
