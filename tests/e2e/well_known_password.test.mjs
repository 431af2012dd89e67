// An account that still has the built-in password of earlier versions, in headless Chromium
// against the real server: after a login with it every administration page warns, naming the
// account and how to change it, the login is logged, and a new password ends the warning.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  logIn, openBrowser, openPortal, overlappingControls, serverSql, settled, startServer,
} from './lib/harness.mjs';

const serverPath = process.env.TOLVANE_SERVER;
// What databases of earlier versions gave their first administrator.
const builtInPassword = 'Kelpy';
let server;

before(async () => {
  assert.ok(serverPath, 'TOLVANE_SERVER names the server program');
  server = await startServer(serverPath, [], { TOLVANE_INITIAL_ADMIN_PASSWORD: builtInPassword });
});

after(async () => { await server?.stop(); });

const warningText = /The account Admin has the built-in password of earlier versions.*Users page/;
// The warning label of the page shown (the pages shown before stay in the document, hidden; the
// log page lists the start's warning too).
const shownWarning = (page) =>
  page.locator('#ui-root > .ui-page:not([hidden]) .ui-label').filter({ hasText: warningText });

test('every page warns after a login with the built-in password until it is changed', async () => {
  const browser = await openBrowser();
  try {
    const page = await openPortal(server, browser);
    await logIn(page, 'Admin', builtInPassword);
    assert.equal(await page.title(), 'Tolvane Server User Administration');
    assert.equal(await shownWarning(page).isVisible(), true);
    assert.deepEqual(await overlappingControls(page), []);
    const logged = serverSql(server, "SELECT COUNT(*) FROM LogMessages WHERE Message LIKE "
      + "'Login of Admin from % (portal) with the built-in password of earlier versions%'");
    assert.equal(logged, '1');

    for (const [button, title] of [['Logs', 'Tolvane Server Logs'],
                                   ['Status', 'Tolvane Server Status'],
                                   ['Users', 'Tolvane Server User Administration']]) {
      await page.getByRole('button', { name: button, exact: true }).click();
      await settled(page);
      assert.equal(await page.title(), title);
      assert.equal(await shownWarning(page).isVisible(), true, title);
    }

    // The way the warning tells: select the account, Edit, a new password, Save.
    await page.getByRole('cell', { name: 'Admin', exact: true }).click();
    await settled(page);
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await settled(page);
    const dialog = page.getByRole('dialog');
    await dialog.locator('input[type=password]').fill('a password of my own');
    await settled(page);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await settled(page);
    assert.equal(await shownWarning(page).count(), 0);
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});
