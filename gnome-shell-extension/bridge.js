// The helper's bridge into GNOME Shell: a D-Bus interface on the session bus, on a connection of
// its own (so that a bus policy naming the interface's name guards nothing else), answering only
// the executables named in `allowed-executables` beside the extension. The format-specific
// headers bind Clutter, Cogl, Gio, GLib, Meta, Shell, St, Main, KeyboardManager and kShellMajor
// before this file and make a `Bridge(path)`.

const kBusName = 'org.mirelt.GlimpseShell';
const kObjectPath = '/org/mirelt/GlimpseShell';
const kInterfaceXml = `
<node>
  <interface name="org.mirelt.GlimpseShell">
    <method name="ListWindows"><arg type="s" direction="out" name="windows"/></method>
    <method name="ListDisplays"><arg type="s" direction="out" name="displays"/></method>
    <method name="CaptureWindow">
      <arg type="u" direction="in" name="window"/>
      <arg type="u" direction="out" name="width"/>
      <arg type="u" direction="out" name="height"/>
      <arg type="u" direction="out" name="stride"/>
      <arg type="ay" direction="out" name="rgba"/>
    </method>
    <method name="DamageSerial">
      <arg type="u" direction="in" name="window"/>
      <arg type="u" direction="out" name="serial"/>
    </method>
    <method name="PlacePanel">
      <arg type="u" direction="in" name="panel"/>
      <arg type="i" direction="in" name="x"/>
      <arg type="i" direction="in" name="y"/>
      <arg type="i" direction="in" name="width"/>
      <arg type="i" direction="in" name="height"/>
      <arg type="d" direction="in" name="opacity"/>
      <arg type="i" direction="in" name="level"/>
      <arg type="b" direction="in" name="interactive"/>
    </method>
    <method name="PaintPanel">
      <arg type="u" direction="in" name="panel"/>
      <arg type="u" direction="in" name="width"/>
      <arg type="u" direction="in" name="height"/>
      <arg type="u" direction="in" name="stride"/>
      <arg type="ay" direction="in" name="bgra"/>
    </method>
    <method name="RemovePanel"><arg type="u" direction="in" name="panel"/></method>
    <method name="HeldInput">
      <arg type="u" direction="out" name="buttons"/>
      <arg type="b" direction="out" name="modifiersReleasable"/>
    </method>
    <method name="ReleaseModifiers"/>
    <method name="WatchInput"><arg type="u" direction="in" name="watched"/></method>
    <method name="WatchWorkspaces"><arg type="b" direction="in" name="watching"/></method>
    <signal name="ActiveWorkspaceChanged"/>
    <signal name="Escape"><arg type="b" name="physical"/></signal>
    <signal name="OptionChord">
      <arg type="b" name="rightLast"/>
      <arg type="b" name="physical"/>
    </signal>
    <signal name="PanelPointer">
      <arg type="u" name="panel"/>
      <arg type="s" name="kind"/>
      <arg type="u" name="button"/>
      <arg type="d" name="x"/>
      <arg type="d" name="y"/>
      <arg type="d" name="stageX"/>
      <arg type="d" name="stageY"/>
    </signal>
    <signal name="InputState">
      <arg type="u" name="state"/>
      <arg type="d" name="x"/>
      <arg type="d" name="y"/>
      <arg type="b" name="physical"/>
    </signal>
  </interface>
</node>`;

// The callers the interface answers: absolute executable paths, and `egid:N` lines naming the
// effective group of a setgid helper. A missing file answers nobody.
function readAllowedCallers(extensionPath) {
  const allowed = {executables: new Set(), groups: new Set()};
  try {
    const [, bytes] = GLib.file_get_contents(`${extensionPath}/allowed-executables`);
    for (const line of new TextDecoder().decode(bytes).split('\n')) {
      const entry = line.trim();
      if (entry.startsWith('egid:'))
        allowed.groups.add(Number(entry.slice(5)));
      else if (entry.startsWith('/'))
        allowed.executables.add(entry);
    }
  } catch (e) {
    log(`glimpse: no allowed callers: ${e.message}`);
  }
  return allowed;
}

function effectiveGroup(pid) {
  const [, bytes] = GLib.file_get_contents(`/proc/${pid}/status`);
  const line = new TextDecoder().decode(bytes).split('\n').find(l => l.startsWith('Gid:'));
  return Number(line.split(/\s+/)[2]);
}

function describeWindow(window, stackIndex, focus) {
  const rect = window.get_frame_rect();
  const workspace = window.get_workspace();
  const active = global.workspace_manager.get_active_workspace();
  return {
    id: window.get_stable_sequence(),
    title: window.get_title() ?? '',
    appId: window.get_gtk_application_id() ?? window.get_sandboxed_app_id() ??
        window.get_wm_class() ?? '',
    pid: window.get_pid(),
    x: rect.x,
    y: rect.y,
    width: rect.width,
    height: rect.height,
    focused: window === focus,
    minimized: window.minimized,
    onActiveWorkspace: window.is_on_all_workspaces() || workspace === active,
    stackIndex,
  };
}

// The normal and dialog windows, frontmost first.
function listWindows() {
  const windows = global.display.list_all_windows().filter(
      w => !w.is_override_redirect() && !w.skip_taskbar &&
          [Meta.WindowType.NORMAL, Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG,
           Meta.WindowType.UTILITY].includes(w.get_window_type()));
  const sorted = global.display.sort_windows_by_stacking(windows).reverse();
  const focus = global.display.get_focus_window();
  return sorted.map((w, index) => describeWindow(w, index, focus));
}

function listDisplays() {
  const displays = [];
  for (let i = 0; i < global.display.get_n_monitors(); ++i) {
    const rect = global.display.get_monitor_geometry(i);
    const scale = global.display.get_monitor_scale(i);
    displays.push({
      index: i,
      primary: i === global.display.get_primary_monitor(),
      x: rect.x,
      y: rect.y,
      width: rect.width,
      height: rect.height,
      scale,
    });
  }
  return displays;
}

function findWindow(id) {
  return global.display.list_all_windows().find(w => w.get_stable_sequence() === id) ?? null;
}

// The pixels of `texture` as straight RGBA, through the shell's screenshot encoder.
function answerPixels(texture, reply, fail) {
  const sink = Gio.MemoryOutputStream.new_resizable();
  Shell.Screenshot.composite_to_stream(
      texture, 0, 0, texture.get_width(), texture.get_height(), 1, null, 0, 0, 1, sink,
      (source, result) => {
        try {
          const pixbuf = Shell.Screenshot.composite_to_stream_finish(result);
          const rgba = pixbuf.get_has_alpha() ? pixbuf : pixbuf.add_alpha(false, 0, 0, 0);
          reply(new GLib.Variant('(uuuay)', [
            rgba.get_width(), rgba.get_height(), rgba.get_rowstride(),
            rgba.get_pixels(),
          ]));
        } catch (e) {
          fail('org.mirelt.GlimpseShell.Error.NotDrawn', e.message);
        }
      });
}

// The window's own pixels, whatever covers it: its actor painted alone.
function captureWindow(id, reply, fail) {
  const window = findWindow(id);
  const actor = window?.get_compositor_private();
  if (!actor) {
    fail('org.mirelt.GlimpseShell.Error.NoSuchWindow', `no window ${id}`);
    return;
  }
  const content = actor.paint_to_content(null);
  const texture = content?.get_texture();
  if (!texture) {
    fail('org.mirelt.GlimpseShell.Error.NotDrawn', `window ${id} has no pixels yet`);
    return;
  }
  answerPixels(texture, reply, fail);
}

// A number per window that changes each time the shell redraws part of it, counted from the
// first question about the window, so that a still window costs no capture.
class Damage {
  constructor() {
    this._windows = new Map();
  }

  serial(id) {
    let entry = this._windows.get(id);
    if (!entry) {
      const actor = findWindow(id)?.get_compositor_private();
      if (!actor)
        throw new Error(`no window ${id}`);
      entry = {serial: 1, actor};
      entry.damaged = actor.connect('damaged', () => {
        entry.serial = (entry.serial + 1) >>> 0;
      });
      entry.destroyed = actor.connect('destroy', () => this._windows.delete(id));
      this._windows.set(id, entry);
    }
    return entry.serial;
  }

  clear() {
    for (const entry of this._windows.values()) {
      entry.actor.disconnect(entry.damaged);
      entry.actor.disconnect(entry.destroyed);
    }
    this._windows.clear();
  }
}

// The helper's panels: widgets above every window, their pixels drawn by the helper, stacked by
// level. A panel is click-through unless its first placement makes it interactive: then it takes
// the pointer, and its owner alone hears the pointer's presses, releases, motion, entering and
// leaving, at points in the panel and on the stage; a press holds the pointer until its release.
// Each caller numbers its own; its panels go when it leaves the bus.
class Panels {
  constructor(emit) {
    this._emit = emit;
    this._panels = new Map();
  }

  place(owner, number, x, y, width, height, opacity, level, interactive) {
    const id = `${owner}/${number}`;
    let panel = this._panels.get(id);
    if (!panel) {
      const widget = new St.Widget({reactive: interactive, can_focus: false, track_hover: false});
      Main.layoutManager.addTopChrome(widget, {affectsInputRegion: interactive});
      panel = {widget, level, owner, grab: null};
      if (interactive)
        this._listen(panel, number);
      this._panels.set(id, panel);
    }
    panel.level = level;
    panel.widget.set_position(x, y);
    panel.widget.set_size(width, height);
    panel.widget.opacity = Math.round(Math.min(Math.max(opacity, 0), 1) * 255);
    this._restack();
  }

  _listen(panel, number) {
    const tell = (kind, event) => {
      const [stageX, stageY] = event.get_coords();
      const [, x, y] = panel.widget.transform_stage_point(stageX, stageY);
      const button = kind === 'press' || kind === 'release' ? event.get_button() : 0;
      this._emit(panel.owner, 'PanelPointer',
          new GLib.Variant('(usudddd)', [number, kind, button, x, y, stageX, stageY]));
      return Clutter.EVENT_STOP;
    };
    panel.widget.connect('button-press-event', (widget, event) => {
      panel.grab ??= global.stage.grab(widget);
      return tell('press', event);
    });
    panel.widget.connect('button-release-event', (widget, event) => {
      if ((event.get_state() & kButtonsMask & ~buttonMask(event.get_button())) === 0)
        this._ungrab(panel);
      return tell('release', event);
    });
    panel.widget.connect('motion-event', (widget, event) => tell('motion', event));
    panel.widget.connect('enter-event', (widget, event) => tell('enter', event));
    panel.widget.connect('leave-event', (widget, event) => tell('leave', event));
  }

  _ungrab(panel) {
    panel.grab?.dismiss();
    panel.grab = null;
  }

  paint(owner, number, width, height, stride, pixels) {
    const panel = this._panels.get(`${owner}/${number}`);
    if (!panel)
      throw new Error(`no panel ${number}`);
    const image = new St.ImageContent({preferred_width: width, preferred_height: height});
    if (kShellMajor >= 46) {
      const context = global.stage.context.get_backend().get_cogl_context();
      image.set_bytes(context, pixels, Cogl.PixelFormat.BGRA_8888_PRE, width, height, stride);
    } else {
      image.set_bytes(pixels, Cogl.PixelFormat.BGRA_8888_PRE, width, height, stride);
    }
    panel.widget.set_content(image);
  }

  remove(owner, number) {
    this._removeWhere(id => id === `${owner}/${number}`);
  }

  removeOwnedBy(owner) {
    this._removeWhere(id => id.startsWith(`${owner}/`));
  }

  removeAll() {
    this._removeWhere(() => true);
  }

  _removeWhere(matches) {
    for (const [id, panel] of [...this._panels]) {
      if (matches(id)) {
        this._ungrab(panel);
        panel.widget.destroy();
        this._panels.delete(id);
      }
    }
  }

  // Higher levels above lower ones, equal levels in the order they were placed.
  _restack() {
    const sorted = [...this._panels.values()].sort((a, b) => a.level - b.level);
    for (const panel of sorted)
      panel.widget.get_parent()?.set_child_above_sibling(panel.widget, null);
  }
}

// The pointer buttons in Clutter's modifier mask: 1 to 5.
const kButtonsMask = Clutter.ModifierType.BUTTON1_MASK | Clutter.ModifierType.BUTTON2_MASK |
    Clutter.ModifierType.BUTTON3_MASK | Clutter.ModifierType.BUTTON4_MASK |
    Clutter.ModifierType.BUTTON5_MASK;
function buttonMask(button) {
  return button >= 1 && button <= 5 ? Clutter.ModifierType.BUTTON1_MASK << (button - 1) : 0;
}

// The shell's backend, found elsewhere from GNOME 45 on.
function backend() {
  return kShellMajor >= 45 ? global.backend : Meta.get_backend();
}

// The keymap that the shell applied built again: the seat's keyboard state starts anew, with no
// modifier held (latched and locked ones and the layout stay), and the focused window is told
// so. The shell drops a release from any device but the one that pressed the key, so this is
// what lets go of a modifier that another device holds; that device's key stays down, and its
// release comes as usual.
function releaseModifiers() {
  const keymap = appliedKeymap();
  if (!keymap)
    throw new Error('the shell has applied no keymap');
  backend().set_keymap(keymap.layouts, keymap.variants, keymap.options);
}

function appliedKeymap() {
  return KeyboardManager.getKeyboardManager()._currentKeymap ?? null;
}

// How often the pointer's buttons and the modifiers are read: the shell tells an extension no
// input that goes to another client, only their state.
const kInputPollMilliseconds = 20;

// A device with no device node is virtual: the shell's own, or another program's
// RemoteDesktop keyboard and pointer.
function isPhysical(device) {
  return Boolean(device?.get_device_node());
}

// What a caller of WatchInput watches, as bits.
const kWatchEscape = 1;
const kWatchState = 2;
const kWatchOptionChord = 4;

// Accelerators grabbed as global shortcuts while wanted, so that no application receives them
// meanwhile; `onActivated(accelerator, device)` for each press.
class Shortcuts {
  constructor(accelerators, onActivated) {
    this._accelerators = accelerators;
    this._onActivated = onActivated;
    this._grabbed = null;
  }

  set(wanted) {
    if (wanted && !this._grabbed)
      this._grab();
    else if (!wanted && this._grabbed)
      this._release();
  }

  _grab() {
    this._grabbed = new Map();
    for (const accelerator of this._accelerators) {
      const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
      if (action === Meta.KeyBindingAction.NONE) {
        log(`glimpse: the shell refused the shortcut ${accelerator}`);
        continue;
      }
      // The shell filters out a shortcut that it was not told to allow in its current mode.
      const name = Meta.external_binding_name_for_action(action);
      Main.wm.allowKeybinding(name, Shell.ActionMode.ALL);
      this._grabbed.set(action, {accelerator, name});
    }
    this._activation = global.display.connect('accelerator-activated', (display, action, device) => {
      const grabbed = this._grabbed.get(action);
      if (grabbed)
        this._onActivated(grabbed.accelerator, device);
    });
  }

  _release() {
    global.display.disconnect(this._activation);
    for (const [action, {name}] of this._grabbed) {
      global.display.ungrab_accelerator(action);
      Main.wm.allowKeybinding(name, Shell.ActionMode.NONE);
    }
    this._grabbed = null;
  }
}

// The pointer's buttons and the modifiers, read while wanted; `onChange(state, x, y, physical)`
// telling whether the device last used is physical (virtual devices go with their sessions).
class StatePoll {
  constructor(onChange) {
    this._onChange = onChange;
    this._poll = 0;
  }

  set(wanted) {
    if (wanted && !this._poll)
      this._start();
    else if (!wanted && this._poll)
      this._stop();
  }

  _start() {
    this._backend = backend();
    this._lastPhysical = false;
    this._deviceChange = this._backend.connect('last-device-changed', (b, device) => {
      this._lastPhysical = isPhysical(device);
    });
    this._state = global.get_pointer()[2];
    this._poll = GLib.timeout_add(GLib.PRIORITY_DEFAULT, kInputPollMilliseconds, () => {
      const [x, y, state] = global.get_pointer();
      if (state !== this._state) {
        this._state = state;
        this._onChange(state, x, y, this._lastPhysical);
      }
      return GLib.SOURCE_CONTINUE;
    });
  }

  _stop() {
    this._backend.disconnect(this._deviceChange);
    GLib.source_remove(this._poll);
    this._poll = 0;
  }
}

// The second Alt key of the chord, pressed while the other one is held, by the key it is: Alt_R
// or, where the layout makes the right Alt key AltGr, ISO_Level3_Shift (whose modifier is Mod5).
const kOptionChords = {
  '<Alt>Alt_R': true,
  '<Alt>ISO_Level3_Shift': true,
  '<Alt>Alt_L': false,
  '<Mod5>Alt_L': false,
};

// Input for the callers that watch it, each told only what it watches, and grabbed only while
// one does: Escape as a global shortcut (then no application receives it); the Option chord as
// shortcuts of its second key (then no application receives that key); the button and modifier
// state, read every few milliseconds.
class InputWatch {
  constructor(emit) {
    this._emit = emit;
    this._watchers = new Map();
    this._escape = new Shortcuts(['Escape'], (accelerator, device) =>
      this._send(kWatchEscape, 'Escape', new GLib.Variant('(b)', [isPhysical(device)])));
    this._chord = new Shortcuts(Object.keys(kOptionChords), (accelerator, device) =>
      this._send(kWatchOptionChord, 'OptionChord',
          new GLib.Variant('(bb)', [kOptionChords[accelerator], isPhysical(device)])));
    this._state = new StatePoll((state, x, y, physical) =>
      this._send(kWatchState, 'InputState', new GLib.Variant('(uddb)', [state, x, y, physical])));
  }

  set(watcher, watched) {
    if (watched)
      this._watchers.set(watcher, watched);
    else
      this._watchers.delete(watcher);
    const wanted = bit => [...this._watchers.values()].some(w => w & bit);
    this._escape.set(wanted(kWatchEscape));
    this._chord.set(wanted(kWatchOptionChord));
    this._state.set(wanted(kWatchState));
  }

  stop() {
    this._watchers.clear();
    this.set(null, 0);
  }

  // Each watcher of `bit` alone hears it.
  _send(bit, signal, parameters) {
    for (const [watcher, watched] of this._watchers) {
      if (watched & bit)
        this._emit(watcher, signal, parameters);
    }
  }
}

// Workspace switches, told to the callers that watch them.
class WorkspaceWatch {
  constructor(emit) {
    this._emit = emit;
    this._watchers = new Set();
    this._switch = global.workspace_manager.connect('active-workspace-changed', () => {
      for (const watcher of this._watchers)
        this._emit(watcher, 'ActiveWorkspaceChanged', null);
    });
  }

  set(watcher, watching) {
    if (watching)
      this._watchers.add(watcher);
    else
      this._watchers.delete(watcher);
  }

  destroy() {
    global.workspace_manager.disconnect(this._switch);
    this._watchers.clear();
  }
}

class Bridge {
  constructor(extensionPath) {
    this._extensionPath = extensionPath;
    // Each unique name's verdict: a connection's peer process cannot change.
    this._verdicts = new Map();
    this._panels = new Panels((...signal) => this._emit(...signal));
    this._damage = new Damage();
    this._input = new InputWatch((...signal) => this._emit(...signal));
  }

  enable() {
    this._allowed = readAllowedCallers(this._extensionPath);
    const address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, null);
    this._connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        null, null);
    const info = Gio.DBusNodeInfo.new_for_xml(kInterfaceXml).interfaces[0];
    this._registration = this._connection.register_object(
        kObjectPath, info, (...args) => this._onCall(...args), null, null);
    // A caller that leaves the bus (ended, crashed) leaves no panel behind.
    this._departures = this._connection.signal_subscribe(
        'org.freedesktop.DBus', 'org.freedesktop.DBus', 'NameOwnerChanged', '/org/freedesktop/DBus',
        null, Gio.DBusSignalFlags.NONE, (connection, sender, path, iface, signal, parameters) => {
          const [name, , newOwner] = parameters.deepUnpack();
          if (name.startsWith(':') && newOwner === '') {
            this._panels.removeOwnedBy(name);
            this._input.set(name, 0);
            this._workspaces?.set(name, false);
            this._verdicts.delete(name);
          }
        });
    this._nameOwner = Gio.bus_own_name_on_connection(
        this._connection, kBusName, Gio.BusNameOwnerFlags.NONE, null, null);
    // A headless session starts in the overview, where new windows get no focus.
    this._workspaces = new WorkspaceWatch((...signal) => this._emit(...signal));
    this._startup = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
  }

  disable() {
    Main.layoutManager.disconnect(this._startup);
    this._panels.removeAll();
    this._input.stop();
    this._workspaces.destroy();
    this._damage.clear();
    Gio.bus_unown_name(this._nameOwner);
    this._connection.signal_unsubscribe(this._departures);
    this._connection.unregister_object(this._registration);
    this._connection.close_sync(null);
    this._connection = null;
    this._verdicts.clear();
  }

  _emit(destination, signal, parameters) {
    this._connection.emit_signal(destination, kObjectPath, kBusName, signal, parameters);
  }

  _callerAllowed(sender) {
    if (this._verdicts.has(sender))
      return this._verdicts.get(sender);
    let allowed = false;
    try {
      const reply = this._connection.call_sync(
          'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
          'GetConnectionCredentials', new GLib.Variant('(s)', [sender]), null,
          Gio.DBusCallFlags.NONE, 1000, null);
      const pid = reply.deepUnpack()[0].ProcessID.deepUnpack();
      const exe = GLib.file_read_link(`/proc/${pid}/exe`);
      allowed = this._allowed.executables.has(exe) ||
          this._allowed.groups.has(effectiveGroup(pid));
      if (!allowed)
        log(`glimpse: refused caller ${sender} (pid ${pid}, ${exe})`);
    } catch (e) {
      log(`glimpse: refused caller ${sender}: ${e.message}`);
    }
    this._verdicts.set(sender, allowed);
    return allowed;
  }

  _onCall(connection, sender, path, iface, method, parameters, invocation) {
    if (!this._callerAllowed(sender)) {
      invocation.return_dbus_error(
          'org.freedesktop.DBus.Error.AccessDenied', 'Only the Glimpse helper may call this.');
      return;
    }
    const fail = (name, message) => invocation.return_dbus_error(name, message);
    try {
      switch (method) {
      case 'ListWindows':
        invocation.return_value(new GLib.Variant('(s)', [JSON.stringify(listWindows())]));
        break;
      case 'ListDisplays':
        invocation.return_value(new GLib.Variant('(s)', [JSON.stringify(listDisplays())]));
        break;
      case 'CaptureWindow':
        captureWindow(parameters.deepUnpack()[0], v => invocation.return_value(v), fail);
        break;
      case 'DamageSerial':
        invocation.return_value(
            new GLib.Variant('(u)', [this._damage.serial(parameters.deepUnpack()[0])]));
        break;
      case 'PlacePanel':
        this._panels.place(sender, ...parameters.deepUnpack());
        invocation.return_value(null);
        break;
      case 'PaintPanel': {
        const [id, width, height, stride] = parameters.deepUnpack();
        this._panels.paint(
            sender, id, width, height, stride, parameters.get_child_value(4).get_data_as_bytes());
        invocation.return_value(null);
        break;
      }
      case 'WatchWorkspaces':
        this._workspaces.set(sender, parameters.deepUnpack()[0]);
        invocation.return_value(null);
        break;
      case 'HeldInput':
        invocation.return_value(new GLib.Variant(
            '(ub)', [global.get_pointer()[2] & kButtonsMask, appliedKeymap() !== null]));
        break;
      case 'ReleaseModifiers':
        releaseModifiers();
        invocation.return_value(null);
        break;
      case 'WatchInput':
        this._input.set(sender, parameters.deepUnpack()[0]);
        invocation.return_value(null);
        break;
      case 'RemovePanel':
        this._panels.remove(sender, parameters.deepUnpack()[0]);
        invocation.return_value(null);
        break;
      default:
        fail('org.freedesktop.DBus.Error.UnknownMethod', method);
      }
    } catch (e) {
      fail('org.freedesktop.DBus.Error.Failed', e.message);
    }
  }
}
