import { inject, Injectable } from '@angular/core';
import { defer, Observable } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { StoreService } from '../../services/store.service';
import { GameConfigService } from '../game-files/game-config.service';
import { InstallBaseService } from '../game-files/install-base.service';
import { channelAt } from '../supervision/channel-at';

/** Every failure of the registry deletion command carries this text; none of them stops an uninstall. */
const REGISTRY_DELETE_FAILURE = 'Failed to delete registry';

/** Why an uninstall or unlink reports failure although it went through. */
export const RECORD_NOT_SAVED = 'The record of installed games could not be saved';

/**
 * Removing an installed channel: uninstall deletes its registry settings and
 * its install folder and then forgets it; unlink only forgets it. The package
 * cache and the game's documents folder are never touched.
 */
@Injectable({ providedIn: 'root' })
export class UninstallService {
  private readonly store = inject(StoreService);
  private readonly installBase = inject(InstallBaseService);
  private readonly gameConfig = inject(GameConfigService);

  /**
   * Yields once when done. An index without a channel throws at once, before
   * anything is touched. With `forgetOnly` the install is only forgotten,
   * which is how a broken install whose uninstall failed is let go.
   */
  uninstallGame(game: ApplicationRecord, channelIndex: number, forgetOnly = false): Observable<void> {
    const channel = channelAt(game, channelIndex);
    return defer(async () => {
      try {
        // Checked when the work starts, not when it was asked for: a confirmation may have waited meanwhile.
        this.refuseWhileInstallWorkRuns();
        // Installs, updates, imports and folder moves wait meanwhile: they would write into the folder being removed.
        this.store.setUninstallRunning(true);
        try {
          if (!forgetOnly) {
            await this.deleteRegistry(game, channel);
            // Refuses folders that must never go (roots, home, the install base...), see InstallBaseService.assertRemovable.
            await this.installBase.removeInstallFolder(game, channel);
          }
          await this.forget(game, channel);
        } finally {
          this.store.setUninstallRunning(false);
        }
      } catch (failure) {
        throw new Error(`Failed to uninstall ${game.name}: ${errorText(failure)}`);
      }
    });
  }

  /**
   * Forgets the install; files and registry stay as they are. Throws at once
   * for an index without a channel or while other install work runs; yields
   * once the record is kept, and fails when it could not be saved.
   */
  unlinkGame(game: ApplicationRecord, channelIndex: number): Observable<void> {
    const channel = channelAt(game, channelIndex);
    this.refuseWhileInstallWorkRuns();
    return defer(async () => {
      this.refuseWhileInstallWorkRuns();
      this.store.setUninstallRunning(true);
      try {
        await this.forget(game, channel);
      } finally {
        this.store.setUninstallRunning(false);
      }
    });
  }

  /** Refuses while other install work runs, or while the record could not be written: nothing is removed then. */
  private refuseWhileInstallWorkRuns(): void {
    const refusal = this.store.installWorkRefusal();
    if (refusal !== null) throw new Error(refusal);
  }

  private async deleteRegistry(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    try {
      await this.gameConfig.deleteGameRegistry(game, channel);
    } catch (failure) {
      const text = errorText(failure);
      // A key that is already gone must not keep the files from going.
      if (text.includes(REGISTRY_DELETE_FAILURE)) return;
      // Without a registry base nothing is deleted, so the files stay too.
      throw new Error(text);
    }
  }

  private async forget(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    if (!(await this.store.updateIsGameInstalled(game.id, channel.id))) {
      throw new Error(this.store.installedRecordRefusal() ?? RECORD_NOT_SAVED);
    }
  }
}
