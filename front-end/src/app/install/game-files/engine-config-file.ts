/** A screen size in physical pixels. */
export interface Resolution {
  width: number;
  height: number;
}

/** The rendering file engine.cfg in a game's documents folder. */
export const EngineConfigFile = {
  /** The default file: borderless window at the given size, vertical sync on. */
  build(resolution: Resolution): string {
    const lines = [
      'Render : ',
      '{',
      `Width = ${resolution.width};`,
      `Height = ${resolution.height};`,
      'FullscreenMode = 2;',
      'DisableVSync = false;',
      '};',
    ];
    return lines.map((line) => `${line}\n`).join('');
  },
} as const;
