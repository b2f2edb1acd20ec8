// The backend's Spanish sentences with their English forms: every failure,
// notice and fixed text the backend sends that the page may show. A key is
// the sentence as the backend writes it, with `{name}` where the backend puts
// a value: a placeholder whose name begins "count" stands for a number, any
// other for some text, which is itself looked up here (a reason that is
// another of these sentences reads in English too). A `{list}` holds items
// joined by ", " and " y ", each looked up and joined again in English.
//
// A notice made of several sentences is read one sentence at a time, so each
// sentence is a key of its own. The front-end's tests compare this table with
// the texts of the C++ sources: a new backend sentence needs its line here.
export const backendSentences: Readonly<Record<string, string>> = {
  // ---- service, sessions and commands ------------------------------------
  "Abre primero el archivo de datos": "Open the data file first",
  "Ejecución desconocida; vuelve a abrir el archivo": "Unknown run; open the file again",
  "Almacén local no disponible": "Local store not available",
  "Murvanto se está cerrando.": "Murvanto is closing.",
  "El comando {name} aún no está disponible en esta versión de Murvanto":
    "The command {name} is not available yet in this version of Murvanto",
  "Los argumentos del comando {name} están anidados a más de {count} niveles; no se procesaron.":
    "The arguments of the command {name} are nested more than {count} levels deep; they were not processed.",
  "El alcance supera 100.000 filas. Aplica un filtro más preciso.": "The scope exceeds 100,000 rows. Apply a narrower filter.",
  "No se pudo iniciar la ejecución en segundo plano": "Could not start the run in the background",
  "La vista es demasiado grande para guardarla: su texto supera 4 MiB.": "The view is too large to save: its text exceeds 4 MiB.",

  // ---- file permissions and provider keys --------------------------------
  "Almacén de permisos no disponible.": "Permission store not available.",
  "No se pudo leer el almacén de permisos de archivos.": "Could not read the file permission store.",
  "El almacén de permisos de archivos no es válido.": "The file permission store is not valid.",
  "Versión de permisos de archivos no compatible.": "Unsupported file permission version.",
  "No se pudo recuperar el permiso del archivo. Vuelve a seleccionarlo con Abrir archivo.":
    "Could not restore the file's permission. Select it again with Open file.",
  "No se pudo guardar el permiso del archivo.": "Could not save the file's permission.",
  "Proveedor no compatible": "Unsupported provider",
  "La clave está vacía": "The key is empty",
  "No se pudo consultar el llavero del sistema": "Could not query the system keyring",
  "No se pudo guardar la clave en el llavero del sistema": "Could not save the key in the system keyring",
  "No se pudo eliminar la clave del llavero del sistema": "Could not remove the key from the system keyring",
  "La clave del llavero del sistema no es válida": "The key in the system keyring is not valid",
  "No se autorizó el acceso a la clave en el llavero del sistema. Autorízalo en el sistema y vuelve a intentarlo.":
    "Access to the key in the system keyring was not authorized. Allow it in your system and try again.",
  "No se pudo leer la clave del llavero del sistema.": "Could not read the key from the system keyring.",
  "Introduce tu clave de {provider} en la aplicación": "Enter your {provider} key in the application",
  "Configura tu clave de {provider} en Murvanto": "Set up your {provider} key in Murvanto",
  "La clave de {provider} contiene caracteres que no se pueden enviar; guárdala de nuevo en Murvanto":
    "The {provider} key contains characters that cannot be sent; save it again in Murvanto",

  // ---- opening: values a reader left empty ------------------------------
  "{count} valor de la variable SPSS {name} está fuera de los años 1 a 9999 y se dejó vacío.":
    "{count} value of the SPSS variable {name} lies outside the years 1 to 9999 and was left empty.",
  "{count} valores de la variable SPSS {name} están fuera de los años 1 a 9999 y se dejaron vacíos.":
    "{count} values of the SPSS variable {name} lie outside the years 1 to 9999 and were left empty.",
  "{count} valor de la variable SPSS {name} supera la duración más larga que se puede guardar y se dejó vacío.":
    "{count} value of the SPSS variable {name} is longer than a duration can be and was left empty.",
  "{count} valores de la variable SPSS {name} superan la duración más larga que se puede guardar y se dejaron vacíos.":
    "{count} values of the SPSS variable {name} are longer than a duration can be and were left empty.",
  "{count} valor de la variable SPSS {name} está guardado como NaN (no es un número) y se dejó vacío.":
    "{count} value of the SPSS variable {name} is stored as not a number (NaN) and was left empty.",
  "{count} valores de la variable SPSS {name} están guardados como NaN (no son números) y se dejaron vacíos.":
    "{count} values of the SPSS variable {name} are stored as not a number (NaN) and were left empty.",
  "{count} valor de la columna {name} es una fecha demasiado lejana en el pasado o en el futuro para leerla y se dejó vacío.":
    "{count} value of the column {name} is a date too far in the past or the future to read and was left empty.",
  "{count} valores de la columna {name} son fechas demasiado lejanas en el pasado o en el futuro para leerlas y se dejaron vacíos.":
    "{count} values of the column {name} are dates too far in the past or the future to read and were left empty.",

  // ---- opening: projects kept aside and what an edited file carried over --
  "El archivo de datos cambió desde que se guardó su proyecto {file}; el proyecto anterior se conserva como {aside}.":
    "The data file changed since its project {file} was saved; the earlier project is kept as {aside}.",
  "El proyecto {file} no coincide con el archivo de datos; el proyecto anterior se conserva como {aside}.":
    "The project {file} does not match the data file; the earlier project is kept as {aside}.",
  "No se pudo usar el archivo de proyecto {file} ({reason}); se conserva como {aside} y el archivo se abrió con los ajustes predeterminados.":
    "Could not use the project file {file} ({reason}); it is kept as {aside} and the file was opened with the default settings.",
  "Demasiadas columnas guardadas: {count} fórmulas, el límite es {limit}": "Too many saved columns: {count} formulas, the limit is {limit}",
  "Demasiadas columnas guardadas: {count} columnas de enriquecimiento, el límite es {limit}":
    "Too many saved columns: {count} enrichment columns, the limit is {limit}",
  "Demasiadas columnas guardadas.": "Too many saved columns.",
  "Se recuperó {list}.": "Restored {list}.",
  "Se recuperaron {list}.": "Restored {list}.",
  "la vista": "the view",
  "los tipos de columna": "the column types",
  "{count} columna de resultados": "{count} result column",
  "{count} columnas de resultados": "{count} result columns",
  "{count} columna calculada": "{count} calculated column",
  "{count} columnas calculadas": "{count} calculated columns",
  "No se recuperó nada de la vista, los tipos ni las columnas del proyecto anterior.":
    "Nothing of the earlier project's view, types or columns was restored.",
  "Se quitaron las columnas calculadas que usan columnas que ya no existen: {names}.":
    "Calculated columns that use columns that no longer exist were removed: {names}.",
  "Este archivo ya tiene 128 columnas calculadas; se quitaron las que superan el límite: {names}.":
    "This file already has 128 calculated columns; those over the limit were removed: {names}.",
  "No se pudo copiar el trabajo de enriquecimiento del archivo anterior, que se conserva sin cambios: {reason}":
    "Could not copy the enrichment work of the earlier file, which is kept unchanged: {reason}",
  "No se copiaron los enriquecimientos cuya columna de resultados tiene ahora el nombre de una columna del archivo (siguen en el archivo anterior): {names}.":
    "Enrichments whose result column now has the name of a column of the file were not copied (they stay in the earlier file): {names}.",
  "No se pudieron revisar las celdas copiadas del archivo anterior; el próximo plan las vuelve a pedir: {reason}":
    "Could not check the cells copied from the earlier file; the next plan asks for them again: {reason}",
  "El programa se está cerrando; la próxima apertura revisa las celdas copiadas":
    "The program is closing; the next opening checks the copied cells",
  "Del conjunto anterior se copiaron {definitions} y {cells} con su historial: {current}, {stale} y {blocked} porque su fila o una columna de entrada ya no existe.":
    "{definitions} and {cells} with their history were copied from the earlier data set: {current}, {stale} and {blocked} because their row or an input column no longer exists.",
  "El próximo plan vuelve a pedir solo las celdas desactualizadas.": "The next plan asks again only for the outdated cells.",
  "{count} enriquecimiento": "{count} enrichment",
  "{count} enriquecimientos": "{count} enrichments",
  "{count} celda": "{count} cell",
  "{count} celdas": "{count} cells",
  "{count} sigue respondida": "{count} still answered",
  "{count} siguen respondidas": "{count} still answered",
  "{count} quedó desactualizada": "{count} outdated",
  "{count} quedaron desactualizadas": "{count} outdated",
  "{count} quedó bloqueada": "{count} blocked",
  "{count} quedaron bloqueadas": "{count} blocked",
  "Una ejecución quedó en pausa; reanúdala para seguir con las celdas copiadas.":
    "A run was paused; resume it to go on with the copied cells.",
  "{count} ejecuciones quedaron en pausa; reanúdalas para seguir con las celdas copiadas.":
    "{count} runs were paused; resume them to go on with the copied cells.",
  "La fila ya no está en el archivo editado": "The row is no longer in the edited file",
  "Falta la columna de entrada en el archivo editado: {name}": "The input column is missing from the edited file: {name}",
  "El archivo cambió y se abrió de nuevo; reanuda para pedir solo las celdas desactualizadas":
    "The file changed and was opened again; resume to ask only for the outdated cells",
  "No queda espacio en el disco donde Murvanto guarda sus datos. Libera espacio y vuelve a abrir el archivo.":
    "There is no room left on the disk where Murvanto keeps its data. Free some space and open the file again.",
  "El archivo cambió mientras se revisaban las celdas copiadas; se revisan al abrirlo de nuevo.":
    "The file changed while the copied cells were being checked; they are checked when it is opened again.",
  "El archivo de datos ya no está en {path}; vuelve a ponerlo allí o ábrelo desde donde esté ahora.":
    "The data file is no longer at {path}; put it back there or open it from where it is now.",
  "El archivo no es texto UTF-8; guárdalo como UTF-8 y vuelve a abrirlo": "The file is not UTF-8 text; save it as UTF-8 and open it again",
  "La línea {count} de {name} tiene {count2} campos y la cabecera {count3}; ninguna fila puede tener más campos que la cabecera.":
    "Line {count} of {name} has {count2} fields where the header has {count3}; no row may have more fields than the header.",
  "La línea {count} de {name} tiene al menos {count2} campos y la cabecera {count3}; ninguna fila puede tener más campos que la cabecera.":
    "Line {count} of {name} has at least {count2} fields where the header has {count3}; no row may have more fields than the header.",
  "La línea {count} de {name} tiene {count2} campos y la cabecera {count3}; cada fila debe tener tantos campos como la cabecera.":
    "Line {count} of {name} has {count2} fields where the header has {count3}; every row must have as many fields as the header.",
  "La línea {count} de {name} tiene {count2} campos y la primera línea, leída como cabecera, solo 1; si las líneas sobre la tabla son notas o un título, quítalas y vuelve a abrir el archivo.":
    "Line {count} of {name} has {count2} fields where the first line, read as the header, has only 1; if the lines above the table are notes or a title, remove them and open the file again.",
  "La línea {count} de {name} tiene al menos {count2} campos y la primera línea, leída como cabecera, solo 1; si las líneas sobre la tabla son notas o un título, quítalas y vuelve a abrir el archivo.":
    "Line {count} of {name} has at least {count2} fields where the first line, read as the header, has only 1; if the lines above the table are notes or a title, remove them and open the file again.",
  "La línea {count} del archivo, la cabecera, contiene un carácter nulo (el byte 0), que un nombre de columna no puede llevar; quítalo y vuelve a abrir el archivo":
    "Line {count} of the file, the header, holds a null character (the byte 0), which a column name cannot hold; remove it and open the file again",
  "Se omitió la línea {count}, un título sobre la cabecera.": "Line {count} was skipped: a title above the header.",
  "Se omitieron las líneas {list}, títulos sobre la cabecera.": "Lines {list} were skipped: titles above the header.",
  "Se omitió la línea {count}, un comentario que empieza por #.":
    "Line {count} was skipped: a comment that begins with #.",
  "Se omitieron las líneas {list}, comentarios que empiezan por #.":
    "Lines {list} were skipped: comments that begin with #.",
  "{count} más": "{count} more",
  "Una fila tenía menos campos que la tabla; se completó con celdas vacías.":
    "One row had fewer fields than the table; it was filled with empty cells.",
  "{count} filas tenían menos campos que la tabla; se completaron con celdas vacías.":
    "{count} rows had fewer fields than the table; they were filled with empty cells.",
  "Cada fila tiene un campo más que la cabecera: la primera columna, la de los nombres de las filas, se llamó {name}.":
    "Every row has one field more than the header: the first column, the rows' names, was named {name}.",
  "La cabecera tiene {count} campo menos que las filas: la última columna se llamó {name}.":
    "The header has {count} field fewer than the rows: the last column was named {name}.",
  "La cabecera tiene {count} campos menos que las filas: las últimas columnas se llamaron {name}.":
    "The header has {count} fields fewer than the rows: the last columns were named {name}.",

  // ---- project files and views -------------------------------------------
  "No se pudo escribir junto al archivo original. Los ajustes están guardados en este equipo: {path}":
    "Could not write beside the original file. Settings are saved on this computer: {path}",
  "No se pudo guardar junto al original ({reason}) ni en este equipo ({detail}).":
    "Could not save beside the original ({reason}) or on this computer ({detail}).",

  // ---- remote files ------------------------------------------------------
  "No está disponible la extensión Parquet remota de esta instalación.": "The remote Parquet extension of this installation is not available.",
  "No se pudo descargar la URL. Comprueba la conexión y el enlace.": "Could not download the URL. Check the connection and the link.",
  "El archivo remoto supera el límite de descarga de 8 GiB.": "The remote file exceeds the 8 GiB download limit.",
  "El servidor envió el archivo comprimido aunque se pidió sin comprimir; no se puede importar.":
    "The server sent the file compressed although it was asked for uncompressed; it cannot be imported.",
  "No se pudo guardar la descarga. Comprueba el espacio disponible.": "Could not save the download. Check the available space.",
  "Redirección no admitida": "Redirect not supported",
  "Se interrumpió la descarga del archivo remoto.": "The download of the remote file was interrupted.",
  "La descarga está vacía o incompleta.": "The download is empty or incomplete.",
  "No se pudo completar la escritura de la descarga.": "Could not finish writing the download.",
  "La URL supera la longitud admitida.": "The URL is longer than allowed.",
  "Introduce una URL HTTP o HTTPS válida.": "Enter a valid HTTP or HTTPS URL.",
  "La URL debe usar HTTP/HTTPS, sin usuario, contraseña ni fragmento.": "The URL must use HTTP/HTTPS, without user, password or fragment.",
  "No se pudo preparar la conexión remota.": "Could not prepare the remote connection.",
  "El servidor respondió con HTTP {status}.": "The server answered with HTTP {status}.",
  "El servidor devolvió solo parte del archivo; no se ha importado la descarga.":
    "The server returned only part of the file; the download was not imported.",
  "La URL debe apuntar a un archivo CSV, XLSX, SAV o Parquet.": "The URL must point to a CSV, XLSX, SAV or Parquet file.",
  "URL HTTP(S) no válida.": "Invalid HTTP(S) URL.",
  "Usa una URL HTTP(S) sin usuario ni contraseña.": "Use an HTTP(S) URL without user or password.",
  "Respuesta Range sin Content-Range.": "Range response without Content-Range.",
  "Content-Range no válido.": "Invalid Content-Range.",
  "Límites Content-Range no válidos.": "Invalid Content-Range bounds.",
  "Demasiadas redirecciones en la fuente remota.": "Too many redirects at the remote source.",
  "Redirección sin destino.": "Redirect without a target.",
  "Destino de redirección no válido.": "Invalid redirect target.",
  "La redirección reduce la seguridad de la conexión.": "The redirect lowers the security of the connection.",
  "El servidor dejó de respetar las lecturas parciales.": "The server stopped honouring partial reads.",
  "El servidor no pudo entregar el bloque solicitado.": "The server could not deliver the requested block.",
  "El servidor comprimió una respuesta Range; no puede verificarse.": "The server compressed a Range response; it cannot be verified.",
  "El servidor devolvió otro intervalo de bytes.": "The server returned another byte range.",
  "Tamaño de bloque remoto inesperado.": "Unexpected remote block size.",
  "Bloque remoto incompleto o de tamaño inesperado.": "Remote block incomplete or of unexpected size.",
  "El servidor requiere descargar el archivo para abrirlo de forma fiable.": "The server requires downloading the file to open it reliably.",
  "No se pudo consultar el archivo remoto. Comprueba la conexión y la URL.": "Could not query the remote file. Check the connection and the URL.",
  "La URL no contiene un archivo Parquet compatible.": "The URL does not hold a supported Parquet file.",
  "El archivo remoto no tiene un pie Parquet válido.": "The remote file has no valid Parquet footer.",
  "Metadatos Parquet remotos demasiado grandes o inválidos.": "Remote Parquet metadata too large or invalid.",
  "No se pudo validar la revisión del archivo remoto.": "Could not validate the remote file's revision.",

  // ---- type changes ------------------------------------------------------
  "Espera a que terminen las solicitudes de enriquecimiento en curso.": "Wait for the running enrichment requests to finish.",
  "Pausa los enriquecimientos antes de cambiar un tipo.": "Pause the enrichments before changing a type.",
  "Primero previsualiza la conversión.": "Preview the conversion first.",
  "Convertir esta mezcla de decimales e identificadores grandes a Número perdería precisión. Conserva Texto o Categoría.":
    "Converting this mix of decimals and large identifiers to Number would lose precision. Keep Text or Category.",
  "La vista previa de conversión ha caducado. Vuelve a elegir el tipo.": "The conversion preview has expired. Choose the type again.",

  // ---- calculated columns ------------------------------------------------
  "Escribe un nombre de columna de hasta 160 caracteres.": "Write a column name of up to 160 characters.",
  "Ya existe una columna con ese nombre. Elige otro.": "A column with that name already exists. Choose another.",
  "Escribe una fórmula SQL de hasta 8.000 caracteres.": "Write a SQL formula of up to 8,000 characters.",
  "No se pudo interpretar la fórmula SQL. Revisa paréntesis, comillas y nombres de columnas.":
    "Could not read the SQL formula. Check parentheses, quotes and column names.",
  "Escribe una sola expresión SQL.": "Write a single SQL expression.",
  "Escribe solo una fórmula por fila, sin SELECT, FROM ni otras instrucciones SQL.":
    "Write only a formula per row, without SELECT, FROM or other SQL statements.",
  "La fórmula debe devolver un solo valor por fila.": "The formula must return a single value per row.",
  "La fórmula es demasiado compleja.": "The formula is too complex.",
  "Expresión SQL no compatible.": "Unsupported SQL expression.",
  "Escribe solo la fórmula; el nombre se indica por separado.": "Write only the formula; the name is given separately.",
  "Usa una expresión escalar por fila, sin consultas, agregaciones ni ventanas.":
    "Use a scalar expression per row, without queries, aggregates or windows.",
  "Usa nombres de columnas sin tablas ni esquemas.": "Use column names without tables or schemas.",
  "Columna inválida.": "Invalid column.",
  "La fórmula utiliza una columna desconocida: {name}": "The formula uses an unknown column: {name}",
  "Ese tipo de conversión no está disponible en una fórmula.": "That kind of conversion is not available in a formula.",
  "Esta variante de expresión SQL no está disponible.": "This kind of SQL expression is not available.",
  "La fórmula no es compatible con los tipos de estas columnas. Prueba TRY_CAST para convertirlos.":
    "The formula does not fit the types of these columns. Try TRY_CAST to convert them.",
  "La fórmula debe producir números, texto, fechas o valores sí/no.": "The formula must produce numbers, text, dates or yes/no values.",
  "Los anchos y las precisiones de format deben ser números de hasta 64.000 escritos en el patrón.":
    "The widths and precisions of format must be numbers of up to 64,000 written in the pattern.",
  "La función {name} no está disponible para columnas calculadas.": "The function {name} is not available for calculated columns.",
  "La columna calculada {name} produce un texto de más de 64.000 bytes, el máximo de un valor.":
    "The calculated column {name} produces a text of more than 64,000 bytes, the maximum for a value.",
  "Este archivo ya tiene 128 columnas calculadas.": "This file already has 128 calculated columns.",
  "La vista previa admite como máximo 3 filas.": "The preview takes at most 3 rows.",
  "Las entradas de la muestra superan 64 KB por fila.": "The sample's inputs exceed 64 KB per row.",
  "La fórmula o los datos cambiaron. Revisa de nuevo la vista previa.": "The formula or the data changed. Check the preview again.",
  "El valor de la fórmula supera 256.000 bytes, el máximo de un valor.": "The formula's value exceeds 256,000 bytes, the maximum for a value.",
  "La fórmula necesita más memoria de la que admite una columna calculada.": "The formula needs more memory than a calculated column allows.",

  // ---- column assistant and its proposals --------------------------------
  "Columna calculada": "Calculated column",
  "Columna calculada {count}": "Calculated column {count}",
  "Esta fórmula se calcula localmente para toda la columna, sin llamadas de IA por fila.":
    "This formula is calculated locally for the whole column, with no AI calls per row.",
  "Se calcula localmente con DuckDB.": "Calculated locally with DuckDB.",
  "Escribe la fórmula después de SQL:.": "Write the formula after SQL:.",
  "El asistente admite un esquema de hasta 128 columnas.": "The assistant takes a schema of up to 128 columns.",
  "Los datos cambiaron durante la propuesta. Vuelve a diseñarla.": "The data changed during the proposal. Design it again.",
  "La propuesta utiliza una columna desconocida.": "The proposal uses an unknown column.",
  "Describe la columna en un máximo de 4.000 caracteres.": "Describe the column in at most 4,000 characters.",
  "El asistente necesita entre 1 y 1.000 columnas.": "The assistant needs between 1 and 1,000 columns.",
  "Contexto inválido": "Invalid context",
  "Entradas de propuesta inválidas": "Invalid proposal inputs",
  "La propuesta contiene columnas desconocidas o no selecciona entradas.": "The proposal holds unknown columns or selects no inputs.",
  "La propuesta repite una columna de entrada.": "The proposal repeats an input column.",
  "Opción inválida": "Invalid option",
  "Descripción inválida": "Invalid description",
  "Niveles inválidos": "Invalid levels",
  "El asistente no indicó un nombre válido.": "The assistant gave no valid name.",
  "El asistente no indicó una fórmula válida.": "The assistant gave no valid formula.",
  "El asistente propuso una operación desconocida": "The assistant proposed an unknown operation",

  // ---- enrichment definitions, plans and runs ----------------------------
  "Definición guardada; no se pudo actualizar el archivo de proyecto: {reason}": "Definition saved; could not update the project file: {reason}",
  "Elige un ID de columna nuevo para el enriquecimiento": "Choose a new column ID for the enrichment",
  "Columna de entrada desconocida: {name}": "Unknown input column: {name}",
  "Conserva el nombre y tipo de la columna existente, o crea un enriquecimiento nuevo":
    "Keep the name and type of the existing column, or create a new enrichment",
  "No se pudo preparar la columna de resultados: {reason}": "Could not prepare the result column: {reason}",
  "La columna {name} no es un enriquecimiento": "The column {name} is not an enrichment",
  "El plan supera 100.000 celdas. Reduce el alcance.": "The plan exceeds 100,000 cells. Reduce the scope.",
  "Referencia de columna sin cerrar": "Unclosed column reference",
  "Columna no autorizada en prompt: {name}": "Column not allowed in the prompt: {name}",
  "Ciclo de dependencias en {name}": "Dependency cycle at {name}",
  "Faltan ID, salida, prompt o modelo": "ID, output, prompt or model missing",
  "Dos enriquecimientos no pueden escribir la misma columna": "Two enrichments cannot write the same column",
  "Declara {name} como dependencia de {other}": "Declare {name} as a dependency of {other}",
  "No se puede cambiar el ID de salida de una definición existente": "The output ID of an existing definition cannot be changed",
  "Elimina primero las definiciones dependientes": "Delete the dependent definitions first",
  "Selecciona como máximo 128 columnas de entrada.": "Select at most 128 input columns.",
  "Las entradas superan 64 KB. Selecciona menos columnas.": "The inputs exceed 64 KB. Select fewer columns.",
  "Las entradas cambiaron durante la prueba. Repite la vista previa.": "The inputs changed during the test. Repeat the preview.",
  "Prompt inválido": "Invalid prompt",
  "Referencia no disponible": "Reference not available",
  "{row}: entradas no disponibles": "{row}: inputs not available",
  "El origen cambió; cancela y revisa un plan nuevo": "The source changed; cancel and review a new plan",
  "Resultado guardado; no se pudo actualizar la tabla. Reanuda para reintentar": "Result saved; could not update the table. Resume to try again",
  "Definición eliminada": "Definition deleted",
  "Definición modificada; crea un plan nuevo": "Definition changed; create a new plan",
  "Límite de llamadas alcanzado": "Call limit reached",
  "Faltan entradas o dependencias válidas; completa los requisitos": "Valid inputs or dependencies are missing; complete the requirements",
  "Respuesta descartada: cambió el origen, prompt o ejecución": "Answer discarded: the source, prompt or run changed",
  "La ejecución ya terminó": "The run has already finished",
  "Solo se puede reanudar una ejecución pausada": "Only a paused run can be resumed",
  "El archivo cambió durante la ejecución; vuelve a abrirlo y reanúdala allí para pedir solo las celdas desactualizadas.":
    "The file changed during the run; open it again and resume the run there to ask only for the outdated cells.",
  "No se puede reanudar porque no se pudo leer el archivo de origen; comprueba que sigue en su sitio y vuelve a intentarlo: {reason}":
    "Cannot resume because the source file could not be read; check that it is still in place and try again: {reason}",
  "Los datos cambiaron desde que se planificó esta ejecución; cancélala y calcula un plan nuevo.":
    "The data changed since this run was planned; cancel it and calculate a new plan.",
  "La respuesta supera 64 KB y no se ha guardado": "The answer exceeds 64 KB and was not saved",
  "Dependencia sin valor": "Dependency without a value",
  "El reloj del sistema marca una fecha anterior a 1970": "The system clock shows a date before 1970",
  "El plan ya ha sido iniciado": "The plan has already been started",
  "Pausa/cancela o termina la ejecución anterior antes de iniciar otra": "Pause/cancel or finish the previous run before starting another",
  "El dataset o las definiciones cambiaron; vuelve a calcular el alcance": "The dataset or the definitions changed; calculate the scope again",
  "El alcance supera el límite de llamadas": "The scope exceeds the call limit",
  "Ejecución desconocida": "Unknown run",
  "Versión de trabajos no compatible": "Unsupported job version",
  "Interrumpida; reanudar puede repetir una llamada remota": "Interrupted; resuming may repeat a remote call",
  "El archivo de trabajos no es de Murvanto; no se ha modificado": "The job file is not a Murvanto file; it was not changed",
  "El archivo de trabajos lo creó una versión más reciente de Murvanto; no se ha modificado":
    "The job file was made by a newer version of Murvanto; it was not changed",
  "El almacén de trabajos no está disponible": "The job store is not available",
  "Brisq evalúa tus columnas. Para buscar en la web, elige Gemini.": "Brisq evaluates your columns. To search the web, choose Gemini.",
  "Brisq Choice necesita una salida categórica y entre 2 y 255 opciones.": "Brisq Choice needs a categorical output and between 2 and 255 options.",
  "Brisq Score necesita una salida numérica y entre 2 y 10 niveles descritos.":
    "Brisq Score needs a numeric output and between 2 and 10 described levels.",
  "Brisq Tarq devuelve probabilidad o sí/no.": "Brisq Tarq returns a probability or yes/no.",
  "El umbral debe estar entre 0 y 1.": "The threshold must be between 0 and 1.",
  "Configura Choice, Score o Tarq para usar Brisq.": "Set up Choice, Score or Tarq to use Brisq.",
  "Para la búsqueda web de Murvanto, usa Gemini 3, por ejemplo gemini-3.8-flash.":
    "For Murvanto's web search, use Gemini 3, for example gemini-3.8-flash.",
  "Proveedor no compatible. Elige Gemini o Brisq.": "Unsupported provider. Choose Gemini or Brisq.",

  // ---- AI providers ------------------------------------------------------
  "Identificador de modelo inválido": "Invalid model identifier",
  "Gemini no devolvió un candidato": "Gemini returned no candidate",
  "Gemini no completó la respuesta": "Gemini did not complete the answer",
  "Gemini no devolvió contenido": "Gemini returned no content",
  "Falta value en la respuesta Gemini": "value is missing from the Gemini answer",
  "No se encontró una respuesta verificable para esta fila.": "No verifiable answer was found for this row.",
  "Gemini no aportó fuentes web. La respuesta no se aplicó.": "Gemini gave no web sources. The answer was not applied.",
  "Gemini devolvió varios bloques de resultado": "Gemini returned several result blocks",
  "El resultado JSON debe cerrar la respuesta": "The JSON result must end the answer",
  "Gemini devolvió JSON inválido": "Gemini returned invalid JSON",
  "Referencia Brisq no seleccionada": "No Brisq reference selected",
  "Brisq no devolvió {name} válido": "Brisq returned no valid {name}",
  "Brisq no devolvió la respuesta solicitada": "Brisq did not return the requested answer",
  "Tipo de respuesta Brisq inesperado": "Unexpected Brisq answer type",
  "Probabilidad Brisq inválida": "Invalid Brisq probability",
  "Score Brisq fuera de sus niveles": "Brisq score outside its levels",
  "Brisq devolvió una opción desconocida": "Brisq returned an unknown option",
  "Error de conexión {name}; la recepción remota puede ser ambigua": "{name} connection error; whether the remote side received it may be unclear",
  "Respuesta {name} no válida": "Invalid {name} answer",
  "No se pudo crear el cliente HTTPS": "Could not create the HTTPS client",
  "Tipo de salida desconocido: {kind}": "Unknown output type: {kind}",
  "La respuesta no cumple el tipo {kind}": "The answer does not fit the type {kind}",
  "El ajuste \"{key}\" debe ser una dirección https": "The setting \"{key}\" must be an https address",
  "Falta la dirección del servicio: define {variable} o \"{key}\" en el archivo de ajustes":
    "The service address is missing: set {variable} or \"{key}\" in the settings file",
  "El ajuste {key} no es una dirección https válida": "The setting {key} is not a valid https address",
  "El archivo de ajustes no es un objeto JSON válido": "The settings file is not a valid JSON object",
  "No se pudo consultar los modelos de Gemini": "Could not query the Gemini models",
  "Lista de modelos Gemini no válida": "Invalid Gemini model list",
  "No se pudo consultar los modelos de Brisq": "Could not query the Brisq models",
  "Lista de modelos Brisq no válida": "Invalid Brisq model list",

  // ---- analyses ----------------------------------------------------------
  "Selecciona entre 1 y 128 variables por consulta.": "Select between 1 and 128 variables per request.",
  "El modelo seleccionado no es válido.": "The selected model is not valid.",
  "Hay variables repetidas.": "Some variables are repeated.",
  "Variable desconocida.": "Unknown variable.",
  "Los nombres de las variables superan el límite de contexto. Selecciona menos variables.":
    "The variable names exceed the context limit. Select fewer variables.",
  "Brisq asignó roles y grupos cerrados a partir de los nombres y tipos. Revisa y edita las sugerencias antes de aplicarlas.":
    "Brisq assigned roles and fixed groups from the names and types. Review and edit the suggestions before applying them.",
  "Brisq no devolvió respuestas": "Brisq returned no answers",
  "Brisq no devolvió un rol válido": "Brisq returned no valid role",
  "Brisq devolvió un rol desconocido": "Brisq returned an unknown role",
  "Brisq no devolvió un grupo válido": "Brisq returned no valid group",
  "El modelo devolvió una clasificación incompleta.": "The model returned an incomplete classification.",
  "El modelo devolvió grupos o variables no válidos.": "The model returned invalid groups or variables.",
  "Gemini devolvió una clasificación no válida.": "Gemini returned an invalid classification.",
  "Los tipos cambiaron durante la consulta. Vuelve a generar la clasificación.":
    "The types changed during the request. Generate the classification again.",
  "Gemini intentó usar una variable fuera del alcance.": "Gemini tried to use a variable outside the scope.",
  "Gemini devolvió más de un filtro para la misma variable.": "Gemini returned more than one filter for the same variable.",
  "El filtro propuesto no es compatible con el tipo de la variable.": "The proposed filter does not fit the variable's type.",
  "La respuesta supera el límite de filtros.": "The answer exceeds the filter limit.",
  "Escribe una petición de hasta 4.000 caracteres.": "Write a request of up to 4,000 characters.",
  "Gemini devolvió filtros no válidos.": "Gemini returned invalid filters.",
  "Los tipos cambiaron durante la consulta. Vuelve a generar el filtro.": "The types changed during the request. Generate the filter again.",

  // ---- query datasets ----------------------------------------------------
  "La consulta propuesta no es válida: {reason}. Ajusta la descripción y vuelve a generar.":
    "The proposed query is not valid: {reason}. Adjust the description and generate again.",
  "Describe la consulta en entre 1 y 8.000 caracteres.": "Describe the query in 1 to 8,000 characters.",
  "Selecciona un modelo Gemini válido.": "Select a valid Gemini model.",
  "La consulta anterior es demasiado larga.": "The previous query is too long.",
  "Alias de tabla inválido o repetido.": "Invalid or repeated table alias.",
  "El esquema es demasiado grande para el asistente. Selecciona menos tablas o usa SQL manual.":
    "The schema is too large for the assistant. Select fewer tables or write the SQL by hand.",
  "El esquema cambió durante la propuesta. Vuelve a generar la consulta.": "The schema changed during the proposal. Generate the query again.",
  "El modelo no devolvió una propuesta válida.": "The model returned no valid proposal.",
  "El modelo devolvió un nombre o explicación inválidos.": "The model returned an invalid name or explanation.",
  "Escribe un nombre de resultado de hasta 120 caracteres, sin separadores de ruta.":
    "Write a result name of up to 120 characters, without path separators.",
  "Escribe una única consulta SELECT o WITH, sin separadores ; internos.": "Write a single SELECT or WITH query, without inner ; separators.",
  "Solo se admiten consultas SELECT o WITH.": "Only SELECT or WITH queries are accepted.",
  "La consulta no puede usar {name}: podría mostrar rutas de archivos o carpetas del equipo.":
    "The query cannot use {name}: it could show paths of files or folders on this computer.",
  "Selecciona entre 1 y 32 tablas.": "Select between 1 and 32 tables.",
  "Los alias deben ser únicos y contener letras, números o guiones bajos.": "Aliases must be unique and hold letters, digits or underscores.",
  "El resultado ya existe; elige otro nombre.": "The result already exists; choose another name.",
  "El resultado supera 1.000.000 de filas. Reduce la consulta o añade LIMIT.": "The result exceeds 1,000,000 rows. Narrow the query or add LIMIT.",
  "Destino sin directorio": "Target without a folder",
  "La consulta superó los 30 segundos de ejecución y se detuvo.": "The query ran for more than 30 seconds and was stopped.",
  "La consulta necesita más memoria de la que puede usar un dataset de consulta.": "The query needs more memory than a query dataset may use.",
  "El proceso de la consulta terminó de forma inesperada. Puedes volver a ejecutarla.":
    "The query's process ended unexpectedly. You can run it again.",
  "No queda espacio en el disco donde Murvanto guarda sus datos. Libera espacio y vuelve a ejecutar la consulta.":
    "There is no room left on the disk where Murvanto keeps its data. Free some space and run the query again.",
  "No se puede escribir en la carpeta donde Murvanto guarda sus datos y los resultados de las consultas.":
    "The folder where Murvanto keeps its data and the results of queries cannot be written.",
  "no se pudo iniciar la vigilancia de la consulta: {reason}": "could not start watching the query: {reason}",

  // ---- exports, links and the file manager -------------------------------
  "No se pudo publicar la exportación completa: {reason}": "Could not publish the complete export: {reason}",
  "El destino ya existe. Elige un nombre nuevo para conservar el archivo original.":
    "The target already exists. Choose a new name to keep the original file.",
  "La exportación no produjo un archivo regular.": "The export did not produce a regular file.",
  "Ruta de exportación no válida.": "Invalid export path.",
  "El sistema no pudo preparar un espacio temporal para exportar en ese volumen.":
    "The system could not prepare temporary space for exporting on that volume.",
  "El gráfico supera el tamaño máximo de exportación.": "The chart exceeds the maximum export size.",
  "La codificación no corresponde al formato del gráfico.": "The encoding does not match the chart's format.",
  "La imagen PNG no es válida": "The PNG image is not valid",
  "El enlace es demasiado largo.": "The link is too long.",
  "El enlace no es válido.": "The link is not valid.",
  "Solo se pueden abrir enlaces web HTTP o HTTPS.": "Only HTTP or HTTPS web links can be opened.",
  "No se pudo abrir el enlace en el navegador.": "Could not open the link in the browser.",
  "No se encuentra el archivo original. Puede haberse movido o eliminado.": "The original file cannot be found. It may have been moved or deleted.",
  "No se pudo abrir el gestor de archivos: {reason}": "Could not open the file manager: {reason}",
  "El gestor de archivos no pudo mostrar la ubicación del archivo.": "The file manager could not show the file's location.",
};
