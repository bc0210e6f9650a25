export const CELL_MENU_WIDTH = 200;
export const CELL_SUBMENU_WIDTH = 140;

export interface CellMenuPlacement {
  left: number;
  top: number;
  // The UUID submenu opens to the left of the menu.
  submenuLeft: boolean;
}

// Flips the menu left of and above the pointer when it would leave the window.
export function cellMenuPlacement(
  x: number,
  y: number,
  opts: { hasDefault?: boolean; hasUuid?: boolean },
  viewport: { width: number; height: number },
): CellMenuPlacement {
  const height = (opts.hasDefault ? 150 : 120) + (opts.hasUuid ? 32 : 0);
  const left = x + CELL_MENU_WIDTH > viewport.width ? x - CELL_MENU_WIDTH : x;
  const top = y + height > viewport.height ? y - height : y;
  return { left, top, submenuLeft: left + CELL_MENU_WIDTH + CELL_SUBMENU_WIDTH > viewport.width };
}
