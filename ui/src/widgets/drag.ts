// Pointer drags of the page's resizable areas.

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// Follows the pointer from a mouse press until release. `move` gets the
// movement since the press; `end` the last movement.
export function followDrag(
  start: { clientX: number; clientY: number },
  move: (dx: number, dy: number) => void,
  end: (dx: number, dy: number) => void,
): void {
  let last = { dx: 0, dy: 0 };
  const onMove = (e: MouseEvent) => {
    last = { dx: e.clientX - start.clientX, dy: e.clientY - start.clientY };
    move(last.dx, last.dy);
  };
  const onUp = () => {
    document.removeEventListener("mousemove", onMove);
    document.removeEventListener("mouseup", onUp);
    end(last.dx, last.dy);
  };
  document.addEventListener("mousemove", onMove);
  document.addEventListener("mouseup", onUp);
}
