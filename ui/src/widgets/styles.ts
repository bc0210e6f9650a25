// Class names shared by the connection views.
export const inputClass =
  "w-full rounded-md border border-border bg-surface px-2.5 py-1.5 text-sm text-text-primary outline-none placeholder:text-text-muted focus:border-highlight disabled:cursor-not-allowed";
export const buttonClass =
  "inline-flex items-center gap-1.5 rounded-md border border-border px-3 py-1.5 text-xs text-text-primary hover:bg-accent disabled:cursor-not-allowed disabled:opacity-50";
export const primaryButtonClass =
  "inline-flex items-center gap-1.5 rounded-md bg-highlight px-3 py-1.5 text-xs font-medium text-white hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-50";
export const dangerButtonClass =
  "inline-flex items-center gap-1.5 rounded-md bg-red-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-red-500";
export const iconButtonClass =
  "flex items-center justify-center rounded p-1 text-text-muted hover:bg-accent hover:text-text-primary disabled:cursor-not-allowed disabled:opacity-50";
