// The charting library is large and only needed once a chart or a histogram is
// shown, so it travels as a chunk of its own, fetched on first use.
type VegaModule = typeof import("vega");

let loading: Promise<VegaModule> | null = null;

export function loadVega(): Promise<VegaModule> {
  if (!loading) {
    loading = import("vega").catch((error: unknown) => {
      loading = null; // a failed fetch may succeed on the next chart
      throw error;
    });
  }
  return loading;
}
