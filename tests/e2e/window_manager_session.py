#!/usr/bin/env python3
"""The installed program on a desktop with a window manager (openbox) and
another application (xterm), checked by what the desktop shows, not by the
calls the program makes:

- the desktop entry and the icons are installed, and the windows carry the
  program's class, group and icon;
- at start the panel has the focus and the preview lies beside it, to its
  right, also once a picture is loaded; a second instance opens its windows
  away from the first's, and a 4000 x 3000 picture gives it a preview whole
  on the screen;
- a message box stays above the panel after a click on the panel, and the
  panel still answers that click;
- the save dialog of a still is above the progress window;
- clicks on the greyed buttons and a bar during a movie are dropped, not
  replayed after it; "終了" during it asks at the next frame's end, and "いいえ"
  lets the movie go on to its end;
- another application made active during an animation stays active through
  the whole job and its end;
- the preview's pixels during the job equal the source picture after a
  window was moved over it and away.

Run it inside an X server without a window manager: xvfb-run -a -s
"-screen 0 1280x1024x24" ...; the script starts openbox and xterm itself.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (PREVIEW_TITLE,   # noqa: E402
    ANIMATION_BUTTON, DURATION_BAR, HEIGHT_BAR, LOAD_BUTTON, PANEL_TITLE, STILL_BUTTON,
    EXIT_BUTTON, Failure, Panel, confirm_file_dialog, geometry, round_trip, run, screenshot,
    visible_windows,
    wait_for, wait_gone, wait_window, xdotool)

LOAD_TITLE = "イメージファイルを指定"
SAVE_TITLE = "イメージを保存するファイルを指定"
MOVIE_TITLE = "ファイル名を指定"
STILL_PROGRESS_TITLE = "作業進展度"
ANIMATION_PROGRESS_TITLE = "Dialog"
OTHER_TITLE = "other application"
NOTICE_TITLE = "Msssage <std::string>"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def root_property(name):
    """The window ids of a root window property, in order."""
    out = run("xprop", "-root", name)
    if "#" not in out:
        return []
    return [int(value, 16) for value in out.split("#", 1)[1].replace(",", " ").split()]


def active_window():
    ids = root_property("_NET_ACTIVE_WINDOW")
    return ids[0] if ids else 0


def stacking():
    """The managed windows, bottom first."""
    return root_property("_NET_CLIENT_LIST_STACKING")


def above(upper, lower):
    order = stacking()
    return upper in order and lower in order and order.index(upper) > order.index(lower)


def window_property(window, name):
    return run("xprop", "-id", str(window), name)


def press(window, key):
    """Activates one of the program's windows, as a click would, and sends it
    a key."""
    xdotool("windowactivate", "--sync", window)
    time.sleep(0.2)
    xdotool("key", key)


def check_installation(prefix):
    share = os.path.join(prefix, "share")
    entry = os.path.join(share, "applications", "vastrel.desktop")
    run("desktop-file-validate", entry)
    with open(entry, encoding="utf-8") as text:
        lines = text.read().splitlines()
    for wanted in ("Exec=vastrel", "Icon=vastrel", "StartupWMClass=vastrel"):
        if wanted not in lines:
            raise Failure("the desktop entry has no line " + wanted)
    icons = os.path.join(share, "icons", "hicolor")
    if not os.path.isfile(os.path.join(icons, "scalable", "apps", "vastrel.svg")):
        raise Failure("no scalable icon")
    for size in ICON_SIZES:
        png = os.path.join(icons, "%dx%d" % (size, size), "apps", "vastrel.png")
        if not os.path.isfile(png):
            raise Failure("no %dx%d icon" % (size, size))
        shown = run("identify", "-format", "%w %h", png).split()
        if shown != [str(size), str(size)]:
            raise Failure("the %dx%d icon is %s" % (size, size, "x".join(shown)))


def check_identity(panel, preview):
    """Preview and panel: one class, one group, one icon."""
    for window, name in ((panel, "panel"), (preview, "preview")):
        if 'WM_CLASS(STRING) = "vastrel"' not in window_property(window, "WM_CLASS"):
            raise Failure("the %s has no WM_CLASS vastrel" % name)
        if "Icon (16 x 16)" not in window_property(window, "_NET_WM_ICON"):
            raise Failure("the %s carries no icon" % name)
    leaders = {window_property(w, "WM_CLIENT_LEADER").split("#")[-1] for w in (panel, preview)}
    groups = {window_property(w, "WM_HINTS").split("group leader:")[-1] for w in (panel, preview)}
    if len(leaders) != 1 or len(groups) != 1:
        raise Failure("preview and panel are not in one window group")


def check_box_stays_above_panel(panel, work):
    """An ownerless box (the PSD reader's refusal) stays above the panel after
    a click on the panel, and the panel answers that click."""
    # The panel goes aside, so that the box, centred on the screen, leaves
    # its buttons free.
    xdotool("windowmove", "--sync", panel.window, 20, 560)
    time.sleep(0.5)
    panel = Panel(panel.window)
    broken = os.path.join(work, "broken.psd")
    with open(broken, "wb") as junk:
        junk.write(b"not a picture at all" * 10)
    panel.click_control(*LOAD_BUTTON)
    confirm_file_dialog(LOAD_TITLE, broken)
    box = wait_window(NOTICE_TITLE)
    wait_for("the box above the panel", lambda: above(box, panel.window), timeout=5)
    # The panel answers a click while the box is up: its load button opens
    # the load dialog again. The box stays above the panel all the while.
    panel.click_control(*LOAD_BUTTON)
    dialog = wait_window(LOAD_TITLE)
    if not above(box, panel.window):
        raise Failure("a click on the panel buried the box")
    press(dialog, "Escape")
    wait_gone(LOAD_TITLE)
    time.sleep(0.3)
    if not above(box, panel.window):
        raise Failure("the box went below the panel")
    press(box, "Return")
    wait_gone(NOTICE_TITLE)
    return panel


def open_still_save_dialog(panel):
    """Clicks the still button until its save dialog is up. A click that
    comes while the job before is still ending is dropped, as all input given
    during a job is; a loaded machine can leave the progress window gone
    before the job has taken its last input."""
    for attempt in range(3):
        panel.click_control(*STILL_BUTTON)
        try:
            return wait_window(SAVE_TITLE, timeout=10)
        except Failure:
            pass
    raise Failure("three clicks on the still button opened no save dialog")


def check_save_dialog_above_progress(panel, shots):
    for attempt in range(3):
        dialog = open_still_save_dialog(panel)
        progress = wait_window(STILL_PROGRESS_TITLE)
        time.sleep(0.5)
        if attempt == 0:
            screenshot(shots, "wm_save_dialog.png")
        if not above(dialog, progress):
            raise Failure("still %d: the progress window is above the save dialog" % (attempt + 1))
        press(dialog, "Escape")
        wait_gone(STILL_PROGRESS_TITLE)


def existing_windows(title):
    """Windows named `title`, mapped or not."""
    result = subprocess.run(["xdotool", "search", "--name", "^" + title + "$"],
                            capture_output=True, text=True)
    return result.stdout.split()


def movie_frames(movie):
    return run("ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
               "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", movie).strip()


def check_no_input_replayed(panel, other, work, shots):
    """A movie of 3 s at 30 frames a second, 2560 x 1920: clicks during it on
    the greyed buttons and on a bar, then on "終了". The question comes at a
    frame's end while the job still runs (it holds the job), which shows that
    the clicks before it were taken during the job; "いいえ" lets the movie go
    on, the user turns to the other application, and once the job has ended
    and the program has handled everything that came before a ping, no dialog
    has opened and the other application is still the active one."""
    for _ in range(6):
        panel.click_du(HEIGHT_BAR[0] + HEIGHT_BAR[2] - 14, HEIGHT_BAR[1] + HEIGHT_BAR[3] / 2)
    panel.click_control(*ANIMATION_BUTTON)
    movie = os.path.join(work, "replay.avi")
    confirm_file_dialog(MOVIE_TITLE, movie)
    # Motion JPEG (the entry after full frames) keeps the file small.
    codec = wait_window("Video Compression")
    press(codec, "Down")
    press(codec, "Return")
    progress = wait_window(ANIMATION_PROGRESS_TITLE)
    xdotool("windowmove", "--sync", progress, 900, 600)
    note("replay job started")
    for control in (STILL_BUTTON, ANIMATION_BUTTON, LOAD_BUTTON):
        panel.click_control(*control)
    panel.click_du(DURATION_BAR[0] + 12, DURATION_BAR[1] + DURATION_BAR[3] / 2)
    panel.click_control(*EXIT_BUTTON)
    box = wait_window("Confirm")
    screenshot(shots, "wm_exit_question_during_job.png")
    if not visible_windows(ANIMATION_PROGRESS_TITLE):
        raise Failure("the exit question came only after the job")
    for title in (SAVE_TITLE, MOVIE_TITLE, LOAD_TITLE):
        if existing_windows(title):
            raise Failure("a click during the job opened " + title)
    press(box, "Escape")
    wait_gone("Confirm")

    # The program was in front until now: a frame's start may still bring
    # its progress window forward over the first click, as the user would
    # see before clicking again.
    x, y, width, height = geometry(other)
    xdotool("mousemove", "--sync", x + width // 2, y + height // 2)
    for attempt in range(3):
        xdotool("click", 1)
        try:
            wait_for("the other application to be active",
                     lambda: active_window() == other, timeout=5)
            break
        except Failure:
            if attempt == 2:
                raise
    spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"],
                           stdout=subprocess.PIPE, text=True)
    try:
        wait_gone(ANIMATION_PROGRESS_TITLE, timeout=180)
        round_trip(panel.window)
        note("replay job ended")
    finally:
        spy.terminate()
        seen, _ = spy.communicate()
    for title in (SAVE_TITLE, MOVIE_TITLE, LOAD_TITLE, "Confirm"):
        if existing_windows(title):
            raise Failure("a click given during the job opened %s after it" % title)
    actives = {int(line.split("#")[1], 16) for line in seen.splitlines() if "#" in line}
    if actives != {other}:
        raise Failure("the job's end made %s active" % ", ".join("%#x" % w for w in actives))
    frames = movie_frames(movie)
    if frames != "90":
        raise Failure("the movie that went on holds %s frames, not 90" % frames)


def check_animation_in_background(panel, program, other, source, work, shots):
    """The movie is as long and as large as the panel allows, and the program
    runs on one processor, so that the job lasts far longer than the checks
    however fast the machine; the test then ends it itself with SIGTERM,
    which finishes the movie with the frames made so far."""
    for _ in range(7):
        panel.click_du(DURATION_BAR[0] + DURATION_BAR[2] - 14,
                       DURATION_BAR[1] + DURATION_BAR[3] / 2)
    panel.click_control(*ANIMATION_BUTTON)
    movie = os.path.join(work, "movie.avi")
    # The codec chosen for the first movie (Motion JPEG) holds.
    confirm_file_dialog(MOVIE_TITLE, movie)
    progress = wait_window(ANIMATION_PROGRESS_TITLE)
    note("job started")
    # Out of the preview's way: a window over it shows in its pixels.
    xdotool("windowmove", "--sync", progress, 900, 600)

    # The user turns to the other application while the job runs.
    x, y, width, height = geometry(other)
    xdotool("mousemove", "--sync", x + width // 2, y + height // 2)
    xdotool("click", 1)
    wait_for("the other application to be active", lambda: active_window() == other, timeout=5)
    spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"],
                           stdout=subprocess.PIPE, text=True)
    try:
        # It moves over the preview and away again; the preview is repainted
        # with the source picture although the job pumps no input.
        preview = wait_window(PREVIEW_TITLE)
        px, py, _, _ = geometry(preview)
        xdotool("windowmove", "--sync", other, px, py)
        screenshot(shots, "wm_other_over_preview.png")
        xdotool("windowmove", "--sync", other, x, y)
        shown = os.path.join(work, "preview_during_job.png")

        def preview_repainted():
            run("import", "-window", str(preview), shown)
            return differing_pixels(source, shown) == "0"

        try:
            wait_for("the preview to be repainted", preview_repainted, timeout=10)
        except Failure:
            raise Failure("the preview differs from the source in %s pixels during the job"
                          % differing_pixels(source, shown))
        screenshot(shots, "wm_animation_in_background.png")
        if program.poll() is not None or not visible_windows(ANIMATION_PROGRESS_TITLE):
            raise Failure("the job ended before the preview was checked")
        if above(progress, other):
            raise Failure("the progress window came above the other application")
        note("preview checked")
        program.send_signal(signal.SIGTERM)
        program.wait(timeout=120)
        note("job ended")
    finally:
        spy.terminate()
        seen, _ = spy.communicate()
    if program.returncode != -signal.SIGTERM:
        raise Failure("vastrel ended with status %d, not by its SIGTERM" % program.returncode)
    actives = {int(line.split("#")[1], 16) for line in seen.splitlines() if "#" in line}
    if actives != {other}:
        raise Failure("during the job the active window was %s, not only the other "
                      "application's %#x" % (", ".join("%#x" % w for w in sorted(actives)), other))
    frames = movie_frames(movie)
    if not frames.isdigit() or int(frames) < 1:
        raise Failure("the movie ended by SIGTERM holds no frames (%s)" % frames)


def frame_rect(window):
    """The window with its frame on the screen: left, top, right, bottom."""
    x, y, width, height = geometry(window)
    extents = window_property(window, "_NET_FRAME_EXTENTS")
    left = right = top = bottom = 0
    if "=" in extents:
        left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
    return (x - left, y - top, x + width + right, y + height + bottom)


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def check_side_by_side(panel, preview, when):
    """The preview beside the panel, to its right, their frames apart."""
    p, v = frame_rect(panel), frame_rect(preview)
    if overlap(p, v):
        raise Failure("%s the preview %s overlaps the panel %s" % (when, v, p))
    if v[0] < p[2]:
        raise Failure("%s the preview %s is not right of the panel %s" % (when, v, p))


def write_grey_bmp(path, width, height):
    """A plain 24-bit BMP of one grey, bottom-up rows padded to 4 bytes."""
    row = (width * 3 + 3) // 4 * 4
    size = 54 + row * height
    header = (b"BM" + struct.pack("<IHHI", size, 0, 0, 54) +
              struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row * height,
                          2835, 2835, 0, 0))
    with open(path, "wb") as out:
        out.write(header)
        out.write(b"\x80" * (row * height))


def program_windows(title):
    return set(visible_windows(title))


def check_second_instance(vastrel, environment, first_panel, first_preview, work, shots):
    """A second instance opens its windows a step away from the first's, side
    by side again; a 4000 x 3000 picture loaded in it gives a scaled preview
    whose frame lies inside the screen."""
    panels_before = program_windows(PANEL_TITLE)
    previews_before = program_windows(PREVIEW_TITLE)
    second = subprocess.Popen([vastrel], cwd=work, env=environment,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        panel = wait_for("the second panel",
                         lambda: list(program_windows(PANEL_TITLE) - panels_before))[0]
        preview = wait_for("the second preview",
                           lambda: list(program_windows(PREVIEW_TITLE) - previews_before))[0]
        wait_for("the second panel to have the focus", lambda: active_window() == panel,
                 timeout=10)
        for mine, theirs, name in ((panel, first_panel, "panel"),
                                   (preview, first_preview, "preview")):
            a, b = frame_rect(mine), frame_rect(theirs)
            if abs(a[0] - b[0]) < 20 and abs(a[1] - b[1]) < 20:
                raise Failure("the second instance's %s %s lies on the first's %s" % (name, a, b))
        check_side_by_side(panel, preview, "in the second instance")
        screenshot(shots, "wm_second_instance.png")

        big = os.path.join(work, "big.bmp")
        write_grey_bmp(big, 4000, 3000)
        Panel(panel).click_control(*LOAD_BUTTON)
        confirm_file_dialog(LOAD_TITLE, big)
        # Scaled to the screen's height less room for the frame and the
        # desktop's panels: 928 of 3000 rows on 1024, 1237 columns.
        try:
            wait_for("the large picture's preview at its scaled size",
                     lambda: geometry(preview)[2:] == (1237, 928), timeout=30)
        except Failure:
            raise Failure("the 4000 x 3000 picture's preview is %d x %d, not 1237 x 928"
                          % geometry(preview)[2:])
        screen = tuple(int(v) for v in run("xdotool", "getdisplaygeometry").split())

        def inside():
            left, top, right, bottom = frame_rect(preview)
            return left >= 0 and top >= 0 and right <= screen[0] and bottom <= screen[1]
        try:
            wait_for("the scaled preview inside the screen", inside, timeout=10)
        except Failure:
            raise Failure("the 4000 x 3000 picture's preview %s reaches off the screen %s"
                          % (frame_rect(preview), screen))
        screenshot(shots, "wm_large_picture.png")
    finally:
        second.kill()
        second.wait()
    wait_for("the second instance's windows to go",
             lambda: not (program_windows(PANEL_TITLE) - panels_before) and
             not (program_windows(PREVIEW_TITLE) - previews_before))


def differing_pixels(expected, shown):
    return subprocess.run(["compare", "-metric", "AE", expected, shown, "null:"],
                          capture_output=True, text=True).stderr.strip()


T0 = time.monotonic()


def note(what):
    print("%6.1f s %s" % (time.monotonic() - T0, what), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--install-from", required=True,
                        help="a build folder, installed into a scratch prefix for the session")
    parser.add_argument("--shots", default="", help="folder for screenshots")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vastrel-wm-")
    prefix = os.path.join(work, "prefix")
    run("cmake", "--install", args.install_from, "--prefix", prefix)
    vastrel = os.path.join(prefix, "bin", "vastrel")
    source = os.path.join(prefix, "share", "vastrel", "starfield.png")
    environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
    processes = []
    log = open(os.path.join(work, "stdout.txt"), "w")
    try:
        check_installation(prefix)
        note("check_installation")
        processes.append(subprocess.Popen(["openbox"], env=environment,
                                          stdout=subprocess.DEVNULL))
        wait_for("the window manager", lambda: root_property("_NET_SUPPORTING_WM_CHECK"))
        # Below the preview, which opens beside the panel at the top.
        processes.append(subprocess.Popen(
            ["xterm", "-title", OTHER_TITLE, "-geometry", "80x24+400+560"], env=environment,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        other = wait_window(OTHER_TITLE)
        # On one processor, so that its movie outlasts the checks.
        one_cpu = [str(min(os.sched_getaffinity(0)))]
        program = subprocess.Popen(["taskset", "-c"] + one_cpu + [vastrel], cwd=work,
                                   env=environment, stdout=log, stderr=subprocess.STDOUT)
        processes.append(program)
        panel = Panel(wait_window(PANEL_TITLE))
        preview = wait_window(PREVIEW_TITLE)
        # The panel is shown last and has the focus; the preview is beside it.
        wait_for("the panel to have the focus", lambda: active_window() == panel.window,
                 timeout=10)
        check_side_by_side(panel.window, preview, "at start")
        check_identity(panel.window, preview)
        note("check_identity")

        panel.click_control(*LOAD_BUTTON)
        confirm_file_dialog(LOAD_TITLE, source)
        wait_for("the preview to take the picture's size",
                 lambda: geometry(preview)[2:] == (640, 480))
        check_side_by_side(panel.window, preview, "with the picture loaded")
        screenshot(args.shots, "wm_loaded.png")
        check_second_instance(vastrel, environment, panel.window, preview, work, args.shots)
        note("check_second_instance")

        panel = check_box_stays_above_panel(panel, work)
        note("panel = check_box_stays_above_panel")
        check_save_dialog_above_progress(panel, args.shots)
        note("check_save_dialog_above_progress")
        check_no_input_replayed(panel, other, work, args.shots)
        note("check_no_input_replayed")
        if program.poll() is not None:
            raise Failure("vastrel ended with status %d" % program.returncode)
        check_animation_in_background(panel, program, other, source, work, args.shots)
        note("check_animation_in_background")
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        screenshot(args.shots, "wm_failure.png")
        print("FAILED:", error, file=sys.stderr)
        if isinstance(error, subprocess.CalledProcessError):
            print(error.stdout, error.stderr, file=sys.stderr)
        print(open(log.name).read()[-2000:], file=sys.stderr)
        return 1
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.kill()
                process.wait()
    shutil.rmtree(work, ignore_errors=True)
    print("window manager session: all steps passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
