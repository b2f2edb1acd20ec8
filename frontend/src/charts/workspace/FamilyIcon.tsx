// A small drawing of each chart family, in the current text colour over a
// faint grid.
import type { ReactNode } from "react";
import type { PlotFamily } from "../model/kinds";

const range = (count: number) => Array.from({ length: count }, (_, index) => index);

const DRAWINGS: Record<PlotFamily, () => ReactNode> = {
  bar: () => range(6).map((index) => <rect key={index} x={30 + index * 32} y={80 - [30, 52, 40, 64, 24, 46][index]!} width={20} height={[30, 52, 40, 64, 24, 46][index]} rx={3} />),
  line: () => (
    <>
      <path d="M20 70 C60 20 100 60 130 40 S190 20 220 30" fill="none" stroke="currentColor" strokeWidth={3} />
      {[
        [60, 38],
        [130, 40],
        [200, 26],
      ].map(([x, y]) => (
        <circle key={x} cx={x} cy={y} r={5} />
      ))}
    </>
  ),
  area: () => <path d="M20 80 L20 60 C60 20 100 55 140 35 S200 25 220 30 L220 80 Z" opacity={0.7} />,
  heatmap: () =>
    range(32).map((index) => (
      <rect key={index} x={28 + (index % 8) * 24} y={10 + Math.floor(index / 8) * 18} width={22} height={16} rx={2} opacity={0.15 + ((index * 37) % 10) / 12} />
    )),
  box: () =>
    range(5).map((index) => {
      const x = 36 + index * 40;
      const top = 20 + ((index * 13) % 20);
      return (
        <g key={index}>
          <line x1={x + 10} x2={x + 10} y1={top - 12} y2={top + 50} stroke="currentColor" strokeWidth={2} />
          <rect x={x} y={top} width={20} height={30} rx={2} opacity={0.6} />
          <line x1={x} x2={x + 20} y1={top + 14} y2={top + 14} stroke="currentColor" strokeWidth={3} />
        </g>
      );
    }),
  scatter: () =>
    range(20).map((index) => <circle key={index} cx={24 + ((index * 53) % 196)} cy={12 + ((index * 29) % 66)} r={2 + (index % 5)} opacity={0.7} />),
  table: () => range(16).map((index) => <rect key={index} x={24 + (index % 4) * 50} y={10 + Math.floor(index / 4) * 18} width={44} height={10} rx={4} opacity={0.55} />),
};

export function FamilyIcon({ family }: { family: PlotFamily }) {
  return (
    <svg className="mv-plot-family-icon" viewBox="0 0 240 90" width={240} height={90} fill="currentColor" aria-hidden="true">
      <g opacity={0.08} stroke="currentColor">
        {range(5).map((index) => (
          <line key={index} x1={0} x2={240} y1={index * 22} y2={index * 22} />
        ))}
      </g>
      {DRAWINGS[family]()}
    </svg>
  );
}
