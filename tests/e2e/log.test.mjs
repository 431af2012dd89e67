// The log page in headless Chromium against the real server: an administrator opens it from the
// top bar and finds the newest rows first, searches with two words, clears the log, and the list
// and its count line follow.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openBrowser, openLoggedIn, serverSql, settled, startServer } from './lib/harness.mjs';

const serverPath = process.env.TOLVANE_SERVER;
const adminPassword = 'e2e-Admin-Pass';
let server;

const sql = (statement) => serverSql(server, statement);
// Waits until the server has stored a log row like `pattern` (LIKE), failing with `why`.
async function rowStored(pattern, why) {
  const query = `SELECT COUNT(*) FROM LogMessages WHERE Message LIKE '${pattern}'`;
  for (let waited = 0; sql(query) === '0'; waited += 100) {
    assert.ok(waited < 30000, why);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

before(async () => {
  assert.ok(serverPath, 'TOLVANE_SERVER names the server program');
  server = await startServer(serverPath, [], { TOLVANE_INITIAL_ADMIN_PASSWORD: adminPassword });
});

after(async () => { await server?.stop(); });

test('an administrator reads, searches and clears the log', async () => {
  const browser = await openBrowser();
  try {
    const page = await openLoggedIn(server, browser, 'Admin', adminPassword);

    // Rows of known content in place of the server's own; one holds markup.
    sql("DELETE FROM LogMessages; INSERT INTO LogMessages (Message, Timestamp) VALUES "
      + "('alpha beta one', '2000-01-01 00:00:01'), ('ALPHA BETA two', '2000-01-01 00:00:02'), "
      + "('beta only', '2000-01-01 00:00:03'), ('<b>alpha</b> only', '2000-01-01 00:00:04')");

    await page.getByRole('button', { name: 'Logs' }).click();
    await settled(page);
    assert.equal(await page.title(), 'Tolvane Server Logs');
    const rows = page.locator('.ui-page:not([hidden]) .ui-list tbody tr:not([hidden])');
    const count = page.getByText(/entries shown\.$/);
    assert.equal(await count.textContent(), '4 entries shown.');
    assert.deepEqual(await rows.locator('td:nth-child(2)').allTextContents(),
      ['<b>alpha</b> only', 'beta only', 'ALPHA BETA two', 'alpha beta one']);
    assert.equal(await rows.first().locator('td').first().textContent(), '2000-01-01 00:00');

    await page.locator('input[type=search]').fill('alpha beta');
    await settled(page);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await settled(page);
    assert.equal(await count.textContent(), '2 entries shown.');
    assert.deepEqual(await rows.locator('td:nth-child(2)').allTextContents(),
      ['ALPHA BETA two', 'alpha beta one']);

    await page.getByRole('button', { name: 'Delete Log' }).click();
    await settled(page);
    assert.equal(await count.textContent(), '0 entries shown.');
    assert.equal(await rows.count(), 0);
    assert.equal(await page.getByText('Nothing to show').isVisible(), true);
    assert.equal(sql("SELECT COUNT(*) FROM LogMessages WHERE Message LIKE '%only%'"), '0');
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('the newest hundred rows are listed, newest first, the login just made on top', async () => {
  // More old rows than the page lists, then a login: the server's own row of it is the newest.
  const values = [];
  for (let i = 0; i < 150; ++i) {
    const second = String(i % 60).padStart(2, '0');
    values.push(`('old ${i}', '2000-01-01 00:0${Math.floor(i / 60)}:${second}')`);
  }
  sql(`DELETE FROM LogMessages; INSERT INTO LogMessages (Message, Timestamp) VALUES ${values}`);
  const browser = await openBrowser();
  try {
    const page = await openLoggedIn(server, browser, 'Admin', adminPassword);
    await page.getByRole('button', { name: 'Logs' }).click();
    await settled(page);
    const rows = page.locator('.ui-page:not([hidden]) .ui-list tbody tr:not([hidden])');
    assert.equal(await page.getByText(/entries shown\.$/).textContent(), '100 entries shown.');
    const listed = await rows.locator('td:nth-child(2)').allTextContents();
    assert.equal(listed.length, 100);
    assert.match(listed[0], /^Login of Admin from /);
    // Below the server's own rows of this session, the old rows from the newest down.
    const old = listed.filter((m) => m.startsWith('old '));
    const newestOld = Array.from({ length: old.length }, (_, k) => `old ${149 - k}`);
    assert.deepEqual(old, newestOld);
    assert.equal(listed.slice(listed.length - old.length).join('|'), old.join('|'));
    assert.ok(!listed.includes('old 0'));
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('the count line counts the listed rows for every kind of search', async () => {
  const browser = await openBrowser();
  try {
    const page = await openLoggedIn(server, browser, 'Admin', adminPassword);
    // The login's own row is written a moment later, and must not land after the rows below.
    await rowStored('Login of Admin from %', 'the login was not logged');
    sql("DELETE FROM LogMessages; INSERT INTO LogMessages (Message, Timestamp) VALUES "
      + "('Login of Admin from 127.0.0.1', '2000-01-01 00:00:01'), "
      + "('login failed', '2000-01-01 00:00:02'), ('disk 50% full', '2000-01-01 00:00:03'), "
      + "('file_name missing', '2000-01-01 00:00:04')");
    await page.getByRole('button', { name: 'Logs' }).click();
    await settled(page);
    const rows = page.locator('.ui-page:not([hidden]) .ui-list tbody tr:not([hidden])');
    const count = page.getByText(/entries shown\.$/);
    // Two words in any order and place, and the query's wildcards: whatever the query returns
    // is listed, and counted. (The server may log rows of its own meanwhile; they count too.)
    // Newest first.
    const all = ['file_name missing', 'disk 50% full', 'login failed',
                 'Login of Admin from 127.0.0.1'];
    for (const [words, expected] of [['of login', [all[3]]], ['%', all], ['_', all],
                                     ['50%', [all[1]]], ['file_', [all[0]]],
                                     ['login admin', [all[3]]], ['nothing', []]]) {
      await page.locator('input[type=search]').fill(words);
      await settled(page);
      const listed = await rows.locator('td:nth-child(2)').allTextContents();
      assert.deepEqual(listed.filter((m) => all.includes(m)), expected, words);
      assert.equal(await count.textContent(), `${listed.length} entries shown.`, words);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('a session whose account lost its rights neither reads nor deletes the log', async () => {
  const browser = await openBrowser();
  try {
    sql("INSERT INTO Users (HashSeed, Login, PasswordHash, Admin, Deleted, Disabled) SELECT "
      + "HashSeed, 'Second', PasswordHash, 1, 0, 0 FROM Users WHERE Login = 'Admin'");
    const page = await openLoggedIn(server, browser, 'Second', adminPassword);
    sql("DELETE FROM LogMessages; INSERT INTO LogMessages (Message, Timestamp) VALUES "
      + "('kept one', '2000-01-01 00:00:01'), ('kept two', '2000-01-01 00:00:02')");
    await page.getByRole('button', { name: 'Logs' }).click();
    await settled(page);
    const rows = page.locator('.ui-page:not([hidden]) .ui-list tbody tr:not([hidden])');
    assert.equal(await rows.filter({ hasText: 'kept' }).count(), 2);

    // Stripped of its rights by another program: the server notices within about a second and
    // ends the session (each action's own rights check covers the moment before), so the next
    // click takes the page back to the login page, and nothing is deleted.
    sql("UPDATE Users SET Admin = 0 WHERE Login = 'Second'");
    await rowStored('The account Second lost the administrator right outside the server%',
                    'the server did not notice the change');
    await page.getByRole('button', { name: 'Delete Log' }).click();
    // A session the server ended is loaded again at its login page; one still open shows its
    // login page in place, beside the hidden pages' own password fields.
    await page.locator('input[type=password]:visible').first().waitFor({ timeout: 30000 });
    assert.equal(sql('SELECT COUNT(*) FROM LogMessages WHERE Message LIKE \'kept%\''), '2');
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});
