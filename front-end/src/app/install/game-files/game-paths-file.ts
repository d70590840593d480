/** The path file Data/paths.ini of an install: where the game keeps its registry values and user files. */
export const GamePathsFile = {
  /** The file as the launcher writes it: eight lines, each ended by a line feed. */
  build(gameId: string, channelId: string, usesOtrFolder?: string | null): string {
    const client = `games\\${gameId}-${channelId}`;
    const lines = [
      '[paths]',
      'RegBase=Corvane',
      `RegClient=${client}`,
      `RegFDS=${client}-server`,
      'FileBase=Corvane',
      `FileClient=${client}`,
      `FileFDS=${client}-server`,
      `UseOtrFolder=${usesOtrFolder ?? 'false'}`,
    ];
    return lines.map((line) => `${line}\n`).join('');
  },

  /**
   * The value after the first "<key>=" anywhere in the text, up to the end of
   * its line, without surrounding blanks, tabs or carriage returns; the empty
   * text when the key is missing.
   */
  readValue(text: string, key: string): string {
    const marker = `${key}=`;
    const start = text.indexOf(marker);
    if (start < 0) return '';
    const rest = text.slice(start + marker.length);
    const end = rest.indexOf('\n');
    return (end < 0 ? rest : rest.slice(0, end)).replace(/^[ \t\r]+|[ \t\r]+$/g, '');
  },
} as const;
