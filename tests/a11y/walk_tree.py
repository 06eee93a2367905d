#!/usr/bin/python3
"""Starts the panel, reads its accessible tree through AT-SPI as a screen reader does and fails on
a focusable control without a name, a slider without a value text, a name said twice on one page,
a preset list or preset without a name, and a status line that is not announced.

    walk_tree.py PROGRAM [--dump PAGE] [--title TITLE] [--no-device] [--names]

--dump prints the names and values of one page (or "window"); --title is the window title to
expect; --no-device is for a machine without the processor: the status line says "NO Device";
--names gives the presets a names file (the list keeps its own name).

Runs inside a session bus with the accessibility bus (see run.sh). Exit status 0 when all is well.
"""
import os
import subprocess
import sys
import tempfile

import gi
import warnings

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TIMEOUT_S = 60
warnings.simplefilter("ignore", DeprecationWarning)


def name_of(obj):
    try:
        return obj.get_name() or ""
    except GLib.Error:
        return ""


def role_of(obj):
    try:
        return obj.get_role()
    except GLib.Error:
        return Atspi.Role.INVALID


def children(obj):
    try:
        n = obj.get_child_count()
    except GLib.Error:
        return []
    out = []
    for i in range(n):
        try:
            c = obj.get_child_at_index(i)
        except GLib.Error:
            c = None
        if c is not None:
            out.append(c)
    return out


def states(obj):
    try:
        return obj.get_state_set()
    except GLib.Error:
        return Atspi.StateSet.new([])


def value_text(obj):
    """A slider's value in words: the Value interface's text where the toolkit gives one, else the
    description, which carries it on toolkits whose bridge has no value text."""
    try:
        value = obj.get_value_iface()
    except GLib.Error:
        value = None
    if value is not None and hasattr(Atspi.Value, "get_text"):
        try:
            text = Atspi.Value.get_text(value)
            if text:
                return text
        except GLib.Error:
            pass
    try:
        return obj.get_description() or ""
    except GLib.Error:
        return ""


def labels_something(obj):
    try:
        relations = obj.get_relation_set()
    except GLib.Error:
        return False
    return any(r.get_relation_type() == Atspi.RelationType.LABEL_FOR for r in relations)


def walk(obj, depth=0, out=None):
    out = [] if out is None else out
    if depth > 40:
        return out
    out.append(obj)
    # The items of a list of a hundred presets are read once, apart.
    if role_of(obj) in (Atspi.Role.LIST, Atspi.Role.COMBO_BOX):
        return out
    for c in children(obj):
        walk(c, depth + 1, out)
    return out


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def main():
    program = os.path.abspath(sys.argv[1])
    dump_page = None
    if "--dump" in sys.argv:
        dump_page = sys.argv[sys.argv.index("--dump") + 1]
    title = None
    if "--title" in sys.argv:
        title = sys.argv[sys.argv.index("--title") + 1]
    no_device = "--no-device" in sys.argv
    names = "--names" in sys.argv
    faults = []
    announced = []
    box_texts = []

    def on_event(event):
        if role_of(event.source) == Atspi.Role.STATUS_BAR:
            announced.append(name_of(event.source))

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:property-change:accessible-name")

    work = tempfile.mkdtemp(prefix="velmora-a11y-")  # without --names: unnamed presets
    if names:
        with open(os.path.join(work, "presetname.txt"), "w") as f:
            f.write("Stage Talk\n")
    # A runtime folder of its own: a panel the user runs would hold the lock in theirs.
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_RUNTIME_DIR=work)
    proc = subprocess.Popen([program], cwd=work, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    state = {"app": None, "done": False, "ticks": 0}
    loop = GLib.MainLoop()

    def poll():
        state["ticks"] += 1
        if proc.poll() is not None:
            faults.append("the program ended with status %d" % proc.returncode)
            loop.quit()
            return False
        if state["app"] is None:
            state["app"] = find_app(proc.pid)
        # The demo's processor is identified within a few ticks: wait for the status line to say so.
        if state["app"] is not None and any(a.startswith("Device: ") for a in announced):
            loop.quit()
            return False
        if state["app"] is not None and no_device and state["ticks"] % 10 == 0:
            # The box that says the device cannot be opened: read, then answered as a user would.
            alert = False
            for o in walk_all(state["app"], max_depth=2):
                if role_of(o) == Atspi.Role.ALERT:
                    alert = True
                    box_texts.extend(name_of(c) for c in walk_all(o) if name_of(c))
                    buttons = [c for c in walk_all(o) if role_of(c) == Atspi.Role.PUSH_BUTTON]
                    if buttons:
                        buttons[0].do_action(0)
            # Done once the window is built whole (its seven tabs) and no box is up.
            tabs = [o for o in walk(state["app"]) if role_of(o) == Atspi.Role.PAGE_TAB]
            if not alert and len(tabs) == 7:
                loop.quit()
                return False
        if state["ticks"] > TIMEOUT_S * 10:
            loop.quit()
            return False
        return True

    GLib.timeout_add(100, poll)
    loop.run()
    app = state["app"]
    if app is None:
        faults.append("the program never showed up on the accessibility bus")
    else:
        if box_texts:
            print("answered a box: %s" % box_texts[:3])
        check(app, faults, announced, dump_page, no_device, names)
        frames = [c for c in children(app) if role_of(c) in (Atspi.Role.FRAME, Atspi.Role.DIALOG,
                                                               Atspi.Role.FILLER, Atspi.Role.WINDOW)]
        titles = [name_of(f) for f in frames]
        if title is not None and title not in titles:
            faults.append("no window titled %r: %s" % (title, titles))
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for f in faults:
        print("FAULT:", f)
    print("%d faults" % len(faults))
    return 1 if faults else 0


def check(app, faults, announced, dump_page, no_device, names):
    everything = walk(app)
    tabs = [o for o in everything if role_of(o) == Atspi.Role.PAGE_TAB]
    tab_names = [name_of(t) for t in tabs]
    if len(tab_names) != 7:
        faults.append("%d page tabs, not 7: %s" % (len(tab_names), tab_names))
    # The pages are the panels named as their tabs.
    pages = [o for o in everything if name_of(o) in tab_names and
             role_of(o) not in (Atspi.Role.PAGE_TAB, Atspi.Role.PAGE_TAB_LIST)]
    if len(pages) != len(tab_names):
        faults.append("pages found: %s" % [name_of(p) for p in pages])
    for page in pages:
        objects = walk(page)[1:]
        check_group(name_of(page), objects, faults, dump_page == name_of(page))
    # The window's own controls, outside the pages.
    rest = [o for o in everything if not any(o is p for p in pages)]
    page_members = set()
    for page in pages:
        for o in walk(page):
            page_members.add(hash_of(o))
    window_objects = [o for o in rest if hash_of(o) not in page_members]
    check_group("window", window_objects, faults, dump_page == "window")

    presets = [o for o in everything if role_of(o) == Atspi.Role.COMBO_BOX and name_of(o) == "Preset"]
    if len(presets) != 1:
        faults.append("no combo box named Preset")
    else:
        items = [o for o in walk_all(presets[0]) if role_of(o) == Atspi.Role.LIST_ITEM]
        if len(items) != 100:
            faults.append("the preset list has %d items, not 100" % len(items))
        unnamed = [i for i, o in enumerate(items) if not name_of(o)]
        if unnamed:
            faults.append("presets without a name: %s" % unnamed[:10])
        # Named by the test's names file (its last word stands for the rest), else by the names
        # template that a first start of the demo writes.
        third = "Talk" if names else "Preset3"
        if len(items) > 2 and name_of(items[2]) != third:
            faults.append("the third preset reads %r, not %r" % (name_of(items[2]), third))
    status = [o for o in everything if role_of(o) == Atspi.Role.STATUS_BAR]
    if len(status) != 1:
        faults.append("%d status bars, not 1" % len(status))
    if no_device:
        if status and name_of(status[0]) != "NO Device":
            faults.append("the status line reads %r without a processor" % name_of(status[0]))
    elif not any(a.startswith("Device: ") for a in announced):
        faults.append("the status line never announced the device: %s" % announced)
    else:
        print("status line announced: %s" % announced)


def hash_of(obj):
    try:
        return (obj.get_bus_name(), obj.get_path())
    except Exception:
        return id(obj)


def walk_all(obj, depth=0, out=None, max_depth=6):
    out = [] if out is None else out
    if depth > max_depth:
        return out
    out.append(obj)
    for c in children(obj):
        walk_all(c, depth + 1, out, max_depth)
    return out


def check_group(title, objects, faults, dump):
    names = {}
    if dump:
        print("== %s ==" % title)
    for o in objects:
        role = role_of(o)
        name = name_of(o)
        st = states(o)
        focusable = st.contains(Atspi.StateType.FOCUSABLE)
        if dump and (name or focusable):
            extra = ""
            if role == Atspi.Role.SLIDER:
                extra = " = %s" % value_text(o)
            print("  %-12s %s%s" % (o.get_role_name(), name or "(no name)", extra))
        if focusable and not name and role not in (Atspi.Role.LIST, Atspi.Role.LIST_ITEM):
            faults.append("%s: a focusable %s without a name" % (title, o.get_role_name()))
        # A hidden slider is not read, and a disabled one is said to be unavailable.
        shown = st.contains(Atspi.StateType.VISIBLE) and st.contains(Atspi.StateType.SENSITIVE)
        if role == Atspi.Role.SLIDER and shown and not value_text(o):
            faults.append("%s: slider %r without a value text" % (title, name))
        # A label that labels a control is said with it; every other name counts once a page.
        said_alone = focusable or (role == Atspi.Role.LABEL and not labels_something(o))
        if said_alone and name and role not in (Atspi.Role.PAGE_TAB, Atspi.Role.LIST_ITEM):
            names.setdefault(name, 0)
            names[name] += 1
    for name, count in names.items():
        if count > 1:
            faults.append("%s: %r said %d times" % (title, name, count))


if __name__ == "__main__":
    sys.exit(main())
