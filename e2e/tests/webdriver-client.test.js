// Checks the harness itself on WebKitGTK's own MiniBrowser, so that a failing
// launcher test points at the launcher, not at the WebDriver client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { Driver } from '../lib/webdriver.js';
import { saveScreenshot } from '../lib/artifacts.js';
import { serviceInfo } from '../lib/service.js';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

test(
  'the WebDriver client drives a WebKitGTK program against the local service',
  {
    skip: existsSync(MINIBROWSER) ? false : `no ${MINIBROWSER}`,
    timeout: 120_000,
  },
  async () => {
    const info = serviceInfo();
    const driver = await Driver.start();
    let session;
    try {
      session = await driver.newSession({
        alwaysMatch: {
          'webkitgtk:browserOptions': {
            binary: MINIBROWSER,
            args: ['--automation'],
            certificates: [{ host: '127.0.0.1', certificateFile: info.serverCertFile }],
          },
        },
      });
      await session.navigate(`${info.urls.launcherApi}/news/harness`);
      assert.equal(await session.title(), 'Corvane news: harness');
      const heading = await session.find('h1');
      assert.equal(await heading.text(), 'Corvane news: harness');
      assert.equal(await session.execute('return arguments[0].tagName + arguments[1];', [heading, 1]), 'H11');
      const news = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      fetch('/apis/corvane/1/get-news', {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded;' },
        body: 'data={"category":"imr"}',
      }).then((r) => r.json()).then(done, (e) => done(String(e)));`);
      assert.equal(news.news.length, 2);
      assert.deepEqual(await session.findAll('.nothing-here'), []);
      await assert.rejects(session.find('.nothing-here'), /no such element/);
      const file = await saveScreenshot(session, 'harness-minibrowser-news-page');
      assert.deepEqual([...readFileSync(file).subarray(1, 4)], [...Buffer.from('PNG')]);
    } finally {
      await session?.end();
      await driver.stop();
    }
  },
);
