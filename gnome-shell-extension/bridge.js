// The helper's bridge into GNOME Shell: a D-Bus interface on the session bus, on a connection of
// its own (so that a bus policy naming the interface's name guards nothing else), answering only
// the executables named in `allowed-executables` beside the extension. The format-specific
// headers bind Gio, GLib, Meta, Shell and Main before this file and call `makeBridge(path)`.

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
  const width = texture.get_width(), height = texture.get_height();
  const sink = Gio.MemoryOutputStream.new_resizable();
  Shell.Screenshot.composite_to_stream(
      texture, 0, 0, width, height, 1, null, 0, 0, 1, sink, (source, result) => {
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

class Bridge {
  constructor(extensionPath) {
    this._extensionPath = extensionPath;
    // Each unique name's verdict: a connection's peer process cannot change.
    this._verdicts = new Map();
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
    this._nameOwner = Gio.bus_own_name_on_connection(
        this._connection, kBusName, Gio.BusNameOwnerFlags.NONE, null, null);
    // A headless session starts in the overview, where new windows get no focus.
    this._startup = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
  }

  disable() {
    Main.layoutManager.disconnect(this._startup);
    Gio.bus_unown_name(this._nameOwner);
    this._connection.unregister_object(this._registration);
    this._connection.close_sync(null);
    this._connection = null;
    this._verdicts.clear();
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
      default:
        fail('org.freedesktop.DBus.Error.UnknownMethod', method);
      }
    } catch (e) {
      fail('org.freedesktop.DBus.Error.Failed', e.message);
    }
  }
}
