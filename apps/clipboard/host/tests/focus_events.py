"""Listens for focus events on the accessibility bus, as a screen reader does, and writes one
line for each to the file named by its argument: the event, its detail and its source's role.
"ready" comes first, once the listener is registered; it ends when its standard input closes."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def main():
    out = open(sys.argv[1], "w", buffering=1)

    def on_event(event):
        try:
            role = event.source.get_role_name()
        except GLib.Error:
            role = "gone"
        out.write(f"{event.type} {event.detail1} {role}\n")

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:focused")
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *_: Atspi.event_quit())
    out.write("ready\n")
    Atspi.event_main()


main()
