// Messages whose tail is a backend sentence or a value: only the beginning is
// translated, the rest is shown as it came. Tried in this order.
export const prefixPairs: ReadonlyArray<readonly [spanish: string, english: string]> = [
  ["No se pudo restaurar la vista: ", "Could not restore the view: "],
  ["No se pudo recuperar el último archivo: ", "Could not restore the last file: "],
  ["No se pudieron consultar las filas: ", "Could not query rows: "],
  ["No se pudieron calcular las distribuciones: ", "Could not calculate distributions: "],
  ["No se pudieron calcular las estadísticas generales: ", "Could not calculate the overall statistics: "],
  ["No se pudo guardar la vista: ", "Could not save the view: "],
  ["No se pudo copiar: ", "Could not copy: "],
  ["No se pudo actualizar el estado: ", "Could not update status: "],
  ["Exportado: ", "Exported: "],
  [
    "No se pudo escribir junto al archivo original. Los ajustes están guardados en este equipo: ",
    "Could not write beside the original file. Settings are saved on this computer: ",
  ],
];
