import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { gameOf } from '../../services/catalogue-records.testing';
import { FakePlatform } from '../../services/platform.fake';

/** The fake platform's default install base. */
export const BASE = '/home/user/.local/share/com.corvane.launcher';
export const CACHE = `${BASE}/package-cache`;
export const INSTALL = `${BASE}/games/fx/live`;
export const TEMP = `${INSTALL}/Temp`;
export const DEPENDENCIES = `${BASE}/dependencies`;
export const DOCUMENTS = '/home/user/Documents/Corvane/games/fx-live';
/** The cached core package of version 1.0.0.0 (see `FakeInstallHost.addCore`). */
export const CORE_PATH = `${CACHE}/games/fx/1.0.0.0/core.zip`;

/**
 * The checksum the fake `get_file_checksum` answers: the hexadecimal digits
 * of the file's bytes. Not SHA-256, but just as sensitive to every byte.
 */
export function checksumOf(text: string): string {
  return Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** What the fake `apply_patch` writes: the source followed by the patch. */
export function patchedContent(source: string, patch: string): string {
  return `${source}+${patch}`;
}

export function fixtureGame(...channels: ChannelRecord[]): ApplicationRecord {
  return gameOf('fx', { name: 'Fixture Game', type: 'fx-game', channels });
}

export interface ManifestFile {
  name: string;
  package?: string;
  patch?: string;
  checksum?: string;
  removedsince?: string;
}

/** manifest.xml of one version. */
export function manifestXml(
  version: string,
  files: ManifestFile[],
  dependencies: { name: string; checksum?: string }[] = [],
  baseVersion?: string,
): string {
  const attr = (key: string, value: string | undefined) => (value === undefined ? '' : ` ${key}="${value}"`);
  const type = baseVersion ? 'Patch' : 'Full';
  const lines = [`<Manifest${attr('type', type)}${attr('baseVersion', baseVersion)}${attr('version', version)}>`];
  for (const file of files) {
    const head =
      `  <File${attr('name', file.name)}${attr('package', file.package)}` +
      `${attr('checksum', file.checksum)}${attr('removedsince', file.removedsince)}`;
    lines.push(file.patch ? `${head}><Patch package="${file.patch}"/></File>` : `${head}/>`);
  }
  for (const dependency of dependencies) {
    lines.push(`  <Dependency${attr('name', dependency.name)}${attr('checksum', dependency.checksum)}/>`);
  }
  lines.push('</Manifest>');
  return lines.join('\n');
}

/**
 * The native side of an install in memory: package archives in the package
 * cache that the fake `unzip_file` unpacks into the fake file system, a
 * checksum command, a patcher, registry and display commands, and the
 * command interpreter, which runs installers by the exit code set here.
 * Every command and file operation lands in `platform.calls` in order.
 */
export class FakeInstallHost {
  readonly platform = new FakePlatform();
  /** Archive contents by package path: path inside the archive to text. */
  readonly archives = new Map<string, Record<string, string>>();
  /** Registry writes in order: "<basePath>\<keyName>=<value>". */
  readonly registry: string[] = [];
  /** Exit code of every installer the interpreter runs. */
  installerExitCode = 0;
  /** A registry write of this value name fails. */
  failingRegistryValue: string | null = null;

  constructor() {
    const platform = this.platform;
    platform.commands.set('unzip_file', (args) => {
      const archive = this.archives.get(args['filePath'] as string);
      if (!archive) throw 'Error during unzip operation';
      const destination = args['destination'] as string;
      return Object.entries(archive).map(([path, text]) => {
        platform.addFile(`${destination}/${path}`, text);
        return path.slice(path.lastIndexOf('/') + 1);
      });
    });
    platform.commands.set('get_file_checksum', (args) => {
      const text = platform.fileText(args['filePath'] as string);
      if (text === undefined) throw 'No such file or directory (os error 2)';
      return checksumOf(text);
    });
    platform.commands.set('apply_patch', (args) => {
      const source = platform.fileText(args['mixFileSourcePath'] as string);
      const patch = platform.fileText(args['patchFilePath'] as string);
      if (source === undefined || patch === undefined) throw 'No such file or directory (os error 2)';
      platform.addFile(args['mixFileDestPath'] as string, patchedContent(source, patch));
      return null;
    });
    platform.commands.set('set_registry_value', (args) => {
      if (args['keyName'] === this.failingRegistryValue) throw 'Failed to set registry value: Access is denied. (os error 5)';
      this.registry.push(`${args['basePath']}\\${args['keyName']}=${args['value']}`);
      return null;
    });
    platform.commands.set('get_display_device_name', () => 'Fake Display #1');
    platform.commands.set('get_screen_resolutions', () => [[1920, 1080]]);
    platform.shellRunner = () => ({ code: this.installerExitCode, signal: null, stdout: '', stderr: '' });
  }

  /** A package file in the cache and what unpacking it yields. */
  addPackage(path: string, contents: Record<string, string>): void {
    this.platform.addFile(path, `archive:${JSON.stringify(contents)}`);
    this.archives.set(path, contents);
  }

  /** The checksum of a package file as it lies in the cache. */
  packageChecksum(path: string): string {
    return checksumOf(this.platform.fileText(path)!);
  }

  addManifest(version: string, xml: string): void {
    this.platform.addFile(`${CACHE}/games/fx/${version}/manifest.xml`, xml);
  }

  /** Core 1.0.0.0: game.exe and readme.txt at the top, terrain.mix under Data. */
  addCore(checksums: { terrain?: string; readme?: string } = {}): void {
    this.addPackage(CORE_PATH, { 'Data/terrain.mix': 'mix v1', 'readme.txt': 'readme v1' });
    this.addManifest(
      '1.0.0.0',
      manifestXml('1.0.0.0', [
        { name: 'Data/terrain.mix', package: 'core', checksum: checksums.terrain ?? checksumOf('mix v1') },
        { name: 'readme.txt', package: 'core', checksum: checksums.readme ?? checksumOf('readme v1') },
      ]),
    );
  }

  /** The calls so far, short: commands by name and argument, file operations by path. */
  steps(): string[] {
    return this.platform.calls.flatMap(({ name, args }) => {
      const a = args as Record<string, unknown>;
      switch (name) {
        case 'invoke:unzip_file':
          return [`unzip ${a['filePath']} -> ${a['destination']}`];
        case 'invoke:apply_patch':
          return [`patch ${a['mixFileSourcePath']} -> ${a['mixFileDestPath']}`];
        case 'invoke:get_file_checksum':
          return [`checksum ${a['filePath']}`];
        case 'shell.execute':
        case 'shell.spawn':
          return [`${name} ${(a['args'] as string[]).join(' ')}`];
        case 'invoke:set_registry_value':
          return [`registry ${a['keyName']}`];
        case 'fs.rename':
          return [`rename ${a['from']} -> ${a['to']}`];
        case 'fs.remove':
        case 'fs.write_file':
        case 'fs.mkdir':
          return [`${name} ${a['path']}`];
        case 'store.updateIsGameInstalled':
          return [`record ${JSON.stringify(a)}`];
        default:
          return [];
      }
    });
  }
}
