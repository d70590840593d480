import { inject, Injectable } from '@angular/core';

import { ApplicationRecord } from '../../services/catalogue-records';
import { NativeCommands } from '../../services/native-commands';
import { PLATFORM } from '../../services/platform';
import { GamePathsService } from './game-paths.service';

/** A dependency package's installer, as its packageinfo.json describes it. */
export interface DependencyInfo {
  fullPath: string;
  args: string[];
  successCodes: number[];
  executableName: string;
}

/**
 * The files that packages bring, read and checked: a version's manifest.xml
 * in the package cache, a dependency's packageinfo.json, and the checksum of
 * an unpacked file.
 */
@Injectable({ providedIn: 'root' })
export class PackageFilesService {
  private readonly platform = inject(PLATFORM);
  private readonly commands = inject(NativeCommands);
  private readonly paths = inject(GamePathsService);

  /** The version's manifest.xml from the package cache, parsed. */
  async readManifest(game: ApplicationRecord, version: string): Promise<Document> {
    const path = await this.paths.getPackageCachePath('manifest.xml', game.category, game.id, version);
    const text = await this.platform.fs.readTextFile(path);
    const document = new DOMParser().parseFromString(text, 'application/xml');
    if (document.getElementsByTagName('parsererror').length > 0) {
      throw new Error(`The manifest file for version: ${version} is not well-formed XML`);
    }
    return document;
  }

  /** packageinfo.json of an unpacked dependency package; the installer must lie inside its folder. */
  async readDependencyInfo(folder: string): Promise<DependencyInfo> {
    const text = await this.platform.fs.readTextFile(await this.platform.path.join(folder, 'packageinfo.json'));
    const info: unknown = JSON.parse(text);
    if (typeof info !== 'object' || info === null || Array.isArray(info)) {
      throw new Error('packageinfo.json does not hold a JSON object');
    }
    const record = info as Record<string, unknown>;
    const command = record['command'];
    const args = record['arguments'];
    const codes = record['success-codes'] ?? [];
    if (typeof command !== 'string') throw new Error('packageinfo.json has no "command" text');
    if (typeof args !== 'string') throw new Error('packageinfo.json has no "arguments" text');
    if (!Array.isArray(codes) || !codes.every((code) => Number.isInteger(code))) {
      throw new Error('packageinfo.json has "success-codes" that are not a list of integers');
    }
    return {
      fullPath: await this.paths.joinInside(folder, command),
      args: args.split(' '),
      successCodes: codes as number[],
      executableName: command,
    };
  }

  computeFileChecksum(path: string): Promise<string> {
    return this.commands.run('get_file_checksum', { filePath: path });
  }
}
