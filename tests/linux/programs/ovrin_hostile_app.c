/* An accessible application that speaks AT-SPI itself, over D-Bus with libdbus (no
 * toolkit), and answers as a broken or hostile program may: it registers with the
 * registry as toolkits do, shows a bare X window (so the desktop lists it), and answers
 * the Accessible, Component, Text and Properties requests with a tree chosen by --mode:
 *
 *   invalid    object references with a malformed bus name or object path (not a
 *              registration under one: that ends the registry itself)
 *   foreign    a reference to another program's root object (--steal NAME: the
 *              program whose root is named NAME), beside a socket that really
 *              shows an object of a second connection of ours (a plug whose parent
 *              is that socket)
 *   slow       every answer 0.9 s late
 *   lattice    24 levels of two panels, each listing both panels of the next level
 *   huge       a text object holding 50 MiB, and a name and a description of 3 MiB
 *   controls   names with ESC, BEL, CR and LF in them
 *   qt5        a plain tree, and the program dies of Properties.GetAll, as Qt 5
 *              programs do
 *   flood      a plain tree, a toolkit name and version that claim GTK 3, and change
 *              events sent without pause (about 50,000 a second) once on screen
 *   sheet      a table that manages its descendants and claims 2,147,483,647 children,
 *              as a spreadsheet does; asked for its children, the program prints
 *              "children asked" and dies. Its table places the cells A1 to C2 (rows 0
 *              and 1, columns 0 to 2 of 16,384) at its top left and bottom right corners
 *
 * Every tree has a window and, somewhere below it, a push button "Still here" (id
 * still-here). Standard output: "ready" once registered and mapped; "text asked S E"
 * for every GetText of the huge text.
 *
 *   --name NAME   the application's name (root object, WM_CLASS); default ovrin_hostile
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_OBJECTS 64
#define MAX_KIDS 4
#define ROOT_PATH "/org/a11y/atspi/accessible/root"

typedef struct {
    const char* bus; /* NULL: the main connection's own name */
    const char* path;
} Ref;

typedef struct {
    const char* path;
    DBusConnection* conn; /* the connection that serves it */
    AtspiRole role;
    const char* name;
    const char* description;
    const char* id;
    Ref parent;
    Ref kids[MAX_KIDS];
    int n_kids;
    const char* text; /* NULL: no Text interface */
    int text_is_huge;
    int sheet;          /* the sheet: claims every cell, dies when asked for them */
    int row, column;    /* a cell of the sheet: its place */
} Object;

static Object objects[MAX_OBJECTS];
static int n_objects;
static DBusConnection* app_conn;
static DBusConnection* plug_conn;
static const char* own_name;
static const char* plug_name;
static int slow;
static int qt5_getall;
static int flood;
static char* huge_text;
static long huge_chars;
static char* huge_name;

static Object* add(const char* path, AtspiRole role, const char* name) {
    Object* o = &objects[n_objects++];
    memset(o, 0, sizeof *o);
    o->path = path;
    o->conn = app_conn;
    o->role = role;
    o->name = name;
    o->description = "";
    o->id = "";
    return o;
}

static void kid(Object* parent, const char* bus, const char* path) {
    parent->kids[parent->n_kids].bus = bus;
    parent->kids[parent->n_kids].path = path;
    ++parent->n_kids;
}

static Object* find(DBusConnection* conn, const char* path) {
    for (int i = 0; i < n_objects; ++i)
        if (objects[i].conn == conn && strcmp(objects[i].path, path) == 0) return &objects[i];
    return NULL;
}

static const char* bus_of(const Ref* r) { return r->bus ? r->bus : own_name; }

/* A reference as AT-SPI writes it, (so); (ss) when the path is malformed, which a
 * well-behaved program never sends and libdbus would refuse to write as a path. */
static void append_ref(DBusMessageIter* it, const Ref* r, int as_strings) {
    DBusMessageIter s;
    const char* bus = bus_of(r);
    const char* path = r->path;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, NULL, &s);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &bus);
    dbus_message_iter_append_basic(&s, as_strings ? DBUS_TYPE_STRING : DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_close_container(it, &s);
}

static void append_variant(DBusMessageIter* it, int type, const void* value) {
    DBusMessageIter v;
    const char sig[2] = {(char)type, 0};
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, sig, &v);
    dbus_message_iter_append_basic(&v, type, value);
    dbus_message_iter_close_container(it, &v);
}

static void append_ref_variant(DBusMessageIter* it, const Ref* r) {
    DBusMessageIter v;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "(so)", &v);
    append_ref(&v, r, 0);
    dbus_message_iter_close_container(it, &v);
}

static uint32_t states_of(const Object* o) {
    return (1u << ATSPI_STATE_ENABLED) | (1u << ATSPI_STATE_SENSITIVE) | (1u << ATSPI_STATE_SHOWING) |
           (1u << ATSPI_STATE_VISIBLE) | (o->sheet ? 1u << ATSPI_STATE_MANAGES_DESCENDANTS : 0);
}

#define SHEET_COLUMNS 16384

/* The sheet's cell at (row, column), when it is one of ours. */
static const Object* cell_at(int row, int column) {
    for (int i = 0; i < n_objects; ++i)
        if (objects[i].role == ATSPI_ROLE_TABLE_CELL && objects[i].row == row && objects[i].column == column)
            return &objects[i];
    return NULL;
}

/* One property of the Accessible interface as a dictionary entry, or alone. */
static int append_accessible_property(DBusMessageIter* it, const Object* o, const char* prop) {
    if (strcmp(prop, "Name") == 0) append_variant(it, DBUS_TYPE_STRING, &o->name);
    else if (strcmp(prop, "Description") == 0) append_variant(it, DBUS_TYPE_STRING, &o->description);
    else if (strcmp(prop, "AccessibleId") == 0) append_variant(it, DBUS_TYPE_STRING, &o->id);
    else if (strcmp(prop, "Parent") == 0) append_ref_variant(it, &o->parent);
    else if (strcmp(prop, "ChildCount") == 0) {
        const dbus_int32_t n = o->sheet ? 2147483647 : o->n_kids;
        append_variant(it, DBUS_TYPE_INT32, &n);
    } else if (strcmp(prop, "Locale") == 0) {
        const char* locale = "C";
        append_variant(it, DBUS_TYPE_STRING, &locale);
    } else
        return 0;
    return 1;
}

static DBusMessage* answer(DBusMessage* m, const Object* o) {
    const char* iface = dbus_message_get_interface(m);
    const char* member = dbus_message_get_member(m);
    if (!iface || !member) return NULL;
    DBusMessage* r = dbus_message_new_method_return(m);
    DBusMessageIter it;
    dbus_message_iter_init_append(r, &it);

    if (strcmp(iface, DBUS_INTERFACE_PROPERTIES) == 0 && strcmp(member, "Get") == 0) {
        const char *pi = NULL, *prop = NULL;
        if (!dbus_message_get_args(m, NULL, DBUS_TYPE_STRING, &pi, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID))
            goto unknown;
        if (strcmp(pi, "org.a11y.atspi.Accessible") == 0 && append_accessible_property(&it, o, prop)) return r;
        if (strcmp(pi, "org.a11y.atspi.Text") == 0 && o->text && strcmp(prop, "CharacterCount") == 0) {
            const dbus_int32_t n = o->text_is_huge ? (dbus_int32_t)huge_chars : (dbus_int32_t)strlen(o->text);
            append_variant(&it, DBUS_TYPE_INT32, &n);
            return r;
        }
        if (strcmp(pi, "org.a11y.atspi.Application") == 0 && strcmp(prop, "ToolkitName") == 0) {
            const char* toolkit = flood ? "gtk" : "hostile";
            append_variant(&it, DBUS_TYPE_STRING, &toolkit);
            return r;
        }
        if (strcmp(pi, "org.a11y.atspi.Application") == 0 && strcmp(prop, "Version") == 0 && flood) {
            const char* version = "3.24.99";
            append_variant(&it, DBUS_TYPE_STRING, &version);
            return r;
        }
        goto unknown;
    }
    if (strcmp(iface, DBUS_INTERFACE_PROPERTIES) == 0 && strcmp(member, "GetAll") == 0 && qt5_getall) {
        /* Qt 5 reads a second argument that GetAll does not have and dies of it. */
        abort();
    }
    if (strcmp(iface, DBUS_INTERFACE_PROPERTIES) == 0 && strcmp(member, "GetAll") == 0) {
        const char* pi = NULL;
        if (!dbus_message_get_args(m, NULL, DBUS_TYPE_STRING, &pi, DBUS_TYPE_INVALID)) goto unknown;
        DBusMessageIter dict, entry;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
        if (strcmp(pi, "org.a11y.atspi.Accessible") == 0) {
            static const char* props[] = {"Name", "Description", "Parent", "ChildCount", "Locale", "AccessibleId"};
            for (size_t i = 0; i < sizeof props / sizeof props[0]; ++i) {
                dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, NULL, &entry);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &props[i]);
                append_accessible_property(&entry, o, props[i]);
                dbus_message_iter_close_container(&dict, &entry);
            }
        }
        dbus_message_iter_close_container(&it, &dict);
        return r;
    }
    if (strcmp(iface, DBUS_INTERFACE_PROPERTIES) == 0 && strcmp(member, "Set") == 0) return r;
    if (strcmp(iface, "org.a11y.atspi.Accessible") == 0) {
        if (strcmp(member, "GetChildren") == 0) {
            if (o->sheet) {
                printf("children asked\n");
                fflush(stdout);
                abort();
            }
            int as_strings = 0;
            for (int i = 0; i < o->n_kids; ++i) as_strings |= !dbus_validate_path(o->kids[i].path, NULL);
            DBusMessageIter a;
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, as_strings ? "(ss)" : "(so)", &a);
            for (int i = 0; i < o->n_kids; ++i) append_ref(&a, &o->kids[i], as_strings);
            dbus_message_iter_close_container(&it, &a);
            return r;
        }
        if (strcmp(member, "GetChildAtIndex") == 0) {
            dbus_int32_t i = -1;
            dbus_message_get_args(m, NULL, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
            const Ref none = {"", "/org/a11y/atspi/null"};
            const Ref* at = i >= 0 && i < o->n_kids ? &o->kids[i] : &none;
            append_ref(&it, at, !dbus_validate_path(at->path, NULL));
            return r;
        }
        if (strcmp(member, "GetRole") == 0) {
            const dbus_uint32_t role = o->role;
            dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &role);
            return r;
        }
        if (strcmp(member, "GetState") == 0) {
            DBusMessageIter a;
            const dbus_uint32_t words[2] = {states_of(o), 0};
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "u", &a);
            for (int i = 0; i < 2; ++i) dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &words[i]);
            dbus_message_iter_close_container(&it, &a);
            return r;
        }
        if (strcmp(member, "GetIndexInParent") == 0) {
            const dbus_int32_t i = o->role == ATSPI_ROLE_TABLE_CELL ? o->row * SHEET_COLUMNS + o->column : 0;
            dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &i);
            return r;
        }
        if (strcmp(member, "GetApplication") == 0) {
            const Ref root = {NULL, ROOT_PATH};
            append_ref(&it, &root, 0);
            return r;
        }
        if (strcmp(member, "GetInterfaces") == 0) {
            DBusMessageIter a;
            const char* names[] = {"org.a11y.atspi.Accessible", "org.a11y.atspi.Component", "org.a11y.atspi.Text"};
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &a);
            for (int i = 0; i < (o->text ? 3 : 2); ++i) dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &names[i]);
            dbus_message_iter_close_container(&it, &a);
            return r;
        }
        if (strcmp(member, "GetAttributes") == 0) {
            DBusMessageIter a;
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{ss}", &a);
            dbus_message_iter_close_container(&it, &a);
            return r;
        }
        goto unknown;
    }
    if (strcmp(iface, "org.a11y.atspi.Component") == 0 && strcmp(member, "GetExtents") == 0) {
        DBusMessageIter s;
        const dbus_int32_t box[4] = {10, 10, 200, 100};
        dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, NULL, &s);
        for (int i = 0; i < 4; ++i) dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &box[i]);
        dbus_message_iter_close_container(&it, &s);
        return r;
    }
    if (o->sheet && strcmp(iface, "org.a11y.atspi.Component") == 0 && strcmp(member, "GetAccessibleAtPoint") == 0) {
        dbus_int32_t x = 0, y = 0;
        dbus_message_get_args(m, NULL, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
        const Object* cell = x < 100 ? cell_at(0, 0) : cell_at(1, 2); /* the corners of its box */
        const Ref at = {NULL, cell->path};
        append_ref(&it, &at, 0);
        return r;
    }
    if (o->sheet && strcmp(iface, "org.a11y.atspi.Table") == 0) {
        dbus_int32_t a = 0, b = 0;
        dbus_message_get_args(m, NULL, DBUS_TYPE_INT32, &a, DBUS_TYPE_INT32, &b, DBUS_TYPE_INVALID);
        if (strcmp(member, "GetRowAtIndex") == 0 || strcmp(member, "GetColumnAtIndex") == 0) {
            const dbus_int32_t n = member[3] == 'R' ? a / SHEET_COLUMNS : a % SHEET_COLUMNS;
            dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &n);
            return r;
        }
        if (strcmp(member, "GetAccessibleAt") == 0) {
            const Object* cell = cell_at(a, b);
            const Ref at = {cell ? NULL : "", cell ? cell->path : "/org/a11y/atspi/null"};
            append_ref(&it, &at, 0);
            return r;
        }
    }
    if (strcmp(iface, "org.a11y.atspi.Text") == 0 && strcmp(member, "GetText") == 0 && o->text) {
        dbus_int32_t start = 0, end = -1;
        dbus_message_get_args(m, NULL, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
        if (!o->text_is_huge) {
            dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &o->text);
            return r;
        }
        printf("text asked %d %d\n", (int)start, (int)end);
        /* Three bytes a character, so characters are cut by bytes. */
        long from = start < 0 ? 0 : start, to = end < 0 || end > huge_chars ? huge_chars : end;
        if (from > to) from = to;
        const char saved = huge_text[to * 3];
        huge_text[to * 3] = '\0';
        const char* part = huge_text + from * 3;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &part);
        huge_text[to * 3] = saved;
        return r;
    }
    if (strcmp(iface, "org.a11y.atspi.Socket") == 0 && strcmp(member, "Embedded") == 0) return r;
unknown:
    dbus_message_unref(r);
    return dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "not answered here");
}

static void serve(DBusConnection* conn) {
    dbus_connection_read_write(conn, 10);
    DBusMessage* m;
    while ((m = dbus_connection_pop_message(conn))) {
        if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
            const Object* o = find(conn, dbus_message_get_path(m) ? dbus_message_get_path(m) : "");
            DBusMessage* r = o ? answer(m, o) : dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_OBJECT, "no such object");
            if (!r) r = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "not answered here");
            if (slow) usleep(900 * 1000);
            dbus_connection_send(conn, r, NULL);
            dbus_connection_flush(conn);
            dbus_message_unref(r);
        }
        dbus_message_unref(m);
    }
}

static DBusConnection* connect_a11y(void) {
    DBusError err;
    dbus_error_init(&err);
    const char* address = getenv("AT_SPI_BUS_ADDRESS");
    char* found = NULL;
    if (!address || !*address) {
        DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
        if (!session) return NULL;
        DBusMessage* m = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        DBusMessage* r = dbus_connection_send_with_reply_and_block(session, m, 5000, &err);
        dbus_message_unref(m);
        const char* a = NULL;
        if (r && dbus_message_get_args(r, NULL, DBUS_TYPE_STRING, &a, DBUS_TYPE_INVALID)) found = strdup(a);
        if (r) dbus_message_unref(r);
        dbus_connection_close(session);
        dbus_connection_unref(session);
        address = found;
    }
    if (!address) return NULL;
    DBusConnection* c = dbus_connection_open_private(address, &err);
    free(found);
    if (!c || !dbus_bus_register(c, &err)) return NULL;
    dbus_connection_set_exit_on_disconnect(c, TRUE);
    return c;
}

/* Registers (bus, root) with the registry, as toolkits do. */
static int embed(const char* bus) {
    DBusMessage* m =
        dbus_message_new_method_call("org.a11y.atspi.Registry", ROOT_PATH, "org.a11y.atspi.Socket", "Embed");
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    const Ref me = {bus, ROOT_PATH};
    append_ref(&it, &me, 0);
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(app_conn, m, 5000, &err);
    dbus_message_unref(m);
    if (r) dbus_message_unref(r);
    dbus_error_free(&err);
    return r != NULL;
}

/* The bus name of the registered program whose root object is named `name`. */
static const char* bus_named(const char* name) {
    static char found[256];
    DBusMessage* m =
        dbus_message_new_method_call("org.a11y.atspi.Registry", ROOT_PATH, "org.a11y.atspi.Accessible", "GetChildren");
    DBusMessage* r = dbus_connection_send_with_reply_and_block(app_conn, m, 5000, NULL);
    dbus_message_unref(m);
    if (!r) return NULL;
    DBusMessageIter it, a, s;
    dbus_message_iter_init(r, &it);
    dbus_message_iter_recurse(&it, &a);
    found[0] = '\0';
    for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT && !found[0]; dbus_message_iter_next(&a)) {
        const char *bus = NULL, *path = NULL;
        dbus_message_iter_recurse(&a, &s);
        dbus_message_iter_get_basic(&s, &bus);
        dbus_message_iter_next(&s);
        dbus_message_iter_get_basic(&s, &path);
        if (!dbus_validate_bus_name(bus, NULL) || strcmp(bus, own_name) == 0) continue;
        DBusMessage* q = dbus_message_new_method_call(bus, path, DBUS_INTERFACE_PROPERTIES, "Get");
        const char* iface = "org.a11y.atspi.Accessible";
        const char* prop = "Name";
        dbus_message_append_args(q, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID);
        DBusMessage* n = dbus_connection_send_with_reply_and_block(app_conn, q, 5000, NULL);
        dbus_message_unref(q);
        DBusMessageIter ni, nv;
        const char* text = NULL;
        if (n && dbus_message_iter_init(n, &ni) && dbus_message_iter_get_arg_type(&ni) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&ni, &nv);
            if (dbus_message_iter_get_arg_type(&nv) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&nv, &text);
        }
        if (text && strcmp(text, name) == 0) snprintf(found, sizeof found, "%s", bus);
        if (n) dbus_message_unref(n);
    }
    dbus_message_unref(r);
    return found[0] ? found : NULL;
}

/* A text of n copies of a three-byte character. */
static char* euros(long n) {
    char* s = malloc((size_t)n * 3 + 1);
    for (long i = 0; i < n; ++i) memcpy(s + i * 3, "\xe2\x82\xac", 3);
    s[n * 3] = '\0';
    return s;
}

static void build(const char* mode, const char* name, const char* steal) {
    const Ref registry = {"org.a11y.atspi.Registry", ROOT_PATH};
    Object* root = add(ROOT_PATH, ATSPI_ROLE_APPLICATION, name);
    root->parent = registry;
    kid(root, NULL, "/window");
    Object* window = add("/window", ATSPI_ROLE_FRAME, "Hostile");
    window->parent = (Ref){NULL, ROOT_PATH};
    Object* button = add("/still", ATSPI_ROLE_PUSH_BUTTON, "Still here");
    button->id = "still-here";
    Ref under = {NULL, "/window"};
    Object* holder = window;

    if (strcmp(mode, "invalid") == 0) {
        kid(window, "not a bus name!", "/window");
        kid(window, NULL, "not a path");
        kid(window, "", "/org/a11y/atspi/accessible/1");
        kid(window, NULL, "/still");
    } else if (strcmp(mode, "foreign") == 0) {
        const char* other = steal ? bus_named(steal) : NULL;
        if (other) kid(window, strdup(other), ROOT_PATH);
        Object* socket = add("/socket", ATSPI_ROLE_FILLER, "Socket");
        socket->parent = under;
        kid(window, NULL, "/socket");
        kid(socket, plug_name, "/plug");
        Object* plug = add("/plug", ATSPI_ROLE_PANEL, "Plug");
        plug->conn = plug_conn;
        plug->parent = (Ref){NULL, "/socket"};
        kid(plug, plug_name, "/plug/ok");
        Object* ok = add("/plug/ok", ATSPI_ROLE_PUSH_BUTTON, "Embedded OK");
        ok->conn = plug_conn;
        ok->id = "embedded-ok";
        ok->parent = (Ref){plug_name, "/plug"};
        kid(window, NULL, "/still");
    } else if (strcmp(mode, "lattice") == 0) {
        static char paths[48][16];
        for (int level = 0; level < 24; ++level) {
            for (int side = 0; side < 2; ++side) {
                snprintf(paths[level * 2 + side], sizeof paths[0], "/%c%d", side ? 'b' : 'a', level);
                Object* panel = add(paths[level * 2 + side], ATSPI_ROLE_PANEL, side ? "B" : "A");
                panel->parent = under;
            }
            kid(holder, NULL, paths[level * 2]);
            if (holder != window) kid(holder + 1, NULL, paths[level * 2]);
            kid(holder, NULL, paths[level * 2 + 1]);
            if (holder != window) kid(holder + 1, NULL, paths[level * 2 + 1]);
            holder = &objects[n_objects - 2];
            under = (Ref){NULL, holder->path};
        }
        kid(holder, NULL, "/still");
        kid(holder + 1, NULL, "/still");
    } else if (strcmp(mode, "huge") == 0) {
        huge_chars = 50L * 1024 * 1024 / 3;
        huge_text = euros(huge_chars);
        huge_name = euros(1024L * 1024);
        Object* text = add("/text", ATSPI_ROLE_TEXT, "Huge");
        text->parent = under;
        text->text = huge_text;
        text->text_is_huge = 1;
        text->id = "huge-text";
        kid(window, NULL, "/text");
        Object* label = add("/named", ATSPI_ROLE_PANEL, huge_name);
        label->description = huge_name;
        label->id = "huge-name";
        label->parent = under;
        kid(window, NULL, "/named");
        kid(window, NULL, "/still");
    } else if (strcmp(mode, "sheet") == 0) {
        static const char* names[2][3] = {{"A1", "B1", "C1"}, {"A2", "B2", "C2"}};
        static char paths[6][16];
        Object* sheet = add("/sheet", ATSPI_ROLE_TABLE, "Sheet1");
        sheet->parent = under;
        sheet->sheet = 1;
        kid(window, NULL, "/sheet");
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 3; ++column) {
                snprintf(paths[row * 3 + column], sizeof paths[0], "/cell/%d/%d", row, column);
                Object* cell = add(paths[row * 3 + column], ATSPI_ROLE_TABLE_CELL, names[row][column]);
                cell->parent = (Ref){NULL, "/sheet"};
                cell->row = row;
                cell->column = column;
            }
        }
        kid(window, NULL, "/still");
    } else if (strcmp(mode, "controls") == 0) {
        button->name = "Bell\a Escape\x1b[2J Return\r Feed\n end";
        kid(window, NULL, "/still");
    } else {
        slow = strcmp(mode, "slow") == 0;
        qt5_getall = strcmp(mode, "qt5") == 0;
        flood = strcmp(mode, "flood") == 0;
        kid(window, NULL, "/still");
    }
    button->parent = under;
}

/* A burst of change events for the window: a change of place, which touches
 * everything below it. */
static void send_changes(DBusConnection* conn, int n) {
    for (int i = 0; i < n; ++i) {
        DBusMessage* m = dbus_message_new_signal("/window", "org.a11y.atspi.Event.Object", "BoundsChanged");
        const char* detail = "";
        const dbus_int32_t zero = 0;
        DBusMessageIter it, v;
        dbus_message_iter_init_append(m, &it);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &detail);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &zero);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &zero);
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &zero);
        dbus_message_iter_close_container(&it, &v);
        dbus_connection_send(conn, m, NULL);
        dbus_message_unref(m);
    }
    dbus_connection_flush(conn);
}

int main(int argc, char** argv) {
    const char* name = "ovrin_hostile";
    const char* mode = "slow";
    const char* steal = NULL;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--name") == 0) name = argv[i + 1];
        else if (strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
        else if (strcmp(argv[i], "--steal") == 0) steal = argv[i + 1];
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    Display* dpy = XOpenDisplay(NULL);
    app_conn = connect_a11y();
    if (!dpy || !app_conn) {
        fprintf(stderr, "no display or no accessibility bus\n");
        return 1;
    }
    own_name = dbus_bus_get_unique_name(app_conn);
    if (strcmp(mode, "foreign") == 0) {
        plug_conn = connect_a11y();
        if (!plug_conn) return 1;
        plug_name = dbus_bus_get_unique_name(plug_conn);
    }
    build(mode, name, steal);

    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 200, 0, BlackPixel(dpy, 0),
                                         WhitePixel(dpy, 0));
    XStoreName(dpy, w, "Hostile");
    XClassHint hint = {(char*)name, (char*)"OvrinHostile"};
    XSetClassHint(dpy, w, &hint);
    const long pid = (long)getpid();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (const unsigned char*)&pid, 1);
    XSelectInput(dpy, w, StructureNotifyMask);
    XMapWindow(dpy, w);

    if (!embed(own_name)) {
        fprintf(stderr, "the registry did not take the application\n");
        return 1;
    }
    int said_ready = 0;
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == MapNotify && !said_ready) {
                printf("ready\n");
                said_ready = 1;
            }
        }
        serve(app_conn);
        if (plug_conn) serve(plug_conn);
        if (flood && said_ready) send_changes(app_conn, 500);
    }
}
