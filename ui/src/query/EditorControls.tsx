import { ChevronDown, Database, LoaderCircle, Play, Square } from "lucide-react";
import type { ReactNode } from "react";

export const toolbarClass = "flex shrink-0 items-center gap-2 border-b border-border bg-sidebar px-3 py-1.5 text-[12px]";

// What every query editor (SQL, MongoDB, Redis) is given.
export interface EditorProps {
  value: string;
  onChange: (text: string) => void;
  onRun: (text: string) => void;
  running: boolean;
  onCancel?: () => void;
  database: string;
  databases: readonly string[];
  isDark: boolean;
  onDatabaseChange: (name: string) => void;
}

interface ChooserProps {
  value: string;
  options: readonly { value: string; label: string }[];
  onChange: (value: string) => void;
  title: string;
  icon: ReactNode;
  emptyLabel: string;
  alwaysEmpty?: boolean;
  testId: string;
}

// A drop-down with an icon on its left and a chevron on its right.
export function Chooser(p: ChooserProps) {
  const showEmpty = p.alwaysEmpty || p.value === "";
  return (
    <label className="relative flex items-center text-text-secondary" title={p.title}>
      <span className="pointer-events-none absolute left-1.5">{p.icon}</span>
      <select
        data-testid={p.testId}
        value={p.value}
        onChange={(e) => p.onChange(e.target.value)}
        className="appearance-none rounded border border-border bg-bg py-0.5 pl-6 pr-5 text-[12px] text-text-primary outline-none"
      >
        {showEmpty && <option value="">{p.emptyLabel}</option>}
        {p.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <ChevronDown size={10} className="pointer-events-none absolute right-1.5" />
    </label>
  );
}

export function DatabaseChooser(p: {
  database: string;
  databases: readonly string[];
  onChange: (name: string) => void;
  label?: (name: string) => string;
}) {
  return (
    <Chooser
      testId="database-chooser"
      value={p.database}
      options={p.databases.map((d) => ({ value: d, label: p.label ? p.label(d) : d }))}
      onChange={p.onChange}
      title="Select database"
      icon={<Database size={12} />}
      emptyLabel="Select database…"
    />
  );
}

export function RunCancelButton(p: { running: boolean; onRun: () => void; onCancel?: () => void; cancelTitle: string }) {
  if (p.running && p.onCancel) {
    return (
      <button
        type="button"
        data-testid="cancel-query"
        title={p.cancelTitle}
        onClick={p.onCancel}
        className="flex items-center gap-1 rounded bg-[rgb(239_68_68/0.15)] px-2.5 py-1 text-[rgb(248,113,113)] hover:bg-[rgb(239_68_68/0.25)]"
      >
        <Square size={12} fill="currentColor" /> Cancel
      </button>
    );
  }
  return (
    <button
      type="button"
      data-testid="run-query"
      disabled={p.running}
      onClick={p.onRun}
      className="flex items-center gap-1 rounded bg-highlight px-2.5 py-1 text-white disabled:opacity-60"
    >
      {p.running ? <LoaderCircle size={12} className="animate-spin" /> : <Play size={12} />} Run
    </button>
  );
}
