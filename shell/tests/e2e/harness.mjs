// What test files import: `test` registers a case, `assert` checks it.
// A test receives the app (see run.mjs) and fails by throwing.
//   test(name, fn) or test(name, { skip: reason, timeout: ms }, fn)
// A truthy `skip` (its text says why) reports the case as skipped, not run;
// `timeout` replaces the usual limit of a case (for timings on large files).
import assertModule from 'node:assert/strict';

import { CaseEnded } from './webdriver.mjs';

export const registered = [];

export function test(name, options, fn) {
  if (typeof options === 'function') registered.push({ name, fn: options, skip: false });
  else registered.push({ name, fn, skip: options?.skip || false, timeout: options?.timeout });
}

export const assert = assertModule;

// The page's channel object as a script expression, kept alive by a global.
// WebKit drops a wrapper that nothing in the page references at a garbage
// collection, and with it any property a test set on it: a replaced
// postMessage would quietly be the real one again a moment later.
export const PAGE_CHANNEL = '(window.__e2eIpc ??= window.webkit.messageHandlers.ipc)';

// A call through the page's channel as the front-end makes it, as a script
// expression: a function of (cmd, args) giving the promise of the result,
// rejected with the shell's sentence. The call names its answer; the window
// settles the call without a value and keeps the answer's JSON text under
// that name until the page fetches it. A window that hands the text over
// itself (an earlier build, as the stress runs measure) is read as well.
export const PAGE_CALL = `(window.__e2eCall ??= (() => {
  const page = 'e2e' + Math.random().toString(36).slice(2, 10);
  let count = 0;
  return (cmd, args = {}) => {
    count += 1;
    const answer = page + '.' + count;
    return window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd, args, answer })).then((reply) =>
      typeof reply === 'string' ? JSON.parse(reply)
        : fetch('/ipc/answer/' + answer, { cache: 'no-store' }).then((response) => {
            if (!response.ok) throw new Error('the answer of ' + cmd + ' could not be read');
            return response.text();
          }).then((text) => JSON.parse(text)));
  };
})())`;

// Every bound of this suite only ends a wait that would otherwise hang: a
// test's figures are written as a quiet machine needs them and stretched by
// this factor, so a loaded machine (the suite has run at six times its cores)
// is never what ends one. MURVANTO_E2E_LOAD_SLACK replaces the factor (the
// runner's own checks run at 1, so that their cases run out of time at once).
export const LOAD_SLACK = Number(process.env.MURVANTO_E2E_LOAD_SLACK) || 10;

// Waits until `probe()` gives a truthy value (or throws its last failure).
// Only a wait that fails takes the whole bound. A case the runner has given
// up on ends its waits at once (its session's calls throw CaseEnded).
export async function eventually(probe, { timeout = 10000, interval = 50 } = {}) {
  const end = Date.now() + timeout * LOAD_SLACK;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = new Error('condition not met');
    } catch (error) {
      if (error instanceof CaseEnded) throw error;
      last = error;
    }
    if (Date.now() > end) throw last;
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// Closes every dataset tab, one at a time (a file leaves no tab behind).
export async function closeAllTabs(app) {
  for (;;) {
    const buttons = await app.session.findAll('.mv-close-tab');
    if (buttons.length === 0) return;
    await app.session.click(buttons[0]);
    await eventually(async () => (await app.session.findAll('.mv-close-tab')).length < buttons.length, { timeout: 10000 });
  }
}

// Sets a field as typing or choosing would, so the page's own handlers see it:
// through the element's prototype setter (the page's framework watches the
// instance's) and an input event (change for a select). A render of the field
// that lands first puts its old value back before the event is read, and the
// value is never taken; so the value is set again until the field keeps it.
export async function setField(app, css, value) {
  await eventually(() =>
    app.execute(
      `const element = document.querySelector(arguments[0]);
       if (!element) return false;
       Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value').set.call(element, arguments[1]);
       // What the field holds once set (a URL field trims its ends).
       const set = element.value;
       element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
       return element.value === set;`,
      css,
      value,
    ),
  );
}

// Picks a value in the settings dialog's `index`-th select (0 language, 1
// appearance), as a change of the select would, and waits until the page has
// taken it: the select keeps it and the stored preference follows. The value
// is set through the element's own setter (the page's framework watches the
// instance's), and set again if a change was not taken.
export async function chooseSetting(app, index, value) {
  await eventually(async () => {
    await app.execute(
      `const select = document.querySelectorAll('.mv-settings-dialog select')[arguments[0]];
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[1]);
       select.dispatchEvent(new Event('change', { bubbles: true }));`,
      index,
      value,
    );
    return app.execute(
      `const select = document.querySelectorAll('.mv-settings-dialog select')[arguments[0]];
       const stored = JSON.parse(localStorage.getItem('murvanto.ui.v1') || '{}');
       return select.value === arguments[1] && stored[arguments[0] === 0 ? 'language' : 'theme'] === arguments[1];`,
      index,
      value,
    );
  });
}

// The label of the shown dataset's tab, or null.
export const activeLabel = (app) =>
  app.execute("const e = document.querySelector('.mv-dataset-tab.is-active .mv-dataset-tab-label'); return e ? e.textContent : null;");

// Opens a file from the empty state through the answered open dialog.
export async function openFile(app, file, { timeout = 20000 } = {}) {
  app.setDialogAnswers([file]);
  // The empty state can be drawn again while the page settles (a restore after
  // a restart replaces it), so a button found a moment ago may be gone: find
  // and click it again until the click lands.
  await eventually(
    async () => {
      await app.session.click(await app.session.find('.mv-empty .mv-primary'));
      return true;
    },
    { timeout: 10000 },
  );
  const name = file.split('/').at(-1);
  await eventually(async () => (await activeLabel(app)) === name, { timeout });
}

// Clicks a button found by its text inside a container, once it is enabled.
export const clickText = (app, css, wanted) =>
  eventually(
    () =>
      app.execute(
        `const button = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
         if (!button || button.disabled) return false;
         button.click();
         return true;`,
        css,
        wanted,
      ),
    { timeout: 10000 },
  );

// Waits until a chart is drawn and no longer loading.
export const chartDrawn = (app) =>
  eventually(
    () => app.execute("return !!document.querySelector('.mv-plot-vega canvas') && !document.querySelector('.mv-plot-spinner');"),
    { timeout: 20000 },
  );

// Clicks the enabled button of `scope` whose text is `label`.
export async function clickButton(app, scope, label) {
  const index = await app.execute(
    'return [...document.querySelectorAll(arguments[0] + " button")].findIndex((b) => b.textContent === arguments[1] && !b.disabled);',
    scope,
    label,
  );
  assertModule.ok(index >= 0, `an enabled "${label}" button in ${scope}`);
  await app.session.click((await app.session.findAll(`${scope} button`))[index]);
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Moves the pointer over the chart at fractions of its canvas's size from its
// centre, each height for each width in turn, until a tooltip shows; gives its
// lines, or null when none showed anywhere.
export async function hoverForTooltip(app, across, down) {
  const canvas = await app.session.find('.mv-plot-vega canvas');
  await app.execute("arguments[0].scrollIntoView({ block: 'center' });", { [ELEMENT]: canvas });
  const [width, height] = await app.execute('const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];', { [ELEMENT]: canvas });
  for (const fy of down) {
    for (const fx of across) {
      const [x, y] = [Math.round(fx * width), Math.round(fy * height)];
      await app.session.call('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', origin: { [ELEMENT]: canvas }, x, y, duration: 0 },
              { type: 'pointerMove', origin: { [ELEMENT]: canvas }, x: x + 2, y, duration: 50 },
            ],
          },
        ],
      });
      await app.session.call('DELETE', '/actions');
      const lines = await eventually(
        async () => {
          const shown = await app.execute("return [...document.querySelectorAll('.mv-plot-tooltip div')].map((e) => e.textContent);");
          return shown.length > 0 && shown;
        },
        { timeout: 1500 },
      ).catch(() => null);
      if (lines) return lines;
    }
  }
  return null;
}
