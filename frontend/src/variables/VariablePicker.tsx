import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { usePreferences } from "../preferences/usePreferences";
import { plural } from "../preferences/translate";
import { matchColumns, type NamedColumn } from "./foldSearchText";

const EDGE = 8;
const POPUP_HEIGHT = 288;
const MIN_POPUP_WIDTH = 260;

export interface VariablePickerProps {
  columns: NamedColumn[];
  value: string;
  onChange: (id: string) => void;
  label: string;
  placeholder: string;
  // Adds a first option with an empty id under this name.
  emptyLabel?: string;
}

interface Placement {
  top: number;
  left: number;
  width: number;
}

export function pickerPlacement(trigger: DOMRect, windowWidth: number, windowHeight: number): Placement {
  const width = Math.min(Math.max(trigger.width, MIN_POPUP_WIDTH), windowWidth - 16);
  return {
    width,
    top: Math.max(EDGE, Math.min(trigger.bottom + 4, windowHeight - POPUP_HEIGHT)),
    left: Math.max(EDGE, Math.min(trigger.left, windowWidth - width - EDGE)),
  };
}

// A searchable single-variable selector; its popup lies over everything.
export function VariablePicker({ columns, value, onChange, label, placeholder, emptyLabel }: VariablePickerProps) {
  const { t } = usePreferences();
  const triggerRef = useRef<HTMLButtonElement>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const listId = useId();
  const open = placement !== null;

  const options: NamedColumn[] = [
    ...(emptyLabel !== undefined ? [{ id: "", name: emptyLabel }] : []),
    ...columns,
  ];
  const matching = matchColumns(options, query);
  const selected = options.find((option) => option.id === value && (option.id !== "" || emptyLabel !== undefined));
  const shown = columns.find((column) => column.id === value)?.name ?? emptyLabel ?? placeholder;

  const openPopup = () => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    setQuery("");
    setActive(0);
    setPlacement(pickerPlacement(trigger.getBoundingClientRect(), window.innerWidth, window.innerHeight));
  };

  const close = (focusTrigger: boolean) => {
    setPlacement(null);
    if (focusTrigger) triggerRef.current?.focus();
  };

  const choose = (option: NamedColumn | undefined) => {
    if (!option) return;
    onChange(option.id);
    close(true);
  };

  useLayoutEffect(() => {
    if (open) fieldRef.current?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    listRef.current?.querySelector<HTMLElement>(`[data-index="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, active, query]);

  useEffect(() => {
    if (!open) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (triggerRef.current?.contains(target) || popupRef.current?.contains(target));
    const press = (event: PointerEvent) => {
      if (!inside(event.target)) close(false);
    };
    const scroll = (event: Event) => {
      if (!(event.target instanceof Node && popupRef.current?.contains(event.target))) close(false);
    };
    const resize = () => close(false);
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("scroll", scroll, true);
    window.addEventListener("resize", resize);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("scroll", scroll, true);
      window.removeEventListener("resize", resize);
    };
  }, [open]);

  const onTriggerKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!open && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      event.preventDefault();
      openPopup();
    }
  };

  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        setActive((index) => Math.min(index + 1, matching.length - 1));
        break;
      case "ArrowUp":
        event.preventDefault();
        setActive((index) => Math.max(index - 1, 0));
        break;
      case "Enter":
        event.preventDefault();
        choose(matching[active]);
        break;
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        break;
      case "Tab":
        close(true);
        break;
    }
  };

  const optionId = (index: number) => `${listId}-option-${index}`;

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        className="mv-variable-picker-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        // Closed, the button is all a screen reader finds: it names what it chooses and the choice.
        aria-label={`${label}: ${shown}`}
        onClick={() => (open ? close(false) : openPopup())}
        onKeyDown={onTriggerKey}
      >
        <span className="mv-variable-picker-value">{shown}</span>
        <span aria-hidden="true">⌄</span>
      </button>
      {open &&
        createPortal(
          <div
            ref={popupRef}
            className="mv-variable-picker-popup"
            style={{ position: "fixed", top: placement.top, left: placement.left, width: placement.width }}
          >
            <input
              ref={fieldRef}
              type="search"
              role="combobox"
              aria-label={t("Buscar variables")}
              aria-expanded="true"
              aria-controls={listId}
              aria-activedescendant={matching.length > 0 ? optionId(active) : undefined}
              placeholder={t("Buscar variables…")}
              value={query}
              onChange={(event) => {
                setQuery(event.target.value);
                setActive(0);
              }}
              onKeyDown={onFieldKey}
            />
            <div ref={listRef} id={listId} className="mv-variable-picker-list" role="listbox" aria-label={label}>
              {matching.length === 0 && <div className="mv-variable-empty">{t("No hay variables que coincidan")}</div>}
              {matching.map((option, index) => {
                const isSelected = option === selected;
                return (
                  <div
                    key={option.id}
                    id={optionId(index)}
                    data-index={index}
                    role="option"
                    aria-selected={isSelected}
                    className={index === active ? "mv-variable-picker-option is-active" : "mv-variable-picker-option"}
                    title={option.name}
                    // Keeps the focus in the search field.
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => choose(option)}
                  >
                    <span>{option.name}</span>
                    {isSelected && <span aria-hidden="true">✓</span>}
                  </div>
                );
              })}
            </div>
            <div className="mv-variable-picker-count">{`${matching.length} ${plural(matching.length, t("opción"), t("opciones"))}`}</div>
          </div>,
          document.body,
        )}
    </>
  );
}
