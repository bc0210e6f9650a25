import { describe, expect, it } from "vitest";
import {
  copyTableTemplate,
  dropDatabaseTemplate,
  dropTableTemplate,
  hasSqlTemplates,
  newTableTemplate,
  selectTemplate,
  truncateTemplate,
} from "./templates";

describe("table templates", () => {
  it.each([
    // The schema the tree lists from: a bare name resolves through search_path.
    [
      "postgresql",
      'SELECT * FROM "public"."we""ird" LIMIT 100;',
      'CREATE TABLE "public"."we""ird_copy" (LIKE "public"."we""ird" INCLUDING ALL);',
      'TRUNCATE TABLE "public"."we""ird";',
      'DROP TABLE "public"."we""ird";',
    ],
    ["mysql", "SELECT * FROM `we\"ird` LIMIT 100;", "CREATE TABLE `we\"ird_copy` LIKE `we\"ird`;", "TRUNCATE TABLE `we\"ird`;", "DROP TABLE `we\"ird`;"],
    ["sqlite", "SELECT * FROM `we\"ird` LIMIT 100;", "CREATE TABLE `we\"ird_copy` AS SELECT * FROM `we\"ird` WHERE 0;", "DELETE FROM `we\"ird`;", "DROP TABLE `we\"ird`;"],
    ["csv", "SELECT * FROM `we\"ird` LIMIT 100;", "CREATE TABLE `we\"ird_copy` AS SELECT * FROM `we\"ird` WHERE 0;", "DELETE FROM `we\"ird`;", "DROP TABLE `we\"ird`;"],
  ])("%s", (dbType, select, copy, truncate, drop) => {
    const t = 'we"ird';
    expect(selectTemplate(dbType, t)).toBe(select);
    expect(copyTableTemplate(dbType, t)).toBe(copy);
    expect(truncateTemplate(dbType, t)).toBe(truncate);
    expect(dropTableTemplate(dbType, t)).toBe(drop);
  });

  it("doubles the engine's own quote character", () => {
    expect(selectTemplate("mysql", "a`b")).toBe("SELECT * FROM `a``b` LIMIT 100;");
    expect(selectTemplate("postgresql", "a`b")).toBe('SELECT * FROM "public"."a`b" LIMIT 100;');
  });
});

describe("database templates", () => {
  it.each([
    ["postgresql", 'DROP DATABASE "d""b";'],
    ["mysql", "DROP DATABASE `d\"b`;"],
    ["sqlite", null],
    ["csv", null],
  ])("%s drops with %j", (dbType, text) => expect(dropDatabaseTemplate(dbType, 'd"b')).toBe(text));

  it("writes the new-table skeleton per engine", () => {
    expect(newTableTemplate("mysql")).toBe(
      "CREATE TABLE `new_table` (\n  id INT AUTO_INCREMENT PRIMARY KEY,\n  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n);",
    );
    expect(newTableTemplate("sqlite")).toBe(newTableTemplate("mysql"));
    expect(newTableTemplate("postgresql")).toBe(
      'CREATE TABLE "new_table" (\n  id SERIAL PRIMARY KEY,\n  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n);',
    );
  });

  it.each([["mongodb", false], ["redis", false], ["postgresql", true], ["csv", true]])("%s has SQL templates: %s", (t, v) =>
    expect(hasSqlTemplates(t)).toBe(v),
  );
});
