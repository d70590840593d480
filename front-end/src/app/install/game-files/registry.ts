/** The registry values a game channel gets from the launcher, each in its fixed subkey. */
export const GAME_REGISTRY_SUBKEYS = {
  CameraLockedToTurret: 'Options',
  DefaultToFirstPerson: 'Options',
  GameInitInProgress: 'Debug',
  RenderDeviceWidth: 'Render',
  RenderDeviceHeight: 'Render',
  RenderDeviceWindowed: 'Render',
  RenderDeviceForceVSync: 'Render',
  RenderDeviceName: 'Render',
} as const;

export type GameRegistryValueName = keyof typeof GAME_REGISTRY_SUBKEYS;

export function isGameRegistryValueName(name: string): name is GameRegistryValueName {
  return Object.hasOwn(GAME_REGISTRY_SUBKEYS, name);
}

/**
 * Joins registry key paths with one backslash. Registry paths are not file
 * paths: the platform's path join would use the host's separator.
 */
export function joinRegistryPath(base: string, sub: string): string {
  return `${base.replace(/\\+$/, '')}\\${sub.replace(/^\\+/, '')}`;
}
