// What the X server shows, for checks that WebDriver cannot make: the
// top-level window's title and size, and which window has the input focus.
import { execFile } from 'node:child_process';

function run(program, args) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: 10_000 }, (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
}

export async function toolAvailable(program) {
  try {
    await run('sh', ['-c', 'command -v "$1"', 'sh', program]);
    return true;
  } catch {
    return false;
  }
}

// Windows with this exact title: [{ id, width, height }]. GTK also gives its
// small unmapped leader window the title, so callers compare sizes or counts.
export async function windowsTitled(title) {
  const tree = await run('xwininfo', ['-root', '-tree']);
  const quoted = `"${title}"`;
  const windows = [];
  for (const line of tree.split('\n')) {
    const match = /^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/.exec(line);
    if (match && `"${match[2]}"` === quoted) {
      windows.push({ id: Number.parseInt(match[1], 16), width: Number(match[3]), height: Number(match[4]) });
    }
  }
  return windows;
}

export async function focusedWindowName() {
  try {
    return (await run('xdotool', ['getwindowfocus', 'getwindowname'])).trim();
  } catch {
    return '';
  }
}

export async function focusRootWindow() {
  const info = await run('xwininfo', ['-root']);
  const id = /Window id: (0x[0-9a-f]+)/.exec(info)[1];
  await run('xdotool', ['windowfocus', id]);
}
