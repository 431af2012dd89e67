// The portal's login in headless Chromium against the real server: the login page with its
// texts and pictures, an administrator's login reaching the users page, the remembered login
// name, a non-administrator refused, and logout back to the login page without the automatic
// login.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, test } from 'node:test';
import {
  logIn, newPage, openBrowser, openPortal, serverSql, settled, startServer,
} from './lib/harness.mjs';

const serverPath = process.env.TOLVANE_SERVER;
const adminPassword = 'e2e-Admin-Pass';
let server;

before(async () => {
  assert.ok(serverPath, 'TOLVANE_SERVER names the server program');
  server = await startServer(serverPath, [], { TOLVANE_INITIAL_ADMIN_PASSWORD: adminPassword });
  // An account without administrator rights, written the way the server stores passwords.
  const seed = 'E2ESEED';
  const hash = createHash('sha512').update(seed + 'viewer1').digest('hex').toUpperCase();
  serverSql(server, 'INSERT INTO Users (HashSeed, Login, PasswordHash, Admin, Deleted, '
    + `Disabled) VALUES ('${seed}', 'viewer', '${hash}', 0, 0, 0)`);
});

after(async () => { await server?.stop(); });

test('a new browser sees the login page with its texts and pictures', async () => {
  const browser = await openBrowser();
  try {
    const page = await newPage(browser.context);
    await page.goto(server.base + '/');
    await settled(page);
    assert.equal(await page.title(), 'Tolvane Server Login');
    for (const text of ['Please login to begin', 'Welcome to Tolvane Pro Server', 'Login:',
                        'Password:', 'Version: 2024.09.20 is currently running.']) {
      assert.equal(await page.getByText(text, { exact: true }).isVisible(), true, text);
    }
    assert.equal(await page.getByText('Server is running').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Login' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Click here for latest version...' })
      .isVisible(), true);
    const pictures = await page.locator('img').evaluateAll((imgs) =>
      imgs.filter((i) => !i.hidden).map((i) => [i.naturalWidth, i.naturalHeight]));
    assert.deepEqual(pictures.sort(), [[40, 40], [70, 70]]);
    assert.equal(await page.evaluate(() => document.activeElement.type), 'text');
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('an administrator logs in, is remembered, and logs out', async () => {
  const browser = await openBrowser();
  try {
    const page = await newPage(browser.context);
    await browser.context.addCookies([{ name: 'AutoLogin', value: 'stale', url: server.base }]);
    await page.goto(server.base + '/');
    await settled(page);
    await logIn(page, 'Admin', adminPassword);
    assert.equal(await page.title(), 'Tolvane Server User Administration');
    assert.equal(await page.getByRole('button', { name: 'Logout' }).isVisible(), true);
    assert.equal(await page.getByRole('button', { name: 'Status' }).isVisible(), true);
    const login = (await browser.context.cookies()).find((c) => c.name === 'Login');
    assert.equal(login.value, 'Admin');
    assert.equal(login.httpOnly, true);

    // The next visit finds the login name filled in.
    const next = await newPage(browser.context);
    await next.goto(server.base + '/');
    await settled(next);
    assert.equal(await next.locator('input[type=text]').inputValue(), 'Admin');
    assert.equal(await next.locator('input[type=password]').inputValue(), '');
    await next.close();

    await page.getByRole('button', { name: 'Logout' }).click();
    await settled(page);
    assert.equal(await page.title(), 'Tolvane Server Login');
    assert.equal(await page.getByText('Please login to begin').isVisible(), true);
    const names = (await browser.context.cookies()).map((c) => c.name);
    assert.equal(names.includes('AutoLogin'), false);
    assert.equal(names.includes('Login'), true);
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('an account without administrator rights is refused', async () => {
  const browser = await openBrowser();
  try {
    const page = await newPage(browser.context);
    await page.goto(server.base + '/');
    await settled(page);
    await logIn(page, 'viewer', 'viewer1');
    const dialog = page.getByRole('alertdialog');
    assert.equal(await dialog.getByText('Only administrators can log into the web portal')
      .isVisible(), true);
    await dialog.getByRole('button', { name: 'OK' }).click();
    await settled(page);
    assert.equal(await dialog.count(), 0);
    assert.equal(await page.title(), 'Tolvane Server Login');
    assert.equal((await browser.context.cookies()).some((c) => c.name === 'Login'), false);

    await logIn(page, 'Admin', 'wrong-password');
    assert.equal(await page.getByText('Invalid login or password!').isVisible(), true);
  } finally {
    await browser.close();
  }
});

// The values of every input of the document, hidden pages included.
const inputValues = (page) => page.locator('input').evaluateAll((all) => all.map((i) => i.value));

test('no password stays in the page after a login attempt', async () => {
  const browser = await openBrowser();
  try {
    const page = await openPortal(server, browser);
    await logIn(page, 'Admin', 'wrong-password');
    assert.equal(await page.getByText('Invalid login or password!').isVisible(), true);
    assert.equal((await inputValues(page)).includes('wrong-password'), false);
    await page.getByRole('alertdialog').getByRole('button', { name: 'OK' }).click();
    await settled(page);

    await logIn(page, 'Admin', adminPassword);
    assert.equal(await page.title(), 'Tolvane Server User Administration');
    assert.equal((await inputValues(page)).includes(adminPassword), false);
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('a message takes the focus and the fields behind it keep the server\'s text', async () => {
  const browser = await openBrowser();
  try {
    const page = await openPortal(server, browser);
    await logIn(page, 'Admin', 'wrong-password');
    const message = page.getByRole('alertdialog');
    assert.equal(await message.isVisible(), true);
    assert.equal(await message.evaluate((m) => m.contains(document.activeElement)), true);
    // Keys go to the message, not to the login field behind it.
    await page.keyboard.type('XYZ');
    await page.keyboard.press('Tab');
    assert.equal(await message.evaluate((m) => m.contains(document.activeElement)), true);
    const login = page.locator('input[type=text]');
    assert.equal(await login.inputValue(), 'Admin');
    // A change that still reaches the server behind the message is refused and undone.
    await login.evaluate((field) => {
      field.value = 'XYZAdmin';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settled(page);
    assert.equal(await login.inputValue(), 'Admin');
    // Closing the message gives the focus back to the form.
    await page.keyboard.press('Enter');
    await settled(page);
    assert.equal(await message.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'INPUT');
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});

test('static files are kept by the browser, and sent gzipped', async () => {
  const document = await (await fetch(server.base + '/')).text();
  const addresses = [...document.matchAll(/(?:href|src)="(\/ui\/[^"]+)"/g)].map((m) => m[1]);
  assert.ok(addresses.some((a) => /^\/ui\/runtime\.[0-9a-f]{16}\.js$/.test(a)), addresses.join());
  assert.ok(addresses.some((a) => /^\/ui\/ui\.[0-9a-f]{16}\.css$/.test(a)), addresses.join());
  assert.ok(addresses.some((a) => a.startsWith('/ui/picture/')), addresses.join());
  for (const address of addresses) {
    const answer = await fetch(server.base + address, { headers: { 'Accept-Encoding': 'gzip' } });
    assert.equal(answer.status, 200, address);
    assert.equal(answer.headers.get('cache-control'), 'public, max-age=31536000, immutable',
      address);
    if (!address.startsWith('/ui/picture/')) {
      assert.equal(answer.headers.get('content-encoding'), 'gzip', address);
    }
    assert.ok((await answer.arrayBuffer()).byteLength > 0, address);
  }
  const plain = await fetch(server.base + addresses.find((a) => a.endsWith('.js')),
    { headers: { 'Accept-Encoding': 'identity' } });
  assert.equal(plain.headers.get('content-encoding'), null);
  const page = await fetch(server.base + '/', { headers: { 'Accept-Encoding': 'gzip' } });
  assert.equal(page.headers.get('cache-control'), 'no-store');
});

test('a loaded page announces itself before anyone touches it', async () => {
  const browser = await openBrowser();
  try {
    const page = await newPage(browser.context);
    const announced = page.waitForRequest((r) => r.url().endsWith('/ui/event')
      && r.method() === 'POST', { timeout: 10000 });
    await page.goto(server.base + '/');
    const request = await announced;
    const body = JSON.parse(request.postData());
    assert.equal(body.seq, 1);
    assert.deepEqual(body.events, [{ type: 'ping' }]);
    assert.equal(request.headers()['x-ui-session'],
      await page.evaluate(() => JSON.parse(document.getElementById('ui-init').textContent).session));
    const answer = await (await request.response()).json();
    assert.equal(answer.reload, undefined);
    await settled(page);
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
  }
});
