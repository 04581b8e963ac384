"""Drives the real window through AT-SPI as a screen reader or a test robot would.

Every control of every page must be found by name and role, and a toggle, a press or a text set
through AT-SPI must reach the same handler as a click: the same message line and the same
"current QV.ini" lines.
    window_through_atspi.py PROGRAM_DIR WORK_DIR     (run inside run_atspi.sh)
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# Every process started below reparents to this one when its parent ends, and is reaped here.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

program_src, work = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def wait_for(test, what, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    raise SystemExit("timed out waiting for " + what)


# A scratch program directory whose QV.ini names a script long enough that its encode is still
# running while it is looked at (it is stopped then).
prog = os.path.join(work, "program")
shutil.copytree(program_src, prog, symlinks=True)
script = os.path.join(work, "long.avs")
with open(script, "w") as f:
    f.write('BlankClip(length=200000, width=720, height=576, pixel_type="YV12", fps=25, '
            'color=$808080)\n')
with open(os.path.join(prog, "QV.ini"), "w") as f:
    f.write("*INFILE           %s\n"
            "*OUTFILE          %s/out.m2v\n" % (script, work))

# A private session bus, then the accessibility bus; both stopped below with all they start.
session_bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True, start_new_session=True)
os.environ["DBUS_SESSION_BUS_ADDRESS"] = session_bus.stdout.readline().strip()
import pyatspi  # noqa: E402  (reads the session bus address when imported)
from gi.repository import Atspi, GLib  # noqa: E402

# A call that gets no answer in 5 s counts as unanswered (the library's own wait is 25 s).
Atspi.set_timeout(5000, 15000)

launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                            start_new_session=True)
env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
           QT_QPA_PLATFORM="xcb", ASAN_OPTIONS="detect_leaks=0")


def start_program():
    return subprocess.Popen([os.path.join(prog, "QVgui")], cwd=prog, env=env,
                            start_new_session=True)


program = start_program()


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "QVgui":
            return app
    return None


def walk(node, out):
    for child in node:
        if child is None:
            continue
        out.append(child)
        walk(child, out)
    return out


ROLE = {
    "button": pyatspi.ROLE_PUSH_BUTTON,
    "check": pyatspi.ROLE_CHECK_BOX,
    "radio": pyatspi.ROLE_RADIO_BUTTON,
    "slider": pyatspi.ROLE_SLIDER,
    "combo": pyatspi.ROLE_COMBO_BOX,
    "list": pyatspi.ROLE_LIST,
}


def entry_roles():
    return (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT)


try:
    # On a loaded machine the first connection to the new X server may be refused: one retry.
    for attempt in range(3):
        time.sleep(1)
        if program.poll() is None:
            break
        program = start_program()
    app = wait_for(find_app, "the program on the accessibility bus")
    window = wait_for(lambda: next((w for w in app if w is not None and "QVgui" in w.name), None),
                      "the main window")
    nodes = walk(window, [])
    by_name = {}
    for n in nodes:
        by_name.setdefault(n.name, []).append(n)
    if os.environ.get("QV_ATSPI_DUMP"):
        for n in nodes:
            print(repr(n.name), n.getRoleName(), repr(n.description))

    def find(name, kind):
        roles = entry_roles() if kind == "entry" else (
            (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC) if kind == "label" else (ROLE[kind],))
        found = [n for n in by_name.get(name, []) if n.getRole() in roles]
        # A value shares its name with the caption printed beside it; the value is the control
        # (it has a description).
        return next((n for n in found if n.description), found[0] if found else None)

    # Every control of every page, by the name a person hears and the role.
    controls = [
        ("encode", "button"), ("exit", "button"), ("about QV", "button"),
        ("message line", "label"),
        ("load ini file", "button"), ("save ini file", "button"), ("load QV.ini", "button"),
        ("save QV.ini", "button"), ("average bitrate", "radio"), ("file length", "radio"),
        ("file length in kbytes", "entry"), ("average (kb/s)", "entry"),
        ("maximum (kb/s)", "entry"), ("start frame", "entry"), ("end frame", "entry"),
        ("all frames", "button"), ("Fast", "radio"), ("Normal", "radio"), ("Best", "radio"),
        ("8", "radio"), ("9", "radio"), ("10", "radio"), ("11", "radio"),
        ("1:1", "radio"), ("4:3", "radio"), ("16:9", "radio"), ("2.21:1", "radio"),
        ("interlaced", "check"), ("3:2 pulldown", "check"), ("scene change", "check"),
        ("autogop", "check"), ("closed gops", "check"), ("preview", "check"),
        ("shutdown", "check"), ("reset GUI to default", "button"),
        ("make DVD compliant", "button"), ("QVenc info", "button"), ("Avisynth info", "button"),
        ("DGDecode info", "button"),
        ("width x height", "label"), ("frame rate", "label"),
        ("TFF", "radio"), ("BFF", "radio"), ("zigzag", "radio"), ("alternate", "radio"),
        ("hour", "entry"), ("min", "entry"), ("sec", "entry"), ("frame", "entry"),
        ("VBR bias", "entry"), ("wait (sec)", "entry"), ("VBV check", "check"),
        ("last I-frame", "check"), ("seq endcode", "check"), ("GOP length", "entry"),
        ("GOP length up", "button"), ("GOP length down", "button"), ("B frames", "entry"),
        ("B frames up", "button"), ("B frames down", "button"), ("auto", "radio"),
        ("MMX", "radio"), ("SSE2", "radio"), ("SSE3", "radio"),
        ("constant Quantization", "check"), ("Quant value", "entry"),
        ("check VBV/max bitrate", "check"), ("P-factor for Quant", "entry"),
        ("P-factor for Quant up", "button"), ("B-factor for Quant", "entry"),
        ("B-factor for Quant down", "button"), ("current QV.ini", "list"),
        ("built in matrix", "radio"), ("custom matrix", "radio"), ("built in matrix", "entry"),
        ("load custom matrix", "button"), ("save custom matrix (cqm)", "button"),
        ("save custom matrix (mtx)", "button"), ("adaptive matrix", "check"),
        ("import chapter list from file", "button"), ("export chapter list to file", "button"),
        ("add", "button"), ("remove", "button"), ("clear list", "button"),
        ("create SCD chapter list", "button"), ("set current as start frame", "button"),
        ("set current as end frame", "button"), ("current frame", "entry"),
        ("chapter list", "list"), ("<", "button"), ("<<", "button"), ("<<<", "button"),
        (">", "button"), (">>", "button"), (">>>", "button"), ("frame slider", "slider"),
    ]
    for kind in ("intra", "non-intra"):
        for row in range(1, 9):
            for col in range(1, 9):
                controls.append(("%s row %d column %d" % (kind, row, col), "entry"))
    for name, kind in controls:
        node = find(name, kind)
        check(node is not None, "no %s named %r" % (kind, name))
        if node is not None and kind not in ("label",):
            check(node.description != "", "%r has no description" % name)
    check(sum(1 for n in nodes if n.name.startswith("input: ")) == 1,
          "the input button does not show the chosen script")
    panels = [n.name for n in nodes if n.getRole() in (pyatspi.ROLE_PANEL, pyatspi.ROLE_GROUPING)
              and n.name]
    check(len(panels) == len(set(panels)), "panels share a name: %r" % panels)

    def text_of(node):
        try:
            t = node.queryText()
            return t.getText(0, t.characterCount)
        except NotImplementedError:
            return node.name

    message = find("message line", "label")

    def message_text():
        return text_of(message)

    def shown_text(node):
        """The text a label shows, through the text interface only (never its name)."""
        try:
            t = node.queryText()
            return t.getText(0, t.characterCount)
        except (NotImplementedError, GLib.GError) as e:
            return "<%s>" % e

    # The movie information's values are read with their text.
    for name, pattern in (("width x height", r"^720 x 576$"), ("frame rate", r"^25")):
        node = find(name, "label")
        value = node and shown_text(node)
        check(node is not None and re.match(pattern, value),
              "movie information %r reads %r through AT-SPI" % (name, value))

    def act(name, kind, action_names=("Toggle", "Press")):
        node = find(name, kind)
        acts = node.queryAction()
        names = [acts.getName(i) for i in range(acts.nActions)]
        for wanted in action_names:
            if wanted in names:
                acts.doAction(names.index(wanted))
                return
        raise SystemExit("%r offers no %r action, only %r" % (name, action_names, names))

    def select_tab(title):
        tab = next(n for n in nodes if n.getRole() == pyatspi.ROLE_PAGE_TAB and n.name == title)
        act(title, None, ("Press", "SetFocus")) if False else None
        acts = tab.queryAction()
        names = [acts.getName(i) for i in range(acts.nActions)]
        acts.doAction(names.index("Press") if "Press" in names else 0)
        time.sleep(0.3)

    def qv_ini_lines():
        select_tab("Advanced")
        lst = find("current QV.ini", "list")
        return [c.name for c in lst if c is not None]

    # Toggles: the handler's message and the keyword in "current QV.ini".
    cases = [
        ("4:3", "radio", " aspect ratio set to 4:3", "*ASPECT"),
        ("closed gops", "check", " closedgops turned on, every GOP will be closed", "*CLOSEDGOPS"),
    ]
    for name, kind, expected, keyword in cases:
        select_tab("Main")
        act(name, kind)
        time.sleep(0.5)
        if os.environ.get("QV_ATSPI_DUMP"):
            print("message now", repr(message_text()), repr(message.name), message.getRoleName())
        check(message_text() == expected,
              "toggling %r: message %r, expected %r" % (name, message_text(), expected))
        lines = qv_ini_lines()
        check(any(line.startswith(keyword) for line in lines),
              "toggling %r: no %s in current QV.ini %r" % (name, keyword, lines))

    # A press of a spin arrow steps its entry, as a click does.
    select_tab("Main")
    act("autogop", "check")
    time.sleep(0.3)
    select_tab("Advanced")
    gop = find("GOP length", "entry")
    before = text_of(gop)
    act("GOP length up", "button", ("Press",))
    time.sleep(0.5)
    check(text_of(gop) == str(int(before) + 1),
          "GOP length up: entry %r after %r" % (text_of(gop), before))
    lines = qv_ini_lines()
    check(any(line.startswith("*GOP") and line.split()[-1].startswith(str(int(before) + 1))
              for line in lines) or any(str(int(before) + 1) in l for l in lines if "GOP" in l),
          "GOP length up: current QV.ini %r" % lines)

    # Text set through AT-SPI: the current-frame field moves the slider and the picture.
    select_tab("Preview/Chapters")
    field = find("current frame", "entry")
    field.queryEditableText().setTextContents("100")
    time.sleep(0.5)
    slider = find("frame slider", "slider")
    value = slider.queryValue()
    check(value.currentValue == 100,
          "current frame 100 set through AT-SPI: the slider reads %r" % value.currentValue)
    check(text_of(field) == "100", "current frame field reads %r" % text_of(field))
    # The slider speaks in frames (0 to the last frame), and setting its value shows that frame.
    last = value.maximumValue
    check(value.minimumValue == 0 and last > 100 and last != 1000,
          "the slider's range is %r..%r, not the source's frames" % (value.minimumValue, last))
    value.currentValue = 37
    time.sleep(0.5)
    check(text_of(field) == "37" and value.currentValue == 37,
          "slider set to frame 37 through AT-SPI: field %r, slider %r"
          % (text_of(field), value.currentValue))
    field.queryEditableText().setTextContents("100")
    time.sleep(0.5)

    # A press: "add" puts the frame into the chapter list with its message.
    act("add", "button", ("Press",))
    time.sleep(0.5)
    check(message_text() == " chapter added to list", "add: message %r" % message_text())
    chapters = [c.name for c in find("chapter list", "list") if c is not None]
    check(any(c.strip() == "100" for c in chapters), "add: chapter list %r" % chapters)

    # A built-in matrix chosen through AT-SPI, by the entry's own action and by selecting a row
    # of the list, reaches the encoder's settings as a choice with the mouse does.
    select_tab("Matrix")
    act("built in matrix", "radio")
    time.sleep(0.3)
    combo = next(n for n in nodes if n.getRole() == pyatspi.ROLE_COMBO_BOX
                 and any(c is not None and c.getRole() == pyatspi.ROLE_LIST for c in n))
    entries = next(c for c in combo if c is not None and c.getRole() == pyatspi.ROLE_LIST)
    names = [e.name for e in entries]

    def choose_by_action(row):
        entries[row].queryAction().doAction(0)

    def choose_by_selection(row):
        entries.queryTable().addRowSelection(row)

    for how, row in ((choose_by_action, 1), (choose_by_selection, 3)):
        select_tab("Matrix")
        how(row)
        time.sleep(0.5)
        lines = qv_ini_lines()
        wanted = "*MATRIX" + " " * 11 + names[row].lower()
        check(wanted in lines, "%s of %r: current QV.ini %r" % (how.__name__, names[row], lines))

    # "file length in kbytes" set through AT-SPI recomputes the average bitrate as typing does:
    # 1000 kB over 200000 frames at 25 fps is 8192 kbit in 8000 s, 1 kb/s.
    select_tab("Main")
    act("file length", "radio")
    time.sleep(0.3)
    find("file length in kbytes", "entry").queryEditableText().setTextContents("1000")
    time.sleep(0.5)
    average = text_of(find("average (kb/s)", "entry"))
    check(average == "1", "file length 1000 set through AT-SPI: average (kb/s) reads %r" % average)
    find("file length in kbytes", "entry").queryEditableText().setTextContents("6000000")
    time.sleep(0.5)
    average = text_of(find("average (kb/s)", "entry"))
    check(average == "6144", "file length 6000000 through AT-SPI: average %r" % average)

    # During an encode the window is hidden and still answers; the encoder's own window shows
    # its figures as text.
    select_tab("Main")
    act("encode", "button", ("Press",))

    def encoder_app():
        for a in pyatspi.Registry.getDesktop(0):
            try:
                if a is not None and "QVenc" in a.name:
                    return a
            except GLib.GError:  # an application that does not answer
                pass
        return None

    encoder = wait_for(encoder_app, "the encoder's window on the accessibility bus", 60)

    def encoder_frame():
        nodes_now = walk(encoder, [])
        node = next((n for n in nodes_now if n.name == "frame"), None)
        value = node and shown_text(node)
        return value if value and re.match(r"^frame [1-9]\d* of 200000$", value) else None

    frame_text = wait_for(encoder_frame, "the encoder's frame figure", 60)
    check(bool(frame_text), "the encoder's frame figure is not read through AT-SPI")
    for attempt in range(3):
        before = time.time()
        value = shown_text(find("width x height", "label"))
        check(value == "720 x 576",
              "during the encode the window does not answer: %r after %.1f s"
              % (value, time.time() - before))
        message_now = shown_text(message)
        check(not message_now.startswith("<"),
              "during the encode the message line does not answer: %r" % message_now)
        time.sleep(0.3)
    encoder_pid = encoder.get_process_id()
    os.kill(encoder_pid, signal.SIGTERM)
    after = wait_for(lambda: (lambda t: t if t.startswith(" encoding") else None)(shown_text(message)),
                     "the message line after the encode", 60)
    print("after the encode:", repr(after))
finally:
    stop(program)
    stop(launcher)
    stop(session_bus)
    # Whatever is left of what this test started (an encoder whose program was stopped, the
    # buses' own children) has been reparented to this process: stop it, then reap it.
    def orphans():
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == os.getpid() and fields[0] != "Z":
                found.append(int(entry))
        return found

    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in orphans():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        time.sleep(1)
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            break

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("all controls found; AT-SPI changes reach the handlers")
