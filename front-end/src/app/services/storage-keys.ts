/**
 * Every local-storage key of the front-end. The names are part of the user's
 * saved state: renaming one silently loses what was stored under it.
 */
export const StorageKey = {
  gameInstallBasePath: 'gameInstallBasePath',
  nickname: 'nickname',
  gameTab: 'gameTab',
  gameChannel: 'gameChannel',
  gameIcons: 'gameIcons',
  installedGames: 'installedGames',
  /** Counts the writes of `installedGames`, so that the newer of it and its copy on disk can be told. */
  installedGamesRevision: 'installedGamesRevision',
  cachedServers: 'cachedServers',
  showServerDetails: 'showServerDetails',
  excludedServerGames: 'excludedServerGames',
  excludedServerRegions: 'excludedServerRegions',
  offlineApplications: 'offlineApplications',
  renderDistance: '_cvf_renderDistance',
  /** Only read, once, to move a token saved by older versions to the credential store. */
  legacyRefreshToken: 'refreshToken',
} as const;

export type StorageKeyName = (typeof StorageKey)[keyof typeof StorageKey];
