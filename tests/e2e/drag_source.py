#!/usr/bin/env python3
"""A small window that files can be dragged from, as from a file manager: it
offers the paths given on its command line as a URI list (text/uri-list) to
whatever it is dropped on. Needs the system's Python with PyGObject and GTK 3.

    drag_source.py TITLE PATH...
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    title, paths = sys.argv[1], sys.argv[2:]
    uris = [GLib.filename_to_uri(p, None) for p in paths]
    window = Gtk.Window(title=title)
    window.set_default_size(200, 200)
    source = Gtk.EventBox()
    source.add(Gtk.Label(label="fichiers"))
    source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    source.drag_source_add_uri_targets()
    source.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    window.add(source)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
