import { Plus, RotateCcw, Trash2 } from "lucide-react";
import {
  changeColumn,
  deleteColumn,
  isLengthType,
  MYSQL_TYPES,
  newColumn,
  POSTGRES_TYPES,
  restoreColumn,
  type ColumnField,
  type DesignerColumn,
  type Dialect,
} from "./designerModel";

const ROW_TINT = { original: "", new: "bg-green-500/10", modified: "bg-yellow-500/10", deleted: "bg-red-500/10 opacity-50" } as const;
const input = "w-full rounded border border-border bg-surface px-1.5 py-0.5 text-text-primary outline-none focus:border-highlight disabled:opacity-50";

interface Props {
  dialect: Dialect;
  columns: readonly DesignerColumn[];
  onChange: (columns: DesignerColumn[]) => void;
}

export default function ColumnsTab({ dialect, columns, onChange }: Props) {
  const mysql = dialect === "mysql";
  const types: readonly string[] = mysql ? MYSQL_TYPES : POSTGRES_TYPES;
  const count = (s: DesignerColumn["_status"]) => columns.filter((c) => c._status === s).length;
  const tallies = [
    { n: count("new"), label: "new", cls: "text-green-400" },
    { n: count("modified"), label: "modified", cls: "text-yellow-400" },
    { n: count("deleted"), label: "deleted", cls: "text-red-400" },
  ].filter((t) => t.n > 0);
  const set = <F extends ColumnField>(key: string, field: F, value: DesignerColumn[F]) => onChange(changeColumn(columns, key, field, value));

  return (
    <div className="text-xs">
      <div className="flex items-center gap-3 px-4 py-2">
        <button
          type="button"
          onClick={() => onChange([...columns, newColumn()])}
          className="flex items-center gap-1 rounded border border-border px-2 py-1 text-text-secondary hover:bg-accent"
        >
          <Plus size={12} />
          Add Column
        </button>
        <span className="ml-auto flex gap-3">
          {tallies.length === 0 ? (
            <span className="text-text-muted">No changes</span>
          ) : (
            tallies.map((t) => (
              <span key={t.label} className={t.cls}>
                {t.n} {t.label}
              </span>
            ))
          )}
        </span>
      </div>
      <table className="w-full border-collapse">
        <thead className="text-left text-text-muted">
          <tr>
            {["#", "Column Name", "Type", "Length", "Not Null", "PK", ...(mysql ? ["A_I"] : []), "Default", ""].map((h, i) => (
              // Sticky cells rather than a sticky row: WebKit keeps a <th> in
              // place, not always a <thead>.
              <th key={i} className="sticky top-0 z-10 border-b border-border bg-sidebar px-2 py-1 font-medium">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {columns.map((c, i) => {
            const deleted = c._status === "deleted";
            return (
              <tr key={c._key} data-column-row={c.name} data-status={c._status} className={ROW_TINT[c._status]}>
                <td className="px-2 py-1 text-text-muted">{i + 1}</td>
                <td className="px-1 py-1">
                  <input aria-label="Column Name" className={input + " font-mono"} value={c.name} disabled={deleted} onChange={(e) => set(c._key, "name", e.target.value)} />
                </td>
                <td className="px-1 py-1">
                  <select aria-label="Type" className={input} value={c.colType} disabled={deleted} onChange={(e) => set(c._key, "colType", e.target.value)}>
                    {(types.includes(c.colType) ? types : [...types, c.colType]).map((t) => (
                      <option key={t} value={t}>
                        {t}
                      </option>
                    ))}
                  </select>
                </td>
                <td className="w-20 px-1 py-1">
                  <input
                    aria-label="Length"
                    className={input}
                    placeholder="—"
                    value={c.length}
                    disabled={deleted || !isLengthType(c.colType)}
                    onChange={(e) => set(c._key, "length", e.target.value)}
                  />
                </td>
                <td className="px-2 py-1 text-center">
                  <input aria-label="Not Null" type="checkbox" checked={!c.nullable} disabled={deleted} onChange={(e) => set(c._key, "nullable", !e.target.checked)} />
                </td>
                <td className="px-2 py-1 text-center">
                  <input aria-label="PK" type="checkbox" checked={c.primaryKey} disabled={deleted} onChange={(e) => set(c._key, "primaryKey", e.target.checked)} />
                </td>
                {mysql && (
                  <td className="px-2 py-1 text-center">
                    <input aria-label="A_I" type="checkbox" checked={c.autoIncrement} disabled={deleted} onChange={(e) => set(c._key, "autoIncrement", e.target.checked)} />
                  </td>
                )}
                <td className="px-1 py-1">
                  <input
                    aria-label="Default"
                    className={input + " font-mono"}
                    placeholder="NULL"
                    value={c.defaultValue}
                    disabled={deleted}
                    onChange={(e) => set(c._key, "defaultValue", e.target.value)}
                  />
                </td>
                <td className="px-1 py-1">
                  {deleted ? (
                    <button type="button" title="Restore" onClick={() => onChange(restoreColumn(columns, c._key))} className="rounded p-1 text-text-muted hover:bg-accent">
                      <RotateCcw size={12} />
                    </button>
                  ) : (
                    <button type="button" title="Delete" onClick={() => onChange(deleteColumn(columns, c._key))} className="rounded p-1 text-text-muted hover:bg-accent hover:text-red-400">
                      <Trash2 size={12} />
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
