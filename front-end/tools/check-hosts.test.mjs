import assert from 'node:assert/strict';
import { test } from 'node:test';
import { findOutsideReferences } from './check-hosts.mjs';

const hosts = new Set(['launcher-api.corvane.invalid', '127.0.0.1:47811']);
const exact = new Set(['http://www.w3.org/2000/svg']);

test('outside references in the built output', () => {
  const cases = [
    ['configured host', 'fetch("https://launcher-api.corvane.invalid/apis/x")', []],
    ['configured host with port', "u='https://127.0.0.1:47811/a'", []],
    ['same host on another port', "u='https://127.0.0.1:9/a'", ['https://127.0.0.1:9/a']],
    ['scheme prefix put together in code', 'x="https://"+h', []],
    ['address put together in a template literal', 'x=`https://${s.launcherApi}/forum/index.php?${q}`', []],
    ['namespace identifier', 'createElementNS("http://www.w3.org/2000/svg","g")', []],
    [
      'font host in a style sheet',
      '@import url(https://fonts.example.com/css2?family=Roboto);',
      ['https://fonts.example.com/css2?family=Roboto'],
    ],
    ['scheme-relative font face', "src:url('//fonts.example.com/r.woff2')", ["url('//fonts.example.com"]],
    ['scheme-relative preconnect', '<link rel="preconnect" href="//cdn.example.org">', ['href="//cdn.example.org']],
    [
      'user information does not hide the host',
      'a="https://launcher-api.corvane.invalid@evil.example/"',
      ['https://launcher-api.corvane.invalid@evil.example/'],
    ],
    ['relative addresses', '<script src="main-ABC.js"></script> url("./media/r.woff2")', []],
    ['a comment line is no address', 'a=1;// just a comment\n', []],
  ];
  for (const [name, text, expected] of cases) {
    assert.deepEqual(findOutsideReferences(text, hosts, exact), expected, name);
  }
});
