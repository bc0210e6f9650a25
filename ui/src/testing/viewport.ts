// jsdom lays nothing out, so every element measures 0×0 and a virtualised
// list draws no rows. The grids' tests give every element one viewport size.
export function giveEveryElementAViewport(height = 600, width = 1200): void {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => height });
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => width });
}
