export * from "./preferences";
export * from "./translate";
export * from "./usePreferences";
