import { Plus, Trash2 } from "lucide-react";
import { markDropping, newIndexCard, toggleIndexColumn, type DesignerLists, type Dialect, type NewIndex } from "./designerModel";
import DropToggle from "./DropToggle";

interface Props {
  dialect: Dialect;
  lists: DesignerLists;
  onChange: (change: (l: DesignerLists) => DesignerLists) => void;
}

const cell = "border-b border-border px-2 py-1";
const input = "rounded border border-border bg-surface px-1.5 py-0.5 text-text-primary outline-none focus:border-highlight";

export default function IndexesTab({ dialect, lists, onChange }: Props) {
  const shown = lists.columns.filter((c) => c._status !== "deleted");
  const setCard = (key: string, change: (i: NewIndex) => NewIndex) =>
    onChange((l) => ({ ...l, newIndexes: l.newIndexes.map((i) => (i._key === key ? change(i) : i)) }));

  return (
    <div className="space-y-3 p-4 text-xs">
      <table className="w-full border-collapse">
        <thead className="text-left text-text-muted">
          <tr>
            {["Name", "Columns", "Type", "Unique", "Action"].map((h) => (
              <th key={h} className={cell + " font-medium"}>
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {lists.indexes.length === 0 ? (
            <tr>
              <td colSpan={5} className="px-2 py-3 text-center text-text-muted">
                No indexes
              </td>
            </tr>
          ) : (
            lists.indexes.map((ix, n) => (
              <tr key={n} data-index-row={ix.name} className={ix.dropping ? "bg-red-500/10 opacity-50" : ""}>
                <td className={cell + " font-mono"}>{ix.name}</td>
                <td className={cell}>{ix.columns}</td>
                <td className={cell}>{ix.indexType}</td>
                <td className={cell}>{ix.unique ? <span className="text-highlight">Yes</span> : "No"}</td>
                <td className={cell}>
                  {ix.name === "PRIMARY" ? (
                    <span className="text-text-muted">protected</span>
                  ) : (
                    <DropToggle
                      dropping={ix.dropping}
                      onToggle={() => onChange((l) => ({ ...l, indexes: markDropping(l.indexes, ix.name, !ix.dropping) }))}
                    />
                  )}
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
      {lists.newIndexes.length > 0 && <div className="font-semibold text-text-secondary">Add Indexes</div>}
      {lists.newIndexes.map((ix) => (
        <div key={ix._key} data-testid="new-index" className="space-y-2 rounded-md border border-green-500/30 bg-green-500/5 p-3">
          <div className="flex items-center gap-3">
            <input
              aria-label="Index name"
              placeholder="Index name"
              className={input + " flex-1 font-mono"}
              value={ix.name}
              onChange={(e) => setCard(ix._key, (i) => ({ ...i, name: e.target.value }))}
            />
            <label className="flex items-center gap-1 text-text-secondary">
              <input type="checkbox" checked={ix.unique} onChange={(e) => setCard(ix._key, (i) => ({ ...i, unique: e.target.checked, fulltext: e.target.checked ? false : i.fulltext }))} />
              Unique
            </label>
            {dialect === "mysql" && (
              <label className="flex items-center gap-1 text-text-secondary">
                <input type="checkbox" checked={ix.fulltext} onChange={(e) => setCard(ix._key, (i) => ({ ...i, fulltext: e.target.checked, unique: e.target.checked ? false : i.unique }))} />
                Fulltext
              </label>
            )}
            <button
              type="button"
              title="Remove"
              onClick={() => onChange((l) => ({ ...l, newIndexes: l.newIndexes.filter((i) => i._key !== ix._key) }))}
              className="rounded p-1 text-text-muted hover:bg-accent hover:text-red-400"
            >
              <Trash2 size={12} />
            </button>
          </div>
          <div className="text-text-muted">Columns (select one or more):</div>
          <div className="flex flex-wrap gap-1">
            {shown.map((c) => (
              <button
                key={c._key}
                type="button"
                data-chip={c.name}
                onClick={() => setCard(ix._key, (i) => toggleIndexColumn(i, c._key))}
                className={
                  "rounded-full border px-2 py-0.5 font-mono " +
                  (ix.columns.includes(c._key) ? "border-highlight bg-highlight/20 text-highlight" : "border-border text-text-secondary hover:bg-accent")
                }
              >
                {c.name}
              </button>
            ))}
          </div>
        </div>
      ))}
      <button
        type="button"
        onClick={() => onChange((l) => ({ ...l, newIndexes: [...l.newIndexes, newIndexCard()] }))}
        className="flex items-center gap-1 rounded border border-border px-2 py-1 text-text-secondary hover:bg-accent"
      >
        <Plus size={12} />
        Add Index
      </button>
    </div>
  );
}
