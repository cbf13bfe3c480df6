// GNOME 43 and 44: the legacy format.
const {Clutter, Cogl, Gio, GLib, Meta, Shell, St} = imports.gi;
const Main = imports.ui.main;
const KeyboardManager = imports.misc.keyboardManager;
const kShellMajor = Number(imports.misc.config.PACKAGE_VERSION.split('.')[0]);
