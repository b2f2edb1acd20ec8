import { invoke, isShellPresent, rejectionText, ShellUnavailableError } from "../platform/bridge";
import { shownMessage } from "../platform/messages";

export { saysSourceChanged, shownMessage, SOURCE_CHANGED } from "../platform/messages";

// Calls one backend command by name with its named arguments. Resolves with the
// command's JSON result; rejects with the backend's sentence as a string, or,
// outside the application window, with an Error in the current language.
export function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown> | null): Promise<T> {
  if (!isShellPresent()) return Promise.reject(new ShellUnavailableError());
  return invoke<T>(command, args ?? {});
}

// The text a view shows for any failure: the backend's sentence, an Error's message.
export function errorMessage(reason: unknown): string {
  return shownMessage(rejectionText(reason));
}
