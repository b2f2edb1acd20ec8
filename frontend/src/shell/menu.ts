// The application menu: the window's default menu (English texts), relabelled
// in the interface language, with the settings item added to the application's
// own submenu. The menu is built once per page; a language change only resets
// texts, and every step runs on one chain so two quick changes cannot interleave.
import { app, listen, menu as shellMenu, type NativeMenuItem, type UnlistenFn } from "../platform/bridge";
import type { Language } from "../preferences/preferences";
import { dispatchWindowEvent, OPEN_SETTINGS_EVENT } from "./events";

export const SETTINGS_ITEM_ID = "settings";
export const SETTINGS_SOURCE_TEXT = "Settings…";
export const SETTINGS_ACCELERATOR = "CmdOrCtrl+,";

export const menuRelabelTable: Readonly<Record<string, string>> = {
  File: "Archivo",
  Edit: "Edición",
  View: "Ver",
  Window: "Ventana",
  Help: "Ayuda",
  Undo: "Deshacer",
  Redo: "Rehacer",
  Cut: "Cortar",
  Copy: "Copiar",
  Paste: "Pegar",
  "Select All": "Seleccionar todo",
  Minimize: "Minimizar",
  Maximize: "Maximizar",
  Zoom: "Zoom",
  "Enter Full Screen": "Entrar en pantalla completa",
  "Exit Full Screen": "Salir de pantalla completa",
  Hide: "Ocultar",
  "Hide Others": "Ocultar las demás",
  "Show All": "Mostrar todo",
  Close: "Cerrar",
  "Close Window": "Cerrar ventana",
  Quit: "Salir",
  Exit: "Salir",
  About: "Acerca de",
  Services: "Servicios",
  "Bring All to Front": "Traer todo al frente",
  "Settings…": "Ajustes…",
  "Toggle Full Screen": "Alternar pantalla completa",
};

// Tried in this order after the table; the rest (the application's name) stays.
export const menuRelabelPrefixes: ReadonlyArray<readonly [string, string]> = [
  ["About ", "Acerca de "],
  ["Hide ", "Ocultar "],
  ["Quit ", "Salir de "],
];

export function translateMenuLabel(source: string, language: Language): string {
  if (language === "en") return source;
  const text = source.replaceAll("&", "");
  if (Object.prototype.hasOwnProperty.call(menuRelabelTable, text)) return menuRelabelTable[text];
  for (const [english, spanish] of menuRelabelPrefixes) {
    if (text.startsWith(english)) return spanish + text.slice(english.length);
  }
  return source;
}

// The window's own default menu, as it starts. The ids name the window's
// built-in actions (undo, copy, quit, …); any other id comes back as a "menu" event.
export function defaultMenu(appName: string): NativeMenuItem[] {
  const leaf = (id: string, label: string, accelerator?: string): NativeMenuItem =>
    accelerator ? { id, label, accelerator } : { id, label };
  const separator = (id: string): NativeMenuItem => ({ id, separator: true });
  return [
    { id: "app", label: appName, children: [leaf("about", `About ${appName}`), separator("app-sep"), leaf("quit", `Quit ${appName}`, "CmdOrCtrl+Q")] },
    { id: "file", label: "File", children: [leaf("close_window", "Close Window", "CmdOrCtrl+W")] },
    {
      id: "edit",
      label: "Edit",
      children: [
        leaf("undo", "Undo", "CmdOrCtrl+Z"),
        leaf("redo", "Redo", "CmdOrCtrl+Shift+Z"),
        separator("edit-sep"),
        leaf("cut", "Cut", "CmdOrCtrl+X"),
        leaf("copy", "Copy", "CmdOrCtrl+C"),
        leaf("paste", "Paste", "CmdOrCtrl+V"),
        leaf("select_all", "Select All", "CmdOrCtrl+A"),
      ],
    },
    { id: "view", label: "View", children: [leaf("fullscreen", "Toggle Full Screen", "F11")] },
    { id: "window", label: "Window", children: [leaf("minimize", "Minimize"), leaf("maximize", "Maximize")] },
    { id: "help", label: "Help", children: [] },
  ];
}

export interface LabelledItem {
  item: NativeMenuItem;
  source: string;
}

export interface MenuRecord {
  items: NativeMenuItem[];
  labelled: LabelledItem[];
  installed: boolean;
}

// Records every item with a text, depth first in menu order (a submenu right
// before its own items), after adding the settings item right after the first
// item of the first submenu.
export function buildMenuRecord(items: NativeMenuItem[]): MenuRecord {
  const copy = structuredClone(items);
  const appMenu = copy.find((item) => Array.isArray(item.children));
  if (appMenu?.children) {
    appMenu.children.splice(Math.min(1, appMenu.children.length), 0, {
      id: SETTINGS_ITEM_ID,
      label: SETTINGS_SOURCE_TEXT,
      accelerator: SETTINGS_ACCELERATOR,
    });
  }
  const labelled: LabelledItem[] = [];
  const walk = (list: NativeMenuItem[]) => {
    for (const item of list) {
      if (!item.separator && item.label) labelled.push({ item, source: item.label });
      if (item.children) walk(item.children);
    }
  };
  walk(copy);
  return { items: copy, labelled, installed: false };
}

export function relabelMenu(record: MenuRecord, language: Language): void {
  for (const { item, source } of record.labelled) item.label = translateMenuLabel(source, language);
}

// What the chain needs of the window; replaced in tests.
export interface MenuBackend {
  appName(): Promise<string>;
  install(items: NativeMenuItem[]): Promise<unknown>;
  onItem(handler: (id: string) => void): Promise<UnlistenFn>;
}

export const shellMenuBackend: MenuBackend = {
  async appName() {
    try {
      return (await app.info()).name || "Murvanto";
    } catch {
      return "Murvanto";
    }
  },
  install: (items) => shellMenu.setApplicationMenu(items),
  onItem: (handler) =>
    listen<{ id?: unknown }>("menu", (payload) => {
      if (payload && typeof payload.id === "string") handler(payload.id);
    }),
};

export function createMenuController(backend: MenuBackend) {
  let chain: Promise<unknown> = Promise.resolve();
  let building: Promise<MenuRecord> | null = null;

  const build = async (): Promise<MenuRecord> => {
    const record = buildMenuRecord(defaultMenu(await backend.appName()));
    await backend.onItem((id) => {
      if (id === SETTINGS_ITEM_ID) dispatchWindowEvent(OPEN_SETTINGS_EVENT);
    });
    return record;
  };

  const step = async (language: Language) => {
    if (!building) {
      building = build();
      building.catch(() => {
        building = null; // the next language change builds again
      });
    }
    const record = await building;
    relabelMenu(record, language);
    // The window takes the whole menu at once, so relabelling and installing
    // are one call; the first success marks the record installed.
    await backend.install(record.items);
    record.installed = true;
  };

  // Queues one step; a failed earlier step does not stop later ones.
  const apply = (language: Language): Promise<void> => {
    const next = chain.catch(() => undefined).then(() => step(language));
    chain = next;
    return next;
  };

  return { apply };
}

const controller = createMenuController(shellMenuBackend);

export function applyMenuLanguage(language: Language): Promise<void> {
  return controller.apply(language);
}
