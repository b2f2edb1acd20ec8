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

// Vega's own time locale, which English charts keep: written out for the
// texts the chart formats itself.
export const ENGLISH_TIME_LOCALE: typeof SPANISH_TIME_LOCALE = {
  dateTime: "%x, %X",
  date: "%-m/%-d/%Y",
  time: "%-I:%M:%S %p",
  periods: ["AM", "PM"],
  days: ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"],
  shortDays: ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"],
  months: ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"],
  shortMonths: ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"],
};
