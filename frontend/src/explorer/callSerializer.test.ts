import { describe, expect, it } from "vitest";
import { createCallSerializer } from "./callSerializer";

const deferred = <T,>() => {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
};

describe("createCallSerializer", () => {
  it.each([
    ["runs tasks one at a time in call order", [false, false, false], [null, null, null], ["0", "1", "2"], [0, 1, 2]],
    ["skips a task that went stale before its turn", [false, true, false], [null, null, null], ["0", null, "2"], [0, 2]],
    ["a failure fails only its own call", [false, false, false], [null, "boom", null], ["0", "boom!", "2"], [0, 1, 2]],
  ])("%s", async (_name, stale, failures, expected, started) => {
    const serialize = createCallSerializer();
    const log: number[] = [];
    let running = 0;
    const gates = stale.map(() => deferred<void>());
    const results = stale.map((isStale, index) =>
      serialize(
        async () => {
          running += 1;
          expect(running).toBe(1);
          log.push(index);
          await gates[index].promise;
          running -= 1;
          if (failures[index]) throw failures[index];
          return String(index);
        },
        () => isStale,
      ).catch((reason) => `${reason}!`),
    );
    gates.forEach((gate) => gate.resolve());
    expect(await Promise.all(results)).toEqual(expected);
    expect(log).toEqual(started);
  });

  it("tests staleness when the turn comes, not at the call", async () => {
    const serialize = createCallSerializer();
    const gate = deferred<void>();
    let stale = false;
    const first = serialize(() => gate.promise.then(() => "first"), () => false);
    let ran = false;
    const second = serialize(async () => (ran = true), () => stale);
    stale = true;
    gate.resolve();
    expect(await first).toBe("first");
    expect(await second).toBeNull();
    expect(ran).toBe(false);
  });

  it("sends a call at once when nothing is queued, and queues it otherwise", async () => {
    const serialize = createCallSerializer();
    const gate = deferred<void>();
    let firstStarted = false;
    let secondStarted = false;
    const first = serialize(async () => {
      firstStarted = true;
      await gate.promise;
    }, () => false);
    expect(firstStarted).toBe(true);
    const second = serialize(async () => void (secondStarted = true), () => false);
    await Promise.resolve();
    expect(secondStarted).toBe(false);
    gate.resolve();
    await first;
    await second;
    expect(secondStarted).toBe(true);
    let thirdStarted = false;
    await serialize(() => Promise.resolve(), () => true);
    void serialize(async () => void (thirdStarted = true), () => false);
    expect(thirdStarted).toBe(true);
  });
});
