import { computed, EnvironmentProviders, inject, Injectable, provideAppInitializer, signal } from '@angular/core';

import { ApplicationRecord, ChannelRecord } from './catalogue-records';
import {
  CopyStatus,
  ImportStatus,
  INSTALL_WORK_RUNNING,
  InstallPackage,
  InstallStatus,
  InstallStep,
  notStartedWithoutRecord,
} from './install-status';
import {
  holdsChannel,
  iconKey,
  installedEntriesOf,
  mergeInstalledGames,
  withChannelInstalled,
  withInstalledLeftover,
} from './installed-games';
import { InstalledGamesRecord, UnreadableCopy } from './installed-games-record';
import {
  isPlainObject,
  isStringArray,
  isStringMap,
  readStoredJson,
  readStoredText,
  removeStored,
  writeStoredJson,
  writeStoredText,
} from './local-storage';
import { PLATFORM } from './platform';
import { storedServerList } from './server-cache';
import { ServerRecord } from './server-record';
import { StorageKey } from './storage-keys';
import { within } from './within';

/** How long start-up waits for the credential store before going on without a stored token. */
export const CREDENTIAL_READ_TIMEOUT_MS = 5000;

function isServerList(value: unknown): value is ServerRecord[] {
  return Array.isArray(value) && value.every(isPlainObject);
}

/**
 * The one shared holder of the front-end's state. Every value is a read-only
 * signal; it changes only through the operations below, which replace records
 * by changed copies. Values that must survive a restart are written to local
 * storage before an operation returns (an operation whose write the storage
 * refused returns false); the refresh token lives in the credential store only.
 */
@Injectable({ providedIn: 'root' })
export class StoreService {
  private readonly platform = inject(PLATFORM);
  private readonly credential = this.platform.credential;

  private readonly gameInstallBasePathValue = signal('');
  private readonly bootingStatusValue = signal<string | undefined>(undefined);
  private readonly gamesValue = signal<ApplicationRecord[]>([]);
  private readonly cachedGameIconsValue = signal<Readonly<Record<string, string>>>({});
  private readonly serversValue = signal<ServerRecord[]>([]);
  private readonly isOfflineModeValue = signal(false);
  private readonly isGamesLoadingValue = signal(false);
  private readonly isServersLoadingValue = signal(false);
  private readonly useridValue = signal(0);
  private readonly usernameValue = signal('');
  private readonly nickNameValue = signal('');
  private readonly nickInEditMode = signal(false);
  private readonly refreshTokenValue = signal('');
  private readonly accessTokenValue = signal('');
  private readonly gameTabValue = signal('');
  private readonly gameChannelValue = signal('');
  private readonly copyStatusValue = signal<CopyStatus | null>(null);
  private readonly installStatusValue = signal<InstallStatus | null>(null);
  private readonly importStatusValue = signal<ImportStatus | null>(null);
  private readonly isImportRunningValue = signal(false);
  private readonly isInstallBaseMovingValue = signal(false);
  private readonly isUninstallRunningValue = signal(false);
  private readonly cachedServersValue = signal<ServerRecord[]>([]);
  private readonly isServerdetailsShownValue = signal(false);
  private readonly excludedServerGamesValue = signal<string[]>([]);
  private readonly excludedServerRegionsValue = signal<string[]>([]);
  private readonly installedRecordUnreadableValue = signal<UnreadableCopy | null>(null);

  /** The install base folder chosen by the user; empty means the default folder. */
  readonly gameInstallBasePath = this.gameInstallBasePathValue.asReadonly();
  /** What the booting screen shows, if anything. */
  readonly bootingStatus = this.bootingStatusValue.asReadonly();
  /** The catalogue merged with the installed channels. */
  readonly games = this.gamesValue.asReadonly();
  /** "<game id>.ico" to the icon as a data URL. */
  readonly cachedGameIcons = this.cachedGameIconsValue.asReadonly();
  readonly servers = this.serversValue.asReadonly();
  readonly isOfflineMode = this.isOfflineModeValue.asReadonly();
  readonly isGamesLoading = this.isGamesLoadingValue.asReadonly();
  readonly isServersLoading = this.isServersLoadingValue.asReadonly();
  /** The signed-in user's id; 0 when nobody is signed in. */
  readonly userid = this.useridValue.asReadonly();
  readonly username = this.usernameValue.asReadonly();
  readonly nickName = this.nickNameValue.asReadonly();
  /** True when the nickname is not being edited and is not empty. */
  readonly isNicknameSet = computed(() => !this.nickInEditMode() && this.nickNameValue() !== '');
  readonly refreshToken = this.refreshTokenValue.asReadonly();
  /** "Bearer <token>", or empty. */
  readonly accessToken = this.accessTokenValue.asReadonly();
  readonly gameTab = this.gameTabValue.asReadonly();
  readonly gameChannel = this.gameChannelValue.asReadonly();
  readonly copyStatus = this.copyStatusValue.asReadonly();
  /** The running install; null while none runs. */
  readonly installStatus = this.installStatusValue.asReadonly();
  readonly importStatus = this.importStatusValue.asReadonly();
  /** True while an import identifies and records a folder. */
  readonly isImportRunning = this.isImportRunningValue.asReadonly();
  /** True while the install base folder is being moved. */
  readonly isInstallBaseMoving = this.isInstallBaseMovingValue.asReadonly();
  /** True while an uninstall or unlink removes or forgets an install. */
  readonly isUninstallRunning = this.isUninstallRunningValue.asReadonly();
  /**
   * True while an install, an import, an uninstall or unlink, or a move of
   * the install base runs: only one of them at a time, whichever came first,
   * since each moves or removes files under the others or writes a record
   * over theirs.
   */
  readonly isInstallWorkRunning = computed(
    () =>
      this.installStatusValue() !== null ||
      this.isImportRunningValue() ||
      this.isInstallBaseMovingValue() ||
      this.isUninstallRunningValue(),
  );
  /** The game-server hub's last list. */
  readonly cachedServers = this.cachedServersValue.asReadonly();
  readonly isServerdetailsShown = this.isServerdetailsShownValue.asReadonly();
  readonly excludedServerGames = this.excludedServerGamesValue.asReadonly();
  readonly excludedServerRegions = this.excludedServerRegionsValue.asReadonly();
  /**
   * The installed-games record on disk that could not be read in this run
   * (where, and why), or null. While it is set the record is not written, so
   * no install, update, import or uninstall starts.
   */
  readonly installedRecordUnreadable = this.installedRecordUnreadableValue.asReadonly();

  /** Credential-store work runs one call at a time, in the order it was asked for. */
  private credentialQueue: Promise<void>;
  private tokenChangedSinceCreation = false;

  /** The installed-games record in local storage and its copy on disk. */
  private readonly installedRecord: InstalledGamesRecord;
  /** The catalogue as last passed to `setGames`, before the record was merged in; null before the first. */
  private catalogue: ApplicationRecord[] | null = null;

  /** Settles once the stored refresh token has been read; start-up waits for it. Never rejects. */
  readonly ready: Promise<void>;

  constructor() {
    this.gameInstallBasePathValue.set(readStoredText(StorageKey.gameInstallBasePath) ?? '');
    this.nickNameValue.set(readStoredText(StorageKey.nickname) ?? '');
    const legacyToken = readStoredText(StorageKey.legacyRefreshToken);
    this.gameTabValue.set(readStoredText(StorageKey.gameTab) ?? '');
    this.gameChannelValue.set(readStoredText(StorageKey.gameChannel) ?? '');
    this.cachedGameIconsValue.set(readStoredJson(StorageKey.gameIcons, isStringMap) ?? {});
    this.cachedServersValue.set(readStoredJson(StorageKey.cachedServers, isServerList) ?? []);
    this.isServerdetailsShownValue.set(readStoredText(StorageKey.showServerDetails) === 'true');
    this.excludedServerGamesValue.set(readStoredJson(StorageKey.excludedServerGames, isStringArray) ?? []);
    this.excludedServerRegionsValue.set(readStoredJson(StorageKey.excludedServerRegions, isStringArray) ?? []);

    this.credentialQueue = this.loadRefreshToken(legacyToken);
    this.installedRecord = new InstalledGamesRecord(this.platform, (replaced) => this.takeLateRecordCopy(replaced));
    const restored = this.installedRecord.restored.then(() => this.installedRecordUnreadableValue.set(this.installedRecord.unreadable));
    this.ready = Promise.all([this.credentialQueue, restored]).then(() => undefined);
  }

  /**
   * Stores the base folder; false when local storage refused it, and then the
   * old folder stays in use, since the next start would read the old one.
   */
  setGameInstallBasePath(path: string): boolean {
    if (!writeStoredText(StorageKey.gameInstallBasePath, path)) return false;
    this.gameInstallBasePathValue.set(path);
    return true;
  }

  setBootingStatus(text?: string): void {
    this.bootingStatusValue.set(text);
  }

  /** Sets the catalogue and merges the installed-games record into it. */
  setGames(games: readonly ApplicationRecord[]): void {
    this.catalogue = [...games];
    // A missing record is not created, and one that is no list or holds no
    // readable entry is left in place untouched rather than replaced.
    const entries = this.installedRecord.read();
    if (entries === null || entries.length === 0) {
      this.gamesValue.set([...games]);
      return;
    }
    this.gamesValue.set(mergeInstalledGames(games, entries, this.cachedGameIconsValue()));
    void this.installedRecord.write(installedEntriesOf(this.gamesValue()));
  }

  setServers(servers: readonly ServerRecord[]): void {
    this.serversValue.set([...servers]);
  }

  setOfflineMode(offline: boolean): void {
    this.isOfflineModeValue.set(offline);
  }

  setGamesLoading(loading: boolean): void {
    this.isGamesLoadingValue.set(loading);
  }

  setServersLoading(loading: boolean): void {
    this.isServersLoadingValue.set(loading);
  }

  setUserid(id: number): void {
    this.useridValue.set(id);
  }

  setUsername(name: string): void {
    this.usernameValue.set(name);
  }

  setNickname(nickname: string): boolean {
    this.nickNameValue.set(nickname);
    return writeStoredText(StorageKey.nickname, nickname);
  }

  setNickInEditMode(editing: boolean): void {
    this.nickInEditMode.set(editing);
  }

  /**
   * Sets the token at once; its credential-store write (or removal, for the
   * empty text) is queued behind earlier ones, so a quick sign-in then
   * sign-out ends with nothing stored. The result settles when that write is
   * done and never rejects.
   */
  setRefreshToken(token: string): Promise<void> {
    this.tokenChangedSinceCreation = true;
    this.refreshTokenValue.set(token);
    const removing = token === '';
    return this.enqueueCredentialWork(
      () => (removing ? this.credential.delete() : this.credential.set(token)),
      removing ? 'The credential store did not remove the sign-in token' : 'The credential store did not save the sign-in token',
    );
  }

  setAccessToken(token: string): void {
    this.accessTokenValue.set(token);
  }

  setGameTab(id: string): boolean {
    this.gameTabValue.set(id);
    return writeStoredText(StorageKey.gameTab, id);
  }

  setGameChannel(id: string): boolean {
    this.gameChannelValue.set(id);
    return writeStoredText(StorageKey.gameChannel, id);
  }

  setCachedGameIcon(dataUrl: string, game: Pick<ApplicationRecord, 'id'>): boolean {
    const icons = { ...this.cachedGameIconsValue(), [iconKey(game.id)]: dataUrl };
    this.cachedGameIconsValue.set(icons);
    return writeStoredJson(StorageKey.gameIcons, icons);
  }

  setCopyStatus(status?: CopyStatus | null): void {
    this.copyStatusValue.set(status ? { ...status } : null);
  }

  /** Starts tracking an install of `channel` of `game`; without both, no install runs. */
  setInstalledGame(game?: ApplicationRecord | null, channel?: ChannelRecord | null): void {
    this.installStatusValue.set(game && channel ? { game, channel, status: 'Initializing', packages: [] } : null);
  }

  updateInstallStatus(status: InstallStep): void {
    this.updateRunningInstall((install) => ({ ...install, status }));
  }

  setInstallPackages(packages: readonly InstallPackage[]): void {
    this.updateRunningInstall((install) => ({ ...install, packages: packages.map((entry) => ({ ...entry })) }));
  }

  /** Sets the state of every package with this name and version; "Downloaded" also fills `downloaded`. */
  updateInstallPackageStatus(name: string, version: string | null | undefined, status: InstallPackage['status']): void {
    this.updatePackages(name, version, (entry) => ({
      ...entry,
      status,
      downloaded: status === 'Downloaded' ? entry.size : entry.downloaded,
    }));
  }

  updateInstallPackageProgress(name: string, version: string | null | undefined, downloaded: number): void {
    this.updatePackages(name, version, (entry) => ({ ...entry, downloaded }));
  }

  /** Records the version an import tests; without both values nothing changes. */
  setImportedGame(game?: ApplicationRecord | null, version?: string | null): void {
    if (game && version) {
      this.importStatusValue.set({ game, version, progress: 0 });
    }
  }

  setImportRunning(running: boolean): void {
    this.isImportRunningValue.set(running);
  }

  setInstallBaseMoving(moving: boolean): void {
    this.isInstallBaseMovingValue.set(moving);
  }

  setUninstallRunning(running: boolean): void {
    this.isUninstallRunningValue.set(running);
  }

  updateImportedGameProgress(progress: number): void {
    const current = this.importStatusValue();
    if (current !== null) {
      this.importStatusValue.set({ ...current, progress });
    }
  }

  /**
   * Records an installed channel (with a version) or forgets it (without one)
   * and rewrites the installed-games record. The games change at once; the
   * result settles once the record is in local storage and its copy on disk,
   * true when both took it. Never rejects.
   */
  updateIsGameInstalled(gameId: string, channelId: string, version?: string | null, path?: string | null): Promise<boolean> {
    this.gamesValue.set(withChannelInstalled(this.gamesValue(), gameId, channelId, version ?? undefined, path ?? undefined));
    return this.installedRecord.write(installedEntriesOf(this.gamesValue()));
  }

  /** Why the installed-games record is refused for now (its copy on disk could not be read, or not yet), or null. */
  installedRecordRefusal(): string | null {
    return this.installedRecord.refusal;
  }

  /**
   * Why install work asked for now does not start, or null: other install
   * work runs, or the record of installed games cannot be written.
   */
  installWorkRefusal(): string | null {
    if (this.isInstallWorkRunning()) return INSTALL_WORK_RUNNING;
    const recordRefusal = this.installedRecordRefusal();
    return recordRefusal === null ? null : notStartedWithoutRecord(recordRefusal);
  }

  /**
   * Records an install or import of `channel` of `game` at `version` as
   * `updateIsGameInstalled` does. A channel that the catalogue no longer
   * lists (it was loaded again meanwhile: signed out, offline without a
   * cache) is recorded all the same, as a leftover built from these records,
   * since its files are on disk now.
   */
  recordInstalledChannel(game: ApplicationRecord, channel: ChannelRecord, version: string, path?: string | null): Promise<boolean> {
    if (holdsChannel(this.gamesValue(), game.id, channel.id)) {
      return this.updateIsGameInstalled(game.id, channel.id, version, path);
    }
    this.gamesValue.set(withInstalledLeftover(this.gamesValue(), game, channel, version, path ?? undefined, this.cachedGameIconsValue()));
    return this.installedRecord.write(installedEntriesOf(this.gamesValue()));
  }

  /**
   * Keeps the hub's list whole for this run and stores what the next start
   * needs of it (`storedServerList`); false when local storage refused it, and
   * then the copy of an earlier list stays stored.
   */
  setCachedServers(servers: readonly ServerRecord[]): boolean {
    this.cachedServersValue.set([...servers]);
    const { text, kept } = storedServerList(servers);
    if (kept < servers.length) {
      console.warn(
        `Storing the first ${kept} of ${servers.length} servers of the list for the next start: local storage has no room for more`,
      );
    }
    return writeStoredText(StorageKey.cachedServers, text);
  }

  setServerdetailsShown(shown: boolean): boolean {
    this.isServerdetailsShownValue.set(shown);
    return writeStoredJson(StorageKey.showServerDetails, shown);
  }

  setExcludedServerGames(gameIds: readonly string[]): boolean {
    this.excludedServerGamesValue.set([...gameIds]);
    return writeStoredJson(StorageKey.excludedServerGames, gameIds);
  }

  setExcludedServerRegions(regions: readonly string[]): boolean {
    this.excludedServerRegionsValue.set([...regions]);
    return writeStoredJson(StorageKey.excludedServerRegions, regions);
  }

  /**
   * The record's copy on disk answered after start-up had gone on without
   * it: a newer record it brought is merged into the catalogue shown, and a
   * failed read is made known.
   */
  private takeLateRecordCopy(replaced: boolean): void {
    this.installedRecordUnreadableValue.set(this.installedRecord.unreadable);
    if (replaced && this.catalogue !== null) this.setGames(this.catalogue);
  }

  private updateRunningInstall(change: (install: InstallStatus) => InstallStatus): void {
    const current = this.installStatusValue();
    if (current !== null) {
      this.installStatusValue.set(change(current));
    }
  }

  private updatePackages(name: string, version: string | null | undefined, change: (entry: InstallPackage) => InstallPackage): void {
    // Dependency packages have no version; callers may pass it as null or as the empty text.
    const wanted = version ?? '';
    this.updateRunningInstall((install) => ({
      ...install,
      packages: install.packages.map((entry) => (entry.name === name && entry.version === wanted ? change(entry) : entry)),
    }));
  }

  private enqueueCredentialWork(work: () => Promise<void>, failure: string): Promise<void> {
    const next = this.credentialQueue.then(work).catch(() => {
      // The failure's own message may echo what was sent, so it stays out of the log.
      console.warn(failure);
    });
    this.credentialQueue = next;
    return next;
  }

  /**
   * Reads the stored token. A token that older versions left in local storage
   * is removed from there in every case, and used (and moved to the
   * credential store) only when the credential store holds none.
   */
  private async loadRefreshToken(legacyToken: string | null): Promise<void> {
    const stored = await this.readCredential();
    if (!this.tokenChangedSinceCreation) {
      if (stored !== null && stored !== '') {
        this.refreshTokenValue.set(stored);
      } else if (legacyToken !== null) {
        this.refreshTokenValue.set(legacyToken);
        // Bounded like the read: a credential store that does not answer must
        // not hold up the start nor every later credential write behind it.
        const saved = await within(
          this.credential.set(legacyToken).then(
            () => true,
            () => false,
          ),
          CREDENTIAL_READ_TIMEOUT_MS,
          false,
          'The credential store did not answer in time; the sign-in token is kept for this run only',
        );
        if (!saved) {
          // Still used for this run; the user signs in again next time.
          console.warn('The credential store did not save the sign-in token');
        }
      }
    }
    // Never leave a token readable in local storage, whichever copy was used.
    if (legacyToken !== null) {
      removeStored(StorageKey.legacyRefreshToken);
    }
  }

  /** The credential store's token, or null when it holds none, fails or does not answer in time. */
  private async readCredential(): Promise<string | null> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<null>((resolve) => {
      timer = setTimeout(() => {
        console.warn('The credential store did not answer in time; going on without a stored sign-in token');
        resolve(null);
      }, CREDENTIAL_READ_TIMEOUT_MS);
    });
    try {
      return await Promise.race([this.credential.get(), timeout]);
    } catch {
      console.warn('The credential store could not be read; going on without a stored sign-in token');
      return null;
    } finally {
      clearTimeout(timer);
    }
  }
}

/**
 * Creates the store when the application starts, so that every value kept in
 * local storage is read before any page or service uses it. Start-up does not
 * wait for the credential store here, so the booting screen is drawn at once;
 * the start-up sign-in waits for `ready` itself.
 */
export function provideStoreReady(): EnvironmentProviders {
  return provideAppInitializer(() => {
    inject(StoreService);
  });
}
