import { useState, type FormEvent } from "react";
import type { Column } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { useModalDialog } from "../shell/modalDialog";
import { displayName, renameVariable } from "../view/normalize";
import type { SavedView, ViewUpdate } from "../view/types";

export interface VariableDetailsDialogProps {
  // The dataset's column, under its own name.
  column: Column;
  view: SavedView;
  onView: (update: ViewUpdate) => void;
  onClose: () => void;
}

export function VariableDetailsDialog({ column, view, onView, onClose }: VariableDetailsDialogProps) {
  const { t } = usePreferences();
  const { dialogRef: dialog } = useModalDialog();
  const [name, setName] = useState(() => displayName(view, column));
  const [description, setDescription] = useState(() => view.variablePanel.metadata?.[column.id]?.description ?? "");

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (!name.trim()) return;
    onView((current) => renameVariable(current, column, name, description));
    dialog.current?.close();
  };

  return (
    <dialog ref={dialog} className="mv-variable-details-dialog" aria-label={t("Editar nombre y descripción")} onClose={onClose}>
      <form onSubmit={save}>
        <h2>{t("Editar nombre y descripción")}</h2>
        <p>{t("Columna original: {value0}", { value0: column.name })}</p>
        <label>
          {t("Nombre de la variable")}
          <input name="name" autoFocus required maxLength={120} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label>
          {t("Descripción de la variable")}
          <textarea
            name="description"
            maxLength={1000}
            rows={4}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
        </label>
        <div className="mv-dialog-actions">
          <button type="button" onClick={() => dialog.current?.close()}>
            {t("Cancelar")}
          </button>
          <button type="submit" className="mv-primary">
            {t("Guardar")}
          </button>
        </div>
      </form>
    </dialog>
  );
}
