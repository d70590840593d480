import { inject, Injectable } from '@angular/core';

import { PLATFORM } from './platform';

/**
 * The host's native commands: for each, the arguments the page sends (the
 * host reads them under exactly these keys) and what it answers. A command
 * that answers nothing answers null. Failures are the host's plain texts.
 *
 * A new command is added here, in `COMMAND_ARGUMENT_KEYS` below and in the
 * host's command table; `native-commands.spec.ts` holds the two sides together.
 */
export interface NativeCommandSet {
  open_path: { args: { path: string }; result: null };
  /** Bytes of every file below the folder; 0 when it is not a folder. */
  get_folder_size: { args: { path: string }; result: number };
  /** Display modes as [width, height]. */
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- no arguments: a type without keys
  get_screen_resolutions: { args: {}; result: [number, number][] };
  get_display_device_name: { args: { getDriverOnly: boolean }; result: string };
  set_registry_value: { args: { basePath: string; keyName: string; value: number | string }; result: null };
  delete_registry_path: { args: { basePath: string }; result: null };
  /** Answers the paths of the extracted files, relative to the destination. */
  unzip_file: { args: { filePath: string; destination: string }; result: string[] };
  /** Round-trip time in milliseconds. */
  ping_server: { args: { ip: string }; result: number };
  apply_patch: { args: { mixFileSourcePath: string; mixFileDestPath: string; patchFilePath: string }; result: null };
  /** Sends `DOWNLOAD_PROGRESS_EVENT` while it writes. */
  download_package: {
    args: {
      apiUrl: string;
      name: string;
      category: string;
      subcategory?: string;
      version?: string;
      bearertoken: string;
      destination: string;
      /** The host refuses an answer that grows past this size. */
      expectedSize?: number;
    };
    result: null;
  };
  /** SHA-256 of the file as lower-case hex. */
  get_file_checksum: { args: { filePath: string }; result: string };
}

export type CommandName = keyof NativeCommandSet;
export type CommandArgs = { [K in CommandName]: NativeCommandSet[K]['args'] };
export type CommandResult = { [K in CommandName]: NativeCommandSet[K]['result'] };

type ArgumentKey<K extends CommandName> = keyof CommandArgs[K] & string;

/** Each command's argument keys, at run time; the type keeps them equal to `NativeCommandSet`'s. */
export const COMMAND_ARGUMENT_KEYS = {
  open_path: ['path'],
  get_folder_size: ['path'],
  get_screen_resolutions: [],
  get_display_device_name: ['getDriverOnly'],
  set_registry_value: ['basePath', 'keyName', 'value'],
  delete_registry_path: ['basePath'],
  unzip_file: ['filePath', 'destination'],
  ping_server: ['ip'],
  apply_patch: ['mixFileSourcePath', 'mixFileDestPath', 'patchFilePath'],
  download_package: ['apiUrl', 'name', 'category', 'subcategory', 'version', 'bearertoken', 'destination', 'expectedSize'],
  get_file_checksum: ['filePath'],
} as const satisfies { [K in CommandName]: readonly ArgumentKey<K>[] };

// The build stops here, naming the key, while a list above leaves out one of its command's keys.
type UnlistedArgumentKey = {
  [K in CommandName]: Exclude<ArgumentKey<K>, (typeof COMMAND_ARGUMENT_KEYS)[K][number]>;
}[CommandName];
const _everyArgumentKeyListed: [UnlistedArgumentKey] extends [never] ? true : UnlistedArgumentKey = true;

/** The event `download_package` sends while it writes its file. */
export const DOWNLOAD_PROGRESS_EVENT = 'download-progress';

/** Payload of `DOWNLOAD_PROGRESS_EVENT`. */
export interface DownloadProgressPayload {
  package: string;
  /** Null when the download had no version. */
  version: string | null;
  /** Bytes written so far (cumulative). */
  progress: number;
}

/** The payload's keys, at run time. */
export const DOWNLOAD_PROGRESS_PAYLOAD_KEYS = [
  'package',
  'version',
  'progress',
] as const satisfies readonly (keyof DownloadProgressPayload)[];
// The build stops here while the list above leaves out a key of the payload.
const _everyPayloadKeyListed: Exclude<keyof DownloadProgressPayload, (typeof DOWNLOAD_PROGRESS_PAYLOAD_KEYS)[number]> extends never
  ? true
  : never = true;

/** The arguments of a command; none for a command that takes none. */
type ArgumentsOf<K extends CommandName> = ArgumentKey<K> extends never ? [] : [args: CommandArgs[K]];

/** The one way the page runs a native command. */
@Injectable({ providedIn: 'root' })
export class NativeCommands {
  private readonly platform = inject(PLATFORM);

  run<K extends CommandName>(name: K, ...args: ArgumentsOf<K>): Promise<CommandResult[K]> {
    return this.platform.invoke<CommandResult[K]>(name, args[0] ?? {});
  }
}
