// A real drag of files from another window onto the page.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { assert, eventually, test } from '../harness.mjs';

function drag(x, y, paths) {
  const helper = process.env.MURVANTO_E2E_DRAG_SOURCE;
  return new Promise((resolve, reject) => {
    const child = spawn(helper, [String(x), String(y), ...paths], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, stderr }));
  });
}

const noHelper = !process.env.MURVANTO_E2E_DRAG_SOURCE && 'no drag helper (MURVANTO_E2E_DRAG_SOURCE)';

test('files dragged onto the window reach the page as paths and do not navigate', { skip: noHelper }, async (app) => {
  const first = path.join(app.work, 'dragged ñ.csv');
  const second = path.join(app.work, 'second.parquet');
  fs.writeFileSync(first, 'a,b\n1,2\n');
  fs.writeFileSync(second, '');
  await app.listen({ forward: false });
  const result = await drag(700, 400, [first, second]);
  assert.equal(result.code, 0, result.stderr);
  const events = await eventually(async () => {
    const seen = (await app.events()).filter((e) => e.event === 'drag-drop');
    return seen.some((e) => e.payload.type === 'drop') && seen;
  });
  const types = events.map((e) => e.payload.type);
  assert.equal(types[0], 'enter');
  assert.equal(types[types.length - 1], 'drop');
  assert.ok(types.includes('over'), types.join(','));
  assert.ok(!types.includes('leave'), 'a drop is not reported as leaving');
  const drop = events[events.length - 1].payload;
  assert.deepEqual(drop.paths, [first, second]);
  assert.ok(drop.position.x > 0 && drop.position.y > 0, JSON.stringify(drop.position));
  assert.deepEqual(events[0].payload.paths, [first, second]);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await app.session.url(), 'murvanto://app/index.html');
});
