#!/usr/bin/python3
"""A stand-in user on mutter: after DELAY seconds, presses keys through
mutter's own RemoteDesktop D-Bus API, SPACING seconds apart (e.g. to answer
a portal's dialog), then ends.
usage: mutter_keys.py DELAY SPACING KEYSYM_NAME[+KEYSYM_NAME]...   (e.g. 4 1 Tab Return Alt_L+a)"""
import ctypes
import sys
import time

from gi.repository import Gio, GLib

xkb = ctypes.CDLL('libxkbcommon.so.0')
xkb.xkb_keysym_from_name.restype = ctypes.c_uint32
delay, spacing, names = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3:]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args=None):
    return bus.call_sync('org.gnome.Mutter.RemoteDesktop', path, interface, method, args, None, 0, 5000, None)


session = call('/org/gnome/Mutter/RemoteDesktop', 'org.gnome.Mutter.RemoteDesktop', 'CreateSession').unpack()[0]
SESSION = 'org.gnome.Mutter.RemoteDesktop.Session'
call(session, SESSION, 'Start')
time.sleep(delay)
for name in names:
    keysyms = [xkb.xkb_keysym_from_name(n.encode(), 0) for n in name.split('+')]
    for keysym in keysyms:
        call(session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (keysym, True)))
    for keysym in reversed(keysyms):
        call(session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (keysym, False)))
    print('pressed', name, flush=True)
    time.sleep(spacing)
call(session, SESSION, 'Stop')
