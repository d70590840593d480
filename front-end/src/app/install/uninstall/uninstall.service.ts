import { inject, Injectable } from '@angular/core';
import { defer, Observable } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { StoreService } from '../../services/store.service';
import { GameFilesService } from '../game-files';
import { channelAt } from '../supervision/channel-at';

/** Every failure of the registry deletion command carries this text; none of them stops an uninstall. */
const REGISTRY_DELETE_FAILURE = 'Failed to delete registry';

/**
 * Removing an installed channel: uninstall deletes its registry settings and
 * its install folder and then forgets it; unlink only forgets it. The package
 * cache and the game's documents folder are never touched.
 */
@Injectable({ providedIn: 'root' })
export class UninstallService {
  private readonly store = inject(StoreService);
  private readonly gameFiles = inject(GameFilesService);

  /**
   * Yields once when done. An index without a channel throws at once, before
   * anything is touched. With `forgetOnly` the install is only forgotten,
   * which is how a broken install whose uninstall failed is let go.
   */
  uninstallGame(game: ApplicationRecord, channelIndex: number, forgetOnly = false): Observable<void> {
    const channel = channelAt(game, channelIndex);
    return defer(async () => {
      if (forgetOnly) {
        this.forget(game, channel);
        return;
      }
      try {
        await this.deleteRegistry(game, channel);
        // Refuses folders that must never go (roots, home, the install base...), see GameFilesService.
        await this.gameFiles.removeInstallFolder(game, channel);
        this.forget(game, channel);
      } catch (failure) {
        throw new Error(`Failed to uninstall ${game.name}: ${errorText(failure)}`);
      }
    });
  }

  /** Forgets the install; files and registry stay as they are. */
  unlinkGame(game: ApplicationRecord, channelIndex: number): void {
    this.forget(game, channelAt(game, channelIndex));
  }

  private async deleteRegistry(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    try {
      await this.gameFiles.deleteGameRegistry(game, channel);
    } catch (failure) {
      const text = errorText(failure);
      // A key that is already gone must not keep the files from going.
      if (text.includes(REGISTRY_DELETE_FAILURE)) return;
      // Without a registry base nothing is deleted, so the files stay too.
      throw new Error(text);
    }
  }

  private forget(game: ApplicationRecord, channel: ChannelRecord): void {
    this.store.updateIsGameInstalled(game.id, channel.id);
  }
}
