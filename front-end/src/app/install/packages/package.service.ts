import { inject, Injectable } from '@angular/core';
import { defer, firstValueFrom, from, lastValueFrom, mergeMap, Observable, toArray } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, PackageDetail } from '../../services/catalogue-records';
import { HostUrlService } from '../../services/host-url.service';
import { LauncherApiService } from '../../services/launcher-api.service';
import { DOWNLOAD_PROGRESS_EVENT, DownloadProgressPayload, NativeCommands } from '../../services/native-commands';
import { PLATFORM } from '../../services/platform';
import { StoreService } from '../../services/store.service';
import { FileOperationsService } from '../game-files/file-operations.service';
import { GamePathsService } from '../game-files/game-paths.service';
import { FileListEntry } from '../manifests/version-manifest';
import {
  fullPackageListOf,
  MAX_PARALLEL_DOWNLOADS,
  PackageList,
  packageListOf,
  PackagePlan,
  PackageRef,
  packageRequestOf,
} from './package-plan';

const GET_PACKAGE_PATH = '/launcher/1/get-package';

/** Bytes written so far by one download. */
export type DownloadProgress = (bytes: number) => void;

/**
 * Turns a file list into package archives, finds which of them the package
 * cache already holds complete, and downloads the rest into it, following
 * each download in the running install's status.
 */
@Injectable({ providedIn: 'root' })
export class PackageService {
  private readonly platform = inject(PLATFORM);
  private readonly commands = inject(NativeCommands);
  private readonly store = inject(StoreService);
  private readonly hostUrl = inject(HostUrlService);
  private readonly launcherApi = inject(LauncherApiService);
  private readonly paths = inject(GamePathsService);
  private readonly fileOps = inject(FileOperationsService);

  /**
   * Downloads still running, by destination. A download that an earlier,
   * failed run left behind still writes its file, so a new download of the
   * same file waits for it rather than write the file at the same time.
   */
  private readonly writing = new Map<string, Promise<unknown>>();

  /** The package archives of the file list, grouped by version; dependencies pass unchanged. */
  buildPackageList(files: readonly FileListEntry[], dependencies: readonly string[]): PackageList {
    try {
      return packageListOf(files, dependencies);
    } catch (failure) {
      throw new Error(`Failed to build package list: ${errorText(failure)}`);
    }
  }

  /**
   * Asks the package service for the sizes of every package, marks the ones
   * that lie complete in the package cache as downloaded, and publishes the
   * package list in the install status.
   */
  filterForNeededPackages(list: PackageList, game: ApplicationRecord): Observable<PackagePlan> {
    return defer(async () => {
      try {
        return await this.planDownloads(list, game);
      } catch (failure) {
        throw new Error(`Failed to verify packages for game ${game.id}: ${errorText(failure)}`);
      }
    });
  }

  /** The cache path when a file of exactly the reply's size lies there, else the empty text. */
  getPackagePathIfValid(item: PackageDetail): Observable<string> {
    return defer(() => this.validCachePath(item));
  }

  /** Downloads the missing packages, at most four at a time, and answers the full list. */
  fetchPackages(plan: PackagePlan): Observable<PackageRef[]> {
    return defer(async () => {
      if (plan.needsDownload.length === 0) return plan.fullList;
      // After the first failure nothing more is recorded from the downloads still running.
      let failed = false;
      const followed = () => !failed;
      try {
        await lastValueFrom(
          from(plan.needsDownload).pipe(
            mergeMap(
              (item) =>
                this.download(
                  item.name,
                  item.category,
                  item.subcategory,
                  item.version,
                  (bytes) => {
                    if (followed()) this.store.updateInstallPackageProgress(item.name, item.version ?? '', bytes);
                  },
                  followed,
                  item.size,
                ),
              MAX_PARALLEL_DOWNLOADS,
            ),
            toArray(),
          ),
        );
      } catch (failure) {
        failed = true;
        throw new Error(`Failed to fetch packages: ${errorText(failure)}`);
      }
      return plan.fullList;
    });
  }

  /**
   * Fetches one file of the package service into the package cache and
   * answers its name once the file is complete there. With `sizeLimit` an
   * answer that grows past it fails and leaves no file.
   */
  downloadPackage(
    name: string,
    category: string,
    subcategory?: string | null,
    version?: string | null,
    onProgress?: DownloadProgress,
    sizeLimit?: number,
  ): Observable<string> {
    return defer(() => this.download(name, category, subcategory, version, onProgress, () => true, sizeLimit));
  }

  private async planDownloads(list: PackageList, game: ApplicationRecord): Promise<PackagePlan> {
    const request = packageRequestOf(list, game);
    // Nothing to ask about: an empty plan needs no answer from the service.
    const reply = request.length === 0 ? [] : await firstValueFrom(this.launcherApi.getPackageDetails(request));
    const paths = await Promise.all(reply.map((item) => this.validCachePath(item)));
    this.store.setInstallPackages(
      reply.map((item, id) => {
        const cached = paths[id] !== '';
        return {
          id,
          name: item.name,
          version: item.version ?? '',
          size: item.size,
          status: cached ? 'Downloaded' : 'Pending',
          downloaded: cached ? item.size : 0,
        };
      }),
    );
    return {
      needsDownload: reply
        .filter((_, index) => paths[index] === '')
        .map(({ name, category, subcategory, version, size }) => ({
          name,
          category,
          subcategory: subcategory ?? null,
          version: version ?? null,
          size,
        })),
      fullList: fullPackageListOf(list, game),
    };
  }

  private async validCachePath(item: PackageDetail): Promise<string> {
    const path = await this.paths.getPackageCachePath(item.name, item.category, item.subcategory, item.version);
    if (!(await this.fileOps.pathExists(path))) return '';
    return (await this.fileOps.hasFileSize(path, item.size)) ? path : '';
  }

  /** `followed` turns false when the caller no longer records this download's progress and end. */
  private async download(
    name: string,
    category: string,
    subcategory: string | null | undefined,
    version: string | null | undefined,
    onProgress: DownloadProgress | undefined,
    followed: () => boolean,
    expectedSize?: number,
  ): Promise<string> {
    // An empty subcategory or version is no piece of the cache path, so it is not sent either.
    const sub = subcategory || null;
    const ver = version || null;
    try {
      const destination = await this.paths.getPackageCachePath(name, category, sub, ver);
      this.store.updateInstallPackageStatus(name, ver ?? '', 'Downloading');

      const listening = onProgress
        ? this.platform
            .listen<DownloadProgressPayload>(DOWNLOAD_PROGRESS_EVENT, ({ payload }) => {
              if (payload.package === name && payload.version === ver) onProgress(payload.progress);
            })
            // Without the event the download still works; only its progress goes unseen.
            .catch(() => null)
        : null;

      try {
        await this.writeOnce(destination, () =>
          this.commands.run('download_package', {
            apiUrl: this.hostUrl.getFullHostUrl() + GET_PACKAGE_PATH,
            name,
            category,
            ...(sub === null ? {} : { subcategory: sub }),
            ...(ver === null ? {} : { version: ver }),
            bearertoken: this.store.accessToken(),
            destination,
            // The native side refuses an answer that grows past this size.
            ...(expectedSize === undefined ? {} : { expectedSize }),
          }),
        );
      } finally {
        const unlisten = await listening;
        unlisten?.();
      }

      if (followed()) this.store.updateInstallPackageStatus(name, ver ?? '', 'Downloaded');
      return name;
    } catch (failure) {
      throw new Error(`Failed to save ${name} (v${ver ?? ''}): ${errorText(failure)}`);
    }
  }

  /** Runs `write` once no other download writes `destination`. */
  private async writeOnce(destination: string, write: () => Promise<unknown>): Promise<void> {
    for (let running = this.writing.get(destination); running; running = this.writing.get(destination)) {
      await running.catch(() => undefined);
    }
    const writing = write();
    this.writing.set(destination, writing);
    try {
      await writing;
    } finally {
      if (this.writing.get(destination) === writing) this.writing.delete(destination);
    }
  }
}
