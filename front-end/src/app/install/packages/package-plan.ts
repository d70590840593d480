import { ApplicationRecord } from '../../services/catalogue-records';
import { PackageRequestItem } from '../../services/launcher-api.service';
import { FileListEntry } from '../manifests/version-manifest';

/** The packages of one version, as file names ("<package>.zip"). */
export interface PackageBuild {
  version: string;
  packages: string[];
}

/** Every package an install needs: the builds oldest first, then the dependencies. */
export interface PackageList {
  builds: PackageBuild[];
  dependencies: string[];
}

/** One package file of the package service; a dependency has no subcategory or version. */
export interface PackageRef {
  name: string;
  category: string;
  subcategory: string | null;
  version: string | null;
}

/** A package to download; `size` is what the package details announced, when known. */
export interface PackageDownload extends PackageRef {
  size?: number;
}

/** What an install downloads and then installs. */
export interface PackagePlan {
  /** Packages without a usable file in the package cache, in the order of the details reply. */
  needsDownload: PackageDownload[];
  /** Every package of the install in install order. */
  fullList: PackageRef[];
}

/** Category of the package service that holds dependency packages. */
export const DEPENDENCIES_CATEGORY = 'dependencies';

/** At most this many packages download at the same time. */
export const MAX_PARALLEL_DOWNLOADS = 4;

/**
 * The distinct (package, version) pairs of the file list, grouped by version
 * in the order the versions first appear (chain order, oldest first).
 */
export function packageListOf(files: readonly FileListEntry[], dependencies: readonly string[]): PackageList {
  const builds = new Map<string, string[]>();
  for (const [index, entry] of files.entries()) {
    if (typeof entry?.package !== 'string' || typeof entry.version !== 'string') {
      throw new Error(`The file list entry ${index} has no package or version`);
    }
    const fileName = `${entry.package}.zip`;
    const packages = builds.get(entry.version) ?? [];
    if (!packages.includes(fileName)) packages.push(fileName);
    builds.set(entry.version, packages);
  }
  return {
    builds: Array.from(builds, ([version, packages]) => ({ version, packages })),
    dependencies: [...dependencies],
  };
}

/** Every package of the plan, game packages build by build, then the dependencies. */
export function fullPackageListOf(list: PackageList, game: ApplicationRecord): PackageRef[] {
  return [
    ...list.builds.flatMap((build) =>
      build.packages.map((name) => ({ name, category: game.category, subcategory: game.id, version: build.version })),
    ),
    ...list.dependencies.map((name) => ({ name, category: DEPENDENCIES_CATEGORY, subcategory: null, version: null })),
  ];
}

/** The package details request: dependencies are named by name and category only. */
export function packageRequestOf(list: PackageList, game: ApplicationRecord): PackageRequestItem[] {
  return fullPackageListOf(list, game).map(({ name, category, subcategory, version }) =>
    subcategory === null || version === null ? { name, category } : { name, category, subcategory, version },
  );
}
