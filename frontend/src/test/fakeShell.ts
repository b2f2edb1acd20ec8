// A stand-in for the window's "ipc" handler: records every message and answers
// from per-command handlers the way the window does (a missing handler
// rejects; a result is kept as JSON text under the call's answer name, the
// call settles without a value and the page fetches the text).
type Handler = (args: Record<string, unknown>) => unknown;

export interface SentMessage {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeShell {
  sent: SentMessage[];
  handle(cmd: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  commands(): string[];
  remove(): void;
}

interface WebkitWindow {
  webkit?: unknown;
  __murvanto_emit?: (event: string, payload: unknown) => void;
}

const ANSWER_PREFIX = "/ipc/answer/";

export function installFakeShell(): FakeShell {
  const handlers = new Map<string, Handler>();
  const sent: SentMessage[] = [];
  const answers = new Map<string, string>();
  const target = window as unknown as WebkitWindow;
  target.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(message: string): Promise<unknown> {
          const { cmd, args, answer } = JSON.parse(message) as SentMessage & { answer: string };
          sent.push({ cmd, args });
          const handler = handlers.get(cmd);
          if (!handler) return Promise.reject(new Error(`command ${cmd} not found`));
          try {
            return Promise.resolve(handler(args)).then((value) => {
              answers.set(answer, JSON.stringify(value === undefined ? null : value));
              return undefined;
            });
          } catch (error) {
            return Promise.reject(error);
          }
        },
      },
    },
  };
  const realFetch = globalThis.fetch;
  globalThis.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
    const address = typeof input === "string" ? input : input instanceof URL ? input.pathname : input.url;
    if (!address.startsWith(ANSWER_PREFIX)) return realFetch(input, init);
    const name = address.slice(ANSWER_PREFIX.length);
    const text = answers.get(name);
    answers.delete(name);
    if (text === undefined) return Promise.reject(new TypeError("Load failed"));
    return Promise.resolve(new Response(text, { status: 200, headers: { "Content-Type": "application/json" } }));
  }) as typeof fetch;
  return {
    sent,
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    emit: (event, payload) => target.__murvanto_emit?.(event, payload),
    commands: () => sent.map((message) => message.cmd),
    remove: () => {
      delete target.webkit;
      globalThis.fetch = realFetch;
    },
  };
}

export function flushPromises(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
