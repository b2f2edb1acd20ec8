import type { ProviderOutput } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";

const WEB_LINK = /^https?:\/\//i;

interface Props {
  evidence: ProviderOutput | null;
  label: string;
}

// How sure the provider was and what it cited, as plain text and web links
// (the explorer sends clicks on web links to the default browser).
export function CellEvidence({ evidence, label }: Props) {
  const { t } = usePreferences();
  if (!evidence) return null;
  const percent = (share: number) => Math.round(share * 100);
  return (
    <div className="enrichment-evidence" aria-label={label}>
      {(evidence.confidence !== null || evidence.probability !== null) && (
        <div className="ec-confidence">
          {evidence.confidence !== null && <span>{`${t("Confianza Brisq · ")}${percent(evidence.confidence)}%`}</span>}
          {evidence.probability !== null && (
            <span>{`${t("Probabilidad de sí · ")}${percent(evidence.probability)}%`}</span>
          )}
        </div>
      )}
      {evidence.sources.length > 0 && (
        <div className="ec-sources">
          {evidence.sources.map((source, index) => (
            <a
              key={index}
              href={WEB_LINK.test(source.url) ? source.url : undefined}
              target="_blank"
              rel="noreferrer"
            >
              {"↗ " + source.title}
            </a>
          ))}
        </div>
      )}
    </div>
  );
}
