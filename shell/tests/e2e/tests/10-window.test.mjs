// The window itself: the embedded page, its size, policy, navigation and theme.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { assert, eventually, test } from '../harness.mjs';

test('the window opens on the embedded page', async (app) => {
  assert.equal(await app.session.title(), 'Murvanto');
  assert.equal(await app.session.url(), 'murvanto://app/index.html');
  const page = await app.execute(`return {
    lang: document.documentElement.lang,
    root: !!document.getElementById('root'),
    secure: window.isSecureContext,
    uuid: typeof crypto.randomUUID === 'function' ? crypto.randomUUID().length : 0 };`);
  assert.deepEqual(page, { lang: 'es', root: true, secure: true, uuid: 36 });
  // Give the front-end a moment to draw, then keep the picture.
  await new Promise((resolve) => setTimeout(resolve, 700));
  await app.screenshot('root');
});

test('the window is 1440 by 900 and cannot be made smaller than 1000 by 640', async (app) => {
  const rect = await app.session.windowRect();
  assert.equal(rect.width, 1440);
  assert.equal(rect.height, 900);
  const small = await app.session.setWindowRect({ width: 600, height: 400 });
  assert.ok(small.width >= 1000 && small.height >= 640, `resized to ${small.width}x${small.height}`);
  const back = await app.session.setWindowRect({ width: 1440, height: 900 });
  assert.equal(back.width, 1440);
});

test('every file is served with the content-security policy', async (app) => {
  const headers = await app.session.executeAsync(`const done = arguments[0];
    fetch('/index.html').then((r) => done({ status: r.status, csp: r.headers.get('content-security-policy'),
      type: r.headers.get('content-type') }), (e) => done({ error: String(e) }));`);
  assert.equal(headers.status, 200);
  assert.match(headers.type, /^text\/html/);
  assert.equal(
    headers.csp,
    "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: murvanto://app",
  );
  const missing = await app.session.executeAsync(`const done = arguments[0];
    fetch('/assets/no-such-file.js').then((r) => done('status ' + r.status), () => done('refused'));`);
  assert.equal(missing, 'refused');
});

test('the policy blocks an outside fetch and inline scripts, and lets run-time compiled code run', async (app) => {
  let hits = 0;
  const server = http.createServer((req, res) => {
    hits++;
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end('secret');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const url = `http://127.0.0.1:${server.address().port}/data`;
    const result = await app.session.executeAsync(
      `const [url, done] = arguments;
       fetch(url).then((r) => r.text()).then((t) => done('fetched ' + t), (e) => done('blocked'));`,
      url,
    );
    assert.equal(result, 'blocked');
    assert.equal(hits, 0);
  } finally {
    server.close();
  }
  const inline = await app.session.executeAsync(`const done = arguments[0];
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    setTimeout(() => done(window.__inlineRan), 100);`);
  assert.equal(inline, false);
  assert.equal(await app.execute("return new Function('a', 'b', 'return a * b')(6, 7);"), 42);
});

test('the window stays on the app and sends web links to the browser', async (app) => {
  await app.execute(`const a = document.createElement('a');
    a.href = 'https://example.com/docs?q=1'; a.textContent = 'docs'; a.id = 'e2e-link';
    document.body.appendChild(a);`);
  await app.session.click(await app.session.find('#e2e-link'));
  await eventually(() => app.openedUrls().includes('https://example.com/docs?q=1'));
  await app.execute("const a = document.getElementById('e2e-link'); a.href = 'https://example.org/new'; a.target = '_blank';");
  await app.session.click(await app.session.find('#e2e-link'));
  await eventually(() => app.openedUrls().includes('https://example.org/new'));
  await app.execute("location.href = 'file:///etc/passwd';");
  await app.execute("location.href = 'https://example.net/scripted';");
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(await app.session.url(), 'murvanto://app/index.html');
  assert.deepEqual(app.openedUrls(), ['https://example.com/docs?q=1', 'https://example.org/new']);
  await app.execute("document.getElementById('e2e-link').remove();");
});

test('the dark theme applies to the page and back', async (app) => {
  const dark = () => app.execute("return matchMedia('(prefers-color-scheme: dark)').matches;");
  const initial = await dark();
  assert.deepEqual(await app.invoke('shell:set_theme', { theme: 'dark' }), { ok: true, value: null });
  await eventually(async () => (await dark()) === true);
  assert.deepEqual(await app.invoke('shell:set_theme', { theme: 'light' }), { ok: true, value: null });
  await eventually(async () => (await dark()) === false);
  assert.deepEqual(await app.invoke('shell:set_theme', { theme: null }), { ok: true, value: null });
  await eventually(async () => (await dark()) === initial);
  const bad = await app.invoke('shell:set_theme', { theme: 'sepia' });
  assert.deepEqual(bad, { ok: false, error: 'invalid theme: expected null, "light" or "dark"' });
});

test('the page cannot download files on its own', async (app) => {
  const downloads = path.join(process.env.HOME || '/nonexistent', 'Downloads');
  await app.execute(`const a = document.createElement('a');
    a.href = '/index.html'; a.download = 'e2e-download.html'; a.id = 'e2e-download'; a.textContent = 'download';
    document.body.appendChild(a);`);
  await app.session.click(await app.session.find('#e2e-download'));
  await new Promise((resolve) => setTimeout(resolve, 700));
  await app.execute("document.getElementById('e2e-download').remove();");
  assert.equal(await app.session.url(), 'murvanto://app/index.html');
  const saved = fs.existsSync(downloads) ? fs.readdirSync(downloads) : [];
  assert.deepEqual(saved, []);
});
