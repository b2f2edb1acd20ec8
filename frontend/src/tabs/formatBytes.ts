
const UNITS = ["KB", "MB", "GB"] as const;

export function oneDecimal(value: number, locale: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(value);
}

// Whole bytes below 1 KB; above, at most one fraction digit in the interface locale.
export function formatBytes(bytes: number, locale: string): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${oneDecimal(value, locale)} ${UNITS[unit]}`;
}

// The cache size of a tab, always in megabytes.
export function formatMegabytes(bytes: number, locale: string): string {
  return `${oneDecimal(bytes / (1024 * 1024), locale)} MB`;
}
