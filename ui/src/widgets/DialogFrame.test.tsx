import { expect, it, vi } from "vitest";
import { mouse, useMount } from "../testing/mount";
import DialogFrame from "./DialogFrame";

const view = useMount();

it.each([
  ["a press on the backdrop", "backdrop", true, 1],
  ["a press inside the panel", "panel", true, 0],
  ["a press on the backdrop of a dialog that keeps its work", "backdrop", false, 0],
])("%s", (_what, where, closable, calls) => {
  const onOutside = vi.fn();
  view.render(
    <DialogFrame backdropTestId="backdrop" testId="panel" className="w-10" onOutside={closable ? onOutside : undefined}>
      <button type="button">inside</button>
    </DialogFrame>,
  );
  const target = where === "panel" ? view.host.querySelector("button")! : view.host.querySelector('[data-testid="backdrop"]')!;
  mouse(target, "mousedown");
  expect(onOutside).toHaveBeenCalledTimes(calls);
  expect(view.host.querySelector('[role="dialog"]')?.getAttribute("data-testid")).toBe("panel");
});
