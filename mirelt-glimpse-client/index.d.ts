/// <reference types="node" />
// Types of mirelt-glimpse-helper's protocol (they follow schema.json) and of this client.

import { EventEmitter } from 'node:events';

/** UTC time with milliseconds, e.g. "2025-03-07T14:05:09.042Z". */
export type Timestamp = string;

export type StartupErrorCode = 'invalid_arguments' | 'mode_unavailable' | 'helper_failed';
export type PermissionSetupErrorCode =
  | 'permission_setup_bundle_unavailable'
  | 'permission_setup_registration_unresolved'
  | 'permission_setup_identity_mismatch';
export type FrameStreamErrorCode =
  | 'screen_recording_required'
  | 'target_unavailable'
  | 'invalid_window_dimensions'
  | 'capture_setup_failed'
  | 'capture_start_failed'
  | 'capture_configuration_failed'
  | 'capture_timed_out'
  | 'capture_stopped';
export type InputListenerErrorCode = 'input-monitoring-required' | 'event_tap_unavailable' | 'event_tap_disabled';
export type WatchErrorCode =
  | StartupErrorCode
  | FrameStreamErrorCode
  | InputListenerErrorCode
  | 'output_directory_unavailable'
  | 'invalid_request'
  | 'capture_in_progress'
  | 'screen-recording-required'
  | 'capture_processing_failed'
  | 'no_frontmost_application'
  | 'excluded_frontmost_application'
  | 'window_list_unavailable'
  | 'no_eligible_window'
  | 'window_unavailable'
  | 'window_not_eligible'
  | 'capture_failed'
  | 'frame_conversion_failed'
  | 'capture_stop_failed'
  | 'png_encoding_failed'
  | 'png_too_large'
  | 'output_write_failed';
export type ComputerFramesErrorCode =
  | StartupErrorCode
  | FrameStreamErrorCode
  | 'socket_path_too_long'
  | 'socket_unavailable'
  | 'socket_connect_failed'
  | 'socket_write_failed'
  | 'frame_encode_failed'
  | 'capture_stop_failed';
export type AudioLevelErrorCode =
  | StartupErrorCode
  | 'system_audio_unavailable'
  | 'microphone_unavailable'
  | 'microphone_denied'
  | 'system_audio_unsupported';
export type EscapeMonitorErrorCode = StartupErrorCode | InputListenerErrorCode | 'invalid_request';
export type ShieldErrorCode = StartupErrorCode | 'invalid_request';
/** The permission guide's codes besides the permission setup's. */
export type PermissionGuideErrorCode = 'panels_unavailable';
/** Every code an `error` event can carry. */
export type ErrorCode =
  | WatchErrorCode
  | ComputerFramesErrorCode
  | AudioLevelErrorCode
  | EscapeMonitorErrorCode
  | ShieldErrorCode
  | PermissionSetupErrorCode
  | PermissionGuideErrorCode;
/**
 * Codes the client itself reports: no helper to start (`helper_not_found`), a helper that ended
 * before answering a request (`helper_exited`), a stream whose helper was killed by a signal the
 * client did not send or ended with a failure status and no `error` (`helper_crashed`), no answer
 * in time (`timed_out`), and output that is not the helper's protocol (`protocol_error`).
 */
export type ClientErrorCode = 'helper_not_found' | 'helper_exited' | 'helper_crashed' | 'timed_out' | 'protocol_error';

export interface ErrorEvent<Code extends string = ErrorCode> {
  type: 'error';
  code: Code;
  message: string;
  capturedAt: Timestamp;
  /** The capture or shield the failure belongs to (present even when empty). */
  id?: string;
  /** The request the failure answers (present even when empty). */
  requestId?: string;
}

export interface ReadyEvent {
  type: 'ready';
  /** Computer frames only: the frames copy the window's rectangle of the screen, so windows
   * above it show in them (screen copy on Wayland). Absent where windows are captured alone. */
  coveringWindowsShow?: true;
}

export type Permission = 'accessibility' | 'inputMonitoring' | 'screenRecording';
export type PermissionState = 'granted' | 'denied';
/** One key per examined permission. */
export interface PermissionsEvent {
  type: 'permissions';
  accessibility?: PermissionState;
  inputMonitoring?: PermissionState;
  screenRecording?: PermissionState;
  /** The setup installed what the desktop takes up at the next login (GNOME Shell's extension). */
  activeAfterLogin?: true;
}

export interface PermissionGuideEvent {
  type: 'permission-guide';
  state: 'granted' | 'closed';
}

export interface TriggeredEvent {
  type: 'triggered';
  id: string;
  capturedAt: Timestamp;
}

/** A snapshot was written; the source keys are present only when known. */
export interface CapturedEvent {
  type: 'captured';
  id: string;
  capturedAt: Timestamp;
  /** Absolute path of the PNG file. */
  path: string;
  /** "glimpse-<id>.png" */
  name: string;
  sourceAppName?: string;
  sourceBundleIdentifier?: string;
  /** "data:image/png;base64,…" */
  sourceAppIconDataUrl?: string;
  sourceWindowTitle?: string;
  /** The process that owns the captured window. */
  pid?: number;
  /** Where the captured window lay (see WindowEntry.bounds). */
  bounds?: ShieldFrame;
  /** The image copies the window's rectangle of the screen, so windows above it show in it
   * (screen copy on Wayland). Absent where windows are captured alone. */
  coveringWindowsShow?: true;
}

/** A capturable window; unknown texts are null. */
export interface WindowEntry {
  windowId: number;
  appName: string | null;
  bundleIdentifier: string | null;
  windowTitle: string | null;
  appIconDataUrl?: string;
  /** The process that owns the window. */
  pid?: number;
  /** Where the window lies, in a shield frame's points and top-left origin:
   * `shield.engage(id, window.bounds)` covers it. */
  bounds?: ShieldFrame;
  /** The one entry offered where the desktop lists no windows (GNOME on Wayland): it stands for
   * the window the user picks in the system's sharing dialog, its number is `pickedWindowId`,
   * and its texts are null. Absent on every other entry. */
  pickedByUser?: true;
}

/** The window number of the entry that stands for the window the user picks in the sharing
 * dialog. */
export const pickedWindowId: 4294967295;

export interface WindowsEvent {
  type: 'windows';
  requestId: string;
  /** Front to back, at most 50. */
  windows: WindowEntry[];
}

/** Event type numbers: keyDown 10, flagsChanged 12, leftMouseDown 1, rightMouseDown 3, otherMouseDown 25, scrollWheel 22. */
export type PhysicalInputEventType = 10 | 12 | 1 | 3 | 25 | 22;

export interface PhysicalInputEvent {
  type: 'physical-input';
  kind: 'keyboard' | 'pointer';
  eventType: PhysicalInputEventType;
  sourcePid: number;
  sourceStateId: number;
  sourceTagged: boolean;
  capturedAt: Timestamp;
  pid?: number;
  windowId?: number;
  /** flagsChanged only: the key is a modifier key. */
  modifierKey?: boolean;
}

export interface EscapeMonitorStateEvent {
  type: 'escape-monitor-state';
  armed: boolean;
  capturedAt: Timestamp;
}

export interface EscapeEvent {
  type: 'escape';
  capturedAt: Timestamp;
}

export type ReleaseDetail = 'left_mouse_up' | 'right_mouse_up' | 'other_mouse_up' | 'modifier_flags';
export type ReleaseHeldInputEvent =
  | { type: 'release-held-input'; released: true; details: ReleaseDetail[] }
  | { type: 'release-held-input'; released: false; reason: 'mouse_event_create_failed' | 'flags_event_create_failed' };

export type ShieldReleaseReason =
  | 'explicit'
  | 'quit'
  | 'ttl-expired'
  | 'space-changed'
  | 'display-changed'
  | 'operator-escape'
  | 'host-disconnected'
  | 'already-gone';
export type ShieldEvent =
  | { type: 'shield'; id: string; state: 'engaged'; capturedAt: Timestamp }
  | { type: 'shield'; id: string; state: 'released'; reason: ShieldReleaseReason; capturedAt: Timestamp }
  | { type: 'shield'; id: string; state: 'refused'; reason: 'shield-limit' | 'panels-unavailable'; capturedAt: Timestamp };

export interface AudioLevelEvent {
  type: 'audio-level';
  /** 0 to 1, three decimals. */
  level: number;
}

export interface AudioInput {
  /** What `inputDevice` accepts. */
  id: string;
  name: string;
  bluetooth: boolean;
  default: boolean;
}

export interface AudioInputsEvent {
  type: 'audio-inputs';
  devices: AudioInput[];
}

/** Any line the helper writes. */
export type HelperEvent =
  | ErrorEvent
  | ReadyEvent
  | PermissionsEvent
  | PermissionGuideEvent
  | TriggeredEvent
  | CapturedEvent
  | WindowsEvent
  | PhysicalInputEvent
  | EscapeMonitorStateEvent
  | EscapeEvent
  | ReleaseHeldInputEvent
  | ShieldEvent
  | AudioLevelEvent
  | AudioInputsEvent;
export type HelperEventType = HelperEvent['type'];
export type EventOfType<T extends HelperEventType> = Extract<HelperEvent, { type: T }>;

/** A failure the helper reported, or one the client detected. */
export class GlimpseError extends Error {
  readonly name: 'GlimpseError';
  readonly code: ErrorCode | ClientErrorCode;
  /** The helper's `error` event, when the helper reported it. */
  readonly event?: ErrorEvent;
  /** `helper_exited`, `helper_crashed`: the signal that ended the helper, or null. */
  readonly signal?: NodeJS.Signals | null;
  /** `helper_exited`, `helper_crashed`: the helper's exit status, or null. */
  readonly exitCode?: number | null;
  /** `protocol_error`: the line that is not an event (absent for an over-long line). */
  readonly line?: string;
}

export interface ExitStatus {
  code: number | null;
  signal: NodeJS.Signals | null;
  error?: Error;
}

/** How long a call waits, and what gives it up early. */
export interface CallOptions {
  /** Milliseconds before the call rejects with `timed_out`; 0 waits without limit. Default: the
   * call's entry in `defaultTimeouts`. */
  timeoutMs?: number;
  /** Aborting rejects the call with the signal's reason (an `AbortError` unless given another). */
  signal?: AbortSignal;
}

/** Default `timeoutMs` of the calls, in milliseconds. */
export const defaultTimeouts: Readonly<{
  /** checkPermissions, requestPermissions, preparePermissionSetup, listAudioInputs, releaseHeldInput: 15 s */
  oneShot: number;
  /** startWatch, startShield, audioLevels until the helper is ready: 15 s */
  start: number;
  /** streamFrames until the helper is ready (on the screen-cast portal, after the user's choice): 90 s */
  startFrames: number;
  /** listWindows: 15 s */
  listWindows: number;
  /** captureWindow, trigger: 90 s */
  capture: number;
  /** engage, release, arm, disarm: 5 s */
  command: number;
}>;

export interface HelperOptions {
  /** The helper binary; else $MIRELT_GLIMPSE_HELPER; else the one packaged for this platform
   * (prebuilds/<platform>-<arch>/, or its copy in app.asar.unpacked when the package sits in an
   * asar archive), else <prefix>/bin beside an installed package. */
  helperPath?: string;
  /** Added to this process's environment (DISPLAY, PULSE_SERVER, …). */
  env?: Record<string, string>;
}

/** What a mode's start-up takes: where the helper is, and how long to wait for it. */
export interface StartOptions extends HelperOptions, CallOptions {}

/** The helper binary that HelperOptions.helperPath resolves to; throws helper_not_found. */
export function resolveHelperPath(explicitPath?: string): string;

export type WaitVerdict = 'resolve' | 'reject' | null | undefined;

/** The listener arguments of each event name of a session. */
export interface SessionEvents {
  /** Every event, as it comes. */
  event: HelperEvent;
  /** An `error` event. */
  'helper-error': ErrorEvent;
  /** A line that is not an event the client knows (`protocol_error`); nothing else changes. */
  'protocol-error': GlimpseError;
  exit: ExitStatus;
}

type EventsOfTypes<T extends HelperEventType> = { [K in T]: EventOfType<K> };

/** An event emitter typed by its event map: on, once and off take only its names. */
declare class TypedEmitter<Events> extends EventEmitter {
  on<K extends keyof Events & string>(name: K, listener: (value: Events[K]) => void): this;
  once<K extends keyof Events & string>(name: K, listener: (value: Events[K]) => void): this;
  off<K extends keyof Events & string>(name: K, listener: (value: Events[K]) => void): this;
}

/**
 * One running helper; the low-level interface under the mode functions. The constructor throws
 * `helper_not_found` when no helper is found; a helper that cannot be started ends at once
 * (`exited`), failing what waits for it with `helper_not_found`.
 */
export class HelperProcess extends TypedEmitter<SessionEvents & EventsOfTypes<Exclude<HelperEventType, 'error'>>> {
  constructor(args: string[], options?: HelperOptions);
  readonly pid: number | undefined;
  readonly args: string[];
  readonly helperPath: string;
  /** The first 64 KiB the helper wrote on standard error. */
  readonly stderr: string;
  readonly exitStatus: ExitStatus | null;
  readonly exited: Promise<ExitStatus>;
  /** The first later event that `match` resolves or rejects (as a GlimpseError); `helper_exited`
   * when the helper ends first. */
  waitFor<E extends HelperEvent = HelperEvent>(match: (event: HelperEvent) => WaitVerdict, options?: CallOptions): Promise<E>;
  /** Resolves once the helper runs. */
  started(): Promise<void>;
  /** Writes one command line; throws a TypeError for a line break or NUL. */
  send(command: string): void;
  closeInput(): void;
  /** Sends `signal` (SIGKILL after 5 s) and resolves with the exit status. */
  stop(signal?: NodeJS.Signals): Promise<ExitStatus>;
}

export interface PermissionOptions extends StartOptions {
  /** Default: inputMonitoring and screenRecording. */
  permissions?: Permission[];
}
export interface PermissionSetupOptions extends PermissionOptions {
  /** Absolute, ending in ".app". */
  appPath: string;
}
export function checkPermissions(options?: PermissionOptions): Promise<PermissionsEvent>;
export function requestPermissions(options: PermissionSetupOptions): Promise<PermissionsEvent>;
export function preparePermissionSetup(options: PermissionSetupOptions): Promise<PermissionsEvent>;
export function listAudioInputs(options?: StartOptions): Promise<AudioInput[]>;
export function releaseHeldInput(options?: StartOptions): Promise<ReleaseHeldInputEvent>;

export interface WatchOptions extends StartOptions {
  outputDir: string;
  /** The host's own bundle identifier (on X11: its window class); its windows are never captured. */
  excludedBundleId: string;
  /** Only the host triggers snapshots (no Alt chord). */
  externalTrigger?: boolean;
}
/** Watch mode. The `ready` event (or the chord's refusal) is consumed by startWatch. */
export class WatchSession extends TypedEmitter<SessionEvents & EventsOfTypes<'triggered' | 'captured' | 'windows'>> {
  readonly helper: HelperProcess;
  listWindows(options?: CallOptions): Promise<WindowEntry[]>;
  /** Snapshots run one at a time; one aborted while it waits for its turn is never sent. */
  captureWindow(windowId: number, options?: CallOptions): Promise<CapturedEvent>;
  trigger(options?: CallOptions): Promise<CapturedEvent>;
  /** Ends the helper (SIGTERM); requests still waiting reject with `helper_exited`. */
  close(): Promise<ExitStatus>;
}
export function startWatch(options: WatchOptions): Promise<WatchSession>;

/**
 * A stream of items. Only the newest item waits for the reader: one that falls behind gets the
 * latest next, and `dropped` counts those it never saw. Leaving a for-await loop stops the
 * helper before the loop ends. The iteration ends when the helper stops cleanly, and throws the
 * helper's `error`, `helper_crashed` or `protocol_error` otherwise.
 */
declare class StreamSession<Item> extends TypedEmitter<SessionEvents> implements AsyncIterable<Item> {
  readonly helper: HelperProcess;
  readonly dropped: number;
  [Symbol.asyncIterator](): AsyncIterator<Item>;
  /** Stops the helper (SIGTERM) and ends the iteration; resolves with the exit status. */
  stop(): Promise<ExitStatus>;
}

export interface FrameOptions extends StartOptions {
  windowId: number;
  /** The window must belong to this process. */
  pid?: number;
  /** Where to listen; default: a new private temporary folder. */
  socketPath?: string;
}
/** JPEG frames. A record longer than 8 MiB is a `protocol_error` that ends the stream. */
export class FrameStream extends StreamSession<Buffer> {
  /** Whether the frames show the windows that cover the streamed one (the `ready` event's flag). */
  readonly coveringWindowsShow: boolean;
}
export function streamFrames(options: FrameOptions): Promise<FrameStream>;

export type AudioSource = 'system' | 'microphone';
export interface AudioLevelOptions extends StartOptions {
  sources: AudioSource[];
  /** A microphone's id from listAudioInputs(); needs the microphone source. */
  inputDevice?: string;
}
export class AudioLevelStream extends StreamSession<number> {}
export function audioLevels(options: AudioLevelOptions): Promise<AudioLevelStream>;

export class EscapeMonitor extends TypedEmitter<SessionEvents & EventsOfTypes<'escape' | 'physical-input' | 'ready' | 'escape-monitor-state'>> {
  readonly helper: HelperProcess;
  readonly armed: boolean;
  arm(options?: CallOptions): Promise<Pick<EscapeMonitorStateEvent, 'type' | 'armed'>>;
  disarm(options?: CallOptions): Promise<Pick<EscapeMonitorStateEvent, 'type' | 'armed'>>;
  /** Closes standard input (which disarms the monitor), then ends the helper with SIGTERM. */
  close(): Promise<ExitStatus>;
}
/** Resolves once the helper runs; the monitor reports its own `ready`. */
export function startEscapeMonitor(options?: HelperOptions): Promise<EscapeMonitor>;

/** Top-left origin of the primary display, points: a shield's frame, and a window's bounds. */
export interface ShieldFrame {
  x: number;
  y: number;
  width: number;
  height: number;
}
export class Shield extends TypedEmitter<SessionEvents & EventsOfTypes<'shield'>> {
  readonly helper: HelperProcess;
  /** A command the helper would refuse (a bad id or frame; a label with a line break or NUL, or
   * one making the line longer than 1 MiB) rejects with `invalid_request` and the helper's own
   * message, unsent. */
  engage(id: string, frame: ShieldFrame, label?: string, options?: CallOptions): Promise<ShieldEvent>;
  release(id: string, options?: CallOptions): Promise<ShieldEvent>;
  releaseAll(): void;
  /** Releases every shield and ends the helper (status 0). */
  quit(): Promise<ExitStatus>;
  close(): Promise<ExitStatus>;
}
export function startShield(options?: StartOptions): Promise<Shield>;

export interface PermissionGuideOptions extends HelperOptions {
  pane: 'accessibility' | 'input-monitoring' | 'screen-recording';
  appPath: string;
  appName: string;
}
export class PermissionGuide extends TypedEmitter<SessionEvents & EventsOfTypes<'permission-guide'>> {
  readonly helper: HelperProcess;
  /** Waits for the user without a time limit. */
  readonly result: Promise<'granted' | 'closed'>;
  close(): Promise<'granted' | 'closed'>;
}
/** Resolves once the helper runs. */
export function permissionGuide(options: PermissionGuideOptions): Promise<PermissionGuide>;
