/** The values of FullscreenMode in engine.cfg. */
export enum ScreenMode {
  WINDOWED = 0,
  FULLSCREEN = 1,
  BORDERLESS_WINDOWED = 2,
}

export function isScreenMode(value: number): value is ScreenMode {
  return value === ScreenMode.WINDOWED || value === ScreenMode.FULLSCREEN || value === ScreenMode.BORDERLESS_WINDOWED;
}
