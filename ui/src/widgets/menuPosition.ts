// Where a small menu opened at the pointer stands.

export const MENU_WIDTH = 200;
export const MENU_ENTRY_HEIGHT = 32;

// A menu that would leave the window opens to the left of / above the pointer.
export function menuPosition(
  x: number,
  y: number,
  entries: number,
  inner: { width: number; height: number },
): { left: number; top: number } {
  const height = entries * MENU_ENTRY_HEIGHT;
  return {
    left: x + MENU_WIDTH > inner.width ? x - MENU_WIDTH : x,
    top: y + height > inner.height ? y - height : y,
  };
}
