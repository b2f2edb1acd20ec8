import { t } from "../preferences/translate";
import { shownMessage } from "./messages";

// The one place that talks to the native window. Everything the page needs of
// the desktop side (commands, events, dialogs, window, menu, folders) goes
// through the reply-capable script-message handler "ipc" that the window
// registers, and events come back through `window.__murvanto_emit`.
// Outside the window (a plain browser, the unit tests) every call fails with
// `ShellUnavailableError` instead of hanging.

export type EventPayload = unknown;
export type EventHandler<T = EventPayload> = (payload: T) => void;
export type UnlistenFn = () => void;

interface IpcHandler {
  postMessage(message: string): Promise<unknown>;
}

interface WebkitGlobal {
  webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  __murvanto_emit?: (event: string, payload: EventPayload) => void;
}

// Shown when the page is opened outside the application window.
export const SHELL_UNAVAILABLE = "Abre Murvanto para trabajar con archivos locales.";

export class ShellUnavailableError extends Error {
  // Translated in the language current when the call was made.
  constructor(message: string = t(SHELL_UNAVAILABLE)) {
    super(message);
    this.name = "ShellUnavailableError";
  }
}

function scope(): WebkitGlobal | undefined {
  return typeof window === "undefined" ? undefined : (window as unknown as WebkitGlobal);
}

function ipcHandler(): IpcHandler | null {
  const handler = scope()?.webkit?.messageHandlers?.ipc;
  return handler && typeof handler.postMessage === "function" ? handler : null;
}

// The presence flag: the window injects the "ipc" handler before the page runs.
export function isShellPresent(): boolean {
  return ipcHandler() !== null;
}

// Mac only matters for the window-button room of an overlay title bar.
export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && /Mac/.test(navigator.platform ?? "");
}

// A rejection of the native side arrives as an Error (its message is the
// sentence) or as the bare sentence; callers always get the sentence.
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  if (reason === undefined || reason === null) return "";
  try {
    return String(reason);
  } catch {
    return "";
  }
}

// Each call names the place its answer will wait in: this page's own key
// (the shell drops the answers of a page that was replaced) and a count.
const pageKey = (() => {
  const crypto = typeof globalThis === "undefined" ? undefined : globalThis.crypto;
  if (crypto && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `p${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
})();
let callCount = 0;

// Where the window keeps a call's answer, under the page's own origin.
export function answerAddress(answer: string): string {
  return `/ipc/answer/${answer}`;
}

// Fetched once: the answer's JSON text, parsed here so that records keep the
// member order they were written in.
async function fetchAnswer(cmd: string, answer: string): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(answerAddress(answer), { cache: "no-store" });
  } catch {
    throw shownMessage(`the answer of ${cmd} could not be read`);
  }
  if (!response.ok) throw shownMessage(`the answer of ${cmd} could not be read`);
  return JSON.parse(await response.text());
}

// Sends one message; resolves with the JSON result, rejects with the sentence
// (a string), or with ShellUnavailableError outside the window. The window
// answers a failure with its sentence; a result it keeps as JSON text under
// the name the call gave, settles the call without a value and lets the page
// fetch the text (it never hands a script value of its own to the engine).
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = ipcHandler();
  if (!handler) throw new ShellUnavailableError();
  callCount += 1;
  const answer = `${pageKey}.${callCount}`;
  const message = JSON.stringify({ cmd, args, answer });
  try {
    await handler.postMessage(message);
  } catch (reason) {
    throw shownMessage(rejectionText(reason));
  }
  return (await fetchAnswer(cmd, answer)) as T;
}

// ---- events -------------------------------------------------------------

const listeners = new Map<string, Set<EventHandler>>();

function emit(event: string, payload: EventPayload): void {
  const set = listeners.get(event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`Event ${event}:`, error);
    }
  }
}

// The page owns the entry point: installed at load, before the first command,
// so no early event is lost.
function installEmitter(): void {
  const global = scope();
  if (global && global.__murvanto_emit !== emit) global.__murvanto_emit = emit;
}
installEmitter();

// Resolves once the handler is registered (so a command sent afterwards cannot
// outrun it) with the function that removes it again.
export async function listen<T = EventPayload>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  if (!isShellPresent()) throw new ShellUnavailableError();
  installEmitter();
  const wrapped: EventHandler = (payload) => handler(payload as T);
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(wrapped);
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const current = listeners.get(event);
    current?.delete(wrapped);
    if (current && current.size === 0) listeners.delete(event);
  };
}

export function listenerCount(event: string): number {
  return listeners.get(event)?.size ?? 0;
}

// ---- window, menu, folders and dialogs ---------------------------------

export type WindowTheme = "light" | "dark" | null;

export const currentWindow = {
  startDragging(): Promise<null> {
    return invoke<null>("shell:start_dragging");
  },
  setTheme(theme: WindowTheme): Promise<null> {
    return invoke<null>("shell:set_theme", { theme });
  },
};

export interface NativeMenuItem {
  id: string;
  label?: string;
  accelerator?: string;
  separator?: boolean;
  children?: NativeMenuItem[];
}

export const menu = {
  // Replaces the window's application menu; a chosen item arrives as the
  // event "menu" with its id.
  setApplicationMenu(items: NativeMenuItem[]): Promise<null> {
    return invoke<null>("shell:set_menu", { items });
  },
};

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
}

export const app = {
  info(): Promise<AppInfo> {
    return invoke<AppInfo>("shell:app_info");
  },
};

export const path = {
  documentDir(): Promise<string> {
    return invoke<string>("shell:document_dir");
  },
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export const dialog = {
  // A path, a list of paths (multiple) or null when the user cancelled.
  open(options: OpenDialogOptions): Promise<string | string[] | null> {
    return invoke<string | string[] | null>("shell:dialog_open", { ...options });
  },
  save(options: SaveDialogOptions): Promise<string | null> {
    return invoke<string | null>("shell:dialog_save", { ...options });
  },
};
