// A number input that shows what is typed and applies only finite numbers
// within its bounds; on blur, or when the value changes elsewhere, it shows
// the configuration's value again.
import { useEffect, useState } from "react";

export interface PlotNumberFieldProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}

export function parseBounded(text: string, min: number, max: number): number | null {
  if (text.trim() === "") return null;
  const number = Number(text.replace(",", "."));
  return Number.isFinite(number) && number >= min && number <= max ? number : null;
}

export function PlotNumberField({ label, value, min, max, step, onChange }: PlotNumberFieldProps) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  return (
    <label className="mv-plot-field">
      <span>{label}</span>
      <input
        type="number"
        value={text}
        min={min}
        max={max}
        step={step}
        onChange={(event) => {
          setText(event.target.value);
          const number = parseBounded(event.target.value, min, max);
          if (number !== null) onChange(number);
        }}
        onBlur={() => setText(String(value))}
      />
    </label>
  );
}
