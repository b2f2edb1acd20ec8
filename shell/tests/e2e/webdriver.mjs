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

export async function request(base, method, path, body, { timeout } = {}) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: timeout === undefined ? undefined : AbortSignal.timeout(timeout),
  });
  const text = await response.text();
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

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async start(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, {
      timeout: SESSION_START_MS,
    });
    return new Session(base, value.sessionId);
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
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
