import type { SortRule } from "../api/types";

// Successive clicks on a column name: ascending (appended, lowest priority),
// descending in place, then no rule.
export function cycleSort(sorting: readonly SortRule[], id: string): SortRule[] {
  const index = sorting.findIndex((rule) => rule.id === id);
  if (index < 0) return [...sorting, { id, desc: false }];
  if (!sorting[index].desc) return sorting.map((rule, position) => (position === index ? { ...rule, desc: true } : rule));
  return sorting.filter((_, position) => position !== index);
}
