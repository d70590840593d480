// The server browser in the real window with a community's full server list:
// the local community service's hub answers 5,000 servers (its
// "many-servers" scenario). The list scrolls to its last server, the search
// field and the region filter narrow the whole list, and a server's row
// shows its response time once it is in view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { service } from '../lib/service.js';
import { saveScreenshot } from '../lib/artifacts.js';
import { clickText, frameShown, waitForText, waitGone } from '../lib/ui.js';
import { manyHubServers } from '../../tools/community-service/src/catalogue-data.js';

const options = launcherSuite({ timeout: 600_000 });
const COUNT = 5000;

// The servers as the page orders them: most players first, ties in list order.
const byPlayers = manyHubServers(COUNT).sort((a, b) => b.status.numplayers - a.status.numplayers);

const TABLE = 'app-servers-page .table-area';

function scrollTable(session, where) {
  return session.execute(
    `
    const area = document.querySelector(arguments[0]);
    area.scrollTop = arguments[1] === 'end' ? area.scrollHeight : 0;
    return { top: area.scrollTop, height: area.scrollHeight, view: area.clientHeight };`,
    [TABLE, where],
  );
}

function shownNames(session) {
  return session.execute(`return [...document.querySelectorAll('app-servers-page .server-name')].map((e) => e.textContent.trim());`);
}

test('a list of 5,000 servers scrolls to its last row, searches and filters, and shows response times in view', options, async (t) => {
  await service.scenario({ service: 'serverHub', route: 'listings', mode: 'many-servers', count: COUNT });
  await withLauncher(t, async ({ session }) => {
    await frameShown(session);
    await clickText(session, 'app-header a', 'Servers');
    await waitGone(session, 'app-servers-page mat-progress-bar', { timeoutMs: 120_000 });
    await session.waitFor(async () => (await shownNames(session))[0] === byPlayers[0].status.name, {
      timeoutMs: 120_000,
      what: `the first server, ${byPlayers[0].status.name}`,
    });
    // The switch's label lies beside its button, which itself shows no text.
    await session.execute(`document.querySelector('app-servers-page mat-slide-toggle button').click();`);
    await waitForText(session, 'app-servers-page th', 'Speed');

    // Only the rows near the view are in the page, whatever the list's length.
    const rowsMade = await session.execute(`return document.querySelectorAll('app-servers-page tr.server-row').length;`);
    assert.ok(rowsMade > 0 && rowsMade < 200, `${rowsMade} rows made`);

    // Scrolled to the end, the last server of the list shows.
    const last = byPlayers.at(-1).status.name;
    await session.waitFor(
      async () => {
        const at = await scrollTable(session, 'end');
        return at.top + at.view >= at.height - 1 && (await shownNames(session)).includes(last);
      },
      { timeoutMs: 60_000, what: `the last server, ${last}` },
    );
    assert.equal((await shownNames(session)).at(-1), last);
    const lastName = await session.execute(
      `
      return [...document.querySelectorAll('app-servers-page .server-name')].find((e) => e.textContent.trim() === arguments[0]);`,
      [last],
    );
    await saveScreenshot(session, 'servers-5000-last-row');

    // Its response time: every address of the list is on loopback, which answers.
    await session.waitFor(
      async () =>
        (await session.execute(
          `
      const row = arguments[0].closest('tr');
      return row.querySelector('app-speed-info mat-icon')?.textContent.trim();`,
          [lastName],
        )) === 'signal_cellular_alt',
      { timeoutMs: 120_000, what: `the response time of ${last}` },
    );
    const speedClass = await session.execute(
      `
      return arguments[0].closest('tr').querySelector('app-speed-info mat-icon').className;`,
      [lastName],
    );
    assert.match(speedClass, /\b(green|orange|warn)\b/);

    // The search field narrows the whole list, from wherever it is scrolled.
    const wanted = byPlayers[COUNT / 2].status.name;
    await clickText(session, 'app-servers-page app-input-search button', /search/);
    const field = await session.waitForElement('app-servers-page app-input-search input');
    await field.sendKeys(wanted.toLowerCase());
    await session.waitFor(async () => JSON.stringify(await shownNames(session)) === JSON.stringify([wanted]), {
      timeoutMs: 60_000,
      what: `only ${wanted} listed`,
    });
    await field.sendKeys('\uE003'.repeat(wanted.length));
    await session.waitFor(async () => (await shownNames(session)).length > 1, { timeoutMs: 60_000, what: 'the whole list again' });

    // Unticking a region hides its servers, all the way down the list.
    const heightBefore = (await scrollTable(session, 'top')).height;
    await clickText(session, 'app-servers-page app-select-filter mat-select', /Region Filter/);
    await clickText(session, 'mat-option', 'Europe');
    await session.execute(`document.querySelector('.cdk-overlay-backdrop')?.click();`);
    await waitGone(session, 'mat-option');
    const europe = byPlayers.filter((server) => server.region === 'Europe');
    const rest = byPlayers.filter((server) => server.region !== 'Europe');
    await session.waitFor(async () => (await scrollTable(session, 'top')).height < heightBefore, { what: 'a shorter list' });
    const rowHeight = (heightBefore - (await scrollTable(session, 'top')).height) / europe.length;
    assert.ok(rowHeight > 20 && rowHeight < 100, `each hidden row took ${rowHeight} px`);
    await session.waitFor(
      async () => {
        const at = await scrollTable(session, 'end');
        return at.top + at.view >= at.height - 1 && (await shownNames(session)).at(-1) === rest.at(-1).status.name;
      },
      { timeoutMs: 60_000, what: `the last server outside Europe, ${rest.at(-1).status.name}` },
    );
    const regions = await session.execute(
      `return [...document.querySelectorAll('app-servers-page .region')].map((e) => e.textContent.trim());`,
    );
    assert.ok(regions.length > 0 && !regions.includes('Europe'), JSON.stringify(regions));
  });
});
