import { ScrollText } from "lucide-react";
import { errorBadge } from "./logFormat";

export default function LogsButton({ open, errors, onToggle }: { open: boolean; errors: number; onToggle: () => void }) {
  return (
    <button
      type="button"
      data-testid="logs-button"
      title="SQL Query Logs"
      onClick={onToggle}
      className={
        "mx-2 flex shrink-0 items-center gap-1.5 rounded-md px-2 py-1 text-xs font-medium " +
        (open ? "bg-accent text-highlight" : "text-text-muted hover:bg-accent/50 hover:text-text-primary")
      }
    >
      <ScrollText size={14} />
      Logs
      {errors > 0 && (
        <span className="flex h-4 min-w-4 items-center justify-center rounded-full bg-[rgb(239,68,68)] px-1 text-[10px] font-bold text-white">
          {errorBadge(errors)}
        </span>
      )}
    </button>
  );
}
