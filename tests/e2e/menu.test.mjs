// The admin menu page in headless Chromium, served by a test-only program whose sessions open on
// it signed in as an administrator (no control of the portal leads there): its texts, the session
// line its timer keeps current, and the pages its four buttons lead to.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  kWindowSizes, newPage, openBrowser, overlappingControls, settled, startServer,
} from './lib/harness.mjs';

const serverPath = process.env.MENU_PAGE_SERVER;
let server;

before(async () => {
  assert.ok(serverPath, 'MENU_PAGE_SERVER names the test server program');
  server = await startServer(serverPath);
});

after(async () => { await server?.stop(); });

async function openMenu(context) {
  const page = await newPage(context);
  await page.goto(server.base + '/');
  await settled(page);
  return page;
}

test('the menu page shows the version and keeps the session line current', async () => {
  const browser = await openBrowser();
  try {
    const page = await openMenu(browser.context);
    const host = new URL(server.base).host;
    assert.equal(await page.title(), 'Admin');
    assert.equal(await page.getByText('Tolvane Quill Server version: 2024.09.20 (203)',
      { exact: true }).isVisible(), true);
    assert.equal(await page.getByText('Untitled').count(), 0);
    const line = page.getByText(/running on http:\/\//);
    assert.equal(await line.textContent(), `1 session running on http://${host}`);

    // A second session counts at the next tick of the 2000 ms timer.
    const other = await openMenu(browser.context);
    await page.waitForFunction((text) => document.body.innerText.includes(text),
      `2 sessions running on http://${host}`, { timeout: 5000 });
    await other.close();
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('each button leads to the page it names', async () => {
  // Button caption and the title of the page it shows.
  const cases = [
    ['User Administration', 'Tolvane Server User Administration'],
    ['Library Management', 'Tolvane Server User Administration'],
    ['Logs', 'Tolvane Server Logs'],
    ['System Information', 'Tolvane Server Status'],
  ];
  const browser = await openBrowser();
  try {
    for (const [caption, title] of cases) {
      const page = await openMenu(browser.context);
      // The page's own buttons, not the top bar's "Users" and "Logs".
      await page.locator('.ui-page:not([hidden]) > button', { hasText: new RegExp(`^${caption}$`) })
        .click();
      await settled(page);
      assert.equal(await page.title(), title, caption);
      assert.deepEqual(page.problems, [], caption);
      await page.close();
    }
  } finally {
    await browser.close();
  }
});

test('no control of the menu page covers another at any window size', async () => {
  const browser = await openBrowser();
  try {
    const page = await openMenu(browser.context);
    for (const size of kWindowSizes) {
      await page.setViewportSize(size);
      assert.deepEqual(await overlappingControls(page), [], `${size.width}x${size.height}`);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});
