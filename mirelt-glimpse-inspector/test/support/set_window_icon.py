#!/usr/bin/env python3
"""Sets a window's _NET_WM_ICON, as an application does: set_window_icon.py WINDOW WIDTH HEIGHT < RGBA

xprop cannot: it writes at most 64 values. The pixels come as 8-bit RGBA rows on standard input.
"""

import ctypes
import sys

XA_CARDINAL = 6
PROP_MODE_REPLACE = 0

window, width, height = (int(argument) for argument in sys.argv[1:4])
rgba = sys.stdin.buffer.read()
if len(rgba) != width * height * 4:
    sys.exit(f"expected {width * height * 4} bytes of RGBA, got {len(rgba)}")

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
# Format 32 properties are passed to Xlib as C longs, one ARGB pixel each after the size.
pixels = [(a << 24) | (r << 16) | (g << 8) | b for r, g, b, a in zip(*[iter(rgba)] * 4)]
values = (ctypes.c_ulong * (2 + len(pixels)))(width, height, *pixels)
x11.XChangeProperty(display, window, x11.XInternAtom(display, b"_NET_WM_ICON", 0), XA_CARDINAL, 32,
                    PROP_MODE_REPLACE, values, len(values))
x11.XCloseDisplay(display)
