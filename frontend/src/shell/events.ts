// Window events between components (plain DOM events without detail).
export const OPEN_SETTINGS_EVENT = "murvanto:open-settings";
export const PROVIDER_KEYS_CHANGED_EVENT = "murvanto:provider-keys-changed";

export function dispatchWindowEvent(name: string): void {
  window.dispatchEvent(new Event(name));
}
