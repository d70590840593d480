/**
 * Making an argument literal for the Windows command interpreter. The host
 * joins cmd's arguments with blanks as they are, so every argument of a
 * caller must arrive here already escaped, while the words meant as syntax
 * ("&&", "exit", "%ERRORLEVEL%") stay bare. The rules match the host's own
 * (src/wine/windows_command_line.cpp); the shared case table keeps them
 * in step.
 */

/** Quoting of the C runtime's argument parser; `force` quotes even a plain word. */
function quoteForRuntime(argument: string, force: boolean): string {
  const quoted = force || argument === '' || /[ \t]/.test(argument);
  let out = quoted ? '"' : '';
  let backslashes = 0;
  for (const c of argument) {
    if (c === '\\') {
      backslashes += 1;
      continue;
    }
    out += c === '"' ? '\\'.repeat(backslashes * 2 + 1) : '\\'.repeat(backslashes);
    out += c;
    backslashes = 0;
  }
  // Backslashes before the closing quote would escape it.
  out += '\\'.repeat(quoted ? backslashes * 2 : backslashes);
  return quoted ? `${out}"` : out;
}

const CMD_SPECIAL = new Set(['^', '&', '|', '<', '>', '(', ')', '"', '!']);

/**
 * One argument that cmd passes on unchanged to the program it starts:
 * quoted for the program's runtime (also when it holds , ; =, where cmd would
 * split a program name); a % is left bare between quoted pieces, since cmd
 * expands %NAME% even inside quotes but never a name that begins with a
 * quote; then every character cmd treats specially gets a caret.
 */
export function cmdLiteralArgument(argument: string): string {
  let quoted: string;
  if (!argument.includes('%')) {
    quoted = quoteForRuntime(argument, /[,;=]/.test(argument));
  } else {
    quoted = argument
      .split('%')
      .map((piece) => quoteForRuntime(piece, true))
      .join('%');
  }
  let out = '';
  for (const c of quoted) out += CMD_SPECIAL.has(c) ? `^${c}` : c;
  return out;
}
