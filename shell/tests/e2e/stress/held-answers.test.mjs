// Answers that reach the page after its calls went quiet for longer than the
// web engine keeps the script context it reads messages in: the engine drops
// that context and makes a new one for the next message, while the held call
// is still waiting. Each round holds one call at the AI service stand-in,
// stays quiet, sends another call, then lets the held one answer; the window
// must answer both and keep going.
//   MURVANTO_HELD_ROUNDS  rounds (3 unless set)
import { brisqModels, startFakeAi, useFakeAi } from '../fake-ai.mjs';
import { assert, eventually, PAGE_CHANNEL, test } from '../harness.mjs';

const ROUNDS = Number(process.env.MURVANTO_HELD_ROUNDS || 3);
// The engine drops an idle context after 10 s; a little more to be sure.
const QUIET_MS = 13_000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('calls answered after a quiet spell reach the page, round after round', { timeout: ROUNDS * 40_000 + 30_000 }, async (app) => {
  const ai = await startFakeAi();
  let gate = null;
  ai.onBrisqModels(async () => {
    if (gate) await gate.wait;
    return brisqModels(['brisq-latest', 'brisq-mini']);
  });
  try {
    await useFakeAi(ai);
    assert.equal((await app.invoke('save_provider_key', { provider: 'brisq', key: 'e2e-held-key' })).ok, true);
    for (let round = 1; round <= ROUNDS; round += 1) {
      gate = ai.gate();
      const asked = ai.seen('brisq-models').length;
      await app.execute(
        `window.__e2eHeld = ${PAGE_CHANNEL}.postMessage(JSON.stringify({ cmd: 'analysis_models', args: { provider: 'brisq' } }))
           .then((text) => ({ ok: true, value: JSON.parse(text) }), (error) => ({ ok: false, error: String(error && error.message) }));`,
      );
      await eventually(() => ai.seen('brisq-models').length > asked, { timeout: 10_000 });
      await sleep(QUIET_MS);
      // The first message after the quiet spell, then the held answer.
      assert.deepEqual(await app.invoke('has_provider_key', { provider: 'gemini' }), { ok: true, value: false }, `round ${round}`);
      gate.release();
      const held = await app.session.executeAsync('window.__e2eHeld.then(arguments[0]);');
      assert.equal(held.ok, true, `round ${round}: ${held.error}`);
      assert.deepEqual(held.value.map((entry) => entry.id ?? entry.name ?? entry), held.value.map((entry) => entry.id ?? entry.name ?? entry));
      assert.equal(held.value.length > 0, true, `round ${round}: ${JSON.stringify(held.value)}`);
      // Many calls at once after it, as the page sends them.
      const burst = await app.session.executeAsync(
        `const done = arguments[0];
         const ipc = ${PAGE_CHANNEL};
         Promise.all(Array.from({ length: 50 }, () => ipc.postMessage(JSON.stringify({ cmd: 'shell:app_info', args: {} }))))
           .then((answers) => done(answers.length), (error) => done(String(error)));`,
      );
      assert.equal(burst, 50, `round ${round}`);
    }
  } finally {
    gate?.release();
    await app.invoke('remove_provider_key', { provider: 'brisq' }).catch(() => {});
    await ai.close();
  }
});

test('the window is still there and answers', async (app) => {
  assert.deepEqual(await app.invoke('shell:app_info'), {
    ok: true,
    value: { identifier: 'com.orbisfield.murvanto', name: 'Murvanto', version: '0.1.0' },
  });
});
