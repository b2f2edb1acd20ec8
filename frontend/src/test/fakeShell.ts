// A stand-in for the window's "ipc" handler: records every message and answers
// from per-command handlers (a missing handler rejects like the window does).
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

export function installFakeShell(): FakeShell {
  const handlers = new Map<string, Handler>();
  const sent: SentMessage[] = [];
  const target = window as unknown as WebkitWindow;
  target.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(message: string): Promise<unknown> {
          const { cmd, args } = JSON.parse(message) as SentMessage;
          sent.push({ cmd, args });
          const handler = handlers.get(cmd);
          if (!handler) return Promise.reject(new Error(`command ${cmd} not found`));
          try {
            // Answered as the window answers: the result's JSON text.
            return Promise.resolve(handler(args)).then((value) =>
              value === undefined ? value : JSON.stringify(value),
            );
          } catch (error) {
            return Promise.reject(error);
          }
        },
      },
    },
  };
  return {
    sent,
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    emit: (event, payload) => target.__murvanto_emit?.(event, payload),
    commands: () => sent.map((message) => message.cmd),
    remove: () => {
      delete target.webkit;
    },
  };
}

export function flushPromises(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
