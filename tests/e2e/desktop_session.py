#!/usr/bin/env python3
"""Drives the desktop program from outside, as a user would, under Xvfb.

Starts vastrel, loads the sample picture through the load dialog, renders a
still and saves it, makes a short animation with full frames, and quits with
"終了". The still must equal vastrel-render's for the same parameters, and
the movie must decode (ffmpeg) to the frames vastrel-render --animation makes.

Run it inside an X server: xvfb-run -a -s "-screen 0 1280x1024x24" ...
"""

import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

PANEL_TITLE = "Vastrel ver.0.84"
# The preview's title names its view, maybe its display scale, and the key
# that switches the view.
PREVIEW_TITLE = "(元画像|レンズ効果)[^ ]* — L で(元画像|レンズ効果)"
PANEL_SIZE_DU = (186, 172)  # MAINCTRL in dialog units


class Failure(Exception):
    pass


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def xdotool(*args):
    return run("xdotool", *[str(a) for a in args])


def wait_for(what, predicate, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


def visible_windows(title):
    try:
        out = xdotool("search", "--onlyvisible", "--name", "^" + title + "$")
    except subprocess.CalledProcessError:
        return []
    return [int(w) for w in out.split()]


def wait_window(title, timeout=30.0):
    return wait_for("window " + title, lambda: visible_windows(title), timeout)[0]


def wait_gone(title, timeout=30.0):
    wait_for("window " + title + " to go", lambda: not visible_windows(title), timeout)


def geometry(window):
    """Where the window's inside is on the screen, and its size. xwininfo's
    absolute corner holds under a reparenting window manager too, where
    xdotool adds the frame's offset twice."""
    out = run("xwininfo", "-id", str(window))
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_STRUCTURE_NOTIFY_MASK = 1 << 17
_ping_stamp = [1000]


def round_trip(window, timeout=30.0):
    """Sends a _NET_WM_PING to one of the program's Qt windows and waits for
    the answer, which the program's event loop gives once it has handled
    every event that came before the ping: what the program does with input
    given earlier has then been done."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("no X display for the round trip")
    try:
        root = x11.XDefaultRootWindow(display)
        protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        ping = x11.XInternAtom(display, b"_NET_WM_PING", 0)
        x11.XSelectInput(display, root, _STRUCTURE_NOTIFY_MASK)
        _ping_stamp[0] += 1
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[0] = ping
        event.xclient.data[1] = _ping_stamp[0]
        event.xclient.data[2] = window
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while x11.XPending(display):
                x11.XNextEvent(display, ctypes.byref(event))
                message = event.xclient
                if (event.type == _CLIENT_MESSAGE and message.data[0] == ping
                        and message.data[1] == _ping_stamp[0] and message.data[2] == window):
                    return
            time.sleep(0.01)
        raise Failure("the program did not answer a ping")
    finally:
        x11.XCloseDisplay(display)


class Panel:
    """Clicks the panel's controls at their template places."""

    def __init__(self, window):
        self.window = window
        self.x, self.y, width, height = geometry(window)
        self.sx = width / PANEL_SIZE_DU[0]
        self.sy = height / PANEL_SIZE_DU[1]

    def click_du(self, x, y):
        px = self.x + round(x * self.sx)
        py = self.y + round(y * self.sy)
        # --sync waits for the pointer to move, so it is not asked to stay.
        if xdotool("getmouselocation", "--shell").split()[:2] != ["X=%d" % px, "Y=%d" % py]:
            xdotool("mousemove", "--sync", px, py)
        xdotool("click", 1)
        time.sleep(0.15)

    def click_control(self, x, y, w, h):
        self.click_du(x + w / 2, y + h / 2)


# Controls of MAINCTRL: (x, y, width, height) in dialog units.
EXIT_BUTTON = (129, 151, 50, 14)
STILL_BUTTON = (7, 101, 84, 14)
ANIMATION_BUTTON = (7, 118, 84, 14)
LOAD_BUTTON = (7, 85, 55, 14)
FPS15_BUTTON = (7, 152, 34, 10)
DURATION_BAR = (7, 137, 124, 11)
HEIGHT_BAR = (7, 72, 71, 11)


def confirm_file_dialog(title, name=None, attempts=3):
    """Types `name` into the file-name field of the dialog, or keeps the name
    it proposes, and confirms with Enter. Keys that come before the dialog is
    ready are lost, so a dialog that stays up gets them again."""
    for attempt in range(attempts):
        window = wait_window(title)
        # No window manager runs under Xvfb: give the dialog the focus directly.
        subprocess.run(["xdotool", "windowfocus", str(window)], check=False)
        time.sleep(0.3 + attempt)
        if name is not None:
            xdotool("key", "--clearmodifiers", "ctrl+a")
            xdotool("type", "--delay", 5, name)
        xdotool("key", "Return")
        try:
            wait_gone(title, timeout=5.0)
            return
        except Failure:
            pass
    raise Failure("the dialog " + title + " was not confirmed")


def confirm_codec_dialog(shots, attempts=3):
    """Return in the codec dialog, once it is up and has the focus; a key
    that came before the dialog was ready is given again."""
    for attempt in range(attempts):
        dialog = wait_window("Video Compression")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog)], check=False)
        if attempt == 0:
            screenshot(shots, "codec_dialog.png")
        xdotool("key", "Return")
        try:
            wait_gone("Video Compression", timeout=5.0)
            return
        except Failure:
            pass
    raise Failure("the codec dialog was not confirmed")


def screenshot(folder, name):
    if folder:
        subprocess.run(["import", "-window", "root", os.path.join(folder, name)], check=False)


def raw_rgb(path):
    """The picture's pixels top row first, as ffmpeg decodes them."""
    return subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        check=True, capture_output=True).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--install-from", required=True,
                        help="a build folder, installed into a scratch prefix for the session")
    parser.add_argument("--shots", default="", help="folder for screenshots")
    args = parser.parse_args()

    # The program and vastrel-render in bin/, the sample in share/vastrel/,
    # where the load dialog starts, as installed.
    work = tempfile.mkdtemp(prefix="vastrel-e2e-")
    run("cmake", "--install", args.install_from, "--prefix", os.path.join(work, "prefix"))
    bindir = os.path.join(work, "prefix", "bin")
    vastrel = os.path.join(bindir, "vastrel")
    render = os.path.join(bindir, "vastrel-render")
    sample_dir = os.path.join(work, "prefix", "share", "vastrel")
    source = os.path.join(sample_dir, "starfield.png")
    # The names the program proposes: "_n" for the still, then the movie named
    # after the still that was saved.
    still = os.path.join(sample_dir, "starfield_n.png")
    movie = os.path.join(sample_dir, "starfield_n.avi")
    log = open(os.path.join(work, "stdout.txt"), "w")
    program = subprocess.Popen([vastrel], cwd=work, stdout=log, stderr=subprocess.STDOUT)
    try:
        panel = Panel(wait_window(PANEL_TITLE))
        wait_window(PREVIEW_TITLE)
        time.sleep(0.5)
        screenshot(args.shots, "start.png")

        # Enter and Escape on the panel do nothing: no exit question, and
        # the panel stays.
        subprocess.run(["xdotool", "windowfocus", str(panel.window)], check=False)
        xdotool("key", "Return")
        xdotool("key", "Escape")
        # Once the program has answered a ping sent after the keys, it has
        # handled them: a question they asked would be up by now.
        round_trip(panel.window)
        if visible_windows("Confirm"):
            raise Failure("Enter or Escape on the panel asked the exit question")
        if not visible_windows(PANEL_TITLE):
            raise Failure("Enter or Escape closed the panel")

        # Load the sample through the dialog by its bare name: the dialog
        # starts in the program's folder, where the build put the sample.
        panel.click_control(*LOAD_BUTTON)
        confirm_file_dialog("イメージファイルを指定", os.path.basename(source))
        preview = wait_window(PREVIEW_TITLE)
        wait_for("the preview to take the picture's size",
                 lambda: geometry(preview)[2:] == (640, 480))
        time.sleep(0.5)
        screenshot(args.shots, "loaded.png")

        # A still at the defaults, saved under the proposed name.
        panel.click_control(*STILL_BUTTON)
        wait_window("イメージを保存するファイルを指定")
        time.sleep(0.5)
        screenshot(args.shots, "still_save_dialog.png")
        confirm_file_dialog("イメージを保存するファイルを指定")
        wait_for("the still", lambda: os.path.exists(still))
        wait_gone("作業進展度")
        expected_still = os.path.join(work, "expected.png")
        run(render, "--quiet", source, expected_still)
        # Both go through the same PNG writer: the files are the same bytes.
        with open(still, "rb") as ours, open(expected_still, "rb") as theirs:
            if ours.read() != theirs.read():
                raise Failure("the still's file differs from vastrel-render's")

        # A short animation: 15 fps, 1.0 s (two pages left from 3.0 s), full
        # frames, output height 240 (one page left from 480).
        panel.click_control(*FPS15_BUTTON)
        for _ in range(2):
            panel.click_du(DURATION_BAR[0] + 12, DURATION_BAR[1] + DURATION_BAR[3] / 2)
        panel.click_du(HEIGHT_BAR[0] + 12, HEIGHT_BAR[1] + HEIGHT_BAR[3] / 2)
        screenshot(args.shots, "animation_settings.png")
        panel.click_control(*ANIMATION_BUTTON)
        confirm_file_dialog("ファイル名を指定")
        # The codec dialog of the first movie: full frames are first and chosen.
        confirm_codec_dialog(args.shots)
        frames = 15
        wait_for("the animation's frames",
                 lambda: open(log.name).read().count("1\n") >= 1 + frames, timeout=120)
        # The movie is closed before the job's progress window goes.
        wait_gone("Dialog", timeout=60)
        round_trip(panel.window)
        expected_movie = os.path.join(work, "expected.avi")
        run(render, "--quiet", "--animation", "--fps", "15", "--duration", "1.0",
            "--height", "240", source, expected_movie)
        frames_seen = raw_rgb(movie)
        if len(frames_seen) != frames * 320 * 240 * 3:
            raise Failure("the movie holds %d bytes of frames" % len(frames_seen))
        if frames_seen != raw_rgb(expected_movie):
            raise Failure("the movie's frames differ from vastrel-render --animation's")

        # Quit through "終了" and its question.
        panel.click_control(*EXIT_BUTTON)
        wait_window("Confirm")
        screenshot(args.shots, "exit_question.png")
        xdotool("key", "Return")
        status = program.wait(timeout=30)
        if status != 0:
            raise Failure("vastrel ended with status %d" % status)
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        screenshot(args.shots, "failure.png")
        program.kill()
        print("FAILED:", error, file=sys.stderr)
        print(open(log.name).read(), file=sys.stderr)
        return 1
    finally:
        if program.poll() is None:
            program.kill()
    shutil.rmtree(work, ignore_errors=True)
    print("desktop session: all steps passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
