import { InstalledGameEntry, readInstalledGameEntries } from './installed-games';
import { isPlainObject, parseStoredText, readStoredText, writeStoredText } from './local-storage';
import { Platform } from './platform';
import { StorageKey } from './storage-keys';
import { within } from './within';

/** How long start-up waits for the copy of the installed-games record on disk. */
export const RECORD_COPY_READ_TIMEOUT_MS = 5000;

/**
 * The copy of the installed-games record in the application's local-data
 * folder. Local storage may lose its last writes in a crash or on a full disk
 * without telling; this copy is written (and replaced whole) before an
 * install, import or uninstall reports success, and brings the record back
 * when local storage lacks it, holds an older one or one that cannot be read.
 */
export const INSTALLED_GAMES_COPY_FILE = 'installed-games.json';

/** The file's content: the record and the revision it was written at. */
interface InstalledGamesCopy {
  revision: number;
  installedGames: InstalledGameEntry[];
}

function isRevision(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** Why record writes are refused while the copy on disk is of unknown content. */
export const COPY_NOT_READ =
  'the record of installed games on disk could not be read at start, and is not written over; start the launcher again';

/** The copy's read failed or did not finish in time: its content is unknown. */
const UNREAD = Symbol('unread');

/** Whether local storage holds a record that reads whole: a list with no unreadable entry. */
function isLocalRecordReadable(): boolean {
  const reading = parseStoredText(StorageKey.installedGames, readStoredText(StorageKey.installedGames), readInstalledGameEntries);
  return reading !== null && reading.dropped === 0;
}

function storedRevision(): number {
  const revision = Number(readStoredText(StorageKey.installedGamesRevision) ?? '0');
  return isRevision(revision) ? revision : 0;
}

/**
 * The installed-games record as the store keeps it: in local storage under a
 * revision, with its copy on disk (see `INSTALLED_GAMES_COPY_FILE`). Created
 * with the store; at creation it takes the copy into local storage when that
 * is newer.
 */
export class InstalledGamesRecord {
  /** The revision of the last record written (or found); each write takes the next. */
  private revision = storedRevision();
  private copyLocation?: { folder: string; file: string };
  /** The record as last written when local storage refused it, so that this run still reads it back. */
  private fallback: string | null = null;
  /** Writes of the copy on disk, one at a time in the order asked; starts with reading it. */
  private copyQueue: Promise<unknown>;
  /**
   * Set when the copy on disk exists but could not be read at start (an
   * error, or no answer in time): it may hold installs that nothing else
   * knows of, so no write may replace it in this run.
   */
  private unreadCopy = false;

  /** Settles once the copy on disk has been read and, where newer, taken into local storage. Never rejects. */
  readonly restored: Promise<void>;

  constructor(private readonly platform: Platform) {
    this.restored = this.restore();
    this.copyQueue = this.restored;
  }

  /** The stored entries; null when there is no record or it is not a list. */
  read(): InstalledGameEntry[] | null {
    const text = this.fallback ?? readStoredText(StorageKey.installedGames);
    const reading = parseStoredText(StorageKey.installedGames, text, readInstalledGameEntries);
    if (reading === null) {
      return null;
    }
    if (reading.dropped > 0) {
      console.warn(`Left out ${reading.dropped} unreadable entries of "${StorageKey.installedGames}"`);
    }
    return reading.entries;
  }

  /** Why record writes are refused in this run; null when they are taken. */
  get refusal(): string | null {
    return this.unreadCopy ? COPY_NOT_READ : null;
  }

  /**
   * Writes the record to local storage at once and queues its copy on disk.
   * True when the record is kept across a restart: its copy on disk took it
   * (local storage, when it refused, is brought back from that copy at the
   * next start, and this run reads the record from memory meanwhile), or,
   * where there is no disk, local storage took it. While the copy on disk
   * could not be read nothing is written and the answer is false.
   */
  write(entries: InstalledGameEntry[]): Promise<boolean> {
    if (this.unreadCopy) {
      console.warn(`The record of installed games was not saved: ${COPY_NOT_READ}`);
      return Promise.resolve(false);
    }
    const text = JSON.stringify(entries);
    this.revision += 1;
    const revision = this.revision;
    const stored = writeStoredText(StorageKey.installedGames, text) && writeStoredText(StorageKey.installedGamesRevision, String(revision));
    this.fallback = stored ? null : text;
    const copied = this.copyQueue.then(() => this.writeCopy({ revision, installedGames: entries }));
    this.copyQueue = copied;
    return copied.then((written) => (this.hasCopy ? written : stored));
  }

  /** False in a plain browser, where there is no disk to keep a copy on. */
  private get hasCopy(): boolean {
    return this.platform.present === true;
  }

  private async copyPath(): Promise<{ folder: string; file: string }> {
    if (this.copyLocation === undefined) {
      const folder = await this.platform.path.appLocalDataDir();
      this.copyLocation = { folder, file: await this.platform.path.join(folder, INSTALLED_GAMES_COPY_FILE) };
    }
    return this.copyLocation;
  }

  /** Replaces the copy on disk whole (a new file renamed over the old), so a crash leaves the old or the new one. */
  private async writeCopy(copy: InstalledGamesCopy): Promise<boolean> {
    if (!this.hasCopy) return true;
    try {
      const { folder, file } = await this.copyPath();
      const temporary = `${file}.new`;
      const text = JSON.stringify(copy);
      try {
        await this.platform.fs.writeFile(temporary, text);
      } catch {
        // The local-data folder may not exist yet on a fresh system.
        await this.platform.fs.mkdir(folder, { recursive: true });
        await this.platform.fs.writeFile(temporary, text);
      }
      await this.platform.fs.rename(temporary, file);
      return true;
    } catch (failure) {
      console.warn(`The record of installed games could not be saved on disk: ${String(failure)}`);
      return false;
    }
  }

  /**
   * Takes the copy on disk into local storage when local storage lacks the
   * record, holds an older one, or holds one that cannot be read whole.
   */
  private async restore(): Promise<void> {
    if (!this.hasCopy) return;
    const text = await within<string | null | typeof UNREAD>(
      this.readCopy(),
      RECORD_COPY_READ_TIMEOUT_MS,
      UNREAD,
      'The record of installed games on disk could not be read in time; it is not written over in this run',
    );
    if (text === UNREAD) {
      this.unreadCopy = true;
      return;
    }
    if (text === null) return;
    let copy: Partial<InstalledGamesCopy>;
    try {
      copy = JSON.parse(text) as Partial<InstalledGamesCopy>;
    } catch {
      copy = {};
    }
    if (!isPlainObject(copy) || !isRevision(copy.revision) || !Array.isArray(copy.installedGames)) {
      console.warn('Ignoring the record of installed games on disk: it does not have the expected shape');
      return;
    }
    // A local record that cannot be read whole never wins over a copy that can, however new its revision.
    const localIsCurrent = isLocalRecordReadable() && storedRevision() >= copy.revision;
    this.revision = Math.max(this.revision, copy.revision);
    if (localIsCurrent) return;
    const record = JSON.stringify(copy.installedGames);
    const stored =
      writeStoredText(StorageKey.installedGames, record) && writeStoredText(StorageKey.installedGamesRevision, String(copy.revision));
    this.fallback = stored ? null : record;
    console.warn(`Took "${StorageKey.installedGames}" from its newer copy on disk`);
  }

  /** The copy's text, null when there is none, or UNREAD when it cannot be read. */
  private async readCopy(): Promise<string | null | typeof UNREAD> {
    try {
      const { file } = await this.copyPath();
      if (!(await this.platform.fs.exists(file))) return null;
      return await this.platform.fs.readTextFile(file);
    } catch (failure) {
      console.warn(`The record of installed games on disk could not be read: ${String(failure)}`);
      return UNREAD;
    }
  }
}
