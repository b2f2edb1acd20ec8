import { useEffect, type ReactNode } from "react";
import { isShellPresent } from "../platform/bridge";
import { usePreferences } from "../preferences/usePreferences";
import { applyMenuLanguage } from "./menu";
import { applyWindowTheme } from "./window";

// Keeps the native menu's language and the window's chrome in step with the
// preferences; renders its children unchanged.
export function PreferencesProvider({ children }: { children: ReactNode }) {
  const { language, theme } = usePreferences();

  useEffect(() => {
    if (!isShellPresent()) return;
    applyMenuLanguage(language).catch((error: unknown) => console.error("Menu language:", error));
  }, [language]);

  useEffect(() => {
    void applyWindowTheme(theme);
  }, [theme]);

  return <>{children}</>;
}
