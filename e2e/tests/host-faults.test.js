// The native host under bad input and bad conditions: every message the page
// can post is answered and the program lives on; start-up failures end with
// their message and exit code 101; closing does not wait for programs that
// the launcher opened.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launcherProgram, newProfile, profileEnvironment, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { invoke, pageReady, platformCall } from '../lib/page.js';
import { runToEnd } from '../lib/files.js';

const options = launcherSuite({ timeout: 180_000 });

// Posts each text to the host's message handler as it stands (no bridge
// script in between) and answers, per text, the parsed reply or the
// rejection's text. An answer given after the message's script context has
// gone comes as the rejection's message: the same reply text.
function postRaw(session, messages) {
  return session.executeAsync(
    `
    const [messages, done] = arguments;
    const handler = window.webkit.messageHandlers.corvane;
    const late = (error) => {
      try {
        return { reply: JSON.parse(error.message) };
      } catch {
        return { rejected: String(error) };
      }
    };
    Promise.all(messages.map((message) => Promise.resolve()
      .then(() => handler.postMessage(message))
      .then((reply) => ({ reply: JSON.parse(reply) }), late)))
      .then(done);`,
    [messages],
    120_000,
  );
}

const malformed = (why) => ({ reply: { ok: false, error: `malformed bridge message: ${why}` } });

test('every message the page can post is answered and the launcher lives on', options, async (t) => {
  await withLauncher(t, async ({ session, exitStatus }) => {
    await pageReady(session);
    const deep = `{"kind":"command","command":"open_path","args":${'['.repeat(100_000)}${']'.repeat(100_000)}}`;
    const cases = [
      ['{"kind":"command","command":5}', malformed('`command` is not a text')],
      ['{"kind":"command","command":{"name":"open_path"},"args":{}}', malformed('`command` is not a text')],
      ['{"kind":["command"],"command":"open_path"}', malformed('`kind` is not a text')],
      ['{"kind":"platform","service":{},"operation":"exists"}', malformed('`service` is not a text')],
      ['{"kind":"platform","service":"fs","operation":null}', malformed('`operation` is not a text')],
      ['{"kind":"command","command":"open_path","raw":17}', malformed('`raw` is not a text')],
      [
        '{"kind":"command","command":"get_folder_size","args":"/"}',
        {
          reply: {
            ok: false,
            error: 'invalid args `path` for command `get_folder_size`: command get_folder_size missing required key path',
          },
        },
      ],
      ['not json', malformed('not JSON')],
      [deep, malformed('nested too deeply')],
      [
        `{"kind":"platform","service":"fs","operation":"exists","args":${'{"a":'.repeat(50_000)}1${'}'.repeat(50_000)}}`,
        malformed('nested too deeply'),
      ],
    ];
    const answers = await postRaw(
      session,
      cases.map(([text]) => text),
    );
    cases.forEach(([text, expected], i) => assert.deepEqual(answers[i], expected, text.slice(0, 80)));

    // A message that is not a text at all.
    const notText = await session.executeAsync(`
      const done = arguments[0];
      window.webkit.messageHandlers.corvane.postMessage({ kind: 'command', command: 'open_path' })
        .then((reply) => done(JSON.parse(reply)), (error) => done({ rejected: String(error) }));`);
    assert.deepEqual(notText, { ok: false, error: 'malformed bridge message: not a text' });

    assert.equal(await exitStatus(0), null, 'the launcher still runs');
    // ... and still answers the page as before.
    assert.deepEqual(await platformCall(session, 'path', 'dirname', { path: '/base/games/game.exe' }), { value: '/base/games' });
  });
});

// An environment of its own: a fresh profile and no session bus, so that a
// launcher left running elsewhere cannot take the start over.
function isolatedEnvironment(profile, changes = {}) {
  const env = { ...process.env, ...profileEnvironment(profile), XDG_RUNTIME_DIR: path.join(profile, 'runtime'), ...changes };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  for (const [name, value] of Object.entries(changes)) if (value === undefined) delete env[name];
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return env;
}

const PAGE = 4096;

test('start-up failures end with their message and exit code 101', options, async (t) => {
  const profile = newProfile();
  t.after(() => removeProfile(profile));
  // Without a display every start ends before a window, so each run is short.
  const env = isolatedEnvironment(profile, { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });

  const noDisplay = await runToEnd(launcherProgram(), [], { env, timeoutMs: 60_000 });
  assert.equal(noDisplay.code, 101, `no display: exit code; stderr:\n${noDisplay.stderr}`);
  assert.match(noDisplay.stderr, /^running the application failed: cannot open display/m);

  // Under a limit of the address space: find the smallest limit at which
  // the context's thread (8 MiB of stack) can be made. Below it the thread
  // cannot be created; at it the context has no memory left to be built.
  const limited = (bytes) => runToEnd('prlimit', [`--as=${bytes}`, '--', launcherProgram()], { env, timeoutMs: 60_000 });
  const threadRefused = (run) => /unable to create thread with 8MiB stack/.test(run.stderr);
  // Below some size the program's libraries cannot even be loaded.
  const notThereYet = (run) => threadRefused(run) || run.code === 127 || run.code === 'SIGILL';
  let low = 16 * 1024 * 1024;
  let high = 8 * 1024 * 1024 * 1024;
  assert.ok(!notThereYet(await limited(high)), 'the program starts under a generous limit');
  while (high - low > PAGE) {
    const middle = Math.floor((low + high) / 2 / PAGE) * PAGE;
    if (notThereYet(await limited(middle))) low = middle;
    else high = middle;
  }
  const below = await limited(high - PAGE);
  assert.equal(below.code, 101, `no thread: exit code; stderr:\n${below.stderr}`);
  assert.match(below.stderr, /^unable to create thread with 8MiB stack: Resource temporarily unavailable$/m);

  // Just above, the context fails for want of memory; the exact page where
  // it does may move by a few pages from run to run.
  const outcomes = [];
  for (let page = 0; page < 16; page += 1) {
    const run = await limited(high + page * PAGE);
    outcomes.push(`${run.code}: ${run.stderr.split('\n')[0]}`);
    if (run.code === 101 && /^the generated application context failed during creation: /m.test(run.stderr)) return;
  }
  assert.fail(`no start failed in building the context:\n${outcomes.join('\n')}`);
});

test('closing does not wait for a program the launcher opened', options, async (t) => {
  const profile = newProfile();
  t.after(() => removeProfile(profile));
  // A stand-in opener that keeps running long after the launcher is closed.
  const bin = path.join(profile, 'bin');
  mkdirSync(bin);
  const marker = path.join(profile, 'opened');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho $$ > '${marker}'\nexec sleep 60\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  await withLauncher(
    t,
    async ({ session, exitStatus }) => {
      await pageReady(session);
      // open_path waits a bounded moment for the opener, then counts it as started.
      assert.deepEqual(await invoke(session, 'open_path', { path: 'https://example.invalid/' }), { value: null });
      await session.waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8').trim() !== '', { what: 'the opener started' });
      const openerPid = Number(readFileSync(marker, 'utf8').trim());
      t.after(() => {
        try {
          process.kill(openerPid, 'SIGKILL');
        } catch {
          // already gone
        }
      });
      const started = Date.now();
      await session.command('DELETE', '/window').catch(() => {});
      const code = await exitStatus(30_000);
      assert.equal(code, 0, 'the launcher ended with 0 while the opener still runs');
      assert.ok(Date.now() - started < 30_000, 'well before the opener ends');
      process.kill(openerPid, 0); // the opener still runs: it was not waited for
    },
    { env: { PATH: `${bin}:${process.env.PATH}` } },
  );
});
