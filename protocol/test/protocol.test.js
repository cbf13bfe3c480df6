'use strict';

// The schema is the protocol's one reference: what the helper's sources can write, what the
// README documents and what the client's types declare must all agree with it.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const root = path.join(__dirname, '..', '..');
const schema = JSON.parse(fs.readFileSync(path.join(root, 'protocol', 'glimpse-helper.schema.json'), 'utf8'));
const read = (file) => fs.readFileSync(path.join(root, file), 'utf8');

// Every text the schema names: types, codes, enumerated values, flags and command names.
function schemaTexts() {
  const texts = new Set();
  const walk = (node) => {
    if (Array.isArray(node)) return node.forEach(walk);
    if (node === null || typeof node !== 'object') return;
    for (const [key, value] of Object.entries(node)) {
      if (key === 'const' && typeof value === 'string') texts.add(value);
      else if (key === 'enum') value.filter((item) => typeof item === 'string').forEach((item) => texts.add(item));
      else if ((key === 'x-flag' || key === 'title') && typeof value === 'string') texts.add(value);
      else if (key === 'x-arguments') Object.values(value).flat().forEach((item) => texts.add(item));
      else walk(value);
    }
  };
  walk(schema);
  return texts;
}

const eventTypes = schema.$defs.event.properties.type.enum;
const errorCodes = schema.$defs.errorCode.enum;

// The helper's sources, without tests and the simulated desktop (whose failures are scripted).
function helperSources() {
  const files = [];
  const walk = (directory) => {
    for (const entry of fs.readdirSync(directory, { withFileTypes: true })) {
      const full = path.join(directory, entry.name);
      if (entry.isDirectory()) {
        if (!['sim', 'testing'].includes(entry.name)) walk(full);
      } else if (/\.(cpp|h)$/.test(entry.name) && !entry.name.endsWith('_test.cpp')) {
        files.push(full);
      }
    }
  };
  walk(path.join(root, 'MireltGlimpseHelper'));
  return files.map((file) => ({ file: path.relative(root, file), text: fs.readFileSync(file, 'utf8') }));
}

// Code-shaped literals of the sources that never reach the event stream: the platform
// adapters' own failure codes (the core replaces them with its codes), queue label suffixes,
// names of encodings and programs, the entry points of the helper's desktop modules, and the
// trace areas that monitors hand to their listener installer. The areas of the diagnostic trace
// on standard error (the first argument of trace) are left out of the scan as a whole.
const internalTexts = new Set([
  'xinput_unavailable', 'xinput_select_failed', 'xtest_unavailable', 'no_display', 'jpeg_encode_failed',
  'x11-capture', 'window-frame-stream', 'computer-frame-tap', 'utf-8', 'mirelt-glimpse-helper',
  'x11-stream', 'wayland-capture', 'wayland-stream', 'x11-connect', 'x11-awaited', 'kwin-capture',
  'accent-color',
  'glimpse_open_x11_desktop', 'glimpse_open_wayland_desktop', 'glimpse_make_pulse_audio',
  'glimpse_make_x11_panels', 'glimpse_make_wayland_panels', 'escape-monitor', 'option-chord',
  // Wayland: backend names, protocol globals, keys of sway's IPC replies, buffer and surface names
  'wayland-sway', 'wayland-toplevels', 'wayland-unlisted', 'wayland-screencopy',
  'wayland-unavailable', 'wayland-virtual-input', 'wayland-no-input', 'wayland-layer-shell', 'wayland-unshown',
  'zwlr_foreign_toplevel_manager_v1', 'zwlr_screencopy_manager_v1',
  'zxdg_output_manager_v1', 'wl_shm', 'zwlr_layer_shell_v1', 'window_rect', 'app_id',
  'window_properties', 'floating_nodes', 'glimpse-wayland-buffer', 'glimpse-panel',
  'wl_seat', 'zwlr_virtual_pointer_manager_v1', 'zwp_virtual_keyboard_manager_v1', 'glimpse-keymap',
  // Screen-cast portal: backend names, option and result keys of its requests, the PipeWire
  // module's entry point, loop and stream names, and the restore token's folder and file
  'wayland-portal', 'handle_token', 'session_handle_token',
  'session_handle', 'cursor_mode', 'persist_mode', 'restore_token', 'glimpse_open_pipewire_frames',
  'glimpse-cast', 'mirelt-glimpse', 'screencast-restore-token',
  // GNOME Shell: the backend's name, the modules' entry points, worker names, the extension's
  // caller file and the shell's settings keys
  'gnome-shell', 'glimpse_open_gnome_shell', 'glimpse_make_gnome_shell_panels', 'gnome-capture',
  'gnome-stream', 'allowed-executables', 'enabled-extensions', 'disable-user-extensions',
  // KWin: backend names, its privileged and shell globals, the module's entry point, and the
  // PipeWire daemon's default socket
  'wayland-kwin', 'wayland-kwin-fake-input', 'org_kde_plasma_window_management',
  'zkde_screencast_unstable_v1', 'org_kde_kwin_fake_input', 'org_kde_plasma_shell',
  'glimpse_open_kwin_desktop', 'pipewire-0', 'glimpse_open_x11_permissions',
]);

test('every code, type and protocol text the helper sources hold is in the schema', () => {
  // Conservative: any string literal shaped like a code (lower-case words joined by "_" or "-")
  // counts, whatever call it is passed to, plus every literal given as an event's "type".
  const known = schemaTexts();
  const missing = [];
  for (const { file, text: source } of helperSources()) {
    const text = source.replace(/\btrace\(\s*"[^"]*"/g, 'trace(');
    const literals = [...text.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map((match) => match[1]);
    const codeShaped = literals.filter((literal) => /^[a-z][a-z0-9]*(?:[_-][a-z0-9]+)+$/.test(literal));
    const types = [...text.matchAll(/"type"\s*(?:,|\]\s*=)\s*"([^"]+)"/g)].map((match) => match[1]);
    for (const literal of [...codeShaped, ...types]) {
      if (!known.has(literal) && !internalTexts.has(literal)) missing.push(`${file}: "${literal}"`);
    }
  }
  assert.deepEqual(missing, [], 'add these to the schema, or to the internal texts when they never reach the stream');
});

test('the mode table of the README lists the modes of the schema', () => {
  const modes = Object.values(schema.$defs.modes.$defs).map((mode) => mode['x-flag']).sort();
  const readmeModes = [...read('README.md').matchAll(/^\| `(--[a-z-]+)` \| [^|]+ \| (one-shot|long-running) \|$/gm)]
    .map((match) => match[1]).sort();
  assert.deepEqual(modes, readmeModes);
});

test('the README documents every event type and error code', () => {
  const readme = read('README.md');
  const undocumented = [...eventTypes, ...errorCodes].filter((text) => !readme.includes(`\`${text}\``));
  assert.deepEqual(undocumented, []);
});

// Each event type's keys, required ones first as the schema lists them, optional ones after.
function eventKeys(type) {
  const definition = schema.$defs[type];
  const optional = Object.keys(definition.properties).filter((key) => !definition.required.includes(key));
  return { required: definition.required.filter((key) => key !== 'type'), optional };
}

test('the README reference table gives each event type the keys of the schema', () => {
  const rows = new Map([...read('README.md').matchAll(/^\| `([a-z-]+)` \| ((?:\[?`[A-Za-z]+`\]?(?:, )?)+|none) \|$/gm)]
    .map(([, type, keys]) => [type, keys]));
  for (const type of eventTypes) {
    const { required, optional } = eventKeys(type);
    const expected = [...required.map((key) => `\`${key}\``), ...optional.map((key) => `[\`${key}\`]`)].join(', ') || 'none';
    assert.equal(rows.get(type), expected, type);
  }
});

// The text of every object type in the declarations that has the given `type`.
function declarationsOf(types, type) {
  const bodies = [];
  for (const match of types.matchAll(new RegExp(`type: '${type}'`, 'g'))) {
    const start = types.lastIndexOf('{', match.index);
    bodies.push(types.slice(start, types.indexOf('}', match.index) + 1));
  }
  return bodies.join('\n');
}

// Asserts that `declared` has the keys of the schema's definition `name`, required ones as such.
function assertDeclaresKeys(declared, name) {
  const { required, optional } = eventKeys(name);
  for (const key of required) assert.match(declared, new RegExp(`\\b${key}: `), `${name}.${key} is required`);
  for (const key of optional) assert.match(declared, new RegExp(`\\b${key}\\??: `), `${name}.${key}`);
}

test('the client types give each event the keys of the schema', () => {
  const types = read('mirelt-glimpse-client/index.d.ts');
  for (const type of eventTypes) assertDeclaresKeys(declarationsOf(types, type), type);
});

test('the client types give a window entry the keys of the schema', () => {
  const types = read('mirelt-glimpse-client/index.d.ts');
  const start = types.indexOf('export interface WindowEntry {');
  assert.notEqual(start, -1);
  assertDeclaresKeys(types.slice(start, types.indexOf('}', start) + 1), 'windowEntry');
});

test('the client types declare every event type and error code', () => {
  const types = read('mirelt-glimpse-client/index.d.ts');
  const undeclared = [...eventTypes, ...errorCodes].filter((text) => !types.includes(`'${text}'`));
  assert.deepEqual(undeclared, []);
  for (const type of eventTypes) assert.match(types, new RegExp(`type: '${type}'`), `an interface for ${type}`);
});
