// The status page in headless Chromium against the real server: an administrator reaches it with
// the navigation bar's "Status" button, it lists every status row with plausible values, and its
// 2000 ms timer rewrites the time and memory rows in place.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openBrowser, openLoggedIn, settled, startServer } from './lib/harness.mjs';

const serverPath = process.env.TOLVANE_SERVER;
const adminPassword = 'e2e-Admin-Pass';
let server;

before(async () => {
  assert.ok(serverPath, 'TOLVANE_SERVER names the server program');
  server = await startServer(serverPath, [], {
    TOLVANE_INITIAL_ADMIN_PASSWORD: adminPassword,
    // Discovery datagrams stay on this machine.
    TOLVANE_DISCOVERY_INTERFACE: '127.0.0.1',
    TOLVANE_DISCOVERY_PORT: '0',
  });
});

after(async () => { await server?.stop(); });

// The status list's rows as [key, value] pairs.
async function statusRows(page) {
  return page.locator('.ui-page:not([hidden]) .ui-list tbody tr').evaluateAll((rows) =>
    rows.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
}

async function openStatus(browser) {
  const page = await openLoggedIn(server, browser, 'Admin', adminPassword);
  await page.getByRole('button', { name: 'Status' }).click();
  await settled(page);
  return page;
}

test('the status page lists every row with plausible values', async () => {
  const browser = await openBrowser();
  try {
    const page = await openStatus(browser);
    assert.equal(await page.title(), 'Tolvane Server Status');
    const rows = Object.fromEntries(await statusRows(page));
    assert.equal(Object.keys(rows).length, 29);
    // Expected forms: the server's own texts for its version and address, and the units and
    // shapes of the figures read from the machine.
    assert.match(rows['Time on Server'], /^[A-Z][a-z]+day, [A-Z][a-z]+ \d{1,2}, \d{4} \d{1,2}:\d\d:\d\d [AP]M$/);
    assert.match(rows['Running since'], /^[A-Z][a-z]+ \d{1,2}, \d{4} at \d{1,2}:\d\d:\d\d [AP]M/);
    assert.equal(rows['Number of sessions'], '1');
    assert.equal(rows['URL'], 'http://' + new URL(server.base).host);
    assert.equal(rows['Version'], '2024.09.20 (203)');
    assert.ok(rows['Computer Name'].length > 0);
    assert.ok(rows['OS Name'].length > 0);
    assert.ok(Number(rows['Processor Count']) >= 1);
    assert.ok(Number(rows['Runtime.ObjectCount']) > 0);
    assert.match(rows['Memoryload'], /^\d{1,3}%$/);
    for (const key of ['Runtime.MemoryUsed', 'Total Physical Memory', 'Available Physical Memory',
                       'Working Set Size', 'Peak Working Set Size']) {
      assert.match(rows[key], /^[1-9]\d* (Bytes|KB|MB)$/, key);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('the timer rewrites the time and memory rows in place', async () => {
  const browser = await openBrowser();
  try {
    const page = await openStatus(browser);
    const first = Object.fromEntries(await statusRows(page));
    // The clock row moves on at the next ticks, and at least one memory figure of the machine
    // or the process with it (which of them depends on the machine's activity).
    const memoryKeys = ['Runtime.MemoryUsed', 'Working Set Size', 'Available Physical Memory',
                        'Available Page File Memory', 'Page Fault Count'];
    await page.waitForFunction(([firstRows, keys]) => {
      const rows = Object.fromEntries([...document.querySelectorAll(
        '.ui-page:not([hidden]) .ui-list tbody tr')].map((tr) =>
        [...tr.querySelectorAll('td')].map((td) => td.textContent)));
      return rows['Time on Server'] !== firstRows['Time on Server']
        && keys.some((k) => rows[k] !== firstRows[k]);
    }, [first, memoryKeys], { timeout: 30000 });
    const later = Object.fromEntries(await statusRows(page));
    assert.equal(Object.keys(later).length, 29);
    assert.equal(later['Running since'], first['Running since']);
    assert.equal(later['Version'], first['Version']);
    assert.ok(Number(later['Page Fault Count']) >= Number(first['Page Fault Count']));
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});
