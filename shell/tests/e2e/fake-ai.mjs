// A loopback stand-in for the two AI services, for end-to-end tests: it
// records every request and answers the way Gemini and Brisq word their
// answers. The program reaches it through the "geminiHost"/"brisqHost"
// settings, which a dataset's engine reads when the dataset is opened: call
// `useFakeAi` before opening the dataset under test, and `close` at the end
// (it removes the settings again, so later files see the real defaults).
//
//   const ai = await startFakeAi();
//   ai.onGemini((request) => geminiText(JSON.stringify({ ... })));
//   await useFakeAi(ai);
//   ... ai.requests ...
//   await ai.close();
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

export const BUNDLE_ID = 'com.orbisfield.murvanto';

// The folder the program keeps its projects (and settings.json) in.
export function storageDir() {
  const base = process.env.XDG_DATA_HOME || path.join(process.env.HOME, '.local/share');
  return path.join(base, BUNDLE_ID, 'projects');
}

// A finished Gemini generateContent answer whose one part is `text`.
export function geminiText(text, { finishReason = 'STOP', grounding } = {}) {
  const candidate = { content: { parts: [{ text }], role: 'model' }, finishReason };
  if (grounding) candidate.groundingMetadata = grounding;
  return { status: 200, body: { candidates: [candidate] } };
}

// A page of Gemini's model list.
export function geminiModels(ids) {
  return {
    status: 200,
    body: { models: ids.map((id) => ({ name: `models/${id}`, supportedGenerationMethods: ['generateContent'] })) },
  };
}

// Brisq's closed-question answers: each question key with its chosen criterion.
export function brisqChoices(choices) {
  const answers = {};
  for (const [question, choice] of Object.entries(choices)) answers[question] = { choice, type: 'choice' };
  return { status: 200, body: { answers } };
}

export function brisqModels(names) {
  return { status: 200, body: { models: names.map((name) => ({ name })) } };
}

// A service failure in the service's own words.
export function failure(status, message) {
  return { status, body: { error: { code: status, message } } };
}

// Which service and call a request is.
function classify(method, url) {
  if (method === 'GET' && url.startsWith('/v1beta/models')) return 'gemini-models';
  if (method === 'POST' && /^\/v1beta\/models\/[^/]+:generateContent/.test(url)) return 'gemini';
  if (method === 'GET' && url.startsWith('/v1/models')) return 'brisq-models';
  if (method === 'POST' && url.startsWith('/v1/coreplane')) return 'brisq';
  return 'unknown';
}

// The services started and not closed yet: a case that fails before its
// file's last case leaves its own open, which the runner closes.
const running = new Set();

// Closes every service still open and removes the settings that point at them.
export async function closeLeftFakeAi() {
  const left = [...running];
  await Promise.all(left.map((ai) => ai.close()));
  removeFakeAiSettings();
  return left.length;
}

export async function startFakeAi() {
  const handlers = {
    gemini: () => failure(500, 'no scripted answer'),
    'gemini-models': () => geminiModels(['gemini-2.5-flash', 'gemini-2.5-flash-lite']),
    brisq: () => failure(500, 'no scripted answer'),
    'brisq-models': () => brisqModels(['brisq-large']),
  };
  const requests = [];
  const held = new Set();

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', async () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try {
        json = text ? JSON.parse(text) : null;
      } catch {
        json = null;
      }
      const kind = classify(req.method, req.url);
      const model = kind === 'gemini' ? decodeURIComponent(req.url.split('/')[3].split(':')[0]) : null;
      const request = { kind, method: req.method, url: req.url, model, headers: req.headers, body: text, json };
      requests.push(request);
      let reply;
      try {
        const handler = handlers[kind];
        reply = handler ? await handler(request) : { status: 404, body: { error: { code: 404, message: 'not found' } } };
      } catch (error) {
        reply = failure(500, String(error?.message ?? error));
      }
      if (res.destroyed) return;
      const body = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
      res.writeHead(reply.status ?? 200, { 'content-type': reply.contentType ?? 'application/json' });
      res.end(body);
    });
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;

  const ai = {
    url,
    requests,
    // Requests of one kind ('gemini', 'gemini-models', 'brisq', 'brisq-models').
    seen(kind) {
      return requests.filter((request) => request.kind === kind);
    },
    // A handler gets the request ({kind, url, model, headers, body, json}) and
    // gives (or resolves to) {status, body}; see the reply helpers above.
    onGemini(handler) {
      handlers.gemini = handler;
    },
    onGeminiModels(handler) {
      handlers['gemini-models'] = handler;
    },
    onBrisq(handler) {
      handlers.brisq = handler;
    },
    onBrisqModels(handler) {
      handlers['brisq-models'] = handler;
    },
    // A promise the test resolves later: a handler can await `gate.wait`
    // to hold its answer until `gate.release()`.
    gate() {
      let release;
      const wait = new Promise((resolve) => {
        release = resolve;
      });
      const entry = { wait, release };
      held.add(entry);
      return entry;
    },
    async close() {
      running.delete(ai);
      for (const entry of held) entry.release();
      removeFakeAiSettings();
      if (!server.listening) return;
      await new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      });
    },
  };
  running.add(ai);
  return ai;
}

// Points both services at the fake (for datasets opened from now on).
export async function useFakeAi(ai) {
  const dir = storageDir();
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify({ geminiHost: ai.url, brisqHost: ai.url }));
}

export function removeFakeAiSettings() {
  fs.rmSync(path.join(storageDir(), 'settings.json'), { force: true });
}
