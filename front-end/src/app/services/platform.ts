import { InjectionToken } from '@angular/core';

/**
 * The launcher's platform as the front-end sees it: the native commands, the
 * events of the host, and one function per platform operation that the
 * window `main` is granted. Inside the launcher it talks to the host through
 * `window.__CORVANE_BRIDGE__`; in a plain browser (the development server)
 * the platform is absent and every call is rejected.
 */

/** What the host injects into its own pages. */
export interface CorvaneBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  call(service: string, operation: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: PlatformEvent<unknown>) => void): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __CORVANE_BRIDGE__?: CorvaneBridge;
  }
}

export interface PlatformEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  size: number;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  /** Last change, milliseconds since 1970. */
  mtime: number;
  /** The device that holds the file: equal numbers mean the same drive. */
  dev: number;
}

export interface Monitor {
  name: string | null;
  /** Physical pixels. */
  size: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface ShellOutput {
  /** Exit code; null when the process ended without one. */
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
}

export type DownloadEvent =
  { event: 'Started'; data: { contentLength?: number } } | { event: 'Progress'; data: { chunkLength: number } } | { event: 'Finished' };

export interface UpdateOffer {
  available: true;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  /** Downloads, verifies and installs the update; the launcher then starts again. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

export type UpdateCheck = UpdateOffer | { available: false };

/** The known folders that `path.resolveDirectory` names. */
export type KnownDirectory = 'AppLocalData' | 'Document' | 'UserDocument';

export interface Platform {
  /** False in a plain browser: no host, no commands, no platform operations. */
  readonly present: boolean;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: PlatformEvent<T>) => void): Promise<UnlistenFn>;
  /** Opens a file, folder or web address with the system's handler; never fails. */
  openPath(path: string): void;
  readonly path: {
    join(...parts: string[]): Promise<string>;
    dirname(path: string): Promise<string>;
    resolveDirectory(directory: KnownDirectory): Promise<string>;
    appLocalDataDir(): Promise<string>;
    /** The games' documents folder: what a game gets as its Documents, as a path of the host. */
    documentDir(): Promise<string>;
    /** The user's own documents folder (may differ from the games' one). */
    userDocumentDir(): Promise<string>;
    /** Host folders that are drive roots in the games' world (C:\ and the other drives). */
    driveRoots(): Promise<string[]>;
  };
  readonly fs: {
    exists(path: string): Promise<boolean>;
    stat(path: string): Promise<FileInfo>;
    readDir(path: string): Promise<DirEntry[]>;
    readTextFile(path: string): Promise<string>;
    mkdir(path: string, options?: { recursive?: boolean }): Promise<void>;
    /** Creates or replaces the file; text is written as UTF-8. */
    writeFile(path: string, data: string | Uint8Array): Promise<void>;
    copyFile(from: string, to: string): Promise<void>;
    rename(from: string, to: string): Promise<void>;
    remove(path: string, options?: { recursive?: boolean }): Promise<void>;
  };
  readonly dialog: {
    /** The chosen path (a list with `multiple`), or null when cancelled. */
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
  };
  readonly window: {
    currentMonitor(): Promise<Monitor | null>;
  };
  readonly shell: {
    /** Runs the program and waits for its end. */
    execute(program: string, args: string[]): Promise<ShellOutput>;
    /** Starts the program and answers once it runs. */
    spawn(program: string, args: string[]): Promise<void>;
  };
  readonly updater: {
    check(options?: { timeout?: number }): Promise<UpdateCheck>;
  };
  /** The refresh token in the user's protected credential store. */
  readonly credential: {
    get(): Promise<string | null>;
    set(token: string): Promise<void>;
    delete(): Promise<void>;
  };
}

export const PLATFORM_ABSENT_TEXT = 'The launcher platform is not available in this browser';

interface CheckAnswer {
  available: boolean;
  currentVersion?: string;
  version?: string;
  date?: string;
  body?: string;
  id?: number;
}

let downloadChannels = 0;

/** The platform over the host's bridge, or the absent platform when there is none. */
export function createPlatform(bridge: CorvaneBridge | undefined, browserWindow?: Pick<Window, 'open'>): Platform {
  if (!bridge) return absentPlatform(browserWindow);
  const call = <T>(service: string, operation: string, args: Record<string, unknown> = {}): Promise<T> =>
    bridge.call(service, operation, args) as Promise<T>;
  const listen = <T>(event: string, handler: (event: PlatformEvent<T>) => void): Promise<UnlistenFn> =>
    bridge.listen(event, handler as (event: PlatformEvent<unknown>) => void);

  const offerOf = (answer: CheckAnswer): UpdateCheck => {
    if (!answer.available) return { available: false };
    const offer: UpdateOffer = {
      available: true,
      currentVersion: answer.currentVersion ?? '',
      version: answer.version ?? '',
      downloadAndInstall: async (onEvent) => {
        downloadChannels += 1;
        const channel = `updater-download-${downloadChannels}`;
        const unlisten = await listen<DownloadEvent>(channel, (event) => onEvent?.(event.payload));
        try {
          await call<null>('updater', 'download_and_install', { id: answer.id, event: channel });
        } finally {
          unlisten();
        }
      },
    };
    if (answer.date !== undefined) offer.date = answer.date;
    if (answer.body !== undefined) offer.body = answer.body;
    return offer;
  };

  return {
    present: true,
    invoke: <T>(command: string, args: Record<string, unknown> = {}) => bridge.invoke(command, args) as Promise<T>,
    listen,
    openPath: (path) => {
      // The routine neither waits for the opener nor reports its failure.
      bridge.invoke('open_path', { path }).catch(() => undefined);
    },
    path: {
      join: (...parts) => call('path', 'join', { parts }),
      dirname: (path) => call('path', 'dirname', { path }),
      resolveDirectory: (directory) => call('path', 'resolve_directory', { directory }),
      appLocalDataDir: () => call('path', 'resolve_directory', { directory: 'AppLocalData' }),
      documentDir: () => call('path', 'resolve_directory', { directory: 'Document' }),
      userDocumentDir: () => call('path', 'resolve_directory', { directory: 'UserDocument' }),
      driveRoots: () => call('path', 'drive_roots', {}),
    },
    fs: {
      exists: (path) => call('fs', 'exists', { path }),
      stat: (path) => call('fs', 'stat', { path }),
      readDir: (path) => call('fs', 'read_dir', { path }),
      readTextFile: (path) => call('fs', 'read_text_file', { path }),
      mkdir: async (path, options) => {
        await call('fs', 'mkdir', { path, recursive: options?.recursive ?? false });
      },
      writeFile: async (path, data) => {
        await call('fs', 'write_file', { path, data: typeof data === 'string' ? data : Array.from(data) });
      },
      copyFile: async (from, to) => {
        await call('fs', 'copy_file', { from, to });
      },
      rename: async (from, to) => {
        await call('fs', 'rename', { from, to });
      },
      remove: async (path, options) => {
        await call('fs', 'remove', { path, recursive: options?.recursive ?? false });
      },
    },
    dialog: {
      open: (options = {}) => call('dialog', 'open', { ...options }),
    },
    window: {
      currentMonitor: () => call('window', 'current_monitor'),
    },
    shell: {
      execute: (program, args) => call('shell', 'execute', { program, args }),
      spawn: async (program, args) => {
        await call('shell', 'spawn', { program, args });
      },
    },
    updater: {
      check: async (options) => {
        const answer = await call<CheckAnswer>('updater', 'check', options?.timeout ? { timeout: options.timeout } : {});
        return offerOf(answer);
      },
    },
    credential: {
      get: () => call('credential', 'get'),
      set: async (token) => {
        await call('credential', 'set', { token });
      },
      delete: async () => {
        await call('credential', 'delete');
      },
    },
  };
}

function absentPlatform(browserWindow: Pick<Window, 'open'> | undefined): Platform {
  const absent = (): Promise<never> => Promise.reject(PLATFORM_ABSENT_TEXT);
  return {
    present: false,
    invoke: absent,
    listen: absent,
    openPath: (path) => {
      browserWindow?.open(path, '_blank');
    },
    path: {
      join: absent,
      dirname: absent,
      resolveDirectory: absent,
      appLocalDataDir: absent,
      documentDir: absent,
      userDocumentDir: absent,
      driveRoots: absent,
    },
    fs: {
      exists: absent,
      stat: absent,
      readDir: absent,
      readTextFile: absent,
      mkdir: absent,
      writeFile: absent,
      copyFile: absent,
      rename: absent,
      remove: absent,
    },
    dialog: { open: absent },
    window: { currentMonitor: absent },
    shell: { execute: absent, spawn: absent },
    updater: { check: absent },
    credential: { get: absent, set: absent, delete: absent },
  };
}

export const PLATFORM = new InjectionToken<Platform>('PLATFORM', {
  providedIn: 'root',
  factory: () => {
    const browserWindow = typeof window === 'undefined' ? undefined : window;
    return createPlatform(browserWindow?.__CORVANE_BRIDGE__, browserWindow);
  },
});
