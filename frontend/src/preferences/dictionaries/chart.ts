// Spanish → English texts of the chart editor and the chart views. Kept apart
// from the general dictionary (no key may be in both) because the chart views
// bring many texts of their own.
export const chartDictionary: Readonly<Record<string, string>> = {};
