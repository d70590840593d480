// Fails when the built front-end refers to a host outside the machine other
// than the configured community service hosts: everything the document needs
// (scripts, styles, fonts, pictures) must come from the embedded files.
//
// usage: node tools/check-hosts.mjs <output folder> [release|local]
import { readFileSync } from 'node:fs';
import { dirname, extname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readHostProfiles } from './hosts-config.mjs';
import { listFiles } from '../../tools/build-files.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// Files the web view interprets; a reference in any other file is never followed.
const CHECKED = new Set(['.html', '.htm', '.js', '.mjs', '.css', '.json', '.svg', '.webmanifest', '.xml']);

// An absolute address with a scheme that the web view would fetch from.
const ABSOLUTE = /\b(?:https?|wss?|ftp):\/\/([^\s"'`()<>\\]*)/gi;
// A scheme-relative address ("//host/...") in markup, style sheets and string literals.
const SCHEME_RELATIVE =
  /(?:url\(\s*["']?|(?:src|href|srcset|action|poster|data)\s*=\s*["']?|["'`])\/\/([A-Za-z0-9.-]+\.[A-Za-z]{2,}|\[[0-9A-Fa-f:]+\]|\d{1,3}(?:\.\d{1,3}){3})(?::\d+)?(?=[/"'`)?#\s]|$)/g;

// host[:port] of the authority part, without user information.
function authorityOf(rest) {
  const authority = rest.split(/[/?#]/, 1)[0];
  return authority.slice(authority.lastIndexOf('@') + 1).toLowerCase();
}

export function findOutsideReferences(text, allowedHosts, allowedExact) {
  const found = [];
  for (const match of text.matchAll(ABSOLUTE)) {
    const address = match[0];
    const host = authorityOf(match[1]);
    // "https://" followed by a quote is a scheme prefix put together in code.
    // "https://${...}" is an address put together in code from a setting.
    if (host === '' || host.startsWith('${') || allowedHosts.has(host) || allowedExact.has(address)) continue;
    found.push(address);
  }
  for (const match of text.matchAll(SCHEME_RELATIVE)) {
    const host = match[1].toLowerCase();
    const withPort = match[0].slice(match[0].indexOf('//') + 2).toLowerCase();
    if (allowedHosts.has(host) || allowedHosts.has(withPort)) continue;
    found.push(match[0]);
  }
  return found;
}

function main() {
  const [folderArg, profileArg] = process.argv.slice(2);
  if (!folderArg) {
    console.error('usage: check-hosts.mjs <output folder> [release|local]');
    return 2;
  }
  const profile = profileArg ?? process.env.CORVANE_HOSTS ?? 'release';
  const profiles = readHostProfiles();
  if (!profiles[profile]) {
    console.error(`check-hosts: no host profile '${profile}' in configuration/hosts.json`);
    return 2;
  }
  const allowedHosts = new Set(Object.values(profiles[profile]).map((h) => h.toLowerCase()));
  const allowedExact = new Set(JSON.parse(readFileSync(resolve(here, 'allowed-references.json'), 'utf8')).exact);
  const folder = resolve(folderArg);
  let files;
  try {
    files = listFiles(folder);
  } catch (err) {
    console.error(`check-hosts: cannot read ${folder}: ${err.message}`);
    return 2;
  }
  let failures = 0;
  for (const file of files) {
    if (!CHECKED.has(extname(file).toLowerCase())) continue;
    const text = readFileSync(file, 'utf8');
    for (const address of new Set(findOutsideReferences(text, allowedHosts, allowedExact))) {
      console.error(`check-hosts: ${relative(folder, file)} refers to an outside host: ${address}`);
      failures += 1;
    }
  }
  if (failures > 0) {
    console.error(`check-hosts: ${failures} outside reference(s); the front-end must not reach outside hosts`);
    return 1;
  }
  return 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main();
}
