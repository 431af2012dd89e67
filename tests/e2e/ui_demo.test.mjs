// The UI layer's demo page in headless Chromium: typing, pressing, Enter on the default button,
// list selection, a timer tick, a dialog opened and dismissed, and the locks at two window sizes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { box, newPage, openBrowser, settled, startServer } from './lib/harness.mjs';

const serverPath = process.env.UI_DEMO_SERVER;
let server;
let browser;

before(async () => {
  assert.ok(serverPath, 'UI_DEMO_SERVER names the demo server program');
  server = await startServer(serverPath);
  browser = await openBrowser({ width: 600, height: 400 });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openDemo() {
  const page = await newPage(browser.context);
  await page.goto(server.base + '/');
  await settled(page);
  return page;
}

test('typing enables the default button and Enter presses it', async () => {
  const page = await openDemo();
  const greet = page.getByRole('button', { name: 'Greet' });
  assert.equal(await greet.isDisabled(), true);
  assert.equal(await page.evaluate(() => document.activeElement.placeholder), 'Your name');
  await page.keyboard.type('Ada <b>');
  await settled(page);
  assert.equal(await greet.isDisabled(), false);
  await page.keyboard.press('Enter');
  await settled(page);
  assert.equal(await page.locator('.ui-label').first().textContent(), 'Hello, Ada <b>');
  await page.getByPlaceholder('Your name').fill('Bo');
  await greet.click();
  await settled(page);
  assert.equal(await page.locator('.ui-label').first().textContent(), 'Hello, Bo');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('selecting a list row reaches the server', async () => {
  const page = await openDemo();
  await page.getByRole('cell', { name: 'Green' }).click();
  await settled(page);
  assert.equal(await page.locator('.ui-label').first().textContent(), 'Selected Green');
  assert.equal(await page.locator('tr.ui-selected').count(), 1);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a timer tick updates a label', async () => {
  const page = await openDemo();
  await page.waitForFunction(() => /Ticks: [1-9]/.test(document.body.textContent));
  await page.close();
});

test('a dialog opens, blocks the page and is dismissed by Escape and by its button', async () => {
  const page = await openDemo();
  await page.getByRole('button', { name: 'Open' }).click();
  await settled(page);
  const dialog = page.getByRole('dialog');
  assert.equal(await dialog.isVisible(), true);
  assert.equal(await dialog.getByText('A dialog').isVisible(), true);
  await page.keyboard.press('Escape');
  await settled(page);
  assert.equal(await dialog.isVisible(), false);
  assert.equal(await page.locator('.ui-label').first().textContent(), 'Dismissed');

  await page.getByRole('button', { name: 'Open' }).click();
  await settled(page);
  await page.getByRole('button', { name: 'Close' }).click();
  await settled(page);
  assert.equal(await dialog.isVisible(), false);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('controls keep to their locked edges at two window sizes', async () => {
  const page = await openDemo();
  const open = page.getByRole('button', { name: 'Open' });
  const status = page.locator('.ui-label').first();
  const badge = page.getByText('centre');
  const list = page.locator('.ui-list');
  // Design size 600 x 400.
  assert.deepEqual(await box(open), { x: 480, y: 20, width: 100, height: 30 });
  assert.equal((await box(status)).width, 560);
  assert.deepEqual(await box(badge), { x: 250, y: 90, width: 100, height: 24 });
  assert.equal((await box(list)).height, 260);

  await page.setViewportSize({ width: 1000, height: 700 });
  assert.deepEqual(await box(open), { x: 880, y: 20, width: 100, height: 30 });
  assert.equal((await box(status)).width, 960);
  assert.deepEqual(await box(badge), { x: 450, y: 90, width: 100, height: 24 });
  assert.deepEqual(await box(list), { x: 20, y: 120, width: 960, height: 560 });
  await page.close();
});
