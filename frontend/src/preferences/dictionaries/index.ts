import { chartDictionary } from "./chart";
import { generalDictionary } from "./general";

export { backendSentences } from "./backend";
export { chartDictionary } from "./chart";
export { generalDictionary } from "./general";
export { prefixPairs } from "./prefixes";

// The lookup table: the general dictionary with the chart dictionary merged in.
export const dictionary: Readonly<Record<string, string>> = { ...generalDictionary, ...chartDictionary };
