#!/usr/bin/env node
// Starts the local community service and prints one JSON line on standard
// output when it is ready (ports, the CA certificate file, the updater's
// public key file). It stops on SIGINT/SIGTERM, and by itself when the process
// that started it goes away.
import { parseArgs } from 'node:util';
import { startService } from './service.js';
import { DEFAULT_HOSTS_FILE, DEFAULT_STATE_DIR, resolvePorts } from './settings.js';

const USAGE = `usage: node src/main.js [options]
  --state-dir <dir>     where fixtures, certificates, keys and service.json go
                        (default: tools/community-service/state)
  --port-base <n>       control port n, services on n+1..n+5 (0: any free ports;
                        also CORVANE_SERVICE_PORT_BASE); default: the "local"
                        profile of configuration/hosts.json, control on 47810
  --control-port <n>    control port when no port base is given
  --hosts-file <file>   host settings file (default: configuration/hosts.json)
  --fresh-ca            make a new certificate authority even if one is kept
  --watch-stdin         also stop when standard input closes
  --parent-pid <pid>    stop when this process ends (default: the parent)
`;

function parseOptions() {
  const { values } = parseArgs({
    options: {
      'state-dir': { type: 'string' },
      'port-base': { type: 'string' },
      'control-port': { type: 'string' },
      'hosts-file': { type: 'string' },
      'fresh-ca': { type: 'boolean' },
      'watch-stdin': { type: 'boolean' },
      'parent-pid': { type: 'string' },
      help: { type: 'boolean' },
    },
  });
  if (values.help) {
    process.stdout.write(USAGE);
    process.exit(0);
  }
  const controlPort = values['control-port'] === undefined ? undefined : Number(values['control-port']);
  if (controlPort !== undefined && (!Number.isInteger(controlPort) || controlPort < 0 || controlPort > 65535)) {
    throw new Error(`--control-port must be a port number, got ${values['control-port']}`);
  }
  const parentPid = values['parent-pid'] === undefined ? process.ppid : Number(values['parent-pid']);
  if (!Number.isInteger(parentPid) || parentPid < 1) {
    throw new Error(`--parent-pid must be a process id, got ${values['parent-pid']}`);
  }
  const options = {
    stateDir: values['state-dir'] ?? DEFAULT_STATE_DIR,
    portBase: values['port-base'] ?? process.env.CORVANE_SERVICE_PORT_BASE,
    controlPort,
    hostsFile: values['hosts-file'] ?? DEFAULT_HOSTS_FILE,
    freshCa: Boolean(values['fresh-ca']),
    watchStdin: Boolean(values['watch-stdin']),
    parentPid,
  };
  resolvePorts(options); // refuses bad port settings before anything is generated
  return options;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

async function main() {
  let options;
  try {
    options = parseOptions();
  } catch (error) {
    process.stderr.write(`${error.message}\n${USAGE}`);
    process.exit(2);
  }
  const startedBy = process.ppid;
  const service = await startService(options);
  let stopping = false;
  const stop = async (reason) => {
    if (stopping) {
      return;
    }
    stopping = true;
    process.stderr.write(`community service stopping: ${reason}\n`);
    await service.close();
    process.exit(0);
  };
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('SIGTERM', () => stop('SIGTERM'));
  const watch = setInterval(() => {
    // A re-parented process (its parent died) has a new ppid.
    if (process.ppid !== startedBy || !alive(options.parentPid)) {
      stop('the parent process went away');
    }
  }, 500);
  watch.unref();
  if (options.watchStdin) {
    process.stdin.on('end', () => stop('standard input closed'));
    process.stdin.on('error', () => stop('standard input failed'));
    process.stdin.resume();
  }
  process.stdout.write(`${JSON.stringify({ event: 'ready', ...service.info() })}\n`);
}

main().catch((error) => {
  process.stderr.write(`community service failed to start: ${error.message}\n`);
  process.exit(1);
});
