import { usePreferences } from "../preferences/usePreferences";

export interface SaveWarningBannerProps {
  warning: string;
  // While an opening runs or a save is under way.
  disabled: boolean;
  onSaveBeside: () => void;
}

// Shown while the project file lies in the application's storage instead of
// beside the source; it has no close button, since the condition persists
// until a save beside the source succeeds.
export function SaveWarningBanner({ warning, disabled, onSaveBeside }: SaveWarningBannerProps) {
  const { t } = usePreferences();
  return (
    <div className="mv-banner mv-save-warning" role="status">
      <span>{t(warning)}</span>
      <button type="button" disabled={disabled} onClick={onSaveBeside}>
        {t("Guardar junto al original")}
      </button>
    </div>
  );
}
