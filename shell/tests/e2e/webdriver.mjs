// A small W3C WebDriver client over fetch: only what the suite uses.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${error}: ${message}`);
    this.status = status;
    this.error = error;
  }
}

// A session whose program never comes up leaves the driver waiting with no
// answer; the start is given up after this long instead of fetch's own five minutes.
const SESSION_START_MS = 60000;

// What a call of a case that has ended throws: the runner gave up on the
// case (its time ran out), and nothing it still does may reach the program
// the next case drives.
export class CaseEnded extends Error {
  constructor(message = 'the case has ended') {
    super(message);
    this.name = 'CaseEnded';
  }
}

// A call with no answer after `timeout` ms, or once `signal` (the case's)
// is aborted, is given up: the driver waits on a program that does not
// answer for as long as the program takes, which may be forever.
export async function request(base, method, path, body, { timeout, signal } = {}) {
  if (signal?.aborted) throw new CaseEnded();
  const signals = [signal, timeout === undefined ? undefined : AbortSignal.timeout(timeout)].filter(Boolean);
  let response;
  let text;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: signals.length === 0 ? undefined : AbortSignal.any(signals),
    });
    text = await response.text();
  } catch (error) {
    if (signal?.aborted) throw new CaseEnded();
    if (error?.name === 'TimeoutError') throw new WebDriverError(0, 'no answer', `${method} ${path} had no answer in ${timeout / 1000} s`);
    throw error;
  }
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError(response.status, 'invalid response', text.slice(0, 200));
  }
  if (!response.ok) {
    const v = json.value || {};
    throw new WebDriverError(response.status, v.error || 'unknown error', v.message || text.slice(0, 200));
  }
  return json.value;
}

// A call's bound when nothing shorter is asked: longer than any script's own
// time-out (the runner's case bound), so only a call the driver never
// answers is ended by it.
export const CALL_MS = 330000;

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    this.signal = undefined;
    this.timeout = CALL_MS;
  }

  // The same session for one case: its calls end once `signal` is aborted.
  // `timeout` bounds each call (the session's own bound when not given).
  bound({ signal = this.signal, timeout = this.timeout } = {}) {
    const view = Object.create(this);
    view.signal = signal;
    view.timeout = timeout;
    return view;
  }

  static async start(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, {
      timeout: SESSION_START_MS,
    });
    return new Session(base, value.sessionId);
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body, { timeout: this.timeout, signal: this.signal });
  }

  end() {
    return this.call('DELETE', '');
  }

  title() {
    return this.call('GET', '/title');
  }

  url() {
    return this.call('GET', '/url');
  }

  windowRect() {
    return this.call('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.call('POST', '/window/rect', rect);
  }

  // Runs `script` (a function body) in the page and gives its return value.
  execute(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  // Runs `script` with a callback as its last argument; gives what it is called with.
  executeAsync(script, ...args) {
    return this.call('POST', '/execute/async', { script, args });
  }

  async find(css) {
    const value = await this.call('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }

  async findAll(css) {
    const value = await this.call('POST', '/elements', { using: 'css selector', value: css });
    return value.map((v) => v[ELEMENT]);
  }

  click(element) {
    return this.call('POST', `/element/${element}/click`, {});
  }

  text(element) {
    return this.call('GET', `/element/${element}/text`);
  }

  type(element, text) {
    return this.call('POST', `/element/${element}/value`, { text });
  }

  // A PNG of the page, as bytes.
  async screenshot() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64');
  }

  setTimeouts(timeouts) {
    return this.call('POST', '/timeouts', timeouts);
  }
}
