import { useRef, type MouseEvent, type WheelEvent } from "react";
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

// The link of the suggestions frame under a point of the page, if any. The
// frame runs no script at all, not even a listener of ours, so the page finds
// the link itself: the frame ignores the pointer, the click lands on the
// frame's holder, and the holder asks the frame's document what lies there.
export function frameLinkAt(frame: HTMLIFrameElement, clientX: number, clientY: number): string | null {
  const inner = frame.contentDocument;
  if (!inner) return null;
  const box = frame.getBoundingClientRect();
  const hit = inner.elementFromPoint(clientX - box.left, clientY - box.top);
  const link = hit?.closest?.("a[href]");
  const href = link?.getAttribute("href") ?? "";
  return webTarget(href) ?? null;
}

// Hands a web address to the page as a click on a link of the page itself, so
// it takes the same road to the browser as every other link.
export function followLink(host: Element, href: string): void {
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
// frame where it can run nothing, submit nothing and open nothing by itself
// (same origin only so that the page can read which link lies under a click).
export function EnrichmentEvidence({ evidence, label }: EnrichmentEvidenceProps) {
  const { t } = usePreferences();
  const hostRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLIFrameElement>(null);
  if (!evidence) return null;
  const { confidence, probability, sources, searchSuggestions } = evidence;
  const hasConfidence = typeof confidence === "number";
  const hasProbability = typeof probability === "number";
  const shownLabel = label ?? t("resultado");

  const linkAt = (event: MouseEvent) => (frameRef.current ? frameLinkAt(frameRef.current, event.clientX, event.clientY) : null);
  const onFrameClick = (event: MouseEvent<HTMLDivElement>) => {
    const href = linkAt(event);
    if (href && hostRef.current) followLink(hostRef.current, href);
  };
  const onFrameMove = (event: MouseEvent<HTMLDivElement>) => {
    event.currentTarget.style.cursor = linkAt(event) ? "pointer" : "";
  };
  const onFrameWheel = (event: WheelEvent<HTMLDivElement>) => {
    frameRef.current?.contentWindow?.scrollBy(event.deltaX, event.deltaY);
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
            <a key={index} href={webTarget(source.url)} target="_blank" rel="noreferrer">
              {"↗ " + source.title}
            </a>
          ))}
        </div>
      )}
      {searchSuggestions && (
        <div className="ec-search-suggestions-holder" onClick={onFrameClick} onMouseMove={onFrameMove} onWheel={onFrameWheel}>
          <iframe
            ref={frameRef}
            className="ec-search-suggestions"
            sandbox="allow-same-origin"
            referrerPolicy="no-referrer"
            tabIndex={-1}
            srcDoc={searchSuggestions}
            title={t("Sugerencias de Google, {value0}", { value0: shownLabel })}
          />
        </div>
      )}
    </div>
  );
}
