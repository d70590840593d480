import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { resolvePorts } from '../src/settings.js';
import { temporaryDir } from './support/helpers.js';

const dirs = [];
after(async () => {
  for (const dir of dirs) {
    await rm(dir, { recursive: true, force: true });
  }
});

test('ports come from the local host profile, or are counted from a port base', () => {
  assert.deepEqual(resolvePorts(), {
    control: 47810,
    launcherApi: 47811,
    launcherApiMirror: 47812,
    serverHub: 47813,
    serverHubMirror: 47814,
    publicServerList: 47815,
  });
  assert.deepEqual(resolvePorts({ portBase: '50100' }), {
    control: 50100,
    launcherApi: 50101,
    launcherApiMirror: 50102,
    serverHub: 50103,
    serverHubMirror: 50104,
    publicServerList: 50105,
  });
  assert.deepEqual(Object.values(resolvePorts({ portBase: 0 })), [0, 0, 0, 0, 0, 0]);
  for (const bad of ['-1', '65531', 'x', '1.5']) {
    assert.throws(() => resolvePorts({ portBase: bad }), /port base must be/, bad);
  }
});

test('a host setting that is not a loopback address and port is refused', async () => {
  const dir = await temporaryDir('settings');
  dirs.push(dir);
  const cases = [
    ['launcher-api.corvane.invalid', /must be 127\.0\.0\.1:<port>/],
    ['10.0.0.1:47811', /must be 127\.0\.0\.1:<port>/],
    ['127.0.0.1:0', /must be 127\.0\.0\.1:<port>/],
    ['127.0.0.1:70000', /must be 127\.0\.0\.1:<port>/],
  ];
  for (const [value, message] of cases) {
    const hostsFile = path.join(dir, 'hosts.json');
    await writeFile(
      hostsFile,
      JSON.stringify({
        local: {
          launcherApi: value,
          launcherApiMirror: '127.0.0.1:2',
          serverHub: '127.0.0.1:3',
          serverHubMirror: '127.0.0.1:4',
          publicServerList: '127.0.0.1:5',
        },
      }),
    );
    assert.throws(() => resolvePorts({ hostsFile }), message, value);
  }
  assert.throws(() => resolvePorts({ hostsFile: path.join(dir, 'hosts.json'), profile: 'staging' }), /has no profile "staging"/);
});
