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
