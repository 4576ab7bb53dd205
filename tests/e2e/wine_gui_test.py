#!/usr/bin/env python3
"""Whole-program tests of fennwick.exe under Wine: the real program against the simulated modem,
driven through its windows by fennwick-gui-driver.exe.

Run inside a Wine test session (scripts/wine-session: WINEPREFIX, DISPLAY and FENNWICK_PORTS_DIR set,
COM3..COM12 mapped to the ports folder):

  wine_gui_test.py --scenario NAME --fennwick EXE --driver EXE --sim PROGRAM --artifacts DIR
                   [--recorded EXE]

--recorded names the test build of the program, whose form records every text and state picture it
is given; the failed_update scenario runs it, since the form shows the fail text too briefly to be
caught from outside.

Scenarios: no_modem, plug_later, second_copy, full_update, wrong_version, failed_update,
close_during_update, close_in_identity_read, missing_settings_file, payload_file_blocked,
high_dpi. Each
scenario starts from a clean prefix state (no payload folder, no modem in
the registry), starts the program, works it, and checks what the user sees and what is left on disk.
Every wait is bounded; on a failure the last snapshot of the windows and the program's output are
printed. Exit code 0 passed, 1 failed, 77 skipped (no simulated modem program; a failure instead
when FENNWICK_REQUIRE_ALL or CI is set).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TITLE = "DL_BX470_PLV_AT_EUV1.00.07"
SEARCHING = "Suche..."
READY = "Bereit...Drücken Sie den 'UPDATE' button um zu starten."
FAILED = "Download fehler, bitte lesen Sie das Logfile um details zu erhalten."
PASSED = re.compile(r"^Update erfolgreich !Es dauerte (\d+) Minuten und (\d+) Sekunden$")
REFUSED = "Die SW Version auf Ihrem Gerät darf nicht erneuert werden , update nicht möglich."
SECOND_COPY = "The update tool is running now!"
CLOSE_ASK = "Downloading, are you sure exit ?"

PORT_FIELD, STATUS_LINE, COUNTER, UPDATE, PROGRESS_BAR = 1189, 1193, 1101, 1191, 1024
BITMAP_SEARCHING, BITMAP_FAIL, BITMAP_PASS, BITMAP_READY, BITMAP_RUNNING = 212, 213, 214, 215, 216
IDOK, IDYES, IDNO = 1, 6, 7

# The instruction texts as the form must show them (umlauts, inner quotation marks, en dash).
INSTRUCTIONS = {
    1199: "Das BX470 Upgrade Tool ist mit Windows XP (SP2/SP3) und mit Windows Vista (SP1/SP2) und "
          "mit WIN 7 SP1 kompatibel.",
    1200: "In Windows 7 führen Sie das Programm nur als Administrator aus (Rechtsklick – Als "
          "Administrator ausführen)",
    1201: "Verwenden Sie keinen USB Hub, stecken Sie den USB Stick direkt an den PC an.",
    1202: "Das Update kann bis zu 10 Minuten dauern",
    1203: "So funktioniert das Update:",
}

# Payload file -> archive id the modem stores it under.
PAYLOAD_IDS = {
    "nocd.iso.wrapped": 6, "loader.wrapped": 3, "secondary_boot.wrapped": 1,
    "factory_tests.wrapped": 2, "modem.wrapped": 0, "mass_storage.wrapped": 7,
    "productConfig.bin": 17,
}

# Visible controls with an id: position and size in dialog units (x, y, width, height).
LAYOUT_DU = {
    1199: (74, 11, 356, 17), 1200: (74, 94, 352, 8), 1201: (74, 105, 304, 8),
    1202: (74, 116, 240, 8), 1203: (74, 127, 140, 8), 1189: (84, 177, 33, 12),
    1193: (6, 193, 280, 12), 1101: (52, 208, 32, 8), 1024: (6, 220, 424, 14),
    1191: (368, 167, 60, 43),
}
HIDDEN = (1008, 1196, 1190, 5000, 1000, 103, 1195, 1194, 1198, 1192)

WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX = 0x00C00000, 0x00080000, 0x00020000
WS_MAXIMIZEBOX, WS_THICKFRAME = 0x00010000, 0x00040000


class Failure(Exception):
    pass


class Session:
    def __init__(self, args):
        self.args = args
        self.prefix = os.environ.get("WINEPREFIX", "")
        self.ports = os.environ.get("FENNWICK_PORTS_DIR", "")
        if not self.prefix or not os.path.isfile(os.path.join(self.prefix, "system.reg")):
            raise Failure("no Wine prefix: run inside scripts/wine-session (WINEPREFIX unset or empty)")
        if not self.ports or not os.environ.get("DISPLAY"):
            raise Failure("FENNWICK_PORTS_DIR and DISPLAY must be set (scripts/wine-session)")
        self.work = tempfile.mkdtemp(prefix="fennwick-e2e-")
        self.payload = os.path.join(self.prefix, "drive_c", "Program Files", "Windows Service", "Icera")
        self.programs = []  # (name, Popen, log path)
        self.sims = []
        self.working_folders = []
        self.last_snapshot = {}
        self.started = time.monotonic()
        self.snapshot_times = []  # (start, duration, exit code) of each snapshot, for failure reports
        self.dpi_changed = False
        os.makedirs(args.artifacts, exist_ok=True)

    # --- Wine and the driver -------------------------------------------------------------------
    def wine(self, *argv, timeout=60):
        """Runs a Windows program to its end; (exit code, output). A run that outlasts the timeout
        (a machine under load) gives (None, "")."""
        try:
            result = subprocess.run(["wine", *argv], capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, ""
        return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r", "")

    def snapshot(self):
        started = time.monotonic()
        code, out = self.wine(self.args.driver, "snapshot", timeout=20)
        self.snapshot_times.append((round(started - self.started, 1), round(time.monotonic() - started, 1), code))
        # 0: windows seen; 1: no window of the program (it has not started or has ended); None: the
        # driver outlasted its time on a loaded machine (an empty snapshot, the caller waits on).
        # Anything else is a broken driver or Wine, which no waiting mends.
        if code not in (0, 1, None):
            raise Failure(f"driver snapshot failed ({code}): {out.strip()[:200]}")
        snap = {}
        for line in out.splitlines():
            key, sep, value = line.partition("=")
            if sep:
                snap[key] = value
        self.last_snapshot = snap
        return snap

    def driver(self, *argv):
        code, out = self.wine(self.args.driver, *argv)
        if code != 0:
            raise Failure(f"driver {' '.join(argv)} failed ({code}): {out.strip()}")
        return out

    def wait_for(self, what, predicate, timeout, alive=None):
        """Snapshots until predicate holds; a failure after timeout seconds, or at once when the
        program `alive` (a Popen) ends before that."""
        deadline = time.monotonic() + timeout
        while True:
            if alive is not None and alive.poll() is not None:
                raise Failure(f"the program ended (exit code {alive.returncode}) while waiting for: {what}")
            snap = self.snapshot()
            try:
                if predicate(snap):
                    return snap
            except (KeyError, ValueError):
                pass
            if time.monotonic() > deadline:
                raise Failure(f"timed out after {timeout} s waiting for: {what}")
            time.sleep(0.3)

    def screenshot(self, name):
        path = os.path.join(self.args.artifacts, f"{name}.png")
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
        print(f"screenshot: {path}")

    # --- The program under test ----------------------------------------------------------------
    def working_folder(self, name):
        """A new empty working folder for one program, below the session's own folder (removed with
        it), so that what a program writes to its current folder (the engine's block-rejection log
        log<channel>.txt) never lands where the test was started."""
        folder = os.path.join(self.work, f"{name}-cwd")
        os.makedirs(folder, exist_ok=True)
        self.working_folders.append(folder)
        return folder

    def check_working_folders(self):
        """Fails when a program left anything in its working folder but a block-rejection log."""
        for folder in self.working_folders:
            left = [name for name in sorted(os.listdir(folder)) if not re.fullmatch(r"log[0-9]+\.txt", name)]
            check(not left, f"left in the working folder {folder}: {left}")

    def start_fennwick(self, name="fennwick", *arguments, program=None, environment=None):
        log = os.path.join(self.work, f"{name}.log")
        env = dict(os.environ, **(environment or {}))
        with open(log, "wb") as out:
            proc = subprocess.Popen(["wine", program or self.args.fennwick, *arguments], stdout=out,
                                    stderr=subprocess.STDOUT, env=env, cwd=self.working_folder(name))
        self.programs.append((name, proc, log))
        return proc

    def wait_exit(self, proc, timeout):
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout} s")

    # --- The simulated modem -------------------------------------------------------------------
    def start_sim(self, com, *options):
        name = f"sim{len(self.sims)}"
        ready = os.path.join(self.work, f"{name}.ready")
        files = {
            "pid": os.path.join(self.work, f"{name}.pid"),
            "transcript": os.path.join(self.work, f"{name}.jsonl"),
            "store": os.path.join(self.work, f"{name}-store"),
            "log": os.path.join(self.work, f"{name}.log"),
        }
        os.makedirs(files["store"])
        argv = [self.args.sim, "--com", str(com), "--ports-dir", self.ports, "--no-registry",
                "--wine-registry", "--ready-file", ready, "--pid-file", files["pid"],
                "--transcript", files["transcript"], "--store-dir", files["store"],
                "--max-lifetime", "600", "--reenum-delay-ms", "100", "--reenum-gap-ms", "200",
                *options]
        with open(files["log"], "wb") as out:
            proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, cwd=self.working_folder(name))
        self.sims.append((proc, files))
        deadline = time.monotonic() + 30
        while not os.path.exists(ready):
            if proc.poll() is not None:
                raise Failure(f"the simulated modem ended at start ({proc.returncode}): "
                              + open(files["log"], errors="replace").read())
            if time.monotonic() > deadline:
                raise Failure("the simulated modem did not get ready within 30 s")
            time.sleep(0.1)
        return files

    def transcript_commands(self, files):
        commands = []
        if os.path.exists(files["transcript"]):
            for line in open(files["transcript"], errors="replace"):
                m = re.search(r'"cmd":"((?:[^"\\]|\\.)*)"', line)
                if m and '"dir":"rx"' in line:
                    commands.append(m.group(1))
        return commands

    # --- Clean state ---------------------------------------------------------------------------
    def set_dpi(self, dpi):
        """The prefix's system DPI (LogPixels) for programs started from now on; None: the default."""
        key = r"HKCU\Control Panel\Desktop"
        if dpi is None:
            self.wine("reg.exe", "delete", key, "/v", "LogPixels", "/f")
        else:
            code, _ = self.wine("reg.exe", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
            check(code == 0, f"could not set LogPixels to {dpi}")

    def reset_prefix_state(self):
        shutil.rmtree(self.payload, ignore_errors=True)
        for name in ("fennwick-form.log", "fennwick-form.old.log"):
            try:
                os.unlink(os.path.join(self.trace_folder(), name))
            except (FileNotFoundError, Failure):
                pass
        self.set_dpi(None)
        self.wine("reg.exe", "delete",
                  r"HKLM\SYSTEM\CurrentControlSet\Services\Bryxusbmdm6k", "/f")
        for n in range(3, 13):
            link = os.path.join(self.ports, f"com{n}")
            if os.path.islink(link):
                os.unlink(link)

    def trace_folder(self):
        """%LOCALAPPDATA%\\fennwick of the prefix's user (Wine sets LOCALAPPDATA itself)."""
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in sorted(os.listdir(users)) if os.path.isdir(users) else []:
            local = os.path.join(users, user, "AppData", "Local")
            if user != "Public" and os.path.isdir(local):
                return os.path.join(local, "fennwick")
        raise Failure(f"no user profile with AppData\\Local below {users}")

    def program_output(self, name):
        for program, _, log in self.programs:
            if program == name:
                return open(log, "rb").read()
        raise Failure(f"no program {name} was started")

    def check_trace_file(self, name, must_hold):
        """The form's log file holds the engine's trace: the bytes the program wrote to its standard
        streams (in text mode there: CR LF for LF), and must_hold among them."""
        path = os.path.join(self.trace_folder(), "fennwick-form.log")
        check(os.path.isfile(path), f"no trace file {path}")
        trace = open(path, "rb").read()
        output = self.program_output(name).replace(b"\r\n", b"\n")
        check(must_hold in trace,
              f"the trace file holds {len(trace)} bytes without {must_hold!r}: {trace[:300]!r}")
        check(trace in output, f"the trace file ({len(trace)} bytes) is not what the program wrote to its "
                               f"standard streams ({len(output)} bytes); file begins {trace[:200]!r}")
        return len(trace)

    def payload_files(self):
        if not os.path.isdir(self.payload):
            return None
        return sorted(os.listdir(self.payload))

    def copy_payload(self):
        copy = os.path.join(self.work, "payload")
        shutil.copytree(self.payload, copy)
        return copy

    def cleanup(self):
        if self.dpi_changed:
            self.dpi_changed = False
            self.set_dpi(None)
        for name, proc, _ in self.programs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for proc, _ in self.sims:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def report(self):
        print("snapshots (start s, duration s, driver exit code):", self.snapshot_times[-20:])
        print("last snapshot:")
        for key, value in sorted(self.last_snapshot.items()):
            print(f"  {key}={value}")
        for name, _, log in self.programs:
            text = open(log, "rb").read().decode("utf-8", "replace")
            print(f"--- output of {name} (last 3000 characters) ---\n{text[-3000:]}")
        for _, files in self.sims:
            if os.path.exists(files["log"]):
                print("--- simulated modem ---\n" + open(files["log"], errors="replace").read()[-2000:])


def check(condition, message):
    if not condition:
        raise Failure(message)


def text(snap, control):
    return snap.get(f"ctl.{control}.text")


def enabled(snap, control):
    return snap.get(f"ctl.{control}.enabled") == "1"


def boxes(snap):
    count = int(snap.get("boxes", "0"))
    return [{k: snap.get(f"box.{i}.{k}") for k in ("caption", "text", "owned", "icon")}
            for i in range(count)]


def box_with(snap, caption):
    for box in boxes(snap):
        if box["caption"] == caption:
            return box
    return None


def searching(snap):
    return (snap.get("frame.title") == TITLE and text(snap, STATUS_LINE) == SEARCHING
            and not enabled(snap, UPDATE) and snap.get("state.bitmap") == str(BITMAP_SEARCHING))


def ready(snap, com):
    return (text(snap, STATUS_LINE) == READY and text(snap, PORT_FIELD) == f"COM{com}"
            and enabled(snap, UPDATE) and snap.get("state.bitmap") == str(BITMAP_READY))


def archive_payload(data):
    """The payload part of a wrapped archive (what the modem stores)."""
    header_length = int.from_bytes(data[4:8], "little")

    def xor_zero(length):
        value = 0
        for i in range(0, length - length % 4, 4):
            value ^= int.from_bytes(data[i:i + 4], "little")
        return value == 0

    if not xor_zero(header_length):
        header_length += 8
    return data[header_length:]


def mul_div(value, numerator, denominator):
    return (value * numerator + denominator // 2) // denominator


def check_layout(s, snap):
    """The visible controls sit where the form's dialog units put them; the hidden ones are hidden."""
    rects = {}
    for line in s.driver("layout").splitlines():
        m = re.match(r"ctl\.(-?\d+)\.rect=(-?\d+),(-?\d+),(\d+),(\d+)$", line)
        if m:
            rects.setdefault(int(m.group(1)), []).append(tuple(int(v) for v in m.group(2, 3, 4, 5)))
    # The dialog base units follow from the progress bar (424 x 14 units).
    bar = rects[PROGRESS_BAR][0]
    base_x, base_y = round(bar[2] * 4 / 424), round(bar[3] * 8 / 14)
    for control, (x, y, w, h) in LAYOUT_DU.items():
        wanted = (mul_div(x, base_x, 4), mul_div(y, base_y, 8), mul_div(w, base_x, 4), mul_div(h, base_y, 8))
        got = rects.get(control, [None])[0]
        check(got is not None and all(abs(a - b) <= 1 for a, b in zip(got, wanted)),
              f"control {control} at {got}, wanted {wanted} (base units {base_x}, {base_y})")
        check(snap.get(f"ctl.{control}.visible") == "1", f"control {control} is not visible")
    for control in HIDDEN:
        check(snap.get(f"ctl.{control}.visible") == "0", f"hidden control {control} is visible")
    logo = (mul_div(5, base_x, 4), mul_div(11, base_y, 8), 115, 115)
    check(logo in rects.get(-1, []), f"no 115 x 115 logo at {logo[:2]}")


def rects_of(output, suffix):
    """{key: (x, y, w, h)} of the driver's lines "<key>.<suffix>=x,y,w,h"."""
    rects = {}
    for line in output.splitlines():
        m = re.match(r"(.+)\." + suffix + r"=(-?\d+),(-?\d+),(\d+),(\d+)$", line)
        if m:
            rects[m.group(1)] = tuple(int(v) for v in m.group(2, 3, 4, 5))
    return rects


def inside(inner, outer):
    return (inner[0] >= outer[0] and inner[1] >= outer[1] and inner[0] + inner[2] <= outer[0] + outer[2]
            and inner[1] + inner[3] <= outer[1] + outer[3])


def screen_pixels(path, rect):
    """The RGB pixels of rect (x, y, w, h) of a screenshot, as a list of (r, g, b), through
    ImageMagick; parts outside the picture are left out."""
    x, y, w, h = rect
    data = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True, timeout=60).stdout
    return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]


# --- Scenarios -----------------------------------------------------------------------------------
def scenario_no_modem(s):
    proc = s.start_fennwick()
    snap = s.wait_for("the searching display", searching, 60)
    check(text(snap, PORT_FIELD) == "COM1", f"port field {text(snap, PORT_FIELD)!r}, wanted 'COM1'")
    check(text(snap, COUNTER) == "0/100" and snap.get("progress") == "0", "progress not at 0/100")
    for control, wanted in INSTRUCTIONS.items():
        check(text(snap, control) == wanted, f"control {control} reads {text(snap, control)!r}")
    style = int(snap["frame.style"], 16)
    check(style & WS_CAPTION == WS_CAPTION and style & WS_SYSMENU and style & WS_MINIMIZEBOX,
          f"frame style {style:#x} lacks caption, system menu or minimise box")
    check(not style & WS_MAXIMIZEBOX and not style & WS_THICKFRAME,
          f"frame style {style:#x} has a maximise box or a sizing border")
    check(snap["frame.menu"] == "0", "the frame has a menu")
    width, height = (int(v) for v in snap["frame.size"].split(","))
    check(780 <= width <= 880 and 490 <= height <= 590, f"frame size {width}x{height} outside limits")
    check_layout(s, snap)
    files = s.payload_files()
    check(files == sorted(PAYLOAD_IDS), f"payload folder holds {files}")
    for name in files:
        with open(os.path.join(s.payload, name), "rb") as f:
            head = f.read(4)
        check(head == bytes.fromhex("0a04e81c"), f"{name} does not begin with the archive tag")
    s.screenshot("searching")
    # Five search attempts and more: the display stays, and the port field keeps "COM1".
    time.sleep(7)
    snap = s.snapshot()
    check(searching(snap) and text(snap, PORT_FIELD) == "COM1",
          "after 7 s without a modem the form no longer shows the searching display with COM1")
    s.driver("close")
    code = s.wait_exit(proc, 30)
    check(code == 0, f"exit code {code} after closing")
    check(s.payload_files() is None, "the payload folder is still there after closing")


def scenario_plug_later(s):
    proc = s.start_fennwick()
    s.wait_for("the searching display", searching, 60)
    time.sleep(2)
    s.start_sim(7)
    s.wait_for("the ready display with COM7", lambda snap: ready(snap, 7), 60)
    s.screenshot("ready")
    s.driver("close")
    code = s.wait_exit(proc, 30)
    check(code == 0, f"exit code {code} after closing")
    check(s.payload_files() is None, "the payload folder is still there after closing")


def scenario_second_copy(s):
    first = s.start_fennwick("first")
    s.wait_for("the searching display", searching, 60)
    second = s.start_fennwick("second")
    snap = s.wait_for("the second copy's box",
                      lambda snap: box_with(snap, "Fennwick") is not None, 30)
    box = box_with(snap, "Fennwick")
    check(box["text"] == SECOND_COPY, f"second copy box reads {box['text']!r}")
    check(box["icon"] == "1", "the second copy's box has no icon")
    s.driver("answer", "Fennwick", str(IDOK))
    code = s.wait_exit(second, 30)
    check(code == 0, f"second copy exit code {code}")
    check(first.poll() is None, "the first copy ended too")
    snap = s.snapshot()
    check(searching(snap) and text(snap, PORT_FIELD) == "COM1", "the first copy's display changed")
    check(s.payload_files() == sorted(PAYLOAD_IDS), "the first copy's payload folder was touched")
    s.driver("close")
    check(s.wait_exit(first, 30) == 0, "first copy exit code not 0")


def scenario_full_update(s):
    sim = s.start_sim(5)
    proc = s.start_fennwick()
    s.wait_for("the ready display with COM5", lambda snap: ready(snap, 5), 60, alive=proc)
    payload = s.copy_payload()
    clicked = time.monotonic()
    s.driver("click", str(UPDATE))
    s.wait_for("the running display",
               lambda snap: snap["state.bitmap"] == str(BITMAP_RUNNING) and not enabled(snap, UPDATE), 20,
               alive=proc)
    s.wait_for("the transfer", lambda snap: int(snap["progress"]) > 5, 120, alive=proc)
    s.screenshot("running")
    snap = s.wait_for("the Congratulation box",
                      lambda snap: box_with(snap, "Congratulation") is not None, 400,
                      alive=proc)
    elapsed = time.monotonic() - clicked
    box = box_with(snap, "Congratulation")
    m = PASSED.match(box["text"] or "")
    check(m is not None, f"Congratulation box reads {box['text']!r}")
    check(box["owned"] == "0" and box["icon"] == "0", "the Congratulation box has an owner or an icon")
    reported = int(m.group(1)) * 60 + int(m.group(2))
    check(elapsed - 10 <= reported <= elapsed + 1,
          f"reported {reported} s for a run that took {elapsed:.1f} s from the click")
    check(text(snap, STATUS_LINE) == box["text"], f"status line reads {text(snap, STATUS_LINE)!r}")
    check(text(snap, COUNTER) == "0/100" and snap["progress"] == "0", "progress not back at 0/100")
    check(enabled(snap, UPDATE), "UPDATE is not enabled after a passed update")
    check(snap["state.bitmap"] == str(BITMAP_PASS), f"state picture {snap['state.bitmap']}")
    s.screenshot("passed")
    s.driver("answer", "Congratulation", str(IDOK))
    code = s.wait_exit(proc, 30)
    check(code == 0, f"exit code {code} after the passed update")
    check(s.payload_files() is None, "the payload folder is still there after the passed update")
    for name, ident in PAYLOAD_IDS.items():
        stored = os.path.join(sim["store"], f"{ident}.bin")
        check(os.path.exists(stored), f"the modem holds no archive {ident} ({name})")
        with open(os.path.join(payload, name), "rb") as f:
            wanted = archive_payload(f.read())
        with open(stored, "rb") as f:
            held = f.read()
        check(held == wanted, f"the modem's archive {ident} differs from {name} "
                              f"({len(held)} bytes held, {len(wanted)} sent)")
    size = s.check_trace_file("fennwick", b"Firmware upgrade successful")
    print(f"passed update: {reported} s reported, {elapsed:.1f} s measured; trace file {size} bytes")


def scenario_wrong_version(s):
    sim = s.start_sim(6, "--software-version", "PLV_AT_BX470CAT12_V1.0.7")
    proc = s.start_fennwick()
    s.wait_for("the ready display with COM6", lambda snap: ready(snap, 6), 60, alive=proc)
    s.driver("click", str(UPDATE))
    snap = s.wait_for("the Attention box", lambda snap: box_with(snap, "Attention") is not None, 60,
                      alive=proc)
    box = box_with(snap, "Attention")
    check(box["text"] == REFUSED, f"Attention box reads {box['text']!r}")
    check(box["owned"] == "0" and box["icon"] == "1", "the Attention box has an owner or no icon")
    s.driver("answer", "Attention", str(IDOK))
    code = s.wait_exit(proc, 30)
    check(code == 0, f"exit code {code} after the refusal")
    check(s.payload_files() == sorted(PAYLOAD_IDS), "the payload folder was not left on disk")
    check(not any(c.startswith("AT%LOAD") or c.startswith("AT%MODE=") for c in s.transcript_commands(sim)),
          "the modem was sent a mode switch or a download")


def read_form_record(path):
    """The lines the test build of the program recorded: ("text", control, text) and
    ("picture", channel, state), in the order the form was given them."""
    entries = []
    if not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            kind, _, rest = line.partition(" ")
            first, _, second = rest.partition(" ")
            entries.append((kind, int(first), second))
    return entries


def scenario_failed_update(s):
    # The form shows the fail text and the Fail picture only for the moment before the program
    # ends, too briefly to be caught from outside; the test build records what it was given.
    if not s.args.recorded:
        raise Failure("no test build of the program (--recorded) to record what the form was given")
    record = os.path.join(s.work, "form-record.txt")
    sim = s.start_sim(8, "--refuse-load")
    proc = s.start_fennwick("fennwick-recorded", program=s.args.recorded,
                            environment={"FENNWICK_FORM_RECORD": "Z:" + record})
    s.wait_for("the ready display with COM8", lambda snap: ready(snap, 8), 60, alive=proc)
    s.driver("click", str(UPDATE))
    deadline = time.monotonic() + 400
    while proc.poll() is None and time.monotonic() < deadline:
        snap = s.snapshot()
        check(box_with(snap, "Congratulation") is None, "a Congratulation box after a refused download")
        time.sleep(0.2)
    code = s.wait_exit(proc, 5)
    check(code == 0, f"exit code {code} after the failed update")
    check(s.payload_files() is None, "the payload folder is still there after the failed update")
    check(any(c.startswith("AT%LOAD") for c in s.transcript_commands(sim)), "the modem saw no AT%LOAD")
    entries = read_form_record(record)
    statuses = [value for kind, control, value in entries if kind == "text" and control == STATUS_LINE]
    pictures = [int(value) for kind, channel, value in entries if kind == "picture" and channel == 0]
    # The ready display was recorded as it was seen, so the record follows the whole run.
    check(READY in statuses, f"the record holds no ready text: {statuses}")
    check(statuses and statuses[-1] == FAILED, f"the last status text given to the form: {statuses[-1:]}")
    check(PASSED.match(statuses[-1]) is None and not any(PASSED.match(t) for t in statuses),
          "a passed text was given to the form")
    # Picture states: 0 ready, 1 running, 2 pass, 3 fail, 4 searching.
    check(pictures and pictures[-1] == 3, f"the last state picture given to the form: {pictures[-1:]}")
    check(1 in pictures and 2 not in pictures, f"state pictures given to the form: {pictures}")
    size = s.check_trace_file("fennwick-recorded", b"AT%LOAD command failed")
    print(f"failed update: status texts {statuses[-3:]}, pictures {pictures}; trace file {size} bytes")


def query_end(s):
    """The form's answer to WM_QUERYENDSESSION: True when it lets the session end."""
    out = s.driver("query-end")
    m = re.search(r"^query-end=(\d+)$", out, re.M)
    check(m is not None, f"query-end printed {out!r}")
    return m.group(1) != "0"


def scenario_close_during_update(s):
    s.start_sim(9)
    proc = s.start_fennwick()
    s.wait_for("the ready display with COM9", lambda snap: ready(snap, 9), 60)
    check(query_end(s), "the form refused the end of the session while no update runs")
    s.driver("click", str(UPDATE))
    s.wait_for("the engine at work", lambda snap: int(snap["progress"]) >= 1, 60)
    check(not query_end(s), "the form let the session end while the update runs")
    s.driver("close")
    snap = s.wait_for("the close question", lambda snap: box_with(snap, "Fennwick") is not None, 30)
    box = box_with(snap, "Fennwick")
    check(box["text"] == CLOSE_ASK, f"close question reads {box['text']!r}")
    check(box["owned"] == "1" and box["icon"] == "1", "the close question has no owner or no icon")
    s.driver("answer", "Fennwick", str(IDNO))
    s.wait_for("the question gone", lambda snap: box_with(snap, "Fennwick") is None, 30)
    time.sleep(2)
    snap = s.snapshot()
    check(proc.poll() is None, "the program ended after No")
    check(snap.get("frame.visible") == "1" and snap["state.bitmap"] == str(BITMAP_RUNNING),
          "the update display changed after No")
    s.driver("close")
    s.wait_for("the close question again", lambda snap: box_with(snap, "Fennwick") is not None, 30)
    s.driver("answer", "Fennwick", str(IDYES))
    code = s.wait_exit(proc, 20)
    check(code == 0, f"exit code {code} after Yes")
    check(s.payload_files() == sorted(PAYLOAD_IDS), "the payload folder was not left on disk after Yes")


def scenario_close_in_identity_read(s):
    # A modem that never answers AT+BIVN keeps the detection worker inside an identity read for tens
    # of seconds. Closing the window ends the program all the same, long before that read would.
    sim = s.start_sim(11, "--silent", "AT+BIVN")
    proc = s.start_fennwick()
    s.wait_for("the identity read under way", lambda snap: "AT+BIVN" in s.transcript_commands(sim), 60)
    s.driver("close")
    code = s.wait_exit(proc, 15)
    check(code == 0, f"exit code {code} after closing")
    check(s.payload_files() is None, "the payload folder was left on disk")
    # The lock went with the program: a new copy starts without the second-copy box.
    again = s.start_fennwick("again")
    s.wait_for("the new copy's form", lambda snap: snap.get("frame.visible") == "1", 60)
    check(box_with(s.snapshot(), "Fennwick") is None, "the new copy was refused as a second copy")
    s.driver("close")
    check(s.wait_exit(again, 15) == 0, "the new copy's exit code is not 0")


def scenario_missing_settings_file(s):
    # A settings file named on the command line that is not there: a clear message, then the end.
    proc = s.start_fennwick("fennwick", r"C:\nowhere\missing.cfg")
    snap = s.wait_for("the settings file message", lambda snap: box_with(snap, "Fennwick") is not None, 60)
    box = box_with(snap, "Fennwick")
    check("missing.cfg" in (box["text"] or ""), f"the message does not name the file: {box['text']!r}")
    check(snap.get("frame.visible") is None, "the main window was shown")
    s.driver("answer", "Fennwick", str(IDOK))
    code = s.wait_exit(proc, 30)
    check(code == 0, f"exit code {code}")
    check(s.payload_files() is None, "a payload folder was written")


def scenario_payload_file_blocked(s):
    # A folder where modem.wrapped belongs: that file cannot be written (one message, start-up goes
    # on with the other six), and UPDATE then refuses to start and leaves the tool usable.
    os.makedirs(os.path.join(s.payload, "modem.wrapped"))
    s.start_sim(10)
    proc = s.start_fennwick()
    snap = s.wait_for("the payload message", lambda snap: box_with(snap, "Fennwick") is not None, 60)
    box = box_with(snap, "Fennwick")
    check(box["text"] == "read modem.wrapped fail!", f"payload message reads {box['text']!r}")
    check(box["owned"] == "1" and box["icon"] == "1", "the payload message has no owner or no icon")
    s.driver("answer", "Fennwick", str(IDOK))
    s.wait_for("the ready display with COM10", lambda snap: ready(snap, 10), 60)
    written = [n for n in sorted(PAYLOAD_IDS) if os.path.isfile(os.path.join(s.payload, n))]
    check(written == sorted(set(PAYLOAD_IDS) - {"modem.wrapped"}), f"payload files written: {written}")
    s.driver("click", str(UPDATE))
    snap = s.wait_for("the refusal", lambda snap: box_with(snap, "Fennwick") is not None, 30)
    check(box_with(snap, "Fennwick")["text"] == "Please select the correct file!",
          f"refusal reads {box_with(snap, 'Fennwick')['text']!r}")
    s.driver("answer", "Fennwick", str(IDOK))
    snap = s.wait_for("the tool usable again", lambda snap: box_with(snap, "Fennwick") is None, 30)
    check(enabled(snap, UPDATE) and text(snap, PORT_FIELD) == "COM10", "the tool is not usable after the refusal")
    s.driver("close")
    check(s.wait_exit(proc, 30) == 0, "exit code not 0")
    # The files go; the folder stays because of the folder inside it.
    check(s.payload_files() == ["modem.wrapped"], f"left in the payload folder: {s.payload_files()}")


def scenario_high_dpi(s):
    # At 120 and 144 DPI the form is laid out larger in pixels; the frame must take it whole, so
    # that "UPDATE" and the progress bar lie inside the window, on the screen as well.
    for dpi in (120, 144):
        s.dpi_changed = True
        s.set_dpi(dpi)
        proc = s.start_fennwick(f"fennwick-{dpi}")
        s.wait_for(f"the searching display at {dpi} DPI", searching, 60, alive=proc)
        geometry = s.driver("geometry")
        client = rects_of(geometry, "screen")["client"]
        controls = rects_of(geometry, "screen")
        bar = controls[f"ctl.{PROGRESS_BAR}"]
        check(bar[2] > 424 * 7 // 4 * dpi // 96 * 9 // 10,
              f"at {dpi} DPI the progress bar is {bar[2]} pixels wide: the form was not laid out at {dpi} DPI")
        for key, rect in sorted(controls.items()):
            if key.startswith("ctl."):
                check(inside(rect, client), f"at {dpi} DPI {key} at {rect} lies outside the window's client area {client}")
        shot = os.path.join(s.args.artifacts, f"high_dpi_{dpi}.png")
        subprocess.run(["import", "-window", "root", shot], check=True, timeout=30)
        print(f"screenshot: {shot}")
        # What lies outside every window on the screen has the desktop's colour; none of the
        # button's pixels may have it.
        background = screen_pixels(shot, (0, 0, 1, 1))[0]
        button = controls[f"ctl.{UPDATE}"]
        pixels = screen_pixels(shot, button)
        bare = sum(1 for p in pixels if p == background)
        check(len(pixels) == button[2] * button[3] and bare <= len(pixels) // 100,
              f"at {dpi} DPI {bare} of the {len(pixels)} pixels of UPDATE at {button} show the desktop "
              f"({background}) in the screenshot")
        s.driver("close")
        code = s.wait_exit(proc, 30)
        check(code == 0, f"exit code {code} after closing at {dpi} DPI")
        print(f"{dpi} DPI: client area {client}, UPDATE at {button}, progress bar {bar}")
    s.set_dpi(None)
    s.dpi_changed = False


SCENARIOS = {
    "high_dpi": scenario_high_dpi,
    "payload_file_blocked": scenario_payload_file_blocked,
    "missing_settings_file": scenario_missing_settings_file,
    "no_modem": scenario_no_modem,
    "plug_later": scenario_plug_later,
    "second_copy": scenario_second_copy,
    "full_update": scenario_full_update,
    "wrong_version": scenario_wrong_version,
    "failed_update": scenario_failed_update,
    "close_during_update": scenario_close_during_update,
    "close_in_identity_read": scenario_close_in_identity_read,
}
NEEDS_SIM = {"payload_file_blocked", "plug_later", "full_update", "wrong_version", "failed_update", "close_during_update",
             "close_in_identity_read"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    parser.add_argument("--fennwick", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--recorded", default="",
                        help="the test build of the program that records what its form is given")
    args = parser.parse_args()
    args.sim = os.environ.get("FENNWICK_MODEMSIM", args.sim)
    if args.scenario in NEEDS_SIM and not os.access(args.sim, os.X_OK):
        if any(os.environ.get(name, "") not in ("", "0") for name in ("FENNWICK_REQUIRE_ALL", "CI")):
            print(f"FAILED: no simulated modem program at {args.sim} (FENNWICK_REQUIRE_ALL/CI is set)")
            return 1
        print(f"skipped: no simulated modem program at {args.sim} (build the native preset's "
              "fennwick-modemsim or set FENNWICK_MODEMSIM)")
        return 77
    try:
        session = Session(args)
    except Failure as error:
        print(f"FAILED: {error}")
        return 1
    try:
        session.reset_prefix_state()
        SCENARIOS[args.scenario](session)
        session.cleanup()
        session.check_working_folders()
        print(f"PASSED: {args.scenario}")
        return 0
    except Failure as error:
        print(f"FAILED: {args.scenario}: {error}")
        session.report()
        return 1
    finally:
        session.cleanup()
        shutil.rmtree(session.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
