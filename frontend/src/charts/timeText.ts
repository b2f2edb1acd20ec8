// An instant written by a D3 time format in UTC, with the texts of the
// chart's time locale: what Vega's `utcFormat` draws on a date axis, for the
// texts the chart writes itself (tooltips), which Vega never formats.
import { ENGLISH_TIME_LOCALE, SPANISH_TIME_LOCALE, type ChartLocale } from "./locale";

type Padding = "0" | "_" | "-";

const pad = (value: number, padding: Padding, width: number): string => {
  const digits = String(value);
  if (padding === "-" || digits.length >= width) return digits;
  return (padding === "_" ? " " : "0").repeat(width - digits.length) + digits;
};

// Days since the start of the year, from 1.
const dayOfYear = (date: Date): number =>
  Math.floor((date.getTime() - Date.UTC(date.getUTCFullYear(), 0, 1)) / 86_400_000) + 1;

export function utcFormatText(instant: number, format: string, locale: ChartLocale): string {
  if (!Number.isFinite(instant)) return String(instant);
  const texts = locale === "es-ES" ? SPANISH_TIME_LOCALE : ENGLISH_TIME_LOCALE;
  const date = new Date(instant);
  const directive = (letter: string, padding: Padding | undefined): string | null => {
    const hours = date.getUTCHours();
    switch (letter) {
      case "a":
        return texts.shortDays[date.getUTCDay()];
      case "A":
        return texts.days[date.getUTCDay()];
      case "b":
        return texts.shortMonths[date.getUTCMonth()];
      case "B":
        return texts.months[date.getUTCMonth()];
      case "c":
        return utcFormatText(instant, texts.dateTime, locale);
      case "x":
        return utcFormatText(instant, texts.date, locale);
      case "X":
        return utcFormatText(instant, texts.time, locale);
      case "d":
        return pad(date.getUTCDate(), padding ?? "0", 2);
      case "e":
        return pad(date.getUTCDate(), padding ?? "_", 2);
      case "H":
        return pad(hours, padding ?? "0", 2);
      case "I":
        return pad(hours % 12 || 12, padding ?? "0", 2);
      case "j":
        return pad(dayOfYear(date), padding ?? "0", 3);
      case "L":
        return pad(date.getUTCMilliseconds(), padding ?? "0", 3);
      case "m":
        return pad(date.getUTCMonth() + 1, padding ?? "0", 2);
      case "M":
        return pad(date.getUTCMinutes(), padding ?? "0", 2);
      case "p":
        return texts.periods[hours >= 12 ? 1 : 0];
      case "q":
        return String(Math.floor(date.getUTCMonth() / 3) + 1);
      case "S":
        return pad(date.getUTCSeconds(), padding ?? "0", 2);
      case "u":
        return String(date.getUTCDay() || 7);
      case "w":
        return String(date.getUTCDay());
      case "y":
        return pad(date.getUTCFullYear() % 100, padding ?? "0", 2);
      case "Y":
        return pad(date.getUTCFullYear(), padding ?? "0", 4);
      case "Z":
        return "+0000";
      case "%":
        return "%";
      default:
        return null;
    }
  };
  return format.replace(/%([-_0])?(.)/g, (whole, padding: Padding | undefined, letter: string) => directive(letter, padding) ?? whole);
}
