// Browser runtime of the UI layer. Posts the page's events, in order and one batch at a time,
// to /ui/event with the session id in a request header, and applies the operations that come
// back. Every text is set as text (textContent, value); only the server's own rendered markup is
// inserted as HTML.

const init = JSON.parse(document.getElementById('ui-init').textContent);
const sessionId = init.session;
const root = document.getElementById('ui-root');
const timers = new Map();
const kMaxErrors = 20;
let sequence = 0;
let queue = [];
let inFlight = false;
let errorsSent = 0;
let modalLayer = 1000;
let currentPage = '';

function byId(id) { return document.getElementById(id); }
function hasClass(el, name) { return el.classList.contains(name); }
function setIdle() {
  document.documentElement.dataset.uiIdle = (!inFlight && queue.length === 0) ? '1' : '0';
}

// --- Sending

function send(event) {
  const last = queue[queue.length - 1];
  if (event.type === 'text' && last && last.type === 'text' && last.id === event.id) {
    last.value = event.value;
  } else {
    queue.push(event);
  }
  setIdle();
  if (!inFlight) post();
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

let banner = null;
function showBanner(textValue) {
  if (!banner) {
    banner = document.createElement('div');
    banner.id = 'ui-interruption';
    document.body.appendChild(banner);
  }
  banner.textContent = textValue;
  banner.hidden = false;
}
function hideBanner() { if (banner) banner.hidden = true; }

async function post() {
  inFlight = true;
  setIdle();
  const events = queue;
  queue = [];
  sequence += 1;
  const body = JSON.stringify({ seq: sequence, events });
  let answer = null;
  for (let attempt = 0; answer === null; attempt++) {
    try {
      const response = await fetch('/ui/event', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-UI-Session': sessionId },
        body,
        credentials: 'same-origin',
        cache: 'no-store',
      });
      if (response.status >= 400 && response.status < 500) {
        answer = { reload: true };
      } else if (!response.ok) {
        throw new Error('HTTP ' + response.status);
      } else {
        answer = await response.json();
      }
      hideBanner();
    } catch (e) {
      if (attempt >= 30) {
        showBanner(init.disconnect);
        return;
      }
      showBanner(init.interruption);
      await sleep(Math.min(500 * (attempt + 1), 5000));
    }
  }
  if (answer.reload) {
    location.reload();
    return;
  }
  apply(answer.ops || []);
  inFlight = false;
  setIdle();
  if (queue.length) post();
}

// --- Applying operations

function applyCss(el, declarations) {
  for (const [name, value] of Object.entries(declarations)) el.style.setProperty(name, value);
}

function setEnabled(el, on) {
  el.classList.toggle('ui-disabled', !on);
  if (el.tagName === 'INPUT' || el.tagName === 'BUTTON') el.disabled = !on;
  const inner = hasClass(el, 'ui-check') ? el.querySelector('input') : null;
  if (inner) inner.disabled = !on;
}

function setProperty(el, key, value) {
  if (hasClass(el, 'ui-timer')) {
    if (key === 'mode') el.dataset.mode = String(value);
    if (key === 'period') el.dataset.period = String(value);
    if (key === 'enabled') el.dataset.enabled = value ? '1' : '0';
    startTimer(el);
    return;
  }
  if (hasClass(el, 'ui-message')) {
    const part = { title: 'ui-message-title', message: 'ui-message-text',
                   explanation: 'ui-message-explanation' }[key];
    if (part) el.querySelector('.' + part).textContent = value;
    if (key === 'action' || key === 'cancel' || key === 'alternate') {
      const button = el.querySelector('[data-button="' + key + '"]');
      button.hidden = value === null;
      if (value !== null) button.textContent = value;
    }
    if (key === 'open') setOpen(el, value);
    return;
  }
  if (hasClass(el, 'ui-page')) {
    if (key === 'title') {
      el.dataset.title = value;
      if (el.id === currentPage) document.title = value;
    }
    if (key === 'enabled') el.classList.toggle('ui-disabled', !value);
    return;
  }
  switch (key) {
    case 'visible': el.hidden = !value; break;
    case 'enabled': setEnabled(el, value); break;
    case 'tip': if (value) el.title = value; else el.removeAttribute('title'); break;
    case 'text': el.textContent = value; break;
    case 'value': if (value !== null && el.value !== value) el.value = value; break;
    case 'hint': el.placeholder = value; break;
    case 'readonly': el.readOnly = value; break;
    case 'caption':
      if (hasClass(el, 'ui-check')) el.querySelector('span').textContent = value;
      else el.textContent = value;
      break;
    case 'indicator':
      for (const c of [...el.classList]) if (c.startsWith('ui-ind-')) el.classList.remove(c);
      el.classList.add('ui-ind-' + value);
      break;
    case 'outlined': el.classList.toggle('ui-outlined', value); break;
    case 'checked': el.querySelector('input').checked = value; break;
    case 'src': {
      const img = el.querySelector('img');
      img.hidden = !value;
      if (value) img.src = value; else img.removeAttribute('src');
      break;
    }
    case 'rows': renderRows(el, value); break;
    case 'selected': el.uiSelected = value; markSelection(el); break;
    case 'headers': {
      const head = el.querySelector('thead');
      head.hidden = value === null;
      if (value !== null) {
        const cells = head.querySelectorAll('th');
        value.forEach((h, i) => { if (cells[i]) cells[i].textContent = h; });
      }
      break;
    }
    case 'widths': el.dataset.widths = value; applyWidths(el); break;
    case 'selection': el.dataset.selection = String(value); makeFocusable(el); break;
    case 'empty': el.querySelector('.ui-list-empty').textContent = value; break;
    case 'search': el.dataset.search = value; filterRows(el); break;
    case 'open': setOpen(el, value); break;
    default: break;
  }
}

function setOpen(el, open) {
  const layer = el.closest('.ui-modal');
  if (!layer || layer.hidden === !open) return;
  layer.hidden = !open;
  if (open) raiseModal(layer);
  updateModality(open ? null : layer.uiReturnFocus);
}

// A modal that opens comes to the front; the focus it takes goes back where it was when the
// modal closes.
function raiseModal(layer) {
  layer.style.setProperty('z-index', String(++modalLayer));
  const active = document.activeElement;
  if (active && active !== document.body && !layer.contains(active)) layer.uiReturnFocus = active;
}

function topModal() {
  let top = null;
  for (const layer of root.querySelectorAll('.ui-modal')) {
    if (layer.hidden || layer.closest('.ui-page[hidden]')) continue;
    if (!top || Number(layer.style.zIndex || 0) >= Number(top.style.zIndex || 0)) top = layer;
  }
  return top;
}

// Everything outside the front modal is inert: no clicks, no focus and no typing behind it.
let inertElements = [];
function updateModality(returnFocus) {
  for (const el of inertElements) el.inert = false;
  inertElements = [];
  const top = topModal();
  if (top) {
    for (let el = top; el !== root && el.parentElement; el = el.parentElement) {
      for (const sibling of el.parentElement.children) {
        if (sibling === el || sibling.inert || sibling.tagName === 'SCRIPT') continue;
        sibling.inert = true;
        inertElements.push(sibling);
      }
    }
  }
  if (returnFocus && returnFocus.isConnected && !returnFocus.closest('[inert]') &&
      (!top || top.contains(returnFocus))) {
    returnFocus.focus();
  } else if (top && !top.contains(document.activeElement)) {
    const content = byId(top.dataset.for);
    // A message's own button of choice, else the first control in tab order.
    const first = content && (content.querySelector('[data-button="action"]:not([hidden])') ||
                              focusables(content)[0]);
    if (first) first.focus();
    else if (content) { content.tabIndex = -1; content.focus(); }
  }
}

function showPage(id) {
  currentPage = id;
  for (const page of root.querySelectorAll(':scope > .ui-page')) page.hidden = page.id !== id;
  const page = byId(id);
  if (page) document.title = page.dataset.title || '';
}

function prepare(scope) {
  for (const list of scope.querySelectorAll('.ui-list')) {
    if (list.uiSelected === undefined) {
      list.uiSelected = [...list.querySelectorAll('tbody tr')]
        .map((tr, i) => (tr.classList.contains('ui-selected') ? i : -1)).filter((i) => i >= 0);
    }
    applyWidths(list);
    filterRows(list);
    makeFocusable(list);
  }
  for (const timer of scope.querySelectorAll('.ui-timer')) startTimer(timer);
  for (const page of scope.querySelectorAll('.ui-page')) {
    if (page.dataset.title === undefined) page.dataset.title = '';
  }
}

function apply(ops) {
  for (const op of ops) {
    const el = op.id ? byId(op.id) : null;
    switch (op.op) {
      case 'add': {
        const parent = op.parent === 'root' ? root : byId(op.parent);
        if (!parent) break;
        const template = document.createElement('template');
        template.innerHTML = op.html;
        const fragment = template.content;
        for (const [id, declarations] of Object.entries(op.css || {})) {
          const target = fragment.getElementById(id);
          if (target) applyCss(target, declarations);
        }
        const added = [...fragment.children];
        parent.appendChild(fragment);
        for (const a of added) {
          prepare(a.parentElement === parent ? a : parent);
          if (hasClass(a, 'ui-page') && a.id !== currentPage) a.hidden = true;
          const layers = hasClass(a, 'ui-modal') ? [a] : [...a.querySelectorAll('.ui-modal')];
          for (const layer of layers) if (!layer.hidden) raiseModal(layer);
        }
        updateModality();
        break;
      }
      case 'remove':
        if (el) {
          for (const t of el.querySelectorAll('.ui-timer')) stopTimer(t.id);
          const layer = el.closest('.ui-modal');
          const back = layer && !layer.hidden ? layer.uiReturnFocus : null;
          (layer && layer.parentElement === root ? layer : el).remove();
          updateModality(back);
        }
        break;
      case 'set': if (el) setProperty(el, op.p, op.v); break;
      case 'css': if (el) applyCss(el, op.v); break;
      case 'page': showPage(op.id); updateModality(); break;
      case 'focus':
        if (el) (hasClass(el, 'ui-check') ? el.querySelector('input') : el).focus();
        break;
      case 'goto': go(op.url, op.window); break;
      default: break;
    }
  }
}

function go(url, newWindow) {
  let target;
  try { target = new URL(url, location.href); } catch (e) { return; }
  if (target.protocol !== 'http:' && target.protocol !== 'https:') return;
  if (newWindow) window.open(target.href, '_blank', 'noopener');
  else location.assign(target.href);
}

// --- Lists

function renderRows(list, rows) {
  const body = list.querySelector('tbody');
  body.replaceChildren();
  for (const row of rows) {
    const tr = document.createElement('tr');
    for (const cell of row) {
      const td = document.createElement('td');
      td.textContent = cell;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  list.querySelector('.ui-list-empty').hidden = rows.length > 0;
  markSelection(list);
  filterRows(list);
}

// A list whose rows can be selected takes the focus; the arrow keys then move the selection.
function makeFocusable(list) {
  list.tabIndex = Number(list.dataset.selection) === 0 ? -1 : 0;
}

function selectRows(list, rows) {
  list.uiSelected = rows;
  markSelection(list);
  send({ type: 'select', id: list.id, rows });
}

// Up, Down, Home, End, Page Up and Page Down move a single selection over the shown rows.
function moveSelection(list, key) {
  if (Number(list.dataset.selection) === 0 || hasClass(list, 'ui-disabled')) return false;
  const all = [...list.querySelectorAll('tbody tr')];
  const shown = all.filter((tr) => !tr.hidden);
  if (!shown.length) return false;
  const current = (list.uiSelected || []).length ? all[list.uiSelected[0]] : null;
  const at = current ? shown.indexOf(current) : -1;
  const page = Math.max(1, Math.floor(list.clientHeight / (shown[0].offsetHeight || 1)) - 1);
  const step = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page }[key];
  let next;
  if (key === 'Home') next = 0;
  else if (key === 'End') next = shown.length - 1;
  else if (step === undefined) return false;
  else next = at < 0 ? (step > 0 ? 0 : shown.length - 1) : at + step;
  next = Math.min(Math.max(next, 0), shown.length - 1);
  if (next === at) return true;
  const tr = shown[next];
  tr.scrollIntoView({ block: 'nearest' });
  selectRows(list, [tr.sectionRowIndex]);
  return true;
}

function markSelection(list) {
  const selected = new Set(list.uiSelected || []);
  list.querySelectorAll('tbody tr').forEach((tr, i) => tr.classList.toggle('ui-selected', selected.has(i)));
}

function applyWidths(list) {
  const widths = (list.dataset.widths || '').split(',').map((w) => w.trim());
  list.querySelectorAll('col').forEach((col, i) => {
    const w = widths[i] || '*';
    if (w === '*' || w === '') col.style.removeProperty('width');
    else col.style.setProperty('width', /%$/.test(w) ? w : w + 'px');
  });
}

function filterRows(list) {
  const criteria = (list.dataset.search || '').toLowerCase();
  for (const tr of list.querySelectorAll('tbody tr')) {
    tr.hidden = criteria !== '' && !tr.textContent.toLowerCase().includes(criteria);
  }
}

// --- Timers

function stopTimer(id) {
  const t = timers.get(id);
  if (t) { clearInterval(t); clearTimeout(t); timers.delete(id); }
}

function startTimer(el) {
  stopTimer(el.id);
  const mode = Number(el.dataset.mode);
  const period = Math.max(Number(el.dataset.period) || 0, 10);
  if (mode === 0 || el.dataset.enabled !== '1') return;
  const fire = () => {
    if (!document.body.contains(el)) { stopTimer(el.id); return; }
    send({ type: 'run', id: el.id });
  };
  if (mode === 1) {
    timers.set(el.id, setTimeout(() => { timers.delete(el.id); fire(); }, period));
  } else {
    timers.set(el.id, setInterval(fire, period));
  }
}

// --- Input

function activeRoot() {
  const top = topModal();
  return top ? byId(top.dataset.for) : byId(currentPage);
}

function focusables(container) {
  const out = [];
  const walk = (c) => {
    const kids = [...c.children].filter((k) => k.id && k.dataset.tab !== undefined);
    kids.sort((a, b) => Number(a.dataset.tab) - Number(b.dataset.tab));
    for (const k of kids) {
      if (k.hidden || hasClass(k, 'ui-disabled')) continue;
      if (hasClass(k, 'ui-container')) walk(k);
      else if (hasClass(k, 'ui-check')) out.push(k.querySelector('input'));
      else if (hasClass(k, 'ui-list') && k.tabIndex >= 0) out.push(k);
      else if (k.tagName === 'INPUT' || k.tagName === 'BUTTON') out.push(k);
    }
  };
  walk(container);
  if (hasClass(container, 'ui-message')) out.push(...container.querySelectorAll('button:not([hidden])'));
  return out.filter((e) => !e.disabled);
}

document.addEventListener('input', (e) => {
  const el = e.target;
  if (hasClass(el, 'ui-text')) send({ type: 'text', id: el.id, value: el.value });
});

document.addEventListener('change', (e) => {
  const box = e.target.closest('.ui-check');
  if (box && e.target.type === 'checkbox') send({ type: 'check', id: box.id, value: e.target.checked });
});

document.addEventListener('click', (e) => {
  const messageButton = e.target.closest('.ui-message [data-button]');
  if (messageButton) {
    send({ type: 'message', id: messageButton.closest('.ui-message').id,
           button: messageButton.dataset.button });
    return;
  }
  const button = e.target.closest('button.ui-button');
  if (button && button.id && !button.disabled) {
    send({ type: 'press', id: button.id });
    return;
  }
  const tr = e.target.closest('.ui-list tbody tr');
  if (tr) {
    const list = tr.closest('.ui-list');
    const mode = Number(list.dataset.selection);
    if (mode === 0 || hasClass(list, 'ui-disabled')) return;
    const index = tr.sectionRowIndex;
    let rows = [index];
    if (mode === 2 && (e.ctrlKey || e.metaKey)) {
      const set = new Set(list.uiSelected || []);
      if (set.has(index)) set.delete(index); else set.add(index);
      rows = [...set].sort((a, b) => a - b);
    }
    selectRows(list, rows);
  }
});

document.addEventListener('dblclick', (e) => {
  const td = e.target.closest('.ui-list tbody td');
  if (!td) return;
  const list = td.closest('.ui-list');
  send({ type: 'dblpress', id: list.id, row: td.parentElement.sectionRowIndex, column: td.cellIndex });
});

document.addEventListener('keydown', (e) => {
  const active = activeRoot();
  if (hasClass(e.target, 'ui-list') && !e.altKey && !e.ctrlKey && !e.metaKey &&
      moveSelection(e.target, e.key)) {
    e.preventDefault();
  } else if (e.key === 'Enter' && hasClass(e.target, 'ui-text')) {
    e.preventDefault();
    send({ type: 'enter', id: e.target.id });
  } else if (e.key === 'Escape' && active) {
    e.preventDefault();
    send({ type: 'escape', id: active.id });
  } else if (e.key === 'Tab' && active) {
    const list = focusables(active);
    if (!list.length) return;
    const at = list.indexOf(document.activeElement);
    let next = at < 0 ? 0 : at + (e.shiftKey ? -1 : 1);
    const wraps = !hasClass(active, 'ui-page') || active.dataset.wrap === '1';
    if (next >= list.length) { if (!wraps) return; next = 0; }
    if (next < 0) { if (!wraps) return; next = list.length - 1; }
    e.preventDefault();
    list[next].focus();
  }
});

function reportError(name, message, stack) {
  if (errorsSent >= kMaxErrors) return;
  errorsSent += 1;
  send({ type: 'jserror', name: String(name || 'Error'), message: String(message || ''),
         stack: String(stack || '') });
}
window.addEventListener('error', (e) => reportError(e.error && e.error.name, e.message,
                                                    e.error && e.error.stack));
window.addEventListener('unhandledrejection', (e) => {
  const r = e.reason || {};
  reportError(r.name, r.message || String(e.reason), r.stack);
});

// A ping keeps the session alive while the page stays open.
setInterval(() => { if (!inFlight && queue.length === 0) send({ type: 'ping' }); }, 60000);

prepare(root);
apply(init.ops || []);
for (const layer of root.querySelectorAll('.ui-modal')) if (!layer.hidden) raiseModal(layer);
updateModality();
setIdle();
// The page announces itself, so the server can tell a page open in a browser from a page load
// nobody runs when it must end sessions to make room.
send({ type: 'ping' });
