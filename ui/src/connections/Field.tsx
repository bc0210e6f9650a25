import type { ReactNode } from "react";

// A labelled form field with an optional help line under it.
export default function Field({ label, help, className, children }: { label: string; help?: string; className?: string; children: ReactNode }) {
  return (
    <label className={"block " + (className ?? "")}>
      <span className="mb-1 block text-xs font-medium text-text-secondary">{label}</span>
      {children}
      {help && <span className="mt-1 block text-[11px] leading-snug text-text-muted">{help}</span>}
    </label>
  );
}
