import { EngineConfigFile } from './engine-config-file';
import { GamePathsFile } from './game-paths-file';

const bytesOf = (text: string) => Array.from(new TextEncoder().encode(text));

describe('GamePathsFile', () => {
  it('is written byte for byte as the game reads it', () => {
    const expected =
      '[paths]\n' +
      'RegBase=Corvane\n' +
      'RegClient=games\\cvf-live\n' +
      'RegFDS=games\\cvf-live-server\n' +
      'FileBase=Corvane\n' +
      'FileClient=games\\cvf-live\n' +
      'FileFDS=games\\cvf-live-server\n' +
      'UseOtrFolder=true\n';
    const text = GamePathsFile.build('cvf', 'live', 'true');
    expect(text).toBe(expected);
    // No byte-order mark, one backslash, a line feed after the last line.
    expect(bytesOf(text).slice(0, 3)).toEqual(bytesOf('[pa'));
    expect(bytesOf(text).filter((byte) => byte === 0x5c)).toHaveLength(4);
    expect(text.endsWith('true\n')).toBe(true);
  });

  it.each([
    [undefined, 'false'],
    [null, 'false'],
    ['false', 'false'],
    ['TRUE', 'TRUE'],
  ])('writes UseOtrFolder %j as %j', (value, written) => {
    expect(GamePathsFile.build('g', 'c', value).split('\n')[7]).toBe(`UseOtrFolder=${written}`);
  });

  it.each([
    ['line feeds', GamePathsFile.build('cvf', 'live'), 'games\\cvf-live'],
    ['carriage returns', GamePathsFile.build('cvf', 'live').replaceAll('\n', '\r\n'), 'games\\cvf-live'],
    ['blanks and tabs', 'FileClient= \t games\\x \t\r\n', 'games\\x'],
    ['the first occurrence', 'FileClient=a\nFileClient=b\n', 'a'],
    ['no line end', '[paths]\nFileClient=last', 'last'],
    ['a missing key', '[paths]\nFileBase=Corvane\n', ''],
    ['only blanks', 'FileClient=   \n', ''],
  ])('reads a value with %s', (_case, text, value) => {
    expect(GamePathsFile.readValue(text, 'FileClient')).toBe(value);
  });
});

describe('EngineConfigFile', () => {
  it('is written byte for byte with the monitor size', () => {
    const text = EngineConfigFile.build({ width: 2560, height: 1440 });
    expect(text).toBe('Render : \n{\nWidth = 2560;\nHeight = 1440;\nFullscreenMode = 2;\nDisableVSync = false;\n};\n');
    expect(bytesOf(text)[0]).toBe(0x52);
  });
});
