import { Plus, Trash2 } from "lucide-react";
import { markDropping, newForeignKeyCard, REFERENTIAL_RULES, type DesignerLists, type NewForeignKey } from "./designerModel";
import DropToggle from "./DropToggle";

interface Props {
  lists: DesignerLists;
  baseTables: readonly string[];
  refColumns: ReadonlyMap<string, string[]>;
  onChange: (change: (l: DesignerLists) => DesignerLists) => void;
  onPickTable: (table: string) => void;
}

const cell = "border-b border-border px-2 py-1";
const field = "w-full rounded border border-border bg-surface px-1.5 py-0.5 text-text-primary outline-none focus:border-highlight disabled:opacity-50";

export default function ForeignKeysTab({ lists, baseTables, refColumns, onChange, onPickTable }: Props) {
  const shown = lists.columns.filter((c) => c._status !== "deleted");
  const columnNames = shown.map((c) => c.name);
  // The card holds the column's key; the choice shows and picks its name.
  const nameOf = (key: string) => shown.find((c) => c._key === key)?.name ?? "";
  const keyOf = (name: string) => shown.find((c) => c.name === name)?._key ?? "";
  const setCard = (key: string, change: (f: NewForeignKey) => NewForeignKey) =>
    onChange((l) => ({ ...l, newForeignKeys: l.newForeignKeys.map((f) => (f._key === key ? change(f) : f)) }));
  const choice = (label: string, value: string, options: readonly string[], set: (v: string) => void, first?: string, disabled = false) => (
    <label className="space-y-0.5">
      <div className="text-text-muted">{label}</div>
      <select aria-label={label} className={field} value={value} disabled={disabled} onChange={(e) => set(e.target.value)}>
        {first !== undefined && <option value="">{first}</option>}
        {options.map((o, n) => (
          <option key={n} value={o}>
            {o}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <div className="space-y-3 p-4 text-xs">
      <table className="w-full border-collapse">
        <thead className="text-left text-text-muted">
          <tr>
            {["Constraint", "Column", "References", "On Update", "On Delete", "Action"].map((h) => (
              <th key={h} className={cell + " font-medium"}>
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {lists.foreignKeys.length === 0 ? (
            <tr>
              <td colSpan={6} className="px-2 py-3 text-center text-text-muted">
                No foreign keys
              </td>
            </tr>
          ) : (
            lists.foreignKeys.map((f, n) => (
              <tr key={n} data-fk-row={f.name} className={f.dropping ? "bg-red-500/10 opacity-50" : ""}>
                <td className={cell + " font-mono text-[10px]"}>{f.name}</td>
                <td className={cell}>{f.column}</td>
                <td className={cell}>
                  {f.refTable}.{f.refColumn}
                </td>
                <td className={cell}>{f.onUpdate}</td>
                <td className={cell}>{f.onDelete}</td>
                <td className={cell}>
                  <DropToggle
                    dropping={f.dropping}
                    onToggle={() => onChange((l) => ({ ...l, foreignKeys: markDropping(l.foreignKeys, f.name, !f.dropping) }))}
                  />
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
      {lists.newForeignKeys.length > 0 && <div className="font-semibold text-text-secondary">Add Foreign Keys</div>}
      {lists.newForeignKeys.map((f) => (
        <div key={f._key} data-testid="new-fk" className="space-y-2 rounded-md border border-border bg-accent/20 p-3">
          <div className="flex items-end gap-2">
            <label className="flex-1 space-y-0.5">
              <div className="text-text-muted">Constraint name</div>
              <input
                aria-label="Constraint name"
                placeholder="fk_table_column"
                className={field + " font-mono"}
                value={f.name}
                onChange={(e) => setCard(f._key, (c) => ({ ...c, name: e.target.value }))}
              />
            </label>
            <button
              type="button"
              title="Remove"
              onClick={() => onChange((l) => ({ ...l, newForeignKeys: l.newForeignKeys.filter((c) => c._key !== f._key) }))}
              className="rounded p-1 text-text-muted hover:bg-accent hover:text-red-400"
            >
              <Trash2 size={12} />
            </button>
          </div>
          <div className="grid grid-cols-3 gap-2">
            {choice("Column", nameOf(f.column), columnNames, (v) => setCard(f._key, (c) => ({ ...c, column: keyOf(v) })), "Select column…")}
            {choice(
              "References table",
              f.refTable,
              baseTables,
              (v) => {
                setCard(f._key, (c) => ({ ...c, refTable: v, refColumn: "" }));
                onPickTable(v);
              },
              "Select table…",
            )}
            {choice(
              "References column",
              f.refColumn,
              refColumns.get(f.refTable) ?? [],
              (v) => setCard(f._key, (c) => ({ ...c, refColumn: v })),
              "Select column…",
              f.refTable === "",
            )}
            {choice("On Update", f.onUpdate, REFERENTIAL_RULES, (v) => setCard(f._key, (c) => ({ ...c, onUpdate: v })))}
            {choice("On Delete", f.onDelete, REFERENTIAL_RULES, (v) => setCard(f._key, (c) => ({ ...c, onDelete: v })))}
          </div>
        </div>
      ))}
      <button
        type="button"
        onClick={() => onChange((l) => ({ ...l, newForeignKeys: [...l.newForeignKeys, newForeignKeyCard()] }))}
        className="flex items-center gap-1 rounded border border-border px-2 py-1 text-text-secondary hover:bg-accent"
      >
        <Plus size={12} />
        Add Foreign Key
      </button>
    </div>
  );
}
