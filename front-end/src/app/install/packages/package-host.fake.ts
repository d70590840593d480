import { TestBed } from '@angular/core/testing';
import { defer, Observable } from 'rxjs';

import { ApplicationRecord, ChannelRecord, PackageDetail } from '../../services/catalogue-records';
import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { LauncherApiService, PackageRequestItem } from '../../services/launcher-api.service';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';

/** The package cache of the fake platform's default install base. */
export const PACKAGE_CACHE = '/home/user/.local/share/com.corvane.launcher/package-cache';

/** Arguments the page passes to `download_package`. */
export type DownloadRequest = Record<string, unknown> & { name: string; destination: string };

/** A download the test ends itself, with `finish` or `fail`. */
export interface HeldDownload {
  request: DownloadRequest;
  finish(): void;
  fail(text: string): void;
}

/**
 * The package service as the front-end reaches it in unit tests: the
 * `download_package` command writes the file it serves into the fake
 * platform's file system, and the package details are answered from the
 * same files. Files are keyed like the cache: "category/sub/version/name".
 */
export class FakePackageHost {
  readonly platform = new FakePlatform();
  readonly files = new Map<string, string>();
  /** Command error texts by key; the file is not written. */
  readonly failures = new Map<string, string>();
  readonly downloads: DownloadRequest[] = [];
  readonly detailRequests: PackageRequestItem[][] = [];
  /** When set, downloads wait for the test to end them. */
  hold = false;
  readonly held: HeldDownload[] = [];

  readonly launcherApi = {
    getPackageDetails: (packages: PackageRequestItem[]): Observable<PackageDetail[]> =>
      defer(async () => {
        this.detailRequests.push(packages);
        return packages.map((item) => ({
          name: item.name,
          category: item.category,
          subcategory: item.subcategory ?? null,
          version: item.version ?? null,
          size: this.files.get(keyOf(item))?.length ?? 1,
        }));
      }),
  };

  constructor() {
    this.platform.commands.set('download_package', (args) => this.serve(args as DownloadRequest));
  }

  /** Serves a file of the package service. */
  serveFile(text: string, name: string, category: string, subcategory?: string | null, version?: string | null): void {
    this.files.set(keyOf({ name, category, subcategory, version }), text);
  }

  serveManifest(game: ApplicationRecord, version: string, xml: string): void {
    this.serveFile(xml, 'manifest.xml', game.category, game.id, version);
  }

  /** Versions of the manifests downloaded so far, in order. */
  manifestDownloads(): string[] {
    return this.downloads.filter((request) => request.name === 'manifest.xml').map((request) => String(request['version']));
  }

  /** Registers the fake platform and package details in a fresh test bed. */
  configure(): this {
    localStorage.clear();
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({
      providers: [
        { provide: PLATFORM, useValue: this.platform },
        { provide: LauncherApiService, useValue: this.launcherApi },
      ],
    });
    return this;
  }

  private serve(request: DownloadRequest): unknown {
    this.downloads.push(request);
    const key = keyOf(request as unknown as PackageRequestItem);
    const write = () => {
      const failure = this.failures.get(key);
      if (failure !== undefined) throw failure;
      const text = this.files.get(key);
      if (text === undefined) throw 'Request failed with status: 404 Not Found';
      this.platform.addFile(request.destination, text);
      return null;
    };
    if (!this.hold) return write();
    return new Promise((resolve, reject) => {
      this.held.push({
        request,
        finish: () => {
          try {
            resolve(write());
          } catch (failure) {
            reject(failure);
          }
        },
        fail: (text) => reject(text),
      });
    });
  }
}

function keyOf(item: { name: string; category: string; subcategory?: unknown; version?: unknown }): string {
  return [item.category, item.subcategory ?? '', item.version ?? '', item.name].join('/');
}

export function testChannel(extra: Partial<ChannelRecord> = {}): ChannelRecord {
  return channelOf({ 'current-version': '1.3', serverchannel: 'live', ...extra });
}

export function testGame(channel: ChannelRecord = testChannel()): ApplicationRecord {
  return gameOf('otr', { name: 'Outrider', type: 'crv-game', channels: [channel], data: {} });
}
