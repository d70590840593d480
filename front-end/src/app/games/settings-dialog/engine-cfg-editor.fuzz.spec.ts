import { describeCase, expectNoProblems, mutateText, NASTY_TEXTS, Rng, FUZZ_TIME_BUDGET_MS } from '../../fuzz.testing';
import { EngineConfigFile } from '../../install/game-files/engine-config-file';
import { GameConfigService } from '../../install/game-files/game-config.service';
import { ChannelRecord } from '../../services/catalogue-records';
import { gameOf } from '../../services/catalogue-records.testing';
import { EngineCfgEditor, EngineCfgParamName, EngineCfgParams } from './engine-cfg-editor';
import { isScreenMode, ScreenMode } from './screen-mode';

const SEED = 0x0e96_1ce5;
const CASES = 400;

const GAME = gameOf('vale', { name: 'Vale' });
const CHANNEL: ChannelRecord = { id: 'live', name: 'Live', 'current-version': '1.0.0.0' };
const NAMES: readonly EngineCfgParamName[] = ['Width', 'Height', 'FullscreenMode', 'DisableVSync'];

/** Lines a user or the game may have added: look-alike names, comments, other sections, odd values. */
const EXTRA_LINES: readonly string[] = [
  'MaxWidth = 9999;',
  'Width_Old = 5;',
  '// Width = 1;',
  'Display : { Height = 77; };',
  'Width = ;',
  'Width = -0;',
  'Height = 99999999999999999999999;',
  `Width = ${'9'.repeat(400)};`,
  'FullscreenMode = 7;',
  'FullscreenMode = 1.5;',
  'DisableVSync = TRUE;',
  'DisableVSync = true ; ',
  'Width\n=\n800\n;',
  'Height = NaN;',
  'Width = 0x400;',
];

function configText(rng: Rng): string {
  let text = EngineConfigFile.build({ width: 1920, height: 1080 });
  const lines = text.split('\n');
  for (let i = rng.int(4); i > 0; i -= 1) lines.splice(rng.int(lines.length + 1), 0, rng.pick(rng.chance(0.8) ? EXTRA_LINES : NASTY_TEXTS));
  text = lines.join('\n');
  return rng.chance(0.5) ? mutateText(rng, text) : text;
}

function wellFormed(name: EngineCfgParamName, value: unknown): boolean {
  if (value === undefined) return true;
  switch (name) {
    case 'Width':
    case 'Height':
      return typeof value === 'number' && Number.isInteger(value);
    case 'FullscreenMode':
      return typeof value === 'number' && isScreenMode(value);
    case 'DisableVSync':
      return typeof value === 'boolean';
  }
}

function newValue(rng: Rng, name: EngineCfgParamName): EngineCfgParams[EngineCfgParamName] {
  switch (name) {
    case 'Width':
    case 'Height':
      return rng.pick([640, 1024, 2560, 7680]);
    case 'FullscreenMode':
      return rng.pick([ScreenMode.WINDOWED, ScreenMode.FULLSCREEN, ScreenMode.BORDERLESS_WINDOWED]);
    case 'DisableVSync':
      return rng.chance(0.5);
  }
}

function editorWith(config: string): EngineCfgEditor {
  const editor = new EngineCfgEditor(GAME, CHANNEL, {} as GameConfigService);
  editor.config = config;
  return editor;
}

describe('engine.cfg editing under fuzzing', () => {
  it(
    `reads each setting as its type or not at all, and a change touches only its own value (seed ${SEED})`,
    () => {
      const rng = new Rng(SEED);
      const problems: string[] = [];
      let changed = 0;
      for (let i = 0; i < CASES; i += 1) {
        const config = configText(rng);
        const editor = editorWith(config);
        const before = new Map(NAMES.map((name) => [name, editor.getParam(name)]));
        for (const [name, value] of before) {
          if (!wellFormed(name, value)) problems.push(`#${i} ${name} read as ${describeCase(value)} from ${describeCase(config)}`);
        }

        const name = rng.pick(NAMES);
        const value = newValue(rng, name);
        editor.modify({ name, value } as never);
        if (editor.config === config) continue;
        changed += 1;
        if (editor.getParam(name) !== value) {
          problems.push(`#${i} ${name} set to ${value} reads ${describeCase(editor.getParam(name))} in ${describeCase(editor.config)}`);
        }
        // A value runs on to the next ";", over lines and over a next setting
        // whose ";" went missing: then that setting is part of this value.
        const span = new RegExp(`(?<![A-Za-z0-9_])${name}\\s*=([^;]*);`).exec(config);
        if (span && span[1].includes('=')) continue;
        for (const other of NAMES.filter((candidate) => candidate !== name)) {
          if (editor.getParam(other) !== before.get(other)) {
            problems.push(`#${i} setting ${name} changed ${other} in ${describeCase(config)}`);
          }
        }
      }
      expectNoProblems(problems);
      expect(changed).toBeGreaterThan(CASES / 4);
    },
    FUZZ_TIME_BUDGET_MS,
  );

  it(
    'reads a width of more digits than a number holds as unusable, not as Infinity',
    () => {
      expect(editorWith(`Width = ${'9'.repeat(400)};`).getParam('Width')).not.toBe(Infinity);
    },
    FUZZ_TIME_BUDGET_MS,
  );

  // A value with no ";" after it makes the lookup try every split of the
  // blanks between "=" and the end of the file; a linear lookup takes well
  // under a millisecond here.
  it(
    'reads a setting of a file cut short after "Width =" and a long run of blanks without hanging',
    () => {
      const editor = editorWith(`Width =${' '.repeat(60_000)}`);
      const started = performance.now();
      expect(editor.getParam('Width')).toBeUndefined();
      expect(performance.now() - started).toBeLessThan(1000);
    },
    FUZZ_TIME_BUDGET_MS,
  );
});
