// The labels and icon texts of the column kinds and the analytical roles,
// shared by the panel, the table header and the analysis dialog.
import type { VariableKind } from "../api/types";
import { VARIABLE_ROLES, type VariableRole } from "../view/types";

export const KIND_LABELS: Readonly<Record<VariableKind, string>> = {
  numeric: "Número",
  date: "Fecha",
  boolean: "Booleano",
  categorical: "Categoría",
  multivalued: "Lista",
  text: "Texto",
};

export const KIND_ICONS: Readonly<Record<VariableKind, string>> = {
  numeric: "#",
  date: "◷",
  boolean: "◐",
  categorical: "ABC",
  multivalued: "[ ]",
  text: "TXT",
};

// The kinds a user may convert a column to; booleans are only ever detected.
export const CAST_KINDS: readonly VariableKind[] = ["numeric", "date", "categorical", "multivalued", "text"];

export const ROLE_LABELS: Readonly<Record<VariableRole, string>> = {
  target: "Objetivo",
  actionable: "Accionable",
  feature: "Explicativa",
  identifier: "Identificador",
};

export const ROLE_DESCRIPTIONS: Readonly<Record<VariableRole, string>> = {
  target: "Resultado o variable que quieres entender",
  actionable: "Palanca, ajuste o acción sobre la que intervenir",
  feature: "Atributo, medida o contexto",
  identifier: "ID, clave de fila, procedencia o campo técnico",
};

export { VARIABLE_ROLES };
export type { VariableRole };

export function isVariableRole(value: unknown): value is VariableRole {
  return typeof value === "string" && (VARIABLE_ROLES as readonly string[]).includes(value);
}
