// Compiled with tsc --strict --noEmit by types.test.js: the declarations type every event and
// call that a host makes, and reject what the protocol does not allow.
import * as glimpse from 'mirelt-glimpse-client';

function describe(event: glimpse.HelperEvent): string {
  switch (event.type) {
    case 'error': return `${event.code}: ${event.message} ${event.id ?? ''} ${event.requestId ?? ''}`;
    case 'ready': return 'ready';
    case 'permissions': return `${event.screenRecording ?? 'not examined'}`;
    case 'permission-guide': return event.state;
    case 'triggered': return event.id;
    case 'captured': return `${event.path} ${event.sourceWindowTitle ?? ''}`;
    case 'windows': return event.windows.map((w) => `${w.windowId} ${w.windowTitle ?? 'untitled'}`).join();
    case 'physical-input': return `${event.kind} ${event.eventType} ${event.windowId ?? ''}`;
    case 'escape-monitor-state': return String(event.armed);
    case 'escape': return event.capturedAt;
    case 'release-held-input': return event.released ? event.details.join() : event.reason;
    case 'shield': return event.state === 'engaged' ? event.id : `${event.id} ${event.reason}`;
    case 'audio-level': return event.level.toFixed(3);
    case 'audio-inputs': return event.devices.map((d) => d.id).join();
    default: {
      const unhandled: never = event;
      return unhandled;
    }
  }
}

async function host(): Promise<void> {
  const watch = await glimpse.startWatch({ outputDir: '/tmp/x', excludedBundleId: 'host', externalTrigger: true, timeoutMs: 5000 });
  watch.on('captured', (event) => console.log(event.path));
  watch.on('windows', (event) => console.log(event.windows.length));
  watch.on('protocol-error', (error) => console.log(error.code, error.line?.length));
  watch.on('exit', (status) => console.log(status.signal));
  // @ts-expect-error: not an event of watch mode
  watch.on('shield', () => {});
  const [first] = await watch.listWindows({ timeoutMs: glimpse.defaultTimeouts.listWindows * 2 });
  const captured: glimpse.CapturedEvent = await watch.captureWindow(first.windowId, { signal: AbortSignal.timeout(1000) });
  console.log(captured.name, describe(captured), captured.coveringWindowsShow === true);
  await watch.close();

  const frames = await glimpse.streamFrames({ windowId: first.windowId, pid: 42 });
  const covered: boolean = frames.coveringWindowsShow;
  console.log(covered);
  for await (const jpeg of frames) console.log(jpeg.byteLength, frames.dropped);
  frames.on('protocol-error', (error) => console.log(error.message));
  const status: glimpse.ExitStatus = await frames.stop();
  console.log(status.code);

  const levels = await glimpse.audioLevels({ sources: ['system', 'microphone'], inputDevice: 'mic' });
  for await (const level of levels) console.log(level.toFixed(2));

  const monitor = await glimpse.startEscapeMonitor();
  monitor.on('physical-input', (event) => console.log(event.modifierKey));
  await monitor.arm();

  const shield = await glimpse.startShield({ helperPath: '/opt/helper' });
  const outcome = await shield.engage('a1', { x: 0, y: 0, width: 10, height: 10 }, 'label');
  if (outcome.state === 'refused') console.log(outcome.reason === 'shield-limit');
  // A listed window's bounds are a frame for the shield, and may be absent.
  if (first.bounds) await shield.engage('a2', first.bounds);
  // @ts-expect-error: bounds may be absent
  await shield.engage('a3', first.bounds);
  console.log(first.pid ?? 0, captured.bounds?.width, captured.pid);
  await shield.quit();

  const guide = await glimpse.permissionGuide({ pane: 'screen-recording', appPath: '/A.app', appName: 'A' });
  const state: 'granted' | 'closed' = await guide.result;
  console.log(state, (await glimpse.checkPermissions({ permissions: ['accessibility'] })).accessibility);

  const helper = new glimpse.HelperProcess(['--list-audio-inputs']);
  helper.on('audio-inputs', (event) => console.log(event.devices.length));
  try {
    await glimpse.releaseHeldInput();
  } catch (error) {
    if (error instanceof glimpse.GlimpseError && error.code === 'mode_unavailable') console.log(error.event?.message);
    if (error instanceof glimpse.GlimpseError && error.code === 'helper_crashed') console.log(error.signal, error.exitCode);
  }

  // @ts-expect-error: a pane the guide does not know
  await glimpse.permissionGuide({ pane: 'camera', appPath: '/A.app', appName: 'A' });
  // @ts-expect-error: audio sources are system and microphone
  await glimpse.audioLevels({ sources: ['speakers'] });
  // @ts-expect-error: not an error code of the protocol
  const code: glimpse.ErrorCode = 'capture_went_wrong';
  console.log(code);
}

void host();
