"""The tasks: what a person asks an agent for, in the program they would use. Each `do`
acts only through ovrin (Task.click, .type, .key, .ovrin, .ref) with the names on the
screen, then checks the outcome with a reader that is not ovrin, raising TaskFailed.
A search by selector enters a menu once it is open, as a person picks from a menu they
opened; some tasks pick by the reference their snapshot gives instead, as agents do.
"""
import dataclasses
import json
import os
import re
import socket
import urllib.request
import zipfile
from typing import Callable, Optional

from desk import TaskFailed, eventually


@dataclasses.dataclass
class Recipe:
    name: str
    program: str
    toolkit: str
    argv: list
    app: str  # the application's name as ovrin lists it
    do: Callable
    ready: Optional[str] = None  # a selector that shows once the program is up
    env: dict = dataclasses.field(default_factory=dict)
    prepare: Optional[Callable] = None


def expect(what, got, wanted):
    if got != wanted:
        raise TaskFailed(f"{what}: {got!r}, wanted {wanted!r}")


def file_text(path, limit=20):
    """The file's text once it is there, waiting `limit` seconds for it."""
    got = eventually(lambda: os.path.isfile(path) and open(path, encoding="utf-8", errors="replace").read(), limit)
    if got is None:
        raise TaskFailed(f"{path} was never written")
    return got


# GTK 4 with libadwaita: the calculator.

def calculator_compute(t):
    """Work out 12 × 7 on the calculator."""
    for key in ("1", "2", "×", "7", "="):
        t.click(f'role=button name="{key}"')
    shown = eventually(lambda: [o for o in t.atspi("texts") if o["role"] == "text" and o.get("text") == "84"], 15)
    if not shown:
        texts = [o.get("text") for o in t.atspi("texts") if o["role"] == "text"]
        raise TaskFailed(f"the calculator shows {texts}, not 84")


def calculator_mode_menu(t):
    """Switch the calculator to Advanced mode from its mode menu."""
    t.click('role=button name="Basic"')
    t.click_ref("menuitem", "Advanced")
    # Advanced mode shows the functions keypad: its sine key, on the calculator's own tree.
    if not eventually(lambda: any(o["role"] == "label" and o["name"] == "sin" for o in t.atspi("texts")), 15):
        raise TaskFailed("the calculator did not switch to Advanced mode")


# GTK 3: the text editor.

PARAGRAPH = ("The quarterly figures are in. Sales grew in every region, and the new "
             "office opens in March. Please review the attached notes before Friday.")


def editor_write_and_save(t):
    """Write a paragraph and save it as notes.txt in the task's folder."""
    t.type("role=textArea", PARAGRAPH)
    # The menu's own item would open the dialog inside the request that pressed it, and
    # the editor answers nobody while that dialog is up: the shortcut opens it.
    t.key("ctrl+shift+s")
    target = t.path("notes.txt")
    t.type('role=textField name="Name"', target, "--submit")
    expect("the saved file", file_text(target).rstrip("\n"), PARAGRAPH)


def editor_preference(t):
    """Turn on line numbers in the editor's preferences, then close the dialog."""
    t.click('role=menu name="Edit"')
    t.click('role=menuItem name="Preferences..."')
    t.click('role=checkBox name="Show line numbers"')
    t.key("escape")
    keyfile = os.path.join(t.env["XDG_CONFIG_HOME"], "glib-2.0", "settings", "keyfile")
    got = eventually(lambda: os.path.isfile(keyfile) and re.search(r"show-line-numbers\s*=\s*true", open(keyfile).read()))
    if not got:
        raise TaskFailed("line numbers are not on in the saved settings")
    if eventually(lambda: not any(o["name"] == "Mousepad Preferences" for o in t.atspi("texts")), 10) is None:
        raise TaskFailed("the preferences dialog is still open")


# Qt 5: KDE's calculator.

def kcalc_compute(t):
    """Work out 12 × 7 on the calculator."""
    for key in ("1", "2", "×", "7", "="):
        t.click(f'role=button name="{key}"')
    shown = eventually(lambda: [o for o in t.atspi("texts") if o["description"] == "Result Display" and o["name"] == "84"], 15)
    if not shown:
        raise TaskFailed("the result display does not show 84: " +
                         str([o["name"] for o in t.atspi("texts") if o["description"] == "Result Display"]))


# GTK 3: the file manager.

def files_prepare(t):
    with open(t.path("report-draft.txt"), "w") as f:
        f.write("draft\n")
    with open(t.path("budget.txt"), "w") as f:
        f.write("numbers\n")


def files_rename(t):
    """Rename report-draft.txt to report-final.txt in the file manager."""
    t.ovrin("click", 'name="report-draft.txt"', "--app", t.app, "--button", "right")
    t.click('role=menuItem name="Rename..."')
    t.type('role=textField name="Please enter a new name"', "report-final.txt")
    t.click('role=button name="OK"')
    got = eventually(lambda: os.path.exists(t.path("report-final.txt")) and not os.path.exists(t.path("report-draft.txt")))
    if not got:
        raise TaskFailed("the folder holds " + ", ".join(sorted(os.listdir(t.dir))))
    expect("the renamed file", open(t.path("report-final.txt")).read(), "draft\n")


# LibreOffice Writer.

def writer_write_and_save(t):
    """Write a paragraph in a new document and save it as letter.odt in the task's folder."""
    t.type("role=paragraph", PARAGRAPH)
    t.key("cmd+shift+s")
    target = t.path("letter.odt")
    t.type('role=textField name="Name"', target, "--submit")

    def saved_text():
        try:
            with zipfile.ZipFile(target) as z:
                return z.read("content.xml").decode("utf-8")
        except (OSError, KeyError, zipfile.BadZipFile):
            return None

    content = eventually(saved_text, 20)
    if content is None:
        raise TaskFailed(f"{target} was never written as a document")
    if PARAGRAPH not in content:
        raise TaskFailed("the saved document does not hold the paragraph")


# LibreOffice Calc.

def calc_formula(t):
    """Put three figures in a sheet, total them with a formula below, and read the total."""
    t.click('name="A1"')
    # Return moves down a row, as a person fills a column.
    for entry in ("120", "75", "38", "=SUM(A1:A3)"):
        t.ovrin("type", entry, "--app", t.app, "--submit")
    total = 'name="A4"'
    if not eventually(lambda: t.find_one(total).get("value") == "233", 15):
        raise TaskFailed(f"ovrin reads A4 as {t.find_one(total).get('value')!r}, not 233")
    expect("A4, as pyatspi reads it", t.atspi("cell", "A4"), "233")


# Browsers: a form in a page.

ORDER = "Ordered: Ada Lovelace, 3 copies, gift yes"


def fill_order_form(t):
    """Order three copies of the book as a gift for Ada Lovelace on the order page."""
    # As a person waits for the page to show before typing: its field has a place.
    if not eventually(lambda: "position" in t.find_one('role=textField name="Full name"'), 20):
        raise TaskFailed("the order page never showed its name field")
    t.type('role=textField name="Full name"', "Ada Lovelace")
    t.type('role=stepper name="Copies"', "3")
    t.click('role=checkBox name="Gift wrap"')
    t.click('role=button name="Place order"')


def firefox_prepare(t):
    profile = t.path("profile")
    os.makedirs(profile, exist_ok=True)
    with open(os.path.join(profile, "user.js"), "w") as f:
        for pref in ('"browser.startup.homepage_override.mstone", "ignore"', '"startup.homepage_welcome_url", ""',
                     '"browser.aboutwelcome.enabled", false', '"browser.shell.checkDefaultBrowser", false',
                     '"datareporting.policy.dataSubmissionEnabled", false', '"app.update.auto", false'):
            f.write(f"user_pref({pref});\n")


def firefox_form(t):
    fill_order_form(t)
    # The page's title is the window's name, as pyatspi reads the browser's frame.
    if not eventually(lambda: any(o["role"] == "frame" and o["name"].startswith(ORDER) for o in t.atspi("texts")), 15):
        raise TaskFailed("the page did not take the order: " +
                         str([o["name"] for o in t.atspi("texts") if o["role"] == "frame"]))


def chromium_prepare(t):
    t.port = free_port()
    if os.geteuid() == 0:  # Chromium's sandbox refuses to run as root
        t.extra_argv.append("--no-sandbox")


def page_titles(port):
    """The titles of the browser's pages, from its own debugging endpoint."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as r:
            return [p.get("title", "") for p in json.load(r) if p.get("type") == "page"]
    except OSError:
        return []


def chromium_form(t):
    fill_order_form(t)
    if not eventually(lambda: ORDER in page_titles(t.port), 15):
        raise TaskFailed(f"the page did not take the order: titles {page_titles(t.port)}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


ALL = [
    Recipe("calculator-compute", "gnome-calculator", "GTK 4 + libadwaita", ["gnome-calculator"], "gnome-calculator",
         calculator_compute, ready='role=button name="="'),
    Recipe("calculator-mode-menu", "gnome-calculator", "GTK 4 + libadwaita", ["gnome-calculator"], "gnome-calculator",
         calculator_mode_menu, ready='role=button name="="'),
    Recipe("editor-write-save", "mousepad", "GTK 3", ["mousepad"], "mousepad", editor_write_and_save,
         ready="role=textArea"),
    Recipe("editor-preference", "mousepad", "GTK 3", ["mousepad"], "mousepad", editor_preference,
         ready="role=textArea"),
    Recipe("kcalc-compute", "kcalc", "Qt 5", ["kcalc"], "kcalc", kcalc_compute, ready='role=button name="="'),
    Recipe("files-rename", "pcmanfm", "GTK 3", ["pcmanfm", "--no-desktop", "{dir}"], "pcmanfm", files_rename,
         ready='name="report-draft.txt"', prepare=files_prepare),
    Recipe("firefox-form", "Firefox ESR", "Gecko", ["firefox-esr", "--no-remote", "--profile", "{dir}/profile",
         "file://{here}/pages/order.html"], "Firefox", firefox_form, ready='role=button name="Place order"',
         env={"GNOME_ACCESSIBILITY": "1", "MOZ_CRASHREPORTER_DISABLE": "1"}, prepare=firefox_prepare),
    Recipe("chromium-form", "Chromium", "Blink + page bridge", ["chromium", "--user-data-dir={dir}/profile",
         "--force-renderer-accessibility", "--no-first-run", "--no-default-browser-check", "--password-store=basic",
         "--remote-allow-origins=*", "--remote-debugging-port={port}",
         "file://{here}/pages/order.html"], "Chromium", chromium_form, ready='role=button name="Place order"',
         prepare=chromium_prepare),
    Recipe("calc-formula", "LibreOffice Calc", "VCL (GTK 3)", ["localc", "--norestore", "--nologo"], "soffice",
         calc_formula, ready='name="A1"'),
    Recipe("writer-write-save", "LibreOffice Writer", "VCL (GTK 3)", ["lowriter", "--norestore", "--nologo"], "soffice",
         writer_write_and_save, ready="role=paragraph"),
]
