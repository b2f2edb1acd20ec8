import { useSyncExternalStore } from "react";
import { getPreferences, subscribePreferences, type Preferences } from "./preferences";
import { t, type Translate } from "./translate";

export interface PreferencesView extends Preferences {
  t: Translate;
}

// Re-renders the view when the language or the effective theme changes.
export function usePreferences(): PreferencesView {
  const preferences = useSyncExternalStore(subscribePreferences, getPreferences, getPreferences);
  return { ...preferences, t };
}
