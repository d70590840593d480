import { errorText } from '../frame/shared/error-text';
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

/** Why record writes are refused while the read of the copy on disk, begun at start, has not answered yet. */
export const COPY_NOT_READ_YET =
  'the record of installed games on disk has not been read yet, and is not written over until it has; try again in a moment';

/** The copy on disk could not be read: where it is and why. */
export interface UnreadableCopy {
  file: string;
  cause: string;
}

/** The copy's read failed: its content is unknown. */
interface UnreadCopy {
  unread: UnreadableCopy;
}

/** The copy's read did not answer within the start's time limit. */
const LATE = Symbol('late');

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
   * Set when the copy on disk exists but could not be read at start: it may
   * hold installs that nothing else knows of, so no write may replace it in
   * this run.
   */
  private unreadCopy: UnreadableCopy | null = null;
  /** Set while the read begun at start has not answered within its time limit; its answer is still taken. */
  private lateCopy = false;

  /**
   * Settles once the copy on disk has been read and, where newer, taken into
   * local storage, or once the read has taken longer than the start may wait
   * (its answer is taken when it comes, see `onLateCopy`). Never rejects.
   */
  readonly restored: Promise<void>;

  /**
   * `onLateCopy` is told when a read that answered after the start's time
   * limit has been taken (`replaced`: it brought a newer record into local
   * storage) or has failed; `unreadable` then tells why.
   */
  constructor(
    private readonly platform: Platform,
    private readonly onLateCopy: (replaced: boolean) => void = () => undefined,
  ) {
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

  /** Why record writes are refused for now; null when they are taken. */
  get refusal(): string | null {
    if (this.unreadCopy !== null) return COPY_NOT_READ;
    return this.lateCopy ? COPY_NOT_READ_YET : null;
  }

  /** The copy on disk that could not be read in this run, with the cause; null when it was read or is still being read. */
  get unreadable(): UnreadableCopy | null {
    return this.unreadCopy;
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
    const refusal = this.refusal;
    if (refusal !== null) {
      console.warn(`The record of installed games was not saved: ${refusal}`);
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
    const reading = this.readCopy();
    const text = await within<string | null | UnreadCopy | typeof LATE>(
      reading,
      RECORD_COPY_READ_TIMEOUT_MS,
      LATE,
      'The record of installed games on disk was not read in time; it is not written over until its read answers',
    );
    if (text !== LATE) {
      this.take(text);
      return;
    }
    // A slow disk (a network home, a waking drive) still answers: its answer is taken then.
    this.lateCopy = true;
    void reading.then((late) => {
      this.lateCopy = false;
      const replaced = this.take(late);
      if (this.unreadCopy === null) console.warn('The record of installed games on disk was read after all');
      this.onLateCopy(replaced);
    });
  }

  /** Takes the copy's answer; true when it replaced the record in local storage. */
  private take(text: string | null | UnreadCopy): boolean {
    if (text !== null && typeof text === 'object') {
      this.unreadCopy = text.unread;
      return false;
    }
    if (text === null) return false;
    let copy: Partial<InstalledGamesCopy>;
    try {
      copy = JSON.parse(text) as Partial<InstalledGamesCopy>;
    } catch {
      copy = {};
    }
    if (!isPlainObject(copy) || !isRevision(copy.revision) || !Array.isArray(copy.installedGames)) {
      console.warn('Ignoring the record of installed games on disk: it does not have the expected shape');
      return false;
    }
    // A local record that cannot be read whole never wins over a copy that can, however new its revision.
    const localIsCurrent = isLocalRecordReadable() && storedRevision() >= copy.revision;
    this.revision = Math.max(this.revision, copy.revision);
    if (localIsCurrent) return false;
    const record = JSON.stringify(copy.installedGames);
    const stored =
      writeStoredText(StorageKey.installedGames, record) && writeStoredText(StorageKey.installedGamesRevision, String(copy.revision));
    this.fallback = stored ? null : record;
    console.warn(`Took "${StorageKey.installedGames}" from its newer copy on disk`);
    return true;
  }

  /** The copy's text, null when there is none, or where it is and why when it cannot be read. Never rejects. */
  private async readCopy(): Promise<string | null | UnreadCopy> {
    let file = INSTALLED_GAMES_COPY_FILE;
    try {
      file = (await this.copyPath()).file;
      if (!(await this.platform.fs.exists(file))) return null;
      return await this.platform.fs.readTextFile(file);
    } catch (failure) {
      const cause = errorText(failure);
      console.warn(`The record of installed games on disk could not be read: ${cause}`);
      return { unread: { file, cause } };
    }
  }
}
