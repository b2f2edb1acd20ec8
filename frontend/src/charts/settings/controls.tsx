// The small control forms the chart editors are built from.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { usePreferences } from "../../preferences/usePreferences";
import { VariableChecklist } from "../../variables/VariableChecklist";
import { VariablePicker } from "../../variables/VariablePicker";
import type { PlotColumn } from "../model/config";

export function Section({ title, children }: { title: string; children: ReactNode }) {
  const { t } = usePreferences();
  return (
    <section className="mv-plot-settings-section">
      <h4>{t(title)}</h4>
      {children}
    </section>
  );
}

export function Toggle({ label, checked, onChange }: { label: string; checked: boolean; onChange: (value: boolean) => void }) {
  const { t } = usePreferences();
  return (
    <label className="mv-plot-toggle">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span>{t(label)}</span>
    </label>
  );
}

export function TextField(props: { label: string; value: string; onChange: (value: string) => void; placeholder?: string; color?: boolean }) {
  const { t } = usePreferences();
  return (
    <label className="mv-plot-field">
      <span>{props.label}</span>
      <input
        type={props.color ? "color" : "text"}
        value={props.value}
        onChange={(event) => props.onChange(event.target.value)}
        aria-label={props.label}
        {...(props.placeholder ? { placeholder: t(props.placeholder) } : {})}
      />
    </label>
  );
}

export function Select<T extends string>(props: {
  label: string;
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
  translate?: boolean;
}) {
  const { t } = usePreferences();
  return (
    <label className="mv-plot-field">
      <span>{props.label}</span>
      <select value={props.value} onChange={(event) => props.onChange(event.target.value as T)}>
        {props.options.map(([value, text]) => (
          <option key={value} value={value}>
            {props.translate === false ? text : t(text)}
          </option>
        ))}
      </select>
    </label>
  );
}

// A number input whose text is kept as typed while it has focus; `onText`
// decides what is stored, and the stored value shows again on blur.
export function NumberInput(props: { label: string; value: number | undefined; onText: (text: string) => void; placeholder?: string; name?: string }) {
  const shown = props.value === undefined ? "" : String(props.value);
  const [text, setText] = useState(shown);
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(shown);
  }, [shown]);
  return (
    <label className="mv-plot-field">
      <span>{props.label}</span>
      <input
        type="number"
        value={text}
        placeholder={props.placeholder}
        aria-label={props.name ?? props.label}
        onFocus={() => (focused.current = true)}
        onBlur={() => {
          focused.current = false;
          setText(shown);
        }}
        onChange={(event) => {
          setText(event.target.value);
          props.onText(event.target.value);
        }}
      />
    </label>
  );
}

export function Picker(props: {
  label: string;
  columns: readonly PlotColumn[];
  value: string;
  onChange: (id: string) => void;
  emptyLabel?: string;
}) {
  const { t } = usePreferences();
  return (
    <div className="mv-plot-field">
      <span>{props.label}</span>
      <VariablePicker
        columns={[...props.columns]}
        value={props.value}
        onChange={props.onChange}
        label={props.label}
        placeholder={t("Selecciona una variable…")}
        {...(props.emptyLabel !== undefined ? { emptyLabel: t(props.emptyLabel) } : {})}
      />
    </div>
  );
}

export function VariableList(props: { label: string; columns: readonly PlotColumn[]; value: string[]; onChange: (ids: string[]) => void }) {
  return (
    <fieldset className="mv-plot-multi">
      <legend>{props.label}</legend>
      <VariableChecklist columns={[...props.columns]} value={props.value} onChange={props.onChange} label={props.label} />
    </fieldset>
  );
}

export const numericColumns = (columns: readonly PlotColumn[]) => columns.filter((column) => column.kind === "numeric");
