import { inject, Injectable } from '@angular/core';
import { firstValueFrom, lastValueFrom, Observable, throwError, timer } from 'rxjs';

import { ApplicationRecord, ChannelRecord } from '../services/catalogue-records';
import { StoreService } from '../services/store.service';
import { ManifestService } from './manifests/manifest.service';
import { PackageService } from './packages/package.service';
import { FinishInstallService } from './pipeline/finish-install.service';
import { PackageInstallerService } from './pipeline/package-installer.service';
import { channelAt } from './supervision/channel-at';

/** What a finished install answers: the game and the channel now installed. */
export interface InstallResult {
  game: ApplicationRecord;
  channel: ChannelRecord;
}

/** The pause before the first step, so that the progress views can open first. */
export const INSTALL_START_DELAY_MS = 500;

/** Ends a run whose caller no longer listens; nobody sees it. */
class InstallAbandoned extends Error {
  constructor() {
    super('The install was abandoned');
  }
}

/**
 * The install service: runs the install and update of a game channel from
 * start to end through the pipeline's services (manifests, packages,
 * installer, finisher).
 */
@Injectable({ providedIn: 'root' })
export class InstallService {
  private readonly store = inject(StoreService);
  private readonly manifests = inject(ManifestService);
  private readonly packages = inject(PackageService);
  private readonly installer = inject(PackageInstallerService);
  private readonly finisher = inject(FinishInstallService);

  /**
   * Installs (or, with `isUpdate`, updates) the channel at `channelIndex` at
   * its current version. The install status is set as soon as this is
   * called, and cleared however the run ends, also when the caller stops
   * listening (the run then stops after the step under way). An index
   * without a channel, other install work running (an install, import,
   * uninstall or folder move), or a record of installed games that cannot be
   * written, fails at once and sets nothing.
   */
  installGame(game: ApplicationRecord, channelIndex: number, isUpdate = false): Observable<InstallResult> {
    let channel: ChannelRecord;
    try {
      channel = channelAt(game, channelIndex);
    } catch (failure) {
      return throwError(() => failure);
    }
    // Other install work runs, or its end could not be recorded: nothing is fetched or changed.
    const refusal = this.store.installWorkRefusal();
    if (refusal !== null) return throwError(() => new Error(refusal));

    this.store.setInstalledGame(game, channel);
    let running = true;
    const end = () => {
      if (running) {
        running = false;
        this.store.setInstalledGame(null);
      }
    };
    const outcome = this.runInstall(game, channel, isUpdate, () => running).finally(end);
    // A run nobody listens to any more must not report an unhandled failure.
    outcome.catch(() => undefined);

    return new Observable<InstallResult>((subscriber) => {
      outcome.then(
        (result) => {
          subscriber.next(result);
          subscriber.complete();
        },
        (failure) => subscriber.error(failure),
      );
      return end;
    });
  }

  // ---- the run ----

  /** The steps one after another; a failure skips the rest and reaches the caller unchanged. */
  private async runInstall(
    game: ApplicationRecord,
    channel: ChannelRecord,
    isUpdate: boolean,
    isFollowed: () => boolean,
  ): Promise<InstallResult> {
    const step = (status: Parameters<StoreService['updateInstallStatus']>[0]) => {
      if (!isFollowed()) throw new InstallAbandoned();
      this.store.updateInstallStatus(status);
    };

    await firstValueFrom(timer(INSTALL_START_DELAY_MS));

    step('Building package list');
    const fileList = await firstValueFrom(this.manifests.prepareFileList(game, channel));
    const packageList = this.packages.buildPackageList(fileList.files, fileList.dependencies);

    step('Verifying packages');
    const plan = await firstValueFrom(this.packages.filterForNeededPackages(packageList, game));

    step('Fetching packages');
    const fullList = await firstValueFrom(this.packages.fetchPackages(plan));

    step('Installing packages');
    await lastValueFrom(this.installer.installPackages(fullList, game, channel), { defaultValue: undefined });

    step('Finishing install');
    await lastValueFrom(this.finisher.finishInstall(game, channel, fileList.removedFiles, isUpdate), {
      defaultValue: undefined,
    });

    return { game, channel };
  }
}
