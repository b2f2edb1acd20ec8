import { useEffect, useRef, useState, type ReactNode } from "react";
import type { ApiLike } from "../api/api";
import type { DatasetInfo, DatasetStorage } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { formatMegabytes } from "./formatBytes";
import { tabKey } from "./tabStore";
import type { DatasetTab } from "./types";

// The dialogs that make a dataset elsewhere (a remote file, a query over the
// open tabs) hand it back through `onResult`.
export interface RemoteDialogProps {
  api: ApiLike;
  onResult: (dataset: DatasetInfo) => Promise<void>;
  onClose: () => void;
}

export interface QueryDialogProps extends RemoteDialogProps {
  tabs: DatasetTab[];
}

export interface DatasetTabsProps {
  api: ApiLike;
  tabs: DatasetTab[];
  dataset: DatasetInfo | null;
  opening: boolean;
  storageByTab: Record<string, DatasetStorage>;
  onOpen: (path: string, sheet: string | null) => void;
  onAdd: () => void;
  onClose: (tab: DatasetTab) => void;
  onResult: (dataset: DatasetInfo) => Promise<void>;
  renderRemoteDialog?: (props: RemoteDialogProps) => ReactNode;
  renderQueryDialog?: (props: QueryDialogProps) => ReactNode;
}

type OpenDialog = "remote" | "query" | null;

export function DatasetTabs(props: DatasetTabsProps) {
  const { api, tabs, dataset, opening, storageByTab, onOpen, onAdd, onClose, onResult } = props;
  const { t, locale } = usePreferences();
  const [menuOpen, setMenuOpen] = useState(false);
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const activeKey = dataset ? tabKey(dataset.sourcePath, dataset.sheet) : null;

  // The list is clipped rather than a scrolling box: in the window, the
  // scrollbar of an overflowing 40 px strip took every mouse press meant for
  // the tabs and their close buttons. The wheel scrolls it sideways instead,
  // and the shown tab is kept in view.
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const onWheel = (event: WheelEvent) => {
      const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
      if (delta === 0 || list.scrollWidth <= list.clientWidth) return;
      event.preventDefault();
      list.scrollLeft += delta;
    };
    list.addEventListener("wheel", onWheel, { passive: false });
    return () => list.removeEventListener("wheel", onWheel);
  }, []);
  useEffect(() => {
    listRef.current?.querySelector(".mv-dataset-tab.is-active")?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [activeKey, tabs.length]);

  useEffect(() => {
    if (!menuOpen) return;
    const press = (event: PointerEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("pointerdown", press, true);
    return () => document.removeEventListener("pointerdown", press, true);
  }, [menuOpen]);

  const canLoadUrl = Boolean(api.importDatasetUrl && props.renderRemoteDialog);
  const canDerive = Boolean(api.createQueryDataset && props.renderQueryDialog) && tabs.length > 0;
  const closeDialog = () => setDialog(null);

  return (
    <nav className="mv-workspace-bar" aria-label={t("Datasets abiertos")}>
      <div className="mv-dataset-tabs">
        <div ref={listRef} className="mv-dataset-tab-list" role="tablist" aria-label={t("Tablas y hojas")}>
          {tabs.map((tab) => {
            const active = tab.key === activeKey;
            const storage = storageByTab[tab.key];
            return (
              <div key={tab.key} className={active ? "mv-dataset-tab is-active" : "mv-dataset-tab"}>
                <button
                  type="button"
                  role="tab"
                  className="mv-dataset-tab-button"
                  aria-selected={active}
                  disabled={opening}
                  title={tab.sheet === undefined ? tab.path : `${tab.path} / ${tab.sheet}`}
                  onClick={() => onOpen(tab.path, tab.sheet ?? null)}
                >
                  <span className="mv-dataset-tab-label">{tab.sheet ?? tab.name}</span>
                  {tab.sheet !== undefined && <small className="mv-dataset-tab-file">{tab.name}</small>}
                  {storage && (
                    <small className="mv-tab-storage">
                      {t("Caché")} {formatMegabytes(storage.cacheBytes, locale)}
                    </small>
                  )}
                </button>
                <button
                  type="button"
                  className="mv-close-tab"
                  disabled={opening}
                  aria-label={`${t("Cerrar")} ${tab.sheet ?? tab.name}`}
                  onClick={() => onClose(tab)}
                >
                  ×
                </button>
              </div>
            );
          })}
        </div>
        <div
          className="mv-add-dataset-menu"
          ref={menuRef}
          onKeyDown={(event) => {
            if (event.key === "Escape" && menuOpen) {
              event.stopPropagation();
              setMenuOpen(false);
            }
          }}
        >
          <button
            type="button"
            className="mv-add-dataset"
            disabled={opening}
            aria-label={t("Añadir más datasets")}
            title={t("Añadir más datasets")}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((open) => !open)}
          >
            +
          </button>
          {menuOpen && (
            <div className="mv-add-options" role="menu" aria-label={t("Añadir dataset")}>
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenuOpen(false);
                  onAdd();
                }}
              >
                {t("Abrir archivo del equipo…")}
              </button>
              <button
                type="button"
                role="menuitem"
                disabled={!canLoadUrl}
                onClick={() => {
                  setMenuOpen(false);
                  setDialog("remote");
                }}
              >
                {t("Cargar desde una URL…")}
              </button>
              {canDerive && (
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenuOpen(false);
                    setDialog("query");
                  }}
                >
                  {t("Derivar de los datasets abiertos…")}
                </button>
              )}
            </div>
          )}
        </div>
      </div>
      {dialog === "remote" && props.renderRemoteDialog?.({ api, onResult, onClose: closeDialog })}
      {dialog === "query" && props.renderQueryDialog?.({ api, onResult, onClose: closeDialog, tabs })}
    </nav>
  );
}
