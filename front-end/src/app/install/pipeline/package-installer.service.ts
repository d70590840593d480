import { inject, Injectable } from '@angular/core';
import { defer, interval, lastValueFrom, Observable, Subscription } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { DesktopService } from '../../services/desktop.service';
import { NativeCommands } from '../../services/native-commands';
import { PLATFORM } from '../../services/platform';
import { StoreService } from '../../services/store.service';
import { FileOperationsService } from '../game-files/file-operations.service';
import { GamePathsService } from '../game-files/game-paths.service';
import { DependencyInfo, PackageFilesService } from '../game-files/package-files.service';
import { assertPiecesInside, getParentFolder } from '../game-files/path-pieces';
import { findWorldPath, toWindowsPath } from '../game-files/world-names';
import { VersionManifest } from '../manifests/version-manifest';
import { PackageRef } from '../packages/package-plan';
import { FileVerificationService } from './file-verification.service';

/** The three paths of one patch run, as `apply_patch` takes them. */
export interface PatchPaths {
  mixFileSourcePath: string;
  mixFileDestPath: string;
  patchFilePath: string;
}

/** A patch package: "<archive>.patch.<four dotted numbers>.zip". */
const PATCH_PACKAGE = /\.patch\.\d+\.\d+\.\d+\.\d+\.zip$/;

/** How often the status of a running dependency installer changes its text. */
export const WAITING_TEXT_PERIOD_MS = 5000;

const WAITING_TEXT = 'Check your install requests (UAC)';

/**
 * Installs the downloaded packages of an install, strictly one after the
 * other: game packages are unpacked into the install folder's Temp folder (a
 * patch package is applied to the archive it patches) and every file they
 * yield is checked against the checksums of its version's manifest;
 * dependency packages are checked (see `verifyDependencyPackage`), unpacked
 * into their own emptied folders, and only then is their installer run.
 * Nothing here writes into the install folder itself. Manifest names find
 * files that differ only in letter case, as they do on Windows.
 */
@Injectable({ providedIn: 'root' })
export class PackageInstallerService {
  private readonly platform = inject(PLATFORM);
  private readonly commands = inject(NativeCommands);
  private readonly store = inject(StoreService);
  private readonly paths = inject(GamePathsService);
  private readonly fileOps = inject(FileOperationsService);
  private readonly packageFiles = inject(PackageFilesService);
  private readonly desktop = inject(DesktopService);
  private readonly verification = inject(FileVerificationService);

  installPackages(fullList: readonly PackageRef[], game: ApplicationRecord, channel: ChannelRecord): Observable<void> {
    return defer(() => this.installAll(fullList, game, channel));
  }

  /** The bare name of every item that `unzip_file` extracted. */
  unpackZipFile(packagePath: string, destination: string): Observable<string[]> {
    return defer(() => this.unpack(packagePath, destination));
  }

  isPatchFile(packagePath: string): boolean {
    return PATCH_PACKAGE.test(packagePath);
  }

  /**
   * Applies the extracted patch to the archive it names and answers that
   * archive's name. The installed archive is never written: the result lands
   * in Temp, patched from an earlier copy there when one exists.
   */
  installPatchFile(name: string, game: ApplicationRecord, channel: ChannelRecord): Observable<string[]> {
    return defer(() => this.applyPatch(name, game, channel));
  }

  getPatchPaths(name: string, game: ApplicationRecord, channel: ChannelRecord): Observable<PatchPaths> {
    return defer(() => this.patchPaths(name, game, channel));
  }

  /** Runs the unpacked dependency's installer as its packageinfo.json describes it. */
  installDependency(folder: string, entry: PackageRef): Observable<void> {
    return defer(() => this.runInstaller(folder, entry));
  }

  /**
   * While an installer runs, its status alternates every few seconds between
   * a hint to look for the system's permission prompt and "Installing".
   */
  setWaitingTextInterval(entry: Pick<PackageRef, 'name'>): Subscription {
    return interval(WAITING_TEXT_PERIOD_MS).subscribe((tick) => {
      this.store.updateInstallPackageStatus(entry.name, '', tick % 2 === 0 ? WAITING_TEXT : 'Installing');
    });
  }

  // ---- the steps ----

  private async installAll(fullList: readonly PackageRef[], game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    try {
      const temp = await this.paths.getTempFolder(game, channel);
      for (const entry of fullList) {
        await this.installPackage(entry, temp, game, channel);
      }
    } catch (failure) {
      throw new Error(`Failed to install packages: ${errorText(failure)}`);
    }
  }

  private async unpack(packagePath: string, destination: string): Promise<string[]> {
    try {
      return await this.commands.run('unzip_file', { filePath: packagePath, destination });
    } catch (failure) {
      throw new Error(`Failed to unpack ${packagePath}: ${errorText(failure)}`);
    }
  }

  private async applyPatch(name: string, game: ApplicationRecord, channel: ChannelRecord): Promise<string[]> {
    try {
      const paths = await this.patchPaths(name, game, channel);
      await this.commands.run('apply_patch', { ...paths });
      await this.fileOps.removePathIfExists(paths.patchFilePath);
      return [patchedName(name)];
    } catch (failure) {
      throw new Error(`Failed to install patch file ${name}: ${errorText(failure)}`);
    }
  }

  private async patchPaths(name: string, game: ApplicationRecord, channel: ChannelRecord): Promise<PatchPaths> {
    const target = patchedName(name);
    // Without ".patch" the patched archive would be the patch file itself.
    if (target === name) throw new Error(`${name} is not a patch file`);
    const temp = await this.paths.getTempFolder(game, channel);
    assertPiecesInside(await this.platform.path.join(temp, 'Data'), [name, target]);
    // The package may store its folder as "data" or "DATA": Windows finds it all the same.
    const patchFilePath = await findWorldPath(this.platform, temp, `Data/${name}`);
    const mixFileDestPath = await findWorldPath(this.platform, getParentFolder(patchFilePath), target);
    const mixFileSourcePath = (await this.fileOps.pathExists(mixFileDestPath))
      ? mixFileDestPath
      : await findWorldPath(this.platform, await this.paths.getInstallFolder(game, channel), `Data/${target}`);
    return { mixFileSourcePath, mixFileDestPath, patchFilePath };
  }

  private async runInstaller(folder: string, entry: PackageRef, checked?: DependencyInfo): Promise<void> {
    const info = checked ?? (await this.packageFiles.readDependencyInfo(folder));
    const waiting = this.setWaitingTextInterval(entry);
    let result;
    try {
      // By its path in the games' world, as a game is started: an installer that
      // looks for its files beside itself finds them through its own name.
      result = await this.desktop.runCmd(['/c', toWindowsPath(info.fullPath), ...info.args], info.successCodes);
    } finally {
      waiting.unsubscribe();
    }
    if (!result.isSuccess) {
      throw new Error(`Failed to install dependency: ${info.executableName}, code: ${result.code}`);
    }
  }

  // ---- one package ----

  private async installPackage(entry: PackageRef, temp: string, game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    const packagePath = await this.paths.getPackageCachePath(entry.name, entry.category, entry.subcategory, entry.version);
    const version = entry.version ?? '';
    this.store.updateInstallPackageStatus(entry.name, version, 'Installing');

    if (!entry.version) {
      const folder = await this.paths.getDependencyFolder(entry.name);
      const info = await this.verifyDependencyPackage(packagePath, folder, entry, game, channel);
      await this.runInstaller(folder, entry, info);
    } else {
      const extracted = (await this.unpack(packagePath, temp)).filter((name) => name !== '');
      let names = extracted;
      if (this.isPatchFile(packagePath)) {
        names = extracted.length > 0 ? await this.applyPatch(extracted[0], game, channel) : [];
      }
      this.store.updateInstallPackageStatus(entry.name, version, 'Verifying');
      // A bad file must not stay behind: a later attempt would move it into
      // the install folder or patch it again, and a cached package of the
      // right size would be taken again without being downloaded anew.
      const checked = this.verification.verifyFiles(names, game, channel, version, undefined, entry.name, async (path) => {
        await this.fileOps.removePathIfExists(path);
        await this.fileOps.removePathIfExists(packagePath);
      });
      await lastValueFrom(checked, { defaultValue: undefined });
    }

    this.store.updateInstallPackageStatus(entry.name, version, 'Installed');
  }

  /**
   * A dependency's installer is a program from the network, so nothing of
   * its package runs unless the package has exactly the size that the
   * package details reported, has the checksum that a manifest of the chain
   * gives for it (where one does), unpacks as a whole archive into its
   * emptied folder, and holds a valid packageinfo.json whose command is a
   * file inside that folder. A package that fails is deleted from the cache,
   * so the next attempt downloads it again, and its folder is removed, so
   * nothing of it is left to run.
   */
  private async verifyDependencyPackage(
    packagePath: string,
    folder: string,
    entry: PackageRef,
    game: ApplicationRecord,
    channel: ChannelRecord,
  ): Promise<DependencyInfo> {
    const refuse = async (failure: unknown): Promise<never> => {
      await this.fileOps.removePathIfExists(folder);
      await this.fileOps.removePathIfExists(packagePath);
      throw failure;
    };

    const size = this.store.installStatus()?.packages.find((item) => item.name === entry.name && item.version === '')?.size;
    if (size === undefined) {
      // Without the reported size there is nothing to check the package against; the package itself stays.
      await this.fileOps.removePathIfExists(folder);
      throw new Error(`The package service reported no size for dependency '${entry.name}'`);
    }
    if (!(await this.fileOps.hasFileSize(packagePath, size))) {
      return refuse(new Error(`Dependency package '${entry.name}' does not have the reported size of ${size} bytes`));
    }
    const expected = await this.findDependencyChecksum(entry.name, game, channel);
    if (expected !== null) {
      const actual = await this.packageFiles.computeFileChecksum(packagePath);
      if (actual.toLowerCase() !== expected.toLowerCase()) {
        return refuse(new Error(`Checksum check for dependency '${entry.name}' failed!`));
      }
    }

    // Files left from an earlier package of this name must not mix with this one's.
    await this.fileOps.removePathIfExists(folder);
    try {
      await this.unpack(packagePath, folder);
    } catch (failure) {
      return refuse(failure);
    }
    try {
      const info = await this.packageFiles.readDependencyInfo(folder);
      const installer = await this.platform.fs.stat(info.fullPath).catch(() => null);
      if (installer === null || !installer.isFile || installer.isSymlink) {
        throw new Error(`The installer '${info.executableName}' is not a file in the package`);
      }
      return info;
    } catch (failure) {
      return refuse(failure);
    }
  }

  /**
   * The checksum that the manifests of the version being installed give for
   * the dependency, newest first along the chain the file list was built
   * from; null when none gives one (the community's manifests carry none).
   */
  private async findDependencyChecksum(name: string, game: ApplicationRecord, channel: ChannelRecord): Promise<string | null> {
    const current = channel['current-version'];
    const seen = new Set<string>();
    for (let version: string | null = current; version !== null;) {
      seen.add(version);
      let manifest: VersionManifest;
      try {
        manifest = await this.packageFiles.readManifest(game, version);
      } catch (failure) {
        // The chain was fetched before; a base missing from the cache only ends the search.
        if (version === current) throw failure;
        break;
      }
      const element = Array.from(manifest.getElementsByTagName('Dependency')).find(
        (dependency) => dependency.getAttribute('name') === name,
      );
      const checksum = element?.getAttribute('checksum');
      if (checksum) return checksum;
      const root = manifest.documentElement;
      const base = root?.getAttribute('type') === 'Patch' ? root.getAttribute('baseVersion') : null;
      version = base && !seen.has(base) && base !== channel.installedVersion ? base : null;
    }
    return null;
  }
}

/** The archive a patch file patches: its name without the first ".patch". */
function patchedName(name: string): string {
  return name.replace('.patch', '');
}
