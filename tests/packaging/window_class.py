#!/usr/bin/python3
"""Starts a program on the X display named by $DISPLAY and prints the WM_CLASS of the first
top-level window it maps, as "<instance> <class>", then ends the program.

    window_class.py PROGRAM [ARGUMENT...]

The desktop groups a window with its launcher entry through this property, so the test compares
it with the entry's StartupWMClass. The same window must carry its icon in _NET_WM_ICON, which
taskbars and window switchers on X11 show: a window without one (or with one larger than
256 pixels, which window managers may refuse) is a failure reported with status 1, as is the
program's end before it mapped a window. It waits for the map event itself; there is no time
limit of its own.
"""
import os
import select
import signal
import subprocess
import sys

from Xlib import X, display as xdisplay, error as xerror


def icon_sizes(screen_display, window):
    """The (width, height) of each image in the window's _NET_WM_ICON; None when an image's
    pixels run past the property's end."""
    reply = window.get_full_property(screen_display.intern_atom("_NET_WM_ICON"),
                                     X.AnyPropertyType)
    values = list(reply.value) if reply is not None else []
    sizes = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        if len(values) < 2 + width * height:
            return None
        sizes.append((width, height))
        values = values[2 + width * height:]
    return sizes


def icon_fault(sizes):
    """Why the icon images are not what a desktop can show, or None."""
    if sizes is None:
        return "_NET_WM_ICON is cut short"
    if not sizes:
        return "the window has no _NET_WM_ICON"
    too_large = [size for size in sizes if max(size) > 256]
    if too_large:
        return f"_NET_WM_ICON holds images larger than 256 pixels: {too_large}"
    return None


def first_mapped_window(screen_display, root, child):
    """The first window the child maps with its WM_CLASS, or None when the child ends first."""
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
                    return event.window, wm_class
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
    fault = None
    try:
        mapped = first_mapped_window(screen_display, root, child)
        if mapped is not None:
            fault = icon_fault(icon_sizes(screen_display, mapped[0]))
    finally:
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
        status = child.wait()
    if mapped is None:
        print(f"the program ended with status {status} before it mapped a window", file=sys.stderr)
        return 1
    if fault is not None:
        print(fault, file=sys.stderr)
        return 1
    instance, klass = mapped[1]
    print(f"{instance} {klass}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
