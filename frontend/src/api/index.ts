export * from "./api";
export * from "./invoke";
export * from "./types";
