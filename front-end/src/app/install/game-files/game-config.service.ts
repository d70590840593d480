import { inject, Injectable } from '@angular/core';

import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { NativeCommands } from '../../services/native-commands';
import { PLATFORM } from '../../services/platform';
import { EngineConfigFile, Resolution } from './engine-config-file';
import { FileOperationsService } from './file-operations.service';
import { GamePathsFile } from './game-paths-file';
import { GamePathsService } from './game-paths.service';
import { GAME_REGISTRY_SUBKEYS, isGameRegistryValueName, joinRegistryPath } from './registry';

export type { Resolution } from './engine-config-file';

/**
 * A channel's settings as the game reads them: its registry values, its
 * engine.cfg, and the display modes and device these are chosen from.
 */
@Injectable({ providedIn: 'root' })
export class GameConfigService {
  private readonly platform = inject(PLATFORM);
  private readonly commands = inject(NativeCommands);
  private readonly paths = inject(GamePathsService);
  private readonly files = inject(FileOperationsService);

  // ---- registry ----

  /** The channel's registry override, else RegBase\RegClient of paths.ini. */
  async getRegistryBasePath(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    const override = channel['registry-override'];
    if (override) return override;
    const text = await this.paths.readPathsIni(game, channel);
    const regBase = GamePathsFile.readValue(text, 'RegBase');
    const regClient = GamePathsFile.readValue(text, 'RegClient');
    if (regBase === '' || regClient === '') throw new Error('Invalid paths.ini provided');
    return joinRegistryPath(regBase, regClient);
  }

  async setGameRegistryValue(game: ApplicationRecord, channel: ChannelRecord, valueName: string, value: number | string): Promise<void> {
    if (!isGameRegistryValueName(valueName)) throw new Error(`Unknown game registry value: ${valueName}`);
    const base = await this.getRegistryBasePath(game, channel);
    await this.commands.run('set_registry_value', {
      basePath: joinRegistryPath(base, GAME_REGISTRY_SUBKEYS[valueName]),
      keyName: valueName,
      value,
    });
  }

  async deleteGameRegistry(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    await this.commands.run('delete_registry_path', { basePath: await this.getRegistryBasePath(game, channel) });
  }

  // ---- engine.cfg ----

  async writeDefaultEngineCfg(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    const path = await this.paths.getEngineCfgPath(game, channel);
    const resolution = await this.getDefaultResolution(channel);
    await this.files.writeFileEnsuringFolder(path, EngineConfigFile.build(resolution));
  }

  /** Writes the default file first when there is none. */
  async readEngineCfg(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    const path = await this.paths.getEngineCfgPath(game, channel);
    if (!(await this.files.pathExists(path))) await this.writeDefaultEngineCfg(game, channel);
    return this.platform.fs.readTextFile(path);
  }

  async writeEngineCfg(game: ApplicationRecord, channel: ChannelRecord, text: string): Promise<void> {
    await this.files.writeFileEnsuringFolder(await this.paths.getEngineCfgPath(game, channel), text);
  }

  // ---- display ----

  async listScreenResolutions(): Promise<Resolution[]> {
    const modes = await this.commands.run('get_screen_resolutions');
    return modes.map(([width, height]) => ({ width, height }));
  }

  /** The display modes up to the channel's height limit (none, or 0, means every mode). */
  async getAllowedResolutions(channel: ChannelRecord): Promise<Resolution[]> {
    const modes = await this.listScreenResolutions();
    const limitText = channel['render-height-limit'];
    const limit = limitText === undefined ? 0 : Number.parseInt(String(limitText), 10);
    const allowed = limit === 0 ? modes : modes.filter((mode) => mode.height <= limit);
    if (allowed.length === 0) throw new Error('No resolutions supported!');
    return allowed;
  }

  /** The size of the monitor that shows the launcher, else the largest allowed mode. */
  async getDefaultResolution(channel: ChannelRecord): Promise<Resolution> {
    let monitor = null;
    try {
      monitor = await this.platform.window.currentMonitor();
    } catch {
      // An unknown monitor falls back to the display modes.
    }
    if (monitor) return { width: monitor.size.width, height: monitor.size.height };
    const allowed = await this.getAllowedResolutions(channel);
    return allowed[allowed.length - 1];
  }

  getRenderDeviceName(channel: ChannelRecord): Promise<string> {
    return this.commands.run('get_display_device_name', {
      getDriverOnly: Object.hasOwn(channel, 'render-height-limit'),
    });
  }
}
