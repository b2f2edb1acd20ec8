// The backend's sentences in English, through the one table keyed by their
// Spanish form (dictionaries/backend.ts). A sentence with values matches its
// key with the values in place of the placeholders; a text made of several
// sentences (an opening's notice) is read sentence by sentence.
import { backendSentences } from "./dictionaries";

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const NUMBER = "(\\d[\\d.,]*)";
const TEXT = "(.+?)";

interface Pattern {
  regex: RegExp;
  names: string[];
  english: string;
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

const exact = new Map<string, string>();
const patterns: Pattern[] = [];
for (const [spanish, english] of Object.entries(backendSentences)) {
  const names = [...spanish.matchAll(PLACEHOLDER)].map((match) => match[1]!);
  if (names.length === 0) {
    exact.set(spanish, english);
    continue;
  }
  let source = "";
  let last = 0;
  for (const match of spanish.matchAll(PLACEHOLDER)) {
    source += escape(spanish.slice(last, match.index)) + (match[1]!.startsWith("count") ? NUMBER : TEXT);
    last = match.index! + match[0].length;
  }
  source += escape(spanish.slice(last));
  patterns.push({ regex: new RegExp(`^${source}$`, "s"), names, english });
}

const MAX_DEPTH = 3;

// The items of a list joined by ", " and a last " y ", in English.
function listText(value: string, depth: number): string {
  const items = value.split(/, | y /);
  const shown = items.map((item) => english(item, depth) ?? item);
  if (shown.length === 1) return shown[0]!;
  return `${shown.slice(0, -1).join(", ")} and ${shown[shown.length - 1]}`;
}

// One whole sentence of the table in English, or null.
function sentence(text: string, depth: number): string | null {
  const known = exact.get(text);
  if (known !== undefined) return known;
  for (const pattern of patterns) {
    const match = pattern.regex.exec(text);
    if (!match) continue;
    const values = new Map<string, string>();
    pattern.names.forEach((name, index) => {
      const value = match[index + 1]!;
      const shown = depth >= MAX_DEPTH ? null : name === "list" ? listText(value, depth + 1) : english(value, depth + 1);
      values.set(name, shown ?? value);
    });
    return pattern.english.replace(PLACEHOLDER, (whole, name: string) => values.get(name) ?? whole);
  }
  return null;
}

// A sentence ends at a full stop followed by a space.
const BOUNDARY = /\. (?=\S)/g;

// A text made of sentences of the table separated by spaces, in English: the
// cover by the shortest sentences wins, since a value in the middle of a
// sentence would otherwise swallow the sentences after it. Null when some
// part is not one of them.
function english(text: string, depth: number): string | null {
  const cuts = [0];
  for (const match of text.matchAll(BOUNDARY)) cuts.push(match.index! + match[0].length);
  if (cuts.length === 1) return sentence(text, depth);
  cuts.push(text.length + 1);
  const best: Array<string | null> = new Array(cuts.length).fill(null);
  best[cuts.length - 1] = "";
  for (let from = cuts.length - 2; from >= 0; from -= 1) {
    for (let to = from + 1; to < cuts.length; to += 1) {
      const rest = best[to];
      if (rest === null) continue;
      const shown = sentence(text.slice(cuts[from], cuts[to]! - 1), depth);
      if (shown === null) continue;
      best[from] = rest === "" ? shown : `${shown} ${rest}`;
      break;
    }
  }
  return best[0]!;
}

// The text in English when it is one of the backend's sentences, or a run of
// them separated by spaces; null when some part is not one of them.
export function backendEnglish(text: string): string | null {
  return english(text, 0);
}
