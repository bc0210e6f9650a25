import type { ReactNode } from "react";

interface Props {
  // A press that starts on the dimmed backdrop itself (not one that starts in
  // the dialog and is released outside) calls this. Without it a press beside
  // the dialog does nothing: the dialog holds work that a stray click must
  // not throw away.
  onOutside?: () => void;
  // Dialogs opened above another dialog stand one level higher.
  above?: boolean;
  backdropTestId?: string;
  testId?: string;
  // The panel's own size and layout.
  className: string;
  children: ReactNode;
  // Dialogs opened from this one, kept beside its panel.
  beside?: ReactNode;
}

// The frame of every modal dialog of the page: a dimmed backdrop over the
// window and the panel centred on it.
export default function DialogFrame({ onOutside, above, backdropTestId, testId, className, children, beside }: Props) {
  return (
    <div
      data-testid={backdropTestId}
      className={"fixed inset-0 flex items-center justify-center bg-black/60 " + (above ? "z-[60]" : "z-50")}
      onMouseDown={(e) => {
        if (onOutside && e.target === e.currentTarget) onOutside();
      }}
    >
      <div role="dialog" data-testid={testId} className={"rounded-xl border border-border bg-sidebar shadow-2xl " + className}>
        {children}
      </div>
      {beside}
    </div>
  );
}
