import { listedTableRef, LISTED_SCHEMA } from "../sql/builders";
import { renameColumns } from "./createTable";
import {
  isLengthType,
  isNumericType,
  isStringType,
  loadedColumn,
  type DesignerColumn,
  type DesignerLists,
  type Dialect,
  type LoadedColumn,
} from "./designerModel";

// The DDL statements that carry out the designer's pending changes, in the
// order they must run: column changes, dropped indexes, new indexes, dropped
// foreign keys, new foreign keys. A loaded column is restated with what the
// user changed and keeps everything else it had.

export function quoteName(name: string, dialect: Dialect): string {
  return dialect === "postgresql" ? `"${name.replace(/"/g, '""')}"` : "`" + name.replace(/`/g, "``") + "`";
}

export function typeText(colType: string, length: string): string {
  return isLengthType(colType) && length !== "" ? `${colType}(${length})` : colType;
}

// A serial column is NOT NULL by definition; PostgreSQL refuses an explicit
// NULL beside it, and leaving the word out changes nothing else.
const SERIAL_TYPES = new Set(["SERIAL", "BIGSERIAL", "SMALLSERIAL"]);

function definition(c: DesignerColumn, dialect: Dialect): string {
  const serial = dialect === "postgresql" && SERIAL_TYPES.has(c.colType);
  let d = typeText(c.colType, c.length);
  if (!c.nullable) d += " NOT NULL";
  else if (!serial) d += " NULL";
  if (c.defaultValue !== "") d += ` DEFAULT ${c.defaultValue}`;
  if (c.autoIncrement && dialect === "mysql") d += " AUTO_INCREMENT";
  return d;
}

function typeChanged(c: DesignerColumn, loaded: LoadedColumn): boolean {
  return c.colType !== loaded.colType || c.length !== loaded.length;
}

// The loaded COLUMN_TYPE with only the edited parts replaced: an unchanged
// type keeps its members, precision and UNSIGNED/ZEROFILL; a new length
// keeps the modifiers; a new numeric type keeps the modifiers of an old one.
function mysqlRestatedType(c: DesignerColumn, loaded: LoadedColumn): string {
  if (!typeChanged(c, loaded) && loaded.fullType !== "") return loaded.fullType;
  const modifiers = /\)?((?:\s+(?:unsigned|signed|zerofill))+)\s*$/i.exec(loaded.fullType)?.[1] ?? "";
  const keep = isNumericType(c.colType) && isNumericType(loaded.colType) ? modifiers.toUpperCase() : "";
  return typeText(c.colType, c.length) + keep;
}

// Old name to new of every column the statement renames: what the server
// is given back (a CHECK, a generated expression) must name the columns as
// they will be called.
type Renames = ReadonlyMap<string, string>;

function renamesOf(columns: readonly DesignerColumn[]): Renames {
  return new Map(columns.filter((c) => c._status === "modified" && c.name !== c._origName).map((c) => [c._origName, c.name]));
}

function mysqlRestated(c: DesignerColumn, loaded: LoadedColumn, renames: Renames): string {
  let d = mysqlRestatedType(c, loaded);
  const stringKept = isStringType(c.colType) && isStringType(loaded.colType);
  if (stringKept && loaded.charset !== "") d += ` CHARACTER SET ${loaded.charset}`;
  if (stringKept && loaded.collation !== "") d += ` COLLATE ${loaded.collation}`;
  // A new type is no reason to turn a generated column into a plain one.
  const generated = loaded.generated;
  if (generated) {
    d += ` GENERATED ALWAYS AS (${renameColumns(generated.expression, renames)}) ${generated.stored ? "STORED" : "VIRTUAL"}`;
    if (!c.nullable) d += " NOT NULL";
  } else {
    d += c.nullable ? " NULL" : " NOT NULL";
    if (c.defaultValue !== "") d += ` DEFAULT ${c.defaultValue}`;
    if (loaded.onUpdate !== "") d += ` ON UPDATE ${loaded.onUpdate}`;
    if (c.autoIncrement) d += " AUTO_INCREMENT";
  }
  if (loaded.invisible) d += " INVISIBLE";
  if (loaded.commentSql !== "") d += ` COMMENT ${loaded.commentSql}`;
  // MariaDB drops a column's own CHECK when the column is restated without it.
  for (const check of loaded.checks) d += ` CHECK (${renameColumns(check, renames)})`;
  return d;
}

// The primary key is one key over the ticked columns. A column counts as
// it was loaded while its status is "original" (a restored column's edits
// are not carried out). The columns it had keep their order in it; newly
// ticked ones follow in list order.
function keyColumnsOf(columns: readonly DesignerColumn[]): DesignerColumn[] {
  const keyed = columns.filter(
    (c) => c._status !== "deleted" && (c._status === "original" ? !!c._loaded?.primaryKey : c.primaryKey),
  );
  const place = (c: DesignerColumn) => {
    const p = c._loaded?.primaryKey ? c._loaded.keyPosition : -1;
    return p < 0 ? Number.MAX_SAFE_INTEGER : p;
  };
  return keyed.map((c, i) => ({ c, i })).sort((a, b) => place(a.c) - place(b.c) || a.i - b.i).map((e) => e.c);
}

function primaryKeyChange(columns: readonly DesignerColumn[]): { had: boolean; next: string[] | null } {
  const loadedKey = columns.filter((c) => c._loaded?.primaryKey).map((c) => c._key);
  const had = loadedKey.length > 0;
  const keyed = keyColumnsOf(columns);
  const same = keyed.length === loadedKey.length && keyed.every((c) => loadedKey.includes(c._key));
  return { had, next: same ? null : keyed.map((c) => c.name) };
}

// PostgreSQL takes a collation only on the character types.
const COLLATABLE_TYPES = new Set(["VARCHAR", "CHAR", "BPCHAR", "TEXT", "CITEXT", "NAME"]);

function postgresColumnStatements(c: DesignerColumn, T: string): string[] {
  const q = (n: string) => quoteName(n, "postgresql");
  if (c._status === "deleted") return [`ALTER TABLE ${T}\n  DROP COLUMN ${q(c._origName)};`];
  if (c._status === "new") return [`ALTER TABLE ${T}\n  ADD COLUMN ${q(c.name)} ${definition(c, "postgresql")};`];
  const out: string[] = [];
  if (c.name !== c._origName) out.push(`ALTER TABLE ${T} RENAME COLUMN ${q(c._origName)} TO ${q(c.name)};`);
  const loaded = c._loaded;
  const name = q(c.name);
  const clauses: string[] = [];
  if (!loaded || typeChanged(c, loaded)) {
    // A new type or length would otherwise reset the collation to the type's default.
    const collate = loaded && loaded.collation !== "" && COLLATABLE_TYPES.has(c.colType) ? ` COLLATE ${loaded.collation}` : "";
    clauses.push(`  ALTER COLUMN ${name} TYPE ${typeText(c.colType, c.length)}${collate}`);
  }
  if (!loaded || c.nullable !== loaded.nullable) clauses.push(`  ALTER COLUMN ${name} ${c.nullable ? "DROP NOT NULL" : "SET NOT NULL"}`);
  if (loaded && c.defaultValue !== loaded.defaultValue) {
    clauses.push(c.defaultValue === "" ? `  ALTER COLUMN ${name} DROP DEFAULT` : `  ALTER COLUMN ${name} SET DEFAULT ${c.defaultValue}`);
  }
  if (clauses.length > 0) out.push(`ALTER TABLE ${T}\n${clauses.join(",\n")};`);
  return out;
}

function mysqlColumnClause(c: DesignerColumn, renames: Renames): string {
  const q = (n: string) => quoteName(n, "mysql");
  if (c._status === "deleted") return `  DROP COLUMN ${q(c._origName)}`;
  if (c._status === "new") return `  ADD COLUMN ${q(c.name)} ${definition(c, "mysql")}`;
  const d = c._loaded ? mysqlRestated(c, c._loaded, renames) : definition(c, "mysql");
  return c.name !== c._origName ? `  CHANGE COLUMN ${q(c._origName)} ${q(c.name)} ${d}` : `  MODIFY COLUMN ${q(c.name)} ${d}`;
}

export function buildStatements(dialect: Dialect, database: string, tableName: string, l: DesignerLists): string[] {
  const q = (n: string) => quoteName(n, dialect);
  // The designer reads PostgreSQL tables from the listed schema; its
  // statements go to that same table.
  const T = listedTableRef(dialect, database, tableName);
  const out: string[] = [];
  const changed = l.columns.filter((c) => c._status !== "original");
  const key = primaryKeyChange(l.columns);
  const keyColumns = (names: readonly string[]) => names.map(q).join(", ");
  // Cards name columns by key; a deleted column is no column of theirs.
  const current = new Map(l.columns.filter((c) => c._status !== "deleted").map((c) => [c._key, c.name]));
  const namesOf = (keys: readonly string[]) => keys.flatMap((k) => (current.has(k) ? [current.get(k)!] : []));

  if (dialect === "postgresql") {
    // The key is added under the name it is dropped by, so a later change
    // after apply still finds it.
    const keyName = q(l.primaryKeyName ?? `${tableName}_pkey`);
    if (key.next && key.had) out.push(`ALTER TABLE ${T} DROP CONSTRAINT ${keyName};`);
    for (const c of changed) out.push(...postgresColumnStatements(c, T));
    if (key.next && key.next.length > 0) out.push(`ALTER TABLE ${T} ADD CONSTRAINT ${keyName} PRIMARY KEY (${keyColumns(key.next)});`);
  } else {
    const clauses: string[] = [];
    if (key.next && key.had) clauses.push("  DROP PRIMARY KEY");
    const renames = renamesOf(l.columns);
    for (const c of changed) clauses.push(mysqlColumnClause(c, renames));
    if (key.next && key.next.length > 0) clauses.push(`  ADD PRIMARY KEY (${keyColumns(key.next)})`);
    if (clauses.length > 0) out.push(`ALTER TABLE ${T}\n${clauses.join(",\n")};`);
  }

  for (const i of l.indexes) {
    if (!i.dropping || i.name === "PRIMARY") continue;
    out.push(dialect === "postgresql" ? `DROP INDEX ${q(LISTED_SCHEMA)}.${q(i.name)};` : `ALTER TABLE ${T} DROP INDEX ${q(i.name)};`);
  }

  for (const i of l.newIndexes) {
    const names = namesOf(i.columns);
    if (i.name === "" || names.length === 0) continue;
    const cols = keyColumns(names);
    if (dialect === "postgresql") {
      out.push(`CREATE ${i.unique ? "UNIQUE " : ""}INDEX ${q(i.name)} ON ${T} (${cols});`);
    } else {
      const kind = i.fulltext ? "FULLTEXT INDEX" : i.unique ? "UNIQUE INDEX" : "INDEX";
      out.push(`ALTER TABLE ${T} ADD ${kind} ${q(i.name)} (${cols});`);
    }
  }

  const dropped = new Set<string>();
  for (const f of l.foreignKeys) {
    if (!f.dropping || dropped.has(f.name)) continue;
    dropped.add(f.name);
    out.push(`ALTER TABLE ${T} DROP ${dialect === "postgresql" ? "CONSTRAINT" : "FOREIGN KEY"} ${q(f.name)};`);
  }

  for (const f of l.newForeignKeys) {
    const [column] = namesOf([f.column]);
    if (f.name === "" || column === undefined || f.refTable === "" || f.refColumn === "") continue;
    out.push(
      `ALTER TABLE ${T}\n  ADD CONSTRAINT ${q(f.name)}\n  FOREIGN KEY (${q(column)})\n  REFERENCES ${q(f.refTable)} (${q(f.refColumn)})\n  ON UPDATE ${f.onUpdate} ON DELETE ${f.onDelete};`,
    );
  }
  return out;
}

// After every statement succeeded the form describes the table as it now
// is: each column's loaded state becomes what was written for it.
export function afterApply(dialect: Dialect, l: DesignerLists): DesignerLists {
  const renames = renamesOf(l.columns);
  const key = keyColumnsOf(l.columns).map((c) => c._key);
  const columns = l.columns
    .filter((c) => c._status !== "deleted")
    .map((c): DesignerColumn => {
      const loaded = c._loaded;
      const keyPosition = key.indexOf(c._key);
      if (c._status === "original" && loaded) {
        return { ...c, _loaded: { ...loaded, keyPosition, checks: loaded.checks.map((x) => renameColumns(x, renames)) } };
      }
      const typeKept = !!loaded && !typeChanged(c, loaded);
      let fullType = typeText(c.colType, c.length);
      if (loaded && dialect === "mysql") fullType = mysqlRestatedType(c, loaded);
      else if (loaded && typeKept) fullType = loaded.fullType;
      const settled = { ...c, _status: "original" as const, _origName: c.name };
      return {
        ...settled,
        _loaded: loadedColumn(c, {
          fullType,
          charset: loaded?.charset ?? "",
          collation: loaded?.collation ?? "",
          commentSql: loaded?.commentSql ?? "",
          onUpdate: loaded?.onUpdate ?? "",
          generated: loaded?.generated ? { ...loaded.generated, expression: renameColumns(loaded.generated.expression, renames) } : null,
          invisible: loaded?.invisible ?? false,
          checks: (loaded?.checks ?? []).map((x) => renameColumns(x, renames)),
          keyPosition,
        }),
      };
    });
  const keyed = columns.some((c) => c.primaryKey);
  return {
    columns,
    indexes: l.indexes.filter((i) => !i.dropping),
    newIndexes: [],
    foreignKeys: l.foreignKeys.filter((f) => !f.dropping),
    newForeignKeys: [],
    primaryKeyName: keyed ? l.primaryKeyName : undefined,
  };
}
