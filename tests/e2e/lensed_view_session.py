#!/usr/bin/env python3
"""Drives the lensed view of the desktop program from outside, under Xvfb.

Starts `vastrel --lensed`, loads a picture, and checks what the preview shows
against vastrel-render and against the still the program saves: the view
before and after pointing at the picture, the key L, the key R (the ring is
drawn over the view, never into the still), and the right-click menu: its
lens models and distances, and the command it copies, which run writes the
still's bytes.

Run it inside an X server: xvfb-run -a -s "-screen 0 1280x1024x24" ...
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from desktop_session import (PREVIEW_TITLE, LOAD_BUTTON, PANEL_TITLE, STILL_BUTTON, Failure, Panel,
                             confirm_file_dialog, geometry, raw_rgb, run, screenshot,
                             wait_for, wait_window, xdotool)


def shown(preview, folder, name):
    """The preview's pixels as the X server has them, top row first."""
    path = os.path.join(folder, name)
    run("import", "-window", str(preview), path)
    return raw_rgb(path)


def wait_shown(what, preview, folder, predicate, timeout=15.0):
    """Waits until the preview shows pixels that satisfy `predicate`."""
    seen = []

    def check():
        seen[:] = [shown(preview, folder, "seen.png")]
        return predicate(seen[0])

    try:
        wait_for(what, check, timeout, interval=0.2)
    except Failure:
        raise Failure("the preview did not show " + what)
    return seen[0]


def pick_menu_entry(keys):
    """Opens the preview's menu under the pointer and picks an entry with
    the keys given, then Return."""
    xdotool("click", 3)
    time.sleep(0.5)
    for key in keys:
        xdotool("key", key)
    xdotool("key", "Return")


def wait_clipboard(selection):
    """The text on the X selection named, once there is one."""
    found = []

    def read():
        result = subprocess.run(["xclip", "-o", "-selection", selection],
                                capture_output=True, timeout=10)
        found[:] = [result.stdout.decode("utf-8")]
        return result.returncode == 0 and found[0].startswith("vastrel-render ")

    wait_for("a command on " + selection, read, 15.0, interval=0.2)
    return found[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vastrel", required=True)
    parser.add_argument("--render", required=True, help="vastrel-render")
    parser.add_argument("--picture", required=True, help="the picture to load")
    parser.add_argument("--shots", default="", help="folder for screenshots")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vastrel-lensed-")
    source = os.path.join(work, "sky.png")
    shutil.copy(args.picture, source)
    log = open(os.path.join(work, "stdout.txt"), "w")
    program = subprocess.Popen([args.vastrel, "--lensed"], cwd=work, stdout=log,
                               stderr=subprocess.STDOUT)
    try:
        # The panel opens at the left, the preview beside it: the preview's
        # pixels can be read whole.
        panel_window = wait_window(PANEL_TITLE)
        panel = Panel(panel_window)
        preview = wait_window(PREVIEW_TITLE)
        # --lensed with nothing loaded: black at the output's size, as the
        # still would be.
        wait_for("the preview at 640 x 480", lambda: geometry(preview)[2:] == (640, 480))
        wait_shown("black", preview, work, lambda pixels: pixels == bytes(640 * 480 * 3))

        panel.click_control(*LOAD_BUTTON)
        confirm_file_dialog("イメージファイルを指定", source)
        default_render = os.path.join(work, "default.png")
        run(args.render, "--quiet", source, default_render)
        wait_shown("vastrel-render's still", preview, work,
                   lambda pixels: pixels == raw_rgb(default_render))
        screenshot(args.shots, "lensed_loaded.png")

        # L: the source picture; L again: the lensed view.
        px, py, _, _ = geometry(preview)
        xdotool("mousemove", "--sync", px + 200, py + 150)
        xdotool("windowfocus", "--sync", preview)
        xdotool("key", "l")
        wait_shown("the source picture", preview, work,
                   lambda pixels: pixels == raw_rgb(source))
        xdotool("key", "l")
        wait_shown("the lensed view again", preview, work,
                   lambda pixels: pixels == raw_rgb(default_render))

        # A click puts the lens under the pointer: the view changes, and the
        # still saved now is what the view shows.
        xdotool("click", 1)
        pointed = wait_shown("the lens moved", preview, work,
                             lambda pixels: pixels != raw_rgb(default_render))
        time.sleep(0.3)
        pointed = shown(preview, work, "pointed.png")

        # R: the ring over the view, not in the picture.
        xdotool("key", "r")
        wait_shown("the ring", preview, work, lambda pixels: pixels != pointed)
        screenshot(args.shots, "lensed_ring.png")

        still = os.path.join(work, "still.png")
        panel.click_control(*STILL_BUTTON)
        confirm_file_dialog("イメージを保存するファイルを指定", still)
        wait_for("the still", lambda: os.path.exists(still))
        if raw_rgb(still) != pointed:
            raise Failure("the still saved differs from the view without its ring")

        # The menu's lens model and distance, picked with the keyboard (the
        # separators are skipped), then コマンドをコピー, the menu's last
        # entry: the command from the clipboard writes the still's bytes.
        # (mousemove --sync waits for a move: never to where the pointer is.)
        xdotool("mousemove", "--sync", px + 90, py + 90)
        pick_menu_entry(["Down"] * 6)  # schwarzschild, after the views and two models
        lensed = wait_shown("schwarzschild", preview, work, lambda pixels: pixels != pointed)
        pick_menu_entry(["Down"] * 7)  # 距離 6, the first distance
        wait_shown("schwarzschild at 6", preview, work, lambda pixels: pixels != lensed)
        model_still = os.path.join(work, "model_still.png")
        panel.click_control(*STILL_BUTTON)
        confirm_file_dialog("イメージを保存するファイルを指定", model_still)
        wait_for("the still", lambda: os.path.exists(model_still))
        xdotool("mousemove", "--sync", px + 80, py + 80)
        pick_menu_entry(["Up"])
        command = wait_clipboard("clipboard")
        if wait_clipboard("primary") != command:
            raise Failure("CLIPBOARD and PRIMARY differ")
        if " --lens schwarzschild --distance 6 " not in command:
            raise Failure("the copied command lacks the model: " + command)
        renderer_folder = os.path.dirname(os.path.abspath(args.render))
        environment = dict(os.environ, PATH=renderer_folder + os.pathsep + os.environ["PATH"])
        subprocess.run(["sh", "-c", command], env=environment, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, cwd="/")
        written = os.path.join(work, "sky_n.png")
        with open(written, "rb") as got, open(model_still, "rb") as want:
            if got.read() != want.read():
                raise Failure("the copied command's file differs from the still: " + command)

        # The menu: 元画像 picked with the pointer shows the source again.
        xdotool("mousemove", "--sync", px + 100, py + 100)
        xdotool("click", 3)
        time.sleep(0.5)
        screenshot(args.shots, "lensed_menu.png")
        # The entries stand one below the other from the pointer; the first
        # is 元画像.
        xdotool("mousemove", "--sync", px + 130, py + 110)
        xdotool("click", 1)
        wait_shown("the source picture from the menu", preview, work,
                   lambda pixels: pixels == raw_rgb(source))
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        screenshot(args.shots, "lensed_failure.png")
        program.kill()
        print("FAILED:", error, file=sys.stderr)
        print(open(log.name).read(), file=sys.stderr)
        return 1
    finally:
        if program.poll() is None:
            program.kill()
    shutil.rmtree(work, ignore_errors=True)
    print("lensed view session: all steps passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
