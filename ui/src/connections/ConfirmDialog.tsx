import type { ReactNode } from "react";
import { buttonClass, dangerButtonClass, primaryButtonClass } from "../widgets/styles";
import DialogFrame from "../widgets/DialogFrame";

interface Props {
  testId: string;
  title: string;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  children: ReactNode;
}

// A question above the manager; a click beside it does nothing.
export default function ConfirmDialog({ testId, title, confirmLabel, danger, onConfirm, onCancel, children }: Props) {
  return (
    <DialogFrame above testId={testId} className="w-[400px] p-5">
      <div className="mb-3 text-sm font-semibold text-text-primary">{title}</div>
      <div className="mb-5 text-xs leading-relaxed text-text-secondary">{children}</div>
      <div className="flex justify-end gap-2">
        <button type="button" className={buttonClass} data-testid="confirm-cancel" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={danger ? dangerButtonClass : primaryButtonClass} data-testid="confirm-ok" onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </DialogFrame>
  );
}
