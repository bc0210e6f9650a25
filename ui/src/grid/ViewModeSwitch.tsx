export type ViewMode = "grid" | "json";

// Grid or document cards, for MongoDB and Redis rows.
export default function ViewModeSwitch({ mode, onMode }: { mode: ViewMode; onMode: (m: ViewMode) => void }) {
  return (
    <div className="flex overflow-hidden rounded border border-border">
      {(["grid", "json"] as const).map((m) => (
        <button
          key={m}
          type="button"
          data-testid={`view-${m}`}
          title={m === "grid" ? "Grid view" : "JSON view"}
          onClick={() => onMode(m)}
          className={"px-2 py-0.5 " + (mode === m ? "bg-highlight text-white" : "text-text-secondary hover:bg-accent")}
        >
          {m === "grid" ? "Grid" : "JSON"}
        </button>
      ))}
    </div>
  );
}
