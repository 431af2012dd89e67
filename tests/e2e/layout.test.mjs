// The portal's pages at the smallest supported window, a small laptop's and a desktop's: no
// visible control covers another on the login page, the users page with and without its dialog,
// the log page and the status page. Below a page's design size the page keeps that layout and
// the window scrolls.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  kWindowSizes, logIn, openBrowser, openPortal, overlappingControls, settled, startServer,
} from './lib/harness.mjs';

const serverPath = process.env.TOLVANE_SERVER;
const adminPassword = 'e2e-Admin-Pass';
let server;

before(async () => {
  assert.ok(serverPath, 'TOLVANE_SERVER names the server program');
  server = await startServer(serverPath, [], { TOLVANE_INITIAL_ADMIN_PASSWORD: adminPassword });
});

after(async () => { await server?.stop(); });

async function click(page, name) {
  await page.getByRole('button', { name, exact: true }).click();
  await settled(page);
}

test('no control covers another on any page at any window size', async () => {
  const browser = await openBrowser();
  try {
    const page = await openPortal(server, browser);
    const found = {};
    const check = async (what) => {
      for (const size of kWindowSizes) {
        await page.setViewportSize(size);
        const overlaps = await overlappingControls(page);
        if (overlaps.length) found[`${what} at ${size.width}x${size.height}`] = overlaps;
      }
    };
    await check('login page');
    // The Login button stays reachable and pressable in the smallest window.
    await page.setViewportSize(kWindowSizes[0]);
    await logIn(page, 'Admin', adminPassword);
    assert.equal(await page.title(), 'Tolvane Server User Administration');
    await check('users page');
    await click(page, 'Add');
    await check('add dialog');
    await click(page, 'Cancel');
    await click(page, 'Logs');
    await check('log page');
    await click(page, 'Status');
    await check('status page');
    assert.deepEqual(found, {});
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});
