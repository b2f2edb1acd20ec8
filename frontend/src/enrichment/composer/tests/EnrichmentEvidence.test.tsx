import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import type { ProviderOutput } from "../../../api/types";
import { setPreferences } from "../../../preferences/preferences";
import { container, mountEachTest, root } from "../../../test/root";
import { EnrichmentEvidence, routeFrameClick, webTarget } from "../EnrichmentEvidence";

beforeEach(() => {
  setPreferences({ language: "es" });
});

mountEachTest();

const evidence: Pick<ProviderOutput, "confidence" | "probability" | "sources" | "searchSuggestions"> = {
  confidence: 0.876,
  probability: 0.125,
  sources: [
    { title: "Sitio oficial", url: "https://example.org/a" },
    { title: "Script", url: "javascript:alert(1)" },
  ],
  searchSuggestions: '<a href="javascript:alert(1)">x</a><script>parent.hacked = true</script>',
};

async function render(props: Parameters<typeof EnrichmentEvidence>[0]) {
  await act(async () => root.render(<EnrichmentEvidence {...props} />));
}

describe("EnrichmentEvidence", () => {
  it("shows nothing without evidence", async () => {
    await render({ evidence: null });
    expect(container.innerHTML).toBe("");
  });

  it("shows confidence, probability and sources as text, rounded to whole percents", async () => {
    await render({ evidence });
    expect([...container.querySelectorAll(".ec-confidence span")].map((e) => e.textContent)).toEqual([
      "Confianza Brisq · 88%",
      "Probabilidad de sí · 13%",
    ]);
    const links = [...container.querySelectorAll<HTMLAnchorElement>(".ec-sources a")];
    expect(links.map((a) => [a.textContent, a.getAttribute("href"), a.target, a.rel])).toEqual([
      ["↗ Sitio oficial", "https://example.org/a", "_blank", "noreferrer"],
      ["↗ Script", null, "_blank", "noreferrer"],
    ]);
  });

  it("leaves out what the provider did not give", async () => {
    await render({ evidence: { confidence: null, probability: 0, sources: [], searchSuggestions: null } });
    expect(text()).toBe("Probabilidad de sí · 0%");
    expect(container.querySelector(".ec-sources")).toBeNull();
    expect(container.querySelector("iframe")).toBeNull();
  });

  it("frames the search suggestions without scripts, forms, pop-ups or top navigation", async () => {
    await render({ evidence, label: "fila 2" });
    const frame = container.querySelector<HTMLIFrameElement>("iframe.ec-search-suggestions")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin");
    expect(frame.getAttribute("srcdoc")).toBe(evidence.searchSuggestions);
    expect(frame.title).toBe("Sugerencias de Google, fila 2");
    expect((window as { hacked?: boolean }).hacked).toBeUndefined();
  });

  it("titles the frame with the translated default label", async () => {
    setPreferences({ language: "en" });
    await render({ evidence });
    expect(container.querySelector("iframe")!.title).toBe("Google suggestions, result");
    expect(container.querySelector(".ec-confidence")!.textContent).toBe("Brisq confidence · 88%Probability of yes · 13%");
  });

  it.each([
    ["https://example.org", "https://example.org"],
    ["HTTP://EXAMPLE.ORG/x", "HTTP://EXAMPLE.ORG/x"],
    ["javascript:alert(1)", undefined],
    ["ftp://example.org", undefined],
    ["http:/example.org", undefined],
    ["//example.org", undefined],
  ])("gives %s the target %s", (url, target) => {
    expect(webTarget(url)).toBe(target);
  });
});

function text() {
  return container.textContent;
}

describe("routeFrameClick", () => {
  // A click inside the frame, seen from the page's host element.
  function clickInFrame(href: string) {
    const inner = document.implementation.createHTMLDocument("suggestions");
    inner.body.innerHTML = `<a href="${href}"><span>chip</span></a>`;
    const host = document.createElement("div");
    container.append(host);
    const opened: string[] = [];
    container.addEventListener("click", (event) => {
      const link = (event.target as Element).closest("a[href]") as HTMLAnchorElement | null;
      if (link) {
        event.preventDefault();
        opened.push(link.href);
      }
    });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    inner.querySelector("span")!.dispatchEvent(click);
    routeFrameClick(click, host);
    return { opened, prevented: click.defaultPrevented, left: host.childElementCount };
  }

  it.each([
    ["https://example.org/page", ["https://example.org/page"]],
    ["javascript:parent.hacked=1", []],
    ["data:text/html,<b>x</b>", []],
    ["/relative", []],
  ])("hands %s to the page's link handler as %j", (href, opened) => {
    expect(clickInFrame(href)).toEqual({ opened, prevented: true, left: 0 });
  });
});
