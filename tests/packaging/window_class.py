#!/usr/bin/python3
"""Starts a program on the X display named by $DISPLAY and prints the WM_CLASS of the first
top-level window it maps, as "<instance> <class>", then ends the program.

    window_class.py PROGRAM [ARGUMENT...]

The desktop groups a window with its launcher entry through this property, so the test compares
it with the entry's StartupWMClass. It waits for the map event itself (or for the program's
end, which is a failure reported with status 1); there is no time limit of its own.
"""
import os
import select
import signal
import subprocess
import sys

from Xlib import X, display as xdisplay, error as xerror


def first_mapped_class(screen_display, root, child):
    """The WM_CLASS of the first window the child maps, or None when the child ends first."""
    pidfd = os.pidfd_open(child.pid)
    try:
        while True:
            while screen_display.pending_events():
                event = screen_display.next_event()
                if event.type != X.MapNotify:
                    continue
                try:
                    wm_class = event.window.get_wm_class()
                except xerror.BadWindow:  # gone again before we asked
                    continue
                if wm_class:
                    return wm_class
            readable, _, _ = select.select([screen_display.fileno(), pidfd], [], [])
            if pidfd in readable and not screen_display.pending_events():
                return None
    finally:
        os.close(pidfd)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    screen_display = xdisplay.Display()
    root = screen_display.screen().root
    # Listen before the program starts, so its map cannot pass unseen.
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    screen_display.sync()
    child = subprocess.Popen(sys.argv[1:])
    try:
        wm_class = first_mapped_class(screen_display, root, child)
    finally:
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
        status = child.wait()
    if wm_class is None:
        print(f"the program ended with status {status} before it mapped a window", file=sys.stderr)
        return 1
    instance, klass = wm_class
    print(f"{instance} {klass}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
