// The users page in headless Chromium against the real server: an administrator adds, edits,
// disables and deletes an account and the list follows each change; a taken login, a rename onto
// another account's login and demoting the last enabled administrator are refused with their
// messages, and the own account cannot be deleted.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  box, openBrowser, openLoggedIn, serverSql, settled, startServer,
} from './lib/harness.mjs';

const serverPath = process.env.TOLVANE_SERVER;
const adminPassword = 'e2e-Admin-Pass';
let server;

const sql = (statement) => serverSql(server, statement);

before(async () => {
  assert.ok(serverPath, 'TOLVANE_SERVER names the server program');
  server = await startServer(serverPath, [], { TOLVANE_INITIAL_ADMIN_PASSWORD: adminPassword });
});

after(async () => { await server?.stop(); });

// "login|flags" of each listed row.
async function listed(page) {
  const rows = page.locator('.ui-list tbody tr:not([hidden])');
  const out = [];
  for (const row of await rows.all()) out.push((await row.locator('td').allTextContents()).join('|'));
  return out;
}

async function click(locator) {
  await locator.click();
  await settled(locator.page());
}

async function selectRow(page, login) {
  await click(page.getByRole('cell', { name: login, exact: true }));
}

// Opens the edit dialog on `login`.
async function openEdit(page, login) {
  await selectRow(page, login);
  await click(page.getByRole('button', { name: 'Edit', exact: true }));
  const dialog = page.getByRole('dialog');
  assert.equal(await dialog.isVisible(), true);
  return dialog;
}

// The text of the open message dialog, which is then closed with OK.
async function takeMessage(page) {
  const message = page.getByRole('alertdialog');
  assert.equal(await message.isVisible(), true);
  const text = await message.textContent();
  await click(message.getByRole('button', { name: 'OK' }));
  return text;
}

const logInAsAdmin = (browser) => openLoggedIn(server, browser, 'Admin', adminPassword);

test('an administrator adds, edits, disables and deletes a user', async () => {
  const browser = await openBrowser();
  try {
    const page = await logInAsAdmin(browser);
    assert.equal(await page.title(), 'Tolvane Server User Administration');
    assert.deepEqual(await listed(page), ['Admin|Admin, Enabled']);

    // The own account can be edited but not deleted.
    const editButton = page.getByRole('button', { name: 'Edit', exact: true });
    const deleteButton = page.getByRole('button', { name: 'Delete', exact: true });
    await selectRow(page, 'Admin');
    assert.equal(await editButton.isDisabled(), false);
    assert.equal(await deleteButton.isDisabled(), true);

    // Adding: the confirm button waits for acceptable entries.
    await click(page.getByRole('button', { name: 'Add', exact: true }));
    const dialog = page.getByRole('dialog');
    const confirmAdd = dialog.getByRole('button', { name: 'Add', exact: true });
    await dialog.locator('input[type=text]').fill('e2e-user');
    await dialog.locator('input[type=password]').fill('pw1');
    await settled(page);
    assert.equal(await confirmAdd.isDisabled(), true);
    await dialog.locator('input[type=password]').fill('pw-1234');
    await settled(page);
    await click(confirmAdd);
    assert.equal(await dialog.isVisible(), false);
    assert.deepEqual(await listed(page), ['Admin|Admin, Enabled', 'e2e-user|User, Enabled']);
    assert.equal(sql("SELECT Admin || Disabled || Deleted FROM Users WHERE Login = 'e2e-user'"),
      '000');

    // The same login again, or a deleted account's, is refused with the reason, and the dialog
    // stays open with what was typed.
    sql("INSERT INTO Users (HashSeed, Login, PasswordHash, Admin, Deleted, Disabled) "
      + "VALUES ('', 'gone-user', '', 0, 1, 0)");
    for (const login of ['e2e-user', 'gone-user']) {
      await click(page.getByRole('button', { name: 'Add', exact: true }));
      await dialog.locator('input[type=text]').fill(login);
      await dialog.locator('input[type=password]').fill('pw-1234');
      await settled(page);
      await click(confirmAdd);
      assert.match(await takeMessage(page), /This login name is already in use\./, login);
      assert.equal(sql(`SELECT COUNT(*) FROM Users WHERE Login = '${login}'`), '1');
      assert.equal(await dialog.isVisible(), true, login);
      assert.equal(await dialog.locator('input[type=text]').inputValue(), login);
      assert.equal(await dialog.locator('input[type=password]').inputValue(), 'pw-1234');
      await click(dialog.getByRole('button', { name: 'Cancel' }));
    }

    // Editing: the dialog holds the account; ticking Admin and saving shows in the list.
    let edit = await openEdit(page, 'e2e-user');
    assert.equal(await edit.locator('input[type=text]').inputValue(), 'e2e-user');
    assert.equal(await edit.locator('input[type=password]').inputValue(), '');
    await click(edit.getByLabel('Admin', { exact: true }));
    await click(edit.getByRole('button', { name: 'Save' }));
    assert.deepEqual(await listed(page), ['Admin|Admin, Enabled', 'e2e-user|Admin, Enabled']);

    // Disabling.
    edit = await openEdit(page, 'e2e-user');
    await click(edit.getByLabel('Temporarily disable this user'));
    await click(edit.getByRole('button', { name: 'Save' }));
    assert.deepEqual(await listed(page), ['Admin|Admin, Enabled', 'e2e-user|Admin, Disabled']);

    // A rename onto another account's login is refused.
    edit = await openEdit(page, 'e2e-user');
    await edit.locator('input[type=text]').fill('Admin');
    await settled(page);
    await click(edit.getByRole('button', { name: 'Save' }));
    assert.match(await takeMessage(page), /already in use/);
    assert.equal(await edit.locator('input[type=text]').inputValue(), 'Admin');
    await click(edit.getByRole('button', { name: 'Cancel' }));
    assert.deepEqual(await listed(page), ['Admin|Admin, Enabled', 'e2e-user|Admin, Disabled']);

    // With the other administrator disabled, this one is the last: it keeps its rights.
    edit = await openEdit(page, 'Admin');
    await click(edit.getByLabel('Admin', { exact: true }));
    await click(edit.getByRole('button', { name: 'Save' }));
    assert.match(await takeMessage(page), /last enabled administrator/);
    await click(edit.getByRole('button', { name: 'Cancel' }));
    assert.equal(sql("SELECT Admin FROM Users WHERE Login = 'Admin'"), '1');

    // Deleting marks the row deleted and drops it from the list.
    await selectRow(page, 'e2e-user');
    await click(deleteButton);
    assert.deepEqual(await listed(page), ['Admin|Admin, Enabled']);
    assert.equal(sql("SELECT Deleted FROM Users WHERE Login = 'e2e-user'"), '1');
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('the page follows the window down to its design size, then scrolls', async () => {
  const browser = await openBrowser({ width: 754, height: 674 });
  try {
    const page = await logInAsAdmin(browser);
    const list = page.locator('.ui-list');
    const button = (name) => page.getByRole('button', { name, exact: true });
    // Designed 554 x 574: the list keeps 20 px to the sides, 84 to the top and 66 to the bottom;
    // the buttons keep 20 px to the bottom, Update also to the right.
    assert.deepEqual(await box(list), { x: 20, y: 84, width: 714, height: 524 });
    assert.deepEqual(await box(button('Update')), { x: 659, y: 616, width: 75, height: 38 });
    for (const [name, x] of [['Add', 20], ['Edit', 96], ['Delete', 172]]) {
      assert.deepEqual(await box(button(name)), { x, y: 616, width: 68, height: 38 }, name);
    }
    // Below its design size the page keeps the designed layout and the window scrolls.
    await page.setViewportSize({ width: 300, height: 400 });
    assert.deepEqual(await box(list), { x: 20, y: 84, width: 514, height: 424 });
    assert.deepEqual(await box(button('Update')), { x: 459, y: 516, width: 75, height: 38 });
    await button('Update').scrollIntoViewIfNeeded();
    assert.equal(await page.locator('#ui-root').evaluate((r) => r.scrollTop > 0), true);
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('the flags column shows its whole text at the design size', async () => {
  const browser = await openBrowser({ width: 554, height: 574 });
  try {
    const page = await logInAsAdmin(browser);
    sql("INSERT INTO Users (HashSeed, Login, PasswordHash, Admin, Deleted, Disabled) VALUES "
      + "('s', 'flags-test', 'x', 1, 0, 1)");
    await click(page.getByRole('button', { name: 'Update', exact: true }));
    const cells = await page.locator('.ui-list tbody td').evaluateAll((tds) =>
      tds.map((td) => [td.textContent, td.scrollWidth <= td.clientWidth]));
    assert.deepEqual(cells.filter(([, fits]) => !fits), []);
    assert.ok(cells.some(([text]) => text === 'Admin, Disabled'));
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('a keyboard alone picks an account and edits it', async () => {
  const browser = await openBrowser();
  try {
    const page = await logInAsAdmin(browser);
    sql("INSERT INTO Users (HashSeed, Login, PasswordHash, Admin, Deleted, Disabled) VALUES "
      + "('s', 'keyboard-user', 'x', 0, 0, 0)");
    await click(page.getByRole('button', { name: 'Update', exact: true }));
    const list = page.locator('.ui-list');
    // Tab reaches the list.
    for (let i = 0; i < 20 && !(await list.evaluate((l) => l === document.activeElement)); i++) {
      await page.keyboard.press('Tab');
    }
    assert.equal(await list.evaluate((l) => l === document.activeElement), true);
    const selected = () => page.locator('.ui-list tr.ui-selected td').first().textContent();
    const logins = (await listed(page)).map((row) => row.split('|')[0]);
    await page.keyboard.press('ArrowDown');
    await settled(page);
    assert.equal(await selected(), logins[0]);
    await page.keyboard.press('ArrowDown');
    await settled(page);
    assert.equal(await selected(), logins[1]);
    await page.keyboard.press('End');
    await settled(page);
    assert.equal(await selected(), 'keyboard-user');
    // The selection reached the server as a click's would: Delete is open to this account and
    // closed to the own one.
    const deleteButton = page.getByRole('button', { name: 'Delete', exact: true });
    assert.equal(await deleteButton.isDisabled(), false);
    await page.keyboard.press('Home');
    await settled(page);
    assert.equal(await selected(), 'Admin');
    assert.equal(await deleteButton.isDisabled(), true);
    await page.keyboard.press('End');
    await settled(page);

    // On to Edit, which opens the dialog with the focus inside it.
    const edit = page.getByRole('button', { name: 'Edit', exact: true });
    for (let i = 0; i < 5 && !(await edit.evaluate((b) => b === document.activeElement)); i++) {
      await page.keyboard.press('Tab');
    }
    await page.keyboard.press('Enter');
    await settled(page);
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true);
    assert.equal(await dialog.locator('input[type=text]').inputValue(), 'keyboard-user');
    await page.keyboard.press('Escape');
    await settled(page);
    assert.equal(await dialog.isVisible(), false);
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});
