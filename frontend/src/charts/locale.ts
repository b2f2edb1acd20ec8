// The number and time locales of Vega charts (the histograms' and the chart
// views'): Spanish texts and separators, or English separators.
export type ChartLocale = "es-ES" | "en-US";

export function numberLocale(locale: ChartLocale): Record<string, unknown> {
  const spanish = locale === "es-ES";
  return { decimal: spanish ? "," : ".", thousands: spanish ? "." : ",", grouping: [3], currency: ["", " €"] };
}

export const SPANISH_TIME_LOCALE = {
  dateTime: "%A, %e de %B de %Y, %X",
  date: "%d/%m/%Y",
  time: "%H:%M:%S",
  periods: ["AM", "PM"],
  days: ["domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"],
  shortDays: ["dom", "lun", "mar", "mié", "jue", "vie", "sáb"],
  months: ["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre", "noviembre", "diciembre"],
  shortMonths: ["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"],
};
