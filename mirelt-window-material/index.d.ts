/**
 * Gives a host window a blurred, see-through background.
 *
 * @param handle the window's native handle: 8 bytes (on Linux the X11 window id)
 * @param radius blur radius, read as a 32-bit integer and clamped to 0..100
 * @returns true when the window server took the radius; false on every failure, and on systems
 *   without the window server's blur function (Linux)
 */
export function setBackgroundBlurRadius(handle: Buffer, radius: number): boolean;

/**
 * Tells whether the screen of the caller's login session is locked.
 *
 * @returns true or false as the session reports it; null when that cannot be told
 */
export function readScreenLocked(): boolean | null;
