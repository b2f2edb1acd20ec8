export { AutoSaveChain } from "./autosave";
export { defaultView, displayName, normalizeSampling, normalizeView, renameVariable, withDisplayNames } from "./normalize";
export * from "./types";
