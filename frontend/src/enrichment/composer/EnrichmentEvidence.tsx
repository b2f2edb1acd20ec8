import { useRef } from "react";
import type { ProviderOutput } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";

export interface EnrichmentEvidenceProps {
  evidence?: Pick<ProviderOutput, "confidence" | "probability" | "sources" | "searchSuggestions"> | null;
  label?: string;
}

const WEB_URL = /^https?:\/\//i;

export function webTarget(url: string): string | undefined {
  return WEB_URL.test(url) ? url : undefined;
}

function percent(share: number): string {
  return `${Math.round(share * 100)}%`;
}

// A link clicked inside the suggestions frame is handed to the page as a click
// on a link of the page itself, so it takes the same road to the browser as
// every other link; nothing inside the frame ever navigates.
export function routeFrameClick(event: Event, host: Element): void {
  const target = event.target as Element | null;
  const link = target?.closest?.("a[href]") as HTMLAnchorElement | null;
  if (!link) return;
  event.preventDefault();
  const href = link.getAttribute("href") ?? "";
  if (!webTarget(href)) return;
  const proxy = host.ownerDocument.createElement("a");
  proxy.href = href;
  proxy.target = "_blank";
  proxy.rel = "noreferrer";
  proxy.hidden = true;
  host.append(proxy);
  try {
    proxy.click();
  } finally {
    proxy.remove();
  }
}

// What the provider was sure of and what it cited. Provider text is shown as
// text; the one piece of provider HTML, the search suggestions, lives in a
// frame where it can run nothing, submit nothing and open nothing by itself.
export function EnrichmentEvidence({ evidence, label }: EnrichmentEvidenceProps) {
  const { t } = usePreferences();
  const hostRef = useRef<HTMLDivElement>(null);
  if (!evidence) return null;
  const { confidence, probability, sources, searchSuggestions } = evidence;
  const hasConfidence = typeof confidence === "number";
  const hasProbability = typeof probability === "number";
  const shownLabel = label ?? t("resultado");

  const watchFrame = (frame: HTMLIFrameElement) => {
    const inner = frame.contentDocument;
    const host = hostRef.current;
    if (!inner || !host) return;
    inner.addEventListener("click", (event) => routeFrameClick(event, host));
    inner.addEventListener("submit", (event) => event.preventDefault());
  };

  return (
    <div className="ec-evidence" ref={hostRef}>
      {(hasConfidence || hasProbability) && (
        <div className="ec-confidence">
          {hasConfidence && <span>{t("Confianza Brisq · ") + percent(confidence)}</span>}
          {hasProbability && <span>{t("Probabilidad de sí · ") + percent(probability)}</span>}
        </div>
      )}
      {sources.length > 0 && (
        <div className="ec-sources">
          {sources.map((source, index) => (
            <a key={index} href={webTarget(source.url)} target="_blank" rel="noreferrer" title={source.url}>
              {"↗ " + source.title}
            </a>
          ))}
        </div>
      )}
      {searchSuggestions && (
        <iframe
          className="ec-search-suggestions"
          sandbox="allow-same-origin"
          referrerPolicy="no-referrer"
          srcDoc={searchSuggestions}
          title={t("Sugerencias de Google, {value0}", { value0: shownLabel })}
          onLoad={(event) => watchFrame(event.currentTarget)}
        />
      )}
    </div>
  );
}
