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
/** Codes the client itself reports. */
export type ClientErrorCode = 'helper_not_found' | 'helper_exited' | 'timed_out';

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
  readonly code: ErrorCode | ClientErrorCode;
  /** The helper's `error` event, when the helper reported it. */
  readonly event?: ErrorEvent;
}

export interface ExitStatus {
  code: number | null;
  signal: NodeJS.Signals | null;
  error?: Error;
}

export interface HelperOptions {
  /** The helper binary; else $MIRELT_GLIMPSE_HELPER; else the one packaged for this platform (prebuilds/<platform>-<arch>/), else <prefix>/bin beside an installed package. */
  helperPath?: string;
  /** Added to this process's environment (DISPLAY, PULSE_SERVER, …). */
  env?: Record<string, string>;
}

/** The helper binary that HelperOptions.helperPath resolves to; throws helper_not_found. */
export function resolveHelperPath(explicitPath?: string): string;

export type WaitVerdict = 'resolve' | 'reject' | null | undefined;

/** One running helper; the low-level interface under the mode functions. */
export class HelperProcess extends EventEmitter {
  constructor(args: string[], options?: HelperOptions);
  readonly pid: number | undefined;
  readonly args: string[];
  /** Everything the helper wrote on standard error. */
  readonly stderr: string;
  readonly exitStatus: ExitStatus | null;
  readonly exited: Promise<ExitStatus>;
  /** The first later event that `match` resolves or rejects (as a GlimpseError). */
  waitFor<E extends HelperEvent = HelperEvent>(match: (event: HelperEvent) => WaitVerdict, timeoutMs?: number): Promise<E>;
  send(command: string): void;
  closeInput(): void;
  stop(signal?: NodeJS.Signals): Promise<ExitStatus>;
  on(name: 'event', listener: (event: HelperEvent) => void): this;
  on(name: 'helper-error', listener: (event: ErrorEvent) => void): this;
  on(name: 'exit', listener: (status: ExitStatus) => void): this;
  /** A standard-output line that is not JSON (the helper writes none). */
  on(name: 'invalid-line', listener: (line: string) => void): this;
  on<T extends Exclude<HelperEventType, 'error'>>(name: T, listener: (event: EventOfType<T>) => void): this;
}

export interface PermissionOptions extends HelperOptions {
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
export function listAudioInputs(options?: HelperOptions): Promise<AudioInput[]>;
export function releaseHeldInput(options?: HelperOptions): Promise<ReleaseHeldInputEvent>;

export interface WatchOptions extends HelperOptions {
  outputDir: string;
  /** The host's own bundle identifier (on X11: its window class); its windows are never captured. */
  excludedBundleId: string;
  /** Only the host triggers snapshots (no Alt chord). */
  externalTrigger?: boolean;
}
export class WatchSession extends EventEmitter {
  readonly helper: HelperProcess;
  listWindows(): Promise<WindowEntry[]>;
  captureWindow(windowId: number): Promise<CapturedEvent>;
  trigger(): Promise<CapturedEvent>;
  close(): Promise<ExitStatus>;
  on(name: 'event', listener: (event: HelperEvent) => void): this;
}
export function startWatch(options: WatchOptions): Promise<WatchSession>;

export interface FrameOptions extends HelperOptions {
  windowId: number;
  /** The window must belong to this process. */
  pid?: number;
  /** Where to listen; default: a new private temporary folder. */
  socketPath?: string;
}
/** JPEG frames; the iteration throws a GlimpseError when the stream fails. */
export class FrameStream implements AsyncIterable<Buffer> {
  readonly helper: HelperProcess;
  /** Whether the frames show the windows that cover the streamed one (the `ready` event's flag). */
  readonly coveringWindowsShow: boolean;
  [Symbol.asyncIterator](): AsyncIterator<Buffer>;
  stop(): Promise<ExitStatus>;
}
export function streamFrames(options: FrameOptions): Promise<FrameStream>;

export type AudioSource = 'system' | 'microphone';
export interface AudioLevelOptions extends HelperOptions {
  sources: AudioSource[];
  /** A microphone's id from listAudioInputs(); needs the microphone source. */
  inputDevice?: string;
}
export class AudioLevelStream implements AsyncIterable<number> {
  readonly helper: HelperProcess;
  [Symbol.asyncIterator](): AsyncIterator<number>;
  stop(): Promise<ExitStatus>;
}
export function audioLevels(options: AudioLevelOptions): Promise<AudioLevelStream>;

export class EscapeMonitor extends EventEmitter {
  readonly helper: HelperProcess;
  readonly armed: boolean;
  arm(): Promise<Pick<EscapeMonitorStateEvent, 'type' | 'armed'>>;
  disarm(): Promise<Pick<EscapeMonitorStateEvent, 'type' | 'armed'>>;
  close(): Promise<ExitStatus>;
  on(name: 'escape', listener: (event: EscapeEvent) => void): this;
  on(name: 'physical-input', listener: (event: PhysicalInputEvent) => void): this;
  on(name: 'ready', listener: (event: ReadyEvent) => void): this;
  on(name: 'escape-monitor-state', listener: (event: EscapeMonitorStateEvent) => void): this;
  on(name: 'helper-error', listener: (event: ErrorEvent<EscapeMonitorErrorCode>) => void): this;
}
export function startEscapeMonitor(options?: HelperOptions): Promise<EscapeMonitor>;

/** Top-left origin, points. */
export interface ShieldFrame {
  x: number;
  y: number;
  width: number;
  height: number;
}
export class Shield extends EventEmitter {
  readonly helper: HelperProcess;
  engage(id: string, frame: ShieldFrame, label?: string): Promise<ShieldEvent>;
  release(id: string): Promise<ShieldEvent>;
  releaseAll(): void;
  quit(): Promise<ExitStatus>;
  close(): Promise<ExitStatus>;
  on(name: 'shield', listener: (event: ShieldEvent) => void): this;
  on(name: 'helper-error', listener: (event: ErrorEvent<ShieldErrorCode>) => void): this;
}
export function startShield(options?: HelperOptions): Promise<Shield>;

export interface PermissionGuideOptions extends HelperOptions {
  pane: 'accessibility' | 'input-monitoring' | 'screen-recording';
  appPath: string;
  appName: string;
}
export class PermissionGuide {
  readonly helper: HelperProcess;
  readonly result: Promise<'granted' | 'closed'>;
  close(): Promise<'granted' | 'closed'>;
}
export function permissionGuide(options: PermissionGuideOptions): PermissionGuide;
