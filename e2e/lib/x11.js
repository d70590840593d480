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

// Whether the window is mapped and all its ancestors are (shown on screen).
async function viewable(id) {
  try {
    return /Map State: IsViewable/.test(await run('xwininfo', ['-id', String(id)]));
  } catch {
    return false; // gone meanwhile
  }
}

// Windows with this exact title: [{ id, width, height, viewable }]. GTK also
// gives its small unmapped leader window the title, so callers look at the
// shown ones or compare sizes or counts.
export async function windowsTitled(title) {
  const tree = await run('xwininfo', ['-root', '-tree']);
  const quoted = `"${title}"`;
  const windows = [];
  for (const line of tree.split('\n')) {
    const match = /^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/.exec(line);
    if (match && `"${match[2]}"` === quoted) {
      const id = Number.parseInt(match[1], 16);
      windows.push({ id, width: Number(match[3]), height: Number(match[4]), viewable: await viewable(id) });
    }
  }
  return windows;
}

export async function shownWindowsTitled(title) {
  return (await windowsTitled(title)).filter((w) => w.viewable);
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
