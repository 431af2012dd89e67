// Shared set-up of the browser tests: a server on a free loopback port with a temporary data
// folder, and the machine's Chromium driven by playwright-core (never a downloaded browser).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts `command` with `--port=<free port>` plus `args` and waits until it serves the UI
// layer's style sheet. The child gets a fresh data folder in TOLVANE_SHARED_DATA.
export async function startServer(command, args = [], env = {}) {
  const port = await freePort();
  const dataDir = mkdtempSync(path.join(tmpdir(), 'tolvane-e2e-'));
  const child = spawn(command, [`--port=${port}`, ...args], {
    // Discovery datagrams stay on this machine unless a test says otherwise.
    env: {
      ...process.env,
      TOLVANE_SHARED_DATA: dataDir,
      TOLVANE_DISCOVERY_INTERFACE: '127.0.0.1',
      TOLVANE_DISCOVERY_PORT: '0',
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 20000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`server exited early:\n${output}`);
    try {
      const r = await fetch(`${base}/ui/ui.css`);
      if (r.ok) break;
    } catch (e) { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error(`server did not start:\n${output}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    base,
    dataDir,
    output: () => output,
    async stop() {
      child.stdin.end();
      child.kill('SIGTERM');
      await new Promise((r) => { if (child.exitCode !== null) r(); else child.on('exit', r); });
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A browser context with its own fresh profile folder.
export async function openBrowser(viewport = { width: 1000, height: 800 }) {
  const profile = mkdtempSync(path.join(tmpdir(), 'tolvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page that records script errors and refused resources (CSP) for the test to check.
export async function newPage(context) {
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(`console: ${m.text()}`); });
  return page;
}

// Waits until the UI runtime has no event queued or in flight.
export async function settled(page) {
  await page.waitForFunction(() => document.documentElement.dataset.uiIdle === '1');
}

// The rendered box of the element with that visible text or selector.
export async function box(locator) {
  const b = await locator.boundingBox();
  return b && { x: Math.round(b.x), y: Math.round(b.y), width: Math.round(b.width),
                height: Math.round(b.height) };
}

// Fills the login form of the page shown and submits it with Enter.
export async function logIn(page, login, password) {
  await page.locator('input[type=text]').fill(login);
  await page.locator('input[type=password]').fill(password);
  await settled(page);
  await page.locator('input[type=password]').press('Enter');
  await settled(page);
}

// A new page of `browser` on the server's portal, loaded.
export async function openPortal(server, browser) {
  const page = await newPage(browser.context);
  await page.goto(server.base + '/');
  await settled(page);
  return page;
}

// A new page of `browser` on the server's portal, logged in.
export async function openLoggedIn(server, browser, login, password) {
  const page = await openPortal(server, browser);
  await logIn(page, login, password);
  return page;
}

// Runs one SQL text on the server's database with the sqlite3 shell; returns its output.
export function serverSql(server, statement) {
  const db = path.join(server.dataDir, 'Tolvane Server', 'tolvaneserver.sqlite');
  return execFileSync('sqlite3', [db, statement]).toString().trim();
}

// Pairs of visible controls of the shown page (and its open dialogs and messages) whose boxes
// overlap by more than a pixel each way, as "a / b" texts naming each by class and text.
// Containers and rectangles hold or frame other controls and are left out.
export async function overlappingControls(page) {
  return page.evaluate(() => {
    const selector = '.ui-button, .ui-text, .ui-check, .ui-list, .ui-label, .ui-image';
    const top = [...document.querySelectorAll('.ui-modal:not([hidden])')]
      .filter((m) => !m.closest('[hidden]'))
      .sort((a, b) => Number(b.style.zIndex || 0) - Number(a.style.zIndex || 0))[0];
    const scope = top || document.querySelector('#ui-root > .ui-page:not([hidden])');
    const name = (el) => `${el.className.split(' ')[0]} "${(el.textContent || el.placeholder
      || el.id).trim().slice(0, 30)}"`;
    const boxes = [...scope.querySelectorAll(selector)]
      .filter((el) => el.getClientRects().length && !el.closest('[hidden]')
        && (top || !el.closest('.ui-modal')))
      .map((el) => ({ el, r: el.getBoundingClientRect() }))
      .filter(({ r }) => r.width > 0 && r.height > 0);
    const out = [];
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i].r;
        const b = boxes[j].r;
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (w > 1 && h > 1) out.push(`${name(boxes[i].el)} / ${name(boxes[j].el)}`);
      }
    }
    return out;
  });
}

// The sizes the layout tests check: the smallest supported window, a small laptop and a common
// desktop.
export const kWindowSizes = [
  { width: 300, height: 400 }, { width: 800, height: 600 }, { width: 1280, height: 800 },
];
