import {
  DirEntry,
  DownloadEvent,
  FileInfo,
  KnownDirectory,
  Monitor,
  OpenDialogOptions,
  Platform,
  PlatformEvent,
  ShellOutput,
  UnlistenFn,
  UpdateCheck,
} from './platform';

/** The store's copy of the installed-games record on disk (INSTALLED_GAMES_COPY_FILE of installed-games-record.ts). */
const RECORD_COPY_NAME = 'installed-games.json';
/** Where that copy lies in the fake's local-data folder. */
export const RECORD_COPY = `/home/user/.local/share/com.corvane.launcher/${RECORD_COPY_NAME}`;

/**
 * The platform in memory, for unit tests: a small file system with folders,
 * scripted commands, events the test emits, and records of what was called.
 * Paths are joined with "/" like the host does (a backslash inside a piece
 * counts as a separator); every path the fake file system takes must be
 * absolute. Failures are plain texts, as the host's are.
 */
export class FakePlatform implements Platform {
  readonly present = true;

  /** Every call in order: "invoke:<command>", "<service>.<operation>". */
  readonly calls: { name: string; args: unknown }[] = [];
  /** Paths given to `openPath`. */
  readonly opened: string[] = [];

  /** Answers to `invoke` by command name; an unknown command is rejected. */
  readonly commands = new Map<string, (args: Record<string, unknown>) => unknown>();
  readonly directories: Record<KnownDirectory, string> = {
    AppLocalData: '/home/user/.local/share/com.corvane.launcher',
    Document: '/home/user/Documents',
    UserDocument: '/home/user/Documents',
  };
  /** What `path.driveRoots` answers: host folders that are drive roots of the games' world. */
  driveRoots: string[] = [];
  monitor: Monitor | null = { name: 'Fake', size: { width: 1920, height: 1080 }, position: { x: 0, y: 0 }, scaleFactor: 1 };
  /** Answers of the file dialog, taken in order; null (cancel) when none is left. */
  readonly dialogAnswers: (string | string[] | null)[] = [];
  /** How `shell.execute` and `shell.spawn` run; the default exits with 0. */
  shellRunner: (program: string, args: string[], wait: boolean) => ShellOutput = () => ({
    code: 0,
    signal: null,
    stdout: '',
    stderr: '',
  });
  /** The version the updater offers (null: none); `updateEvents` are sent during the download, `updateFailure` rejects it. */
  offeredVersion: string | null = null;
  updateEvents: DownloadEvent[] = [];
  updateFailure: string | null = null;
  installedUpdates: string[] = [];
  token: string | null = null;

  private readonly files = new Map<string, { kind: 'file'; data: Uint8Array; dev: number } | { kind: 'dir'; dev: number }>();
  private readonly listeners = new Map<string, Set<(event: PlatformEvent<unknown>) => void>>();
  private mtime = 1;

  constructor() {
    this.addFolder('/');
  }

  // ---- test controls ----

  /** Delivers an event to the listeners, as the host does. */
  emit<T>(event: string, payload: T): void {
    for (const handler of Array.from(this.listeners.get(event) ?? [])) handler({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Creates a folder and its parents; `dev` tells drives apart. */
  addFolder(path: string, dev = 1): void {
    const parts = splitPath(path);
    for (let i = 0; i <= parts.length; i += 1) {
      const folder = pathOf(parts.slice(0, i));
      if (!this.files.has(folder)) this.files.set(folder, { kind: 'dir', dev });
    }
  }

  /** Creates a file (and its folders) with text or bytes. */
  addFile(path: string, data: string | Uint8Array, dev = 1): void {
    const normal = pathOf(splitPath(path));
    this.addFolder(parentOf(normal), dev);
    this.files.set(normal, { kind: 'file', data: toBytes(data), dev });
  }

  /** The text of a file, or undefined when there is none. */
  fileText(path: string): string | undefined {
    const entry = this.files.get(pathOf(splitPath(path)));
    return entry?.kind === 'file' ? new TextDecoder().decode(entry.data) : undefined;
  }

  /** Every path below the root, sorted. */
  allPaths(): string[] {
    return Array.from(this.files.keys())
      .filter((path) => path !== '/')
      .sort();
  }

  /** The calls whose name starts with `prefix` ("fs.", "invoke:"...), in order. */
  callsNamed(prefix: string): { name: string; args: unknown }[] {
    return this.calls.filter((call) => call.name.startsWith(prefix));
  }

  /**
   * `calls` without the store's upkeep of its copy of the installed-games
   * record (the file "installed-games.json" in the local-data folder, and the
   * look-up of that folder for it), for tests about what else was touched.
   */
  callsBesidesRecordCopy(): { name: string; args: unknown }[] {
    const isCopy = (call: { args: unknown } | undefined) => JSON.stringify(call?.args ?? null).includes(RECORD_COPY_NAME);
    return this.calls.filter((call, index) => {
      if (isCopy(call)) return false;
      const next = this.calls[index + 1];
      const lookUp = call.name === 'path.resolve_directory' && next?.name === 'path.join';
      // The folder is created when the first write finds none.
      const folderForCopy = call.name === 'fs.mkdir' && next?.name === 'fs.write_file';
      return !((lookUp || folderForCopy) && isCopy(next));
    });
  }

  /** `allPaths` without the store's copy of the installed-games record and the folders that hold it. */
  pathsBesidesRecordCopy(): string[] {
    const copy = `${this.directories.AppLocalData}/${RECORD_COPY_NAME}`;
    return this.allPaths().filter((path) => !(path.startsWith(copy) || copy.startsWith(`${path}/`)));
  }

  // ---- the platform ----

  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.record(`invoke:${command}`, args);
    const handler = this.commands.get(command);
    if (!handler) return Promise.reject(`command ${command} not found`);
    try {
      return Promise.resolve(handler(args) as T);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen<T = unknown>(event: string, handler: (event: PlatformEvent<T>) => void): Promise<UnlistenFn> {
    this.record('event.listen', { event });
    const handlers = this.listeners.get(event) ?? new Set();
    const wrapped = handler as (event: PlatformEvent<unknown>) => void;
    handlers.add(wrapped);
    this.listeners.set(event, handlers);
    return Promise.resolve(() => {
      handlers.delete(wrapped);
    });
  }

  openPath(path: string): void {
    this.record('invoke:open_path', { path });
    this.opened.push(path);
  }

  readonly path = {
    join: (...parts: string[]) => this.answer('path.join', { parts }, () => joinPieces(parts)),
    dirname: (path: string) =>
      this.answer('path.dirname', { path }, () => {
        const parts = splitPath(path);
        if (parts.length === 0 || (parts.length === 1 && !path.startsWith('/'))) throw `path has no parent folder: ${path}`;
        return path.startsWith('/') ? pathOf(parts.slice(0, -1)) : parts.slice(0, -1).join('/');
      }),
    resolveDirectory: (directory: KnownDirectory) =>
      this.answer('path.resolve_directory', { directory }, () => this.directories[directory]),
    appLocalDataDir: () => this.path.resolveDirectory('AppLocalData'),
    documentDir: () => this.path.resolveDirectory('Document'),
    userDocumentDir: () => this.path.resolveDirectory('UserDocument'),
    driveRoots: () => this.answer('path.drive_roots', {}, () => [...this.driveRoots]),
  };

  readonly fs = {
    exists: (path: string) => this.answer('fs.exists', { path }, () => this.files.has(this.absolute(path))),
    stat: (path: string) =>
      this.answer('fs.stat', { path }, (): FileInfo => {
        const entry = this.existing(path, 'read metadata of');
        return {
          size: entry.kind === 'file' ? entry.data.length : 4096,
          isFile: entry.kind === 'file',
          isDirectory: entry.kind === 'dir',
          isSymlink: false,
          mtime: this.mtime,
          dev: entry.dev,
        };
      }),
    readDir: (path: string) =>
      this.answer('fs.read_dir', { path }, (): DirEntry[] => {
        const folder = this.existing(path, 'read folder');
        if (folder.kind !== 'dir') throw failure('read folder', path, 'Not a directory (os error 20)');
        return this.childrenOf(this.absolute(path)).map((child) => {
          const kind = this.files.get(child)?.kind;
          return { name: child.slice(child.lastIndexOf('/') + 1), isDirectory: kind === 'dir', isFile: kind === 'file', isSymlink: false };
        });
      }),
    readTextFile: (path: string) =>
      this.answer('fs.read_text_file', { path }, () => {
        const entry = this.existing(path, 'open file');
        if (entry.kind !== 'file') throw failure('read file', path, 'Is a directory (os error 21)');
        return new TextDecoder().decode(entry.data);
      }),
    mkdir: (path: string, options?: { recursive?: boolean }) =>
      this.answer('fs.mkdir', { path, recursive: options?.recursive ?? false }, () => {
        const normal = this.absolute(path);
        if (options?.recursive) {
          if (this.files.get(normal)?.kind === 'file') throw failure('create folder', path, 'File exists (os error 17)');
          this.addFolder(normal, this.devOf(normal));
          return;
        }
        if (this.files.has(normal)) throw failure('create folder', path, 'File exists (os error 17)');
        this.parentFolder(normal, path, 'create folder');
        this.files.set(normal, { kind: 'dir', dev: this.devOf(normal) });
      }),
    writeFile: (path: string, data: string | Uint8Array) =>
      this.answer('fs.write_file', { path, data }, () => {
        const normal = this.absolute(path);
        this.parentFolder(normal, path, 'create file');
        if (this.files.get(normal)?.kind === 'dir') throw failure('create file', path, 'Is a directory (os error 21)');
        this.files.set(normal, { kind: 'file', data: toBytes(data), dev: this.devOf(normal) });
        this.mtime += 1;
      }),
    copyFile: (from: string, to: string) =>
      this.answer('fs.copy_file', { from, to }, () => {
        const source = this.files.get(this.absolute(from));
        if (!source || source.kind !== 'file') throw `failed to copy '${from}' to '${to}': No such file or directory (os error 2)`;
        const target = this.absolute(to);
        this.parentFolder(target, to, 'create file');
        this.files.set(target, { kind: 'file', data: source.data.slice(), dev: this.devOf(target) });
      }),
    rename: (from: string, to: string) =>
      this.answer('fs.rename', { from, to }, () => {
        const source = this.absolute(from);
        const target = this.absolute(to);
        const entry = this.files.get(source);
        if (!entry) throw `failed to rename '${from}' to '${to}': No such file or directory (os error 2)`;
        this.parentFolder(target, to, 'rename');
        if (entry.dev !== this.devOf(target)) throw `failed to rename '${from}' to '${to}': Invalid cross-device link (os error 18)`;
        for (const path of [source, ...this.below(source)]) {
          const moved = this.files.get(path)!;
          this.files.delete(path);
          this.files.set(target + path.slice(source.length), moved);
        }
      }),
    remove: (path: string, options?: { recursive?: boolean }) =>
      this.answer('fs.remove', { path, recursive: options?.recursive ?? false }, () => {
        const normal = this.absolute(path);
        const entry = this.existing(path, 'remove');
        const below = this.below(normal);
        if (entry.kind === 'dir' && below.length > 0 && !options?.recursive)
          throw failure('remove', path, 'Directory not empty (os error 39)');
        for (const inner of below) this.files.delete(inner);
        this.files.delete(normal);
      }),
  };

  readonly dialog = {
    open: (options: OpenDialogOptions = {}) => this.answer('dialog.open', options, () => this.dialogAnswers.shift() ?? null),
  };

  readonly window = {
    currentMonitor: () => this.answer('window.current_monitor', {}, () => this.monitor),
  };

  readonly shell = {
    execute: (program: string, args: string[]) =>
      this.answer('shell.execute', { program, args }, () => this.shellRunner(program, args, true)),
    spawn: (program: string, args: string[]) =>
      this.answer('shell.spawn', { program, args }, () => {
        this.shellRunner(program, args, false);
      }),
  };

  readonly updater = {
    check: (options?: { timeout?: number }) =>
      this.answer('updater.check', options ?? {}, (): UpdateCheck => {
        const version = this.offeredVersion;
        if (version === null) return { available: false };
        return {
          available: true,
          currentVersion: '0.1.12',
          version,
          downloadAndInstall: async (onEvent?: (event: DownloadEvent) => void) => {
            this.record('updater.download_and_install', { version });
            for (const event of this.updateEvents) onEvent?.(event);
            if (this.updateFailure !== null) throw this.updateFailure;
            this.installedUpdates.push(version);
          },
        };
      }),
  };

  readonly credential = {
    get: () => this.answer('credential.get', {}, () => this.token),
    set: (token: string) =>
      this.answer('credential.set', {}, () => {
        this.token = token;
      }),
    delete: () =>
      this.answer('credential.delete', {}, () => {
        this.token = null;
      }),
  };

  // ---- helpers ----

  private record(name: string, args: unknown): void {
    this.calls.push({ name, args });
  }

  private answer<T>(name: string, args: unknown, work: () => T): Promise<T> {
    this.record(name, args);
    try {
      return Promise.resolve(work());
    } catch (error) {
      return Promise.reject(error);
    }
  }

  private absolute(path: string): string {
    if (!path.startsWith('/')) throw `path is not absolute: ${path}`;
    return pathOf(splitPath(path));
  }

  private existing(path: string, action: string) {
    const entry = this.files.get(this.absolute(path));
    if (!entry) throw failure(action, path, 'No such file or directory (os error 2)');
    return entry;
  }

  private parentFolder(normal: string, path: string, action: string): void {
    const parent = this.files.get(parentOf(normal));
    if (!parent) throw failure(action, path, 'No such file or directory (os error 2)');
    if (parent.kind !== 'dir') throw failure(action, path, 'Not a directory (os error 20)');
  }

  private devOf(normal: string): number {
    for (let folder = normal; ; folder = parentOf(folder)) {
      const entry = this.files.get(folder);
      if (entry) return entry.dev;
      if (folder === '/') return 1;
    }
  }

  private childrenOf(folder: string): string[] {
    const prefix = folder === '/' ? '/' : `${folder}/`;
    return Array.from(this.files.keys()).filter(
      (path) => path !== folder && path.startsWith(prefix) && !path.slice(prefix.length).includes('/'),
    );
  }

  private below(folder: string): string[] {
    const prefix = folder === '/' ? '/' : `${folder}/`;
    return Array.from(this.files.keys()).filter((path) => path !== folder && path.startsWith(prefix));
  }
}

function failure(action: string, path: string, cause: string): string {
  return `failed to ${action} '${path}': ${cause}`;
}

function toBytes(data: string | Uint8Array): Uint8Array {
  return typeof data === 'string' ? new TextEncoder().encode(data) : data.slice();
}

function splitPath(path: string): string[] {
  return path.split(/[\\/]+/).filter((part) => part !== '' && part !== '.');
}

function pathOf(parts: string[]): string {
  return `/${parts.join('/')}`;
}

function parentOf(normal: string): string {
  const cut = normal.lastIndexOf('/');
  return cut <= 0 ? '/' : normal.slice(0, cut);
}

/** The host's join: "/" between pieces, backslashes inside pieces are separators too. */
function joinPieces(parts: string[]): string {
  const first = parts.find((part) => part !== '');
  const joined = parts
    .flatMap((part) => part.split(/[\\/]+/))
    .filter((part) => part !== '')
    .join('/');
  return first?.startsWith('/') ? `/${joined}` : joined;
}
