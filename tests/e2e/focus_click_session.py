#!/usr/bin/env python3
"""The click that only activates the lensed preview, under a window manager
(openbox) that focuses on click, beside another application (xterm): it
brings the preview forward and leaves the lens where it was; the next click
places the lens.

Run it inside an X server without a window manager: xvfb-run -a -s
"-screen 0 1280x1024x24" ...; the script starts openbox and xterm itself.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (LOAD_BUTTON, PANEL_TITLE, PREVIEW_TITLE,  # noqa: E402
                             Failure, Panel, confirm_file_dialog, geometry, raw_rgb, run,
                             screenshot, wait_for, wait_window, xdotool)
from lensed_view_session import wait_shown  # noqa: E402
from window_manager_session import OTHER_TITLE, active_window, root_property  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vastrel", required=True)
    parser.add_argument("--render", required=True, help="vastrel-render")
    parser.add_argument("--picture", required=True, help="the picture to load")
    parser.add_argument("--shots", default="", help="folder for screenshots")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vastrel-focus-")
    source = os.path.join(work, "sky.png")
    shutil.copy(args.picture, source)
    environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
    log = open(os.path.join(work, "stdout.txt"), "w")
    processes = []
    try:
        processes.append(subprocess.Popen(["openbox"], env=environment,
                                          stdout=subprocess.DEVNULL))
        wait_for("the window manager", lambda: root_property("_NET_SUPPORTING_WM_CHECK"))
        processes.append(subprocess.Popen(
            ["xterm", "-title", OTHER_TITLE, "-geometry", "60x10+700+600"], env=environment,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        other = wait_window(OTHER_TITLE)
        processes.append(subprocess.Popen([args.vastrel, "--lensed"], cwd=work, env=environment,
                                          stdout=log, stderr=subprocess.STDOUT))
        panel_window = wait_window(PANEL_TITLE)
        preview = wait_window(PREVIEW_TITLE)
        # Apart, so that every click lands where it is aimed.
        xdotool("windowmove", "--sync", panel_window, 700, 0)
        xdotool("windowmove", "--sync", preview, 0, 0)
        panel = Panel(panel_window)
        panel.click_control(*LOAD_BUTTON)
        confirm_file_dialog("イメージファイルを指定", source)
        default_render = os.path.join(work, "default.png")
        run(args.render, "--quiet", source, default_render)
        centred = raw_rgb(default_render)
        wait_shown("vastrel-render's still", preview, work, lambda pixels: pixels == centred)

        # Another application active; then one click on the preview.
        xdotool("windowactivate", "--sync", other)
        wait_for("the other application active", lambda: active_window() == other)
        px, py, _, _ = geometry(preview)
        xdotool("mousemove", "--sync", px + 120, py + 90)
        xdotool("click", 1)
        wait_for("the preview active", lambda: active_window() == preview)
        # L twice, typed after the click: once the lensed view is back, the
        # click has been handled, and the lens must be where it was.
        xdotool("key", "l")
        wait_shown("the source picture", preview, work, lambda pixels: pixels == raw_rgb(source))
        xdotool("key", "l")
        try:
            wait_shown("the lens where it was", preview, work, lambda pixels: pixels == centred)
        except Failure:
            raise Failure("the click that activated the preview moved the lens")

        # The preview is active: a click now places the lens.
        xdotool("click", 1)
        wait_shown("the lens moved", preview, work, lambda pixels: pixels != centred)
        screenshot(args.shots, "focus_click_placed.png")
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        screenshot(args.shots, "focus_click_failure.png")
        print("FAILED:", error, file=sys.stderr)
        print(open(log.name).read()[-2000:], file=sys.stderr)
        return 1
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.kill()
                process.wait()
    shutil.rmtree(work, ignore_errors=True)
    print("focus click session: all steps passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
