// GNOME 43 and 44: the legacy format.
const {Gio, GLib, Meta, Shell} = imports.gi;
const Main = imports.ui.main;
