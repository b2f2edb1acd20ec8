// Spanish interface text → English. Keys are the complete texts exactly as the
// views write them (punctuation and "…" included). Each view area keeps its own
// section; a text shared by several views appears once, in the first section
// that uses it. Backend sentences that views show through the translation
// function are listed too, so failures read in English as well.
export const generalDictionary: Readonly<Record<string, string>> = {
  // ---- command bridge -----------------------------------------------------
  "Abre Murvanto para trabajar con archivos locales.": "Open Murvanto to work with local files.",
  "Tablas de datos": "Data tables",

  // ---- root view and header ----------------------------------------------
  Ajustes: "Settings",
  "Ajustes (Ctrl+,)": "Settings (Ctrl+,)",

  // ---- explorer frame: empty state and banners ---------------------------
  "Explora tus datos.": "Explore your data.",
  "Desde tu equipo.": "On your computer.",
  "Abre un archivo para filtrar, comparar variables": "Open a file to filter, compare variables",
  "y enriquecer las filas que elijas.": "and enrich the rows you choose.",
  "Abrir archivo": "Open file",
  "Preparando tabla…": "Preparing table…",
  "También puedes arrastrar aquí un archivo": "You can also drop a file here",
  Reintentar: "Retry",
  "Cerrar error": "Dismiss error",
  "Cerrar aviso": "Dismiss notice",

  // ---- settings dialog ----------------------------------------------------
  "Cerrar ajustes": "Close settings",
  General: "General",
  Idioma: "Language",
  Apariencia: "Appearance",
  Sistema: "System",
  Claro: "Light",
  Oscuro: "Dark",
  "Proveedores de IA": "AI providers",
  "Las claves se guardan en el llavero del sistema y no se muestran de nuevo.":
    "Keys are stored in the system keyring and are not shown again.",
  "Comprobando…": "Checking…",
  Configurado: "Configured",
  "Sin clave": "No key",
  "Nueva API key": "New API key",
  Guardar: "Save",
  Eliminar: "Remove",
  "Comprobar acceso al llavero del sistema": "Check system keyring access",
  "Clave guardada en el llavero del sistema.": "Key saved in the system keyring.",
  "Clave eliminada del llavero del sistema.": "Key removed from the system keyring.",
  "Acceso al llavero del sistema confirmado.": "System keyring access confirmed.",
  Cerrar: "Close",

  // ---- variable panel, distributions, histogram, significant variables ----
  y: "and",
  "Contiene alguno de:": "Contains any of:",
  "Es:": "Is:",
  "Contiene todos: {terms}{suffix}": "Contains all: {terms}{suffix}",
  "Contiene alguno: {terms}{suffix}": "Contains any: {terms}{suffix}",
  "(distingue mayúsculas)": "(case-sensitive)",
  // ---- end of variable panel ----

  // ---- dataset tabs, opening progress and saved view ---------------------
  "Datasets abiertos": "Open datasets",
  "Tablas y hojas": "Tables and sheets",
  "Caché": "Cache",
  "Añadir más datasets": "Add more datasets",
  "Añadir dataset": "Add dataset",
  "Abrir archivo del equipo…": "Open file from this computer…",
  "Cargar desde una URL…": "Load from a URL…",
  "Derivar de los datasets abiertos…": "Derive from open datasets…",
  "No se pudo activar el dataset importado.": "Could not activate the imported dataset.",
  "Archivo seleccionado": "File selected",
  "Inspeccionando archivo": "Inspecting file",
  "Descargando archivo": "Downloading file",
  "Importando datos a la caché local": "Importing data into local cache",
  "Preparando columnas y filas": "Preparing columns and rows",
  "Restaurando resultados guardados": "Restoring saved results",
  "Finalizando apertura": "Finishing opening",
  "Archivo original": "Source file",
  "El tamaño de la caché local aparecerá al terminar.": "The local cache size appears when opening finishes.",
  "Vista guardada": "View saved",
  "Guardando vista…": "Saving view…",
  "Guardado junto al archivo": "Saved beside the file",
  "Guardado en este equipo": "Saved on this computer",
  "Vista sin guardar": "View not saved",
  "Guardar junto al original": "Save beside original",

  // ---- variable selectors ---------------------------------------------------
  "Buscar variables": "Search variables",
  "Buscar variables…": "Search variables…",
  opciones: "options",
  "No hay variables que coincidan": "No matching variables",
  seleccionadas: "selected",
  resultados: "results",

  // ---- explorer toolbar, filter bar, data table and footer ----------------
  "▤ Tabla": "▤ Table",
  "▦ Explorar": "▦ Explore",
  "▥ Gráficos": "▥ Charts",
  "Explorar variables a pantalla completa": "Explore variables in the full workspace",
  "Mostrar u ocultar el panel de variables": "Show or hide the variables panel",
  "✧ Filtrar con IA": "✧ Filter with AI",
  Columnas: "Columns",
  "Buscar variable": "Search variables",
  "Buscar variable…": "Search variables…",
  "Subir {value0}": "Move {value0} up",
  "Bajar {value0}": "Move {value0} down",
  "Exportar ↗": "Export ↗",
  "CSV · vista filtrada": "CSV · filtered view",
  "Parquet · vista filtrada": "Parquet · filtered view",
  "✧ Enriquecer": "✧ Enrich",
  "Limpiar filtros": "Clear filters",
  Orden: "Sort",
  "Reordenar prioridad {value0}": "Reorder priority {value0}",
  "Arrastra o usa las flechas para cambiar la prioridad": "Drag or use the arrow keys to change priority",
  "Quitar orden {value0}": "Remove sort {value0}",
  "Valores de la selección visible copiados.": "Visible selected values copied.",
  "Exportando…": "Exporting…",
  "Exportación cancelada.": "Export cancelled.",
  "Tabla de datos. Mayúsculas selecciona un rango; Control permite selección múltiple.":
    "Data table. Shift selects a range; Control enables multiple selection.",
  "Seleccionar todas las filas de esta página": "Select all rows on this page",
  "Reordenar columna {value0}": "Reorder column {value0}",
  "{value0} · {value1} · Arrastra o usa las flechas para reordenar": "{value0} · {value1} · Drag or use the arrow keys to reorder",
  "Ordenar {value0}; clics sucesivos: ascendente, descendente, sin orden":
    "Sort {value0}; successive clicks: ascending, descending, unsorted",
  "Opciones de {value0}": "{value0} options",
  "Ocultar columna": "Hide column",
  "Localizar en cross filters": "Find in cross filters",
  "Abrir en Gráficos": "Open in Plot",
  "Editar nombre y descripción": "Edit name and description",
  "Ancho de {value0}": "Width of {value0}",
  "No hay filas para estos filtros.": "No rows match these filters.",
  "Seleccionar fila {value0}": "Select row {value0}",
  "Valor nulo": "Null value",
  "Consultando filas…": "Loading rows…",
  "{value0} celdas": "{value0} cells",
  "{value0} filas": "{value0} rows",
  "Copiar visibles Ctrl+C": "Copy visible Ctrl+C",
  "Limpiar selección": "Clear selection",
  "Clic selecciona · ⇧ rango · Ctrl selección múltiple": "Click to select · ⇧ range · Ctrl multiple selection",
  "Página anterior": "Previous page",
  "Página siguiente": "Next page",
  // ---- end of explorer and table ----

  // ---- backend sentences --------------------------------------------------
  "Abre primero el archivo de datos": "Open the data file first",
  "Ejecución desconocida; vuelve a abrir el archivo": "Unknown run; open the file again",
  "Almacén local no disponible": "Local store not available",
  "Proveedor no compatible": "Unsupported provider",
  "La clave está vacía": "The key is empty",
  "No se pudo consultar el llavero del sistema": "Could not query the system keyring",
  "No se pudo guardar la clave en el llavero del sistema": "Could not save the key in the system keyring",
  "No se pudo eliminar la clave del llavero del sistema": "Could not remove the key from the system keyring",
  "La clave del llavero del sistema no es válida": "The key in the system keyring is not valid",
  "No se autorizó el acceso a la clave en el llavero del sistema. Autorízalo en el sistema y vuelve a intentarlo.":
    "Access to the key in the system keyring was not authorized. Allow it in your system and try again.",
  "No se pudo leer la clave del llavero del sistema.": "Could not read the key from the system keyring.",
  "Convertir esta mezcla de decimales e identificadores grandes a Número perdería precisión. Conserva Texto o Categoría.":
    "Converting this mix of decimals and large identifiers to Number would lose precision. Keep Text or Category.",
  "La vista previa de conversión ha caducado. Vuelve a elegir el tipo.":
    "The conversion preview has expired. Choose the type again.",
  "La propuesta ha caducado. Vuelve a generarla.": "The proposal has expired. Generate it again.",
};
