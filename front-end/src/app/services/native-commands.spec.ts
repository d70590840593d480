import { readdirSync, readFileSync } from 'node:fs';
import { TestBed } from '@angular/core/testing';

import {
  COMMAND_ARGUMENT_KEYS,
  CommandName,
  DOWNLOAD_PROGRESS_EVENT,
  DOWNLOAD_PROGRESS_PAYLOAD_KEYS,
  NativeCommands,
} from './native-commands';
import { PLATFORM } from './platform';
import { FakePlatform } from './platform.fake';

/** The folder of the native sources, from this file's place in the repository (front-end/src/app/services). */
const NATIVE_SOURCES = `${pathOfFileUrl(import.meta.url)
  .split('/')
  .slice(0, -5)
  .join('/')}/src/`;

function pathOfFileUrl(url: string): string {
  return decodeURIComponent(new URL(url).pathname);
}

function nativeSource(path: string): string {
  return readFileSync(NATIVE_SOURCES + path, 'utf8');
}

/** The text of a C++ function defined at the start of a line, up to its closing brace at the start of a line. */
function functionBody(source: string, name: string): string {
  const start = new RegExp(`^[\\w:<>]+ ${name}\\(`, 'm').exec(source);
  if (!start) throw new Error(`no definition of ${name}`);
  const end = source.indexOf('\n}\n', start.index);
  return source.slice(start.index, end === -1 ? undefined : end);
}

/** The host's command table: each command's name and the argument keys its body reads. */
function hostCommands(): Map<string, string[]> {
  const dispatcher = nativeSource('lib/dispatcher.cpp');
  const commands = new Map<string, string[]>();
  for (const [, name, runner] of dispatcher.matchAll(/CommandEntry\{"(\w+)",[^}]*?\b(run_\w+)/g)) {
    const keys = Array.from(functionBody(dispatcher, runner).matchAll(/\bin\.\w+\("([^"]+)"\)/g), (match) => match[1]);
    commands.set(name, keys);
  }
  return commands;
}

describe('native commands', () => {
  it('names the commands of the host table, each with the argument keys its body reads', () => {
    const host = hostCommands();
    expect(host.size).toBeGreaterThan(0);
    expect(Object.keys(COMMAND_ARGUMENT_KEYS).sort()).toEqual(Array.from(host.keys()).sort());
    for (const [name, keys] of host) {
      expect({ name, keys: [...COMMAND_ARGUMENT_KEYS[name as CommandName]].sort() }).toEqual({ name, keys: [...keys].sort() });
    }
  });

  it('listens for the event download_package sends, with its payload keys', () => {
    const sources = readdirSync(NATIVE_SOURCES, { recursive: true }).filter((path) => path.endsWith('.cpp'));
    const emitted = sources
      .map((path) => ({ path, match: /\bemit\("([^"]+)",\s*(\w+)\(/.exec(nativeSource(path)) }))
      .filter(({ match }) => match?.[1] === DOWNLOAD_PROGRESS_EVENT);
    expect(emitted.map(({ path }) => path)).toHaveLength(1);
    const builder = emitted[0].match![2];
    const definition = sources.map(nativeSource).find((source) => new RegExp(`^Json ${builder}\\(`, 'm').test(source));
    expect(definition, `the definition of ${builder}`).toBeDefined();
    const keys = Array.from(functionBody(definition!, builder).matchAll(/\["(\w+)"\]\s*=/g), (match) => match[1]);
    expect(keys.sort()).toEqual([...DOWNLOAD_PROGRESS_PAYLOAD_KEYS].sort());
  });

  it('sends a command with its arguments, and an empty object for one without, and answers as the host does', async () => {
    const platform = new FakePlatform();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
    const commands = TestBed.inject(NativeCommands);
    platform.commands.set('get_file_checksum', (args) => `sum of ${args['filePath']}`);
    platform.commands.set('get_screen_resolutions', () => [[800, 600]]);
    platform.commands.set('get_folder_size', () => {
      throw 'Permission denied (os error 13)';
    });
    expect(await commands.run('get_file_checksum', { filePath: '/c/a' })).toBe('sum of /c/a');
    expect(await commands.run('get_screen_resolutions')).toEqual([[800, 600]]);
    await expect(commands.run('get_folder_size', { path: '/c' })).rejects.toBe('Permission denied (os error 13)');
    expect(platform.calls).toEqual([
      { name: 'invoke:get_file_checksum', args: { filePath: '/c/a' } },
      { name: 'invoke:get_screen_resolutions', args: {} },
      { name: 'invoke:get_folder_size', args: { path: '/c' } },
    ]);
  });
});
