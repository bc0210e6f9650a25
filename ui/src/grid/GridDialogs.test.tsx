import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { mouse, useMount } from "../testing/mount";
import DeleteConfirm from "./DeleteConfirm";
import PreviewDialog from "./PreviewDialog";

const view = useMount();

// Both dialogs are left by a press that starts beside them; one inside keeps them open.
const cases: { what: string; open: (onClose: () => void) => ReactNode; panel: string }[] = [
  {
    what: "the delete confirmation",
    open: (onClose) => <DeleteConfirm testId="delete-dialog" count={2} table="t" deleting={false} onCancel={onClose} onDelete={() => {}} />,
    panel: "delete-dialog",
  },
  {
    what: "the save preview",
    open: (onClose) => (
      <PreviewDialog title="Preview" text="UPDATE t SET a = 1;" highlight={false} busy={false} commitLabel="Save" onClose={onClose} onCommit={() => {}} />
    ),
    panel: "preview-dialog",
  },
];

describe("the grid's dialogs", () => {
  it.each(cases)("$what closes on a press on the backdrop, not on one inside it", ({ open, panel }) => {
    const onClose = vi.fn();
    view.render(open(onClose));
    const dialog = view.host.querySelector(`[role=dialog][data-testid="${panel}"]`)!;
    mouse(dialog, "mousedown");
    mouse(dialog.firstElementChild!, "mousedown");
    expect(onClose).not.toHaveBeenCalled();
    mouse(dialog.parentElement!, "mousedown");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
