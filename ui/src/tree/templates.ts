import { listedTableRef } from "../sql/builders";

// Statement templates that the structure tree opens in a query tab. Each is
// written so that it runs as it stands on the engine it opens on.

const isPostgres = (dbType: string) => dbType === "postgresql";
const isSqliteFamily = (dbType: string) => dbType === "sqlite" || dbType === "csv";

// MongoDB collections and Redis key groups have no SQL templates.
export const hasSqlTemplates = (dbType: string) => dbType !== "mongodb" && dbType !== "redis";

// A name in the engine's identifier quotes, that quote written twice inside.
export function quoteName(dbType: string, name: string): string {
  const q = isPostgres(dbType) ? '"' : "`";
  return q + name.split(q).join(q + q) + q;
}

// A table of the tree in a statement. PostgreSQL lists the tables of one
// schema; the bare name could reach another schema's table through
// search_path. MySQL and SQLite keep the bare name: the query tab runs in
// the table's database.
function listedTable(dbType: string, table: string): string {
  return isPostgres(dbType) ? listedTableRef(dbType, "", table) : quoteName(dbType, table);
}

export function selectTemplate(dbType: string, table: string): string {
  return `SELECT * FROM ${listedTable(dbType, table)} LIMIT 100;`;
}

export function copyTableTemplate(dbType: string, table: string): string {
  const copy = listedTable(dbType, `${table}_copy`);
  const q = listedTable(dbType, table);
  if (isPostgres(dbType)) return `CREATE TABLE ${copy} (LIKE ${q} INCLUDING ALL);`;
  if (isSqliteFamily(dbType)) return `CREATE TABLE ${copy} AS SELECT * FROM ${q} WHERE 0;`;
  return `CREATE TABLE ${copy} LIKE ${q};`;
}

export function truncateTemplate(dbType: string, table: string): string {
  const q = listedTable(dbType, table);
  return isSqliteFamily(dbType) ? `DELETE FROM ${q};` : `TRUNCATE TABLE ${q};`;
}

export function dropTableTemplate(dbType: string, table: string): string {
  return `DROP TABLE ${listedTable(dbType, table)};`;
}

// A SQLite database cannot be dropped by a statement: no template.
export function dropDatabaseTemplate(dbType: string, database: string): string | null {
  if (isSqliteFamily(dbType)) return null;
  return `DROP DATABASE ${quoteName(dbType, database)};`;
}

export function newTableTemplate(dbType: string): string {
  const id = isPostgres(dbType) ? "  id SERIAL PRIMARY KEY," : "  id INT AUTO_INCREMENT PRIMARY KEY,";
  return [
    `CREATE TABLE ${quoteName(dbType, "new_table")} (`,
    id,
    "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP",
    ");",
  ].join("\n");
}
