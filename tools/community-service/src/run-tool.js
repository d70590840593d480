// Runs an outside program with literal arguments (no shell) and a time limit,
// and turns a failure into an error that names the program and its output.
// The limits only catch a tool that hangs: on a busy machine with few cores a
// compile or an archive of the fixtures takes minutes.
import { execFile } from 'node:child_process';

const HANG_LIMIT_MS = 15 * 60_000;

export function runTool(program, args, { cwd, timeoutMs = HANG_LIMIT_MS, env } = {}) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { cwd, timeout: timeoutMs, env, maxBuffer: 16 * 1024 * 1024 }, (error, stdout, stderr) => {
      if (error) {
        const detail = `${stderr}`.trim() || `${stdout}`.trim() || error.message;
        reject(new Error(`${program} ${args.join(' ')} failed: ${detail}`));
        return;
      }
      resolve({ stdout, stderr });
    });
  });
}

export async function toolExists(program) {
  try {
    await runTool('sh', ['-c', 'command -v "$1"', 'sh', program]);
    return true;
  } catch {
    return false;
  }
}
