// Sizes of the page's resizable areas. Drags write the size straight to the
// element on every move and commit it to state once, on release.

import { clamp } from "../widgets/drag";

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 480;
export const LOGS_MIN = 220;
export const LOGS_MAX = 640;
export const SPLIT_MIN = 200;

export type SplitOrientation = "vertical" | "horizontal";

export const sidebarWidthAfter = (start: number, dx: number) => clamp(start + dx, SIDEBAR_MIN, SIDEBAR_MAX);

// Dragging the panel's handle to the left widens it.
export const logsWidthAfter = (start: number, dx: number) => clamp(start - dx, LOGS_MIN, LOGS_MAX);

export function splitSizeAfter(
  start: number,
  delta: number,
  orientation: SplitOrientation,
  inner: { width: number; height: number },
): number {
  const bound =
    orientation === "horizontal" ? Math.max(200, inner.height - 260) : Math.max(300, inner.width - 420);
  return clamp(start - delta, SPLIT_MIN, bound);
}

// The order in which tab layers stand in the page: first opened first, never
// the strip's order. Moving a mounted layer in the DOM can reset what lies
// inside it (scroll positions, editors), so a reorder of the strip must not.
export function layerOrder(previous: readonly string[], ids: readonly string[]): string[] {
  const open = new Set(ids);
  const kept = previous.filter((id) => open.has(id));
  const known = new Set(kept);
  return [...kept, ...ids.filter((id) => !known.has(id))];
}
