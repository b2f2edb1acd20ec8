// Names compare without accents or case: "Energia" finds "Energía".
export function foldSearchText(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLocaleLowerCase();
}

export interface NamedColumn {
  id: string;
  name: string;
}

export function matchColumns<T extends NamedColumn>(columns: T[], query: string): T[] {
  const folded = foldSearchText(query);
  return folded ? columns.filter((column) => foldSearchText(column.name).includes(folded)) : columns;
}
