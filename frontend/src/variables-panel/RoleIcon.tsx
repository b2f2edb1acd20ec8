import type { VariableRole } from "../view/types";

// Stroked 24-unit drawings in the current colour; an unset role draws like a feature.
export function RoleIcon({ role }: { role?: VariableRole }) {
  return (
    <svg
      className="mv-role-icon"
      width="17"
      height="17"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {role === "target" ? (
        <>
          <circle cx="12" cy="12" r="9" />
          <circle cx="12" cy="12" r="5" />
          <circle cx="12" cy="12" r="1" />
        </>
      ) : role === "actionable" ? (
        <>
          <path d="M9 9l10 4-4 1.5L13.5 19z" />
          <path d="M5 5l1.5 1.5M9 3v2M3 9h2M5.5 12.5l1.2-1" />
        </>
      ) : role === "identifier" ? (
        <>
          <path d="M12 4a7 7 0 0 0-7 7v2" />
          <path d="M19 11a7 7 0 0 0-3.5-6" />
          <path d="M9 20c1-2 1.5-4.5 1.5-7a1.5 1.5 0 0 1 3 0c0 3-.5 5.5-1.5 8" />
          <path d="M7.5 17.5c.5-1.5.5-3 .5-4.5a4 4 0 0 1 8 0c0 1.5-.1 3-.4 4.5" />
          <path d="M17.5 19c.3-1 .5-2 .5-3" />
        </>
      ) : (
        <>
          <ellipse cx="12" cy="6" rx="7" ry="3" />
          <path d="M5 6v12c0 1.7 3.1 3 7 3s7-1.3 7-3V6" />
          <path d="M5 12c0 1.7 3.1 3 7 3s7-1.3 7-3" />
        </>
      )}
    </svg>
  );
}
