import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import type { ProviderOutput } from "../../../api/types";
import { setPreferences } from "../../../preferences/preferences";
import { container, mountEachTest, root } from "../../../test/root";
import { EnrichmentEvidence, followLink, frameLinkAt, webTarget } from "../EnrichmentEvidence";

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

describe("links of the suggestions frame", () => {
  // A frame whose document holds one link, placed at (10, 20) of the page.
  function frameWith(href: string) {
    const inner = document.implementation.createHTMLDocument("suggestions");
    inner.body.innerHTML = `<a href="${href}"><span>chip</span></a> <b>text</b>`;
    const asked: number[][] = [];
    const frame = {
      contentDocument: {
        elementFromPoint: (x: number, y: number) => {
          asked.push([x, y]);
          return inner.querySelector(x < 50 ? "span" : "b");
        },
      },
      getBoundingClientRect: () => ({ left: 10, top: 20 }),
    } as unknown as HTMLIFrameElement;
    return { frame, asked };
  }

  it.each([
    ["https://example.org/page", "https://example.org/page"],
    ["HTTP://EXAMPLE.ORG", "HTTP://EXAMPLE.ORG"],
    ["javascript:parent.hacked=1", null],
    ["data:text/html,<b>x</b>", null],
    ["/relative", null],
  ])("finds %s under the pointer as %s", (href, found) => {
    const { frame, asked } = frameWith(href);
    expect(frameLinkAt(frame, 25, 30)).toBe(found);
    expect(asked).toEqual([[15, 10]]);
  });

  it("finds nothing beside the link or without a document", () => {
    expect(frameLinkAt(frameWith("https://example.org").frame, 90, 30)).toBeNull();
    expect(frameLinkAt({ contentDocument: null } as unknown as HTMLIFrameElement, 1, 1)).toBeNull();
  });

  it("hands the address to the page's link handler as a click on a link of the page", () => {
    const host = document.createElement("div");
    container.append(host);
    const opened: string[] = [];
    container.addEventListener("click", (event) => {
      const link = (event.target as Element).closest("a[href]") as HTMLAnchorElement | null;
      if (!link) return;
      event.preventDefault();
      opened.push(link.href);
    });
    followLink(host, "https://example.org/page");
    expect(opened).toEqual(["https://example.org/page"]);
    expect(host.childElementCount).toBe(0);
  });

  it("keeps the frame out of the pointer's and the keyboard's way", async () => {
    await render({ evidence });
    const frame = container.querySelector<HTMLIFrameElement>(".ec-search-suggestions-holder > iframe")!;
    expect(frame.tabIndex).toBe(-1);
    expect(frame.getAttribute("referrerpolicy")).toBe("no-referrer");
  });
});
