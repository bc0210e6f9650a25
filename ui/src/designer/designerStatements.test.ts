import { describe, expect, it } from "vitest";
import {
  changeColumn,
  changeCounts,
  deleteColumn,
  mysqlColumns,
  mysqlDefault,
  mysqlServerOf,
  newColumn,
  newForeignKeyCard,
  newIndexCard,
  parseColumnType,
  postgresColumns,
  restoreColumn,
  type DesignerColumn,
  type DesignerLists,
  type Dialect,
  type LoadedForeignKey,
  type LoadedIndex,
  type MysqlServer,
} from "./designerModel";
import { columnsQuery } from "./catalogueQueries";
import { afterApply, buildStatements } from "./designerStatements";

// Catalogue rows as the two engines answer them. `gen` is the answer of the
// separate GENERATION_EXPRESSION read, `pk` membership of the PRIMARY index.
type MyRow = { cells: unknown[]; gen: string | null; pk: boolean };
const my = (
  name: string,
  type: string,
  o: { nullable?: boolean; def?: unknown; key?: string; extra?: string; cs?: string; coll?: string; comment?: string; gen?: string; pk?: boolean } = {},
): MyRow => ({
  cells: [name, type, o.nullable === false ? "NO" : "YES", o.def ?? null, o.key ?? "", o.extra ?? "", o.cs ?? null, o.coll ?? null, o.comment ?? ""],
  gen: o.gen ?? null,
  pk: o.pk ?? false,
});
const myColumns = (rows: MyRow[], server: MysqlServer = "mysql", createTable = "", keyOrder?: string[]) =>
  mysqlColumns(
    rows.map((r) => r.cells),
    {
      server,
      generation: new Map(rows.filter((r) => r.gen !== null).map((r) => [r.cells[0] as string, r.gen!])),
      primaryKey: keyOrder ?? rows.filter((r) => r.pk).map((r) => r.cells[0] as string),
      createTable,
    },
  );

const myCols = myColumns([
  my("id", "int(11)", { nullable: false, key: "PRI", extra: "auto_increment", pk: true }),
  my("qty", "int(10) unsigned", { nullable: false, def: 0 }),
  my("state", "enum('draft','done')", { def: "draft", cs: "utf8mb4", coll: "utf8mb4_general_ci" }),
  my("price", "decimal(10,2) unsigned zerofill", { def: "1.50" }),
  my("updated", "timestamp", { nullable: false, def: "current_timestamp()", extra: "on update current_timestamp()" }),
  my("note", "varchar(40)", { cs: "latin1", coll: "latin1_swedish_ci", comment: "it's a note" }),
  my("total", "int(11)", { extra: "STORED GENERATED", gen: "`qty` * 2" }),
]);

const pgCols = postgresColumns(
  [
    ["id", "int4", null, "NO", "nextval('t_id_seq'::regclass)"],
    ["amount", "numeric", null, "YES", null],
    ["title", "varchar", 80, "NO", "'x'::character varying"],
    ["flag", "bool", null, "YES", null],
  ],
  [
    ["id", "integer", null],
    ["amount", "numeric(10,2)", null],
    ["title", "character varying(80)", null],
    ["flag", "boolean", null],
  ],
  ["id"],
);

// Cards name their columns by key. Cards written here by column name pick
// the columns of that name as the list stands when the statements are built.
const keyOf = (columns: readonly DesignerColumn[], name: string) => columns.find((c) => c.name === name)?._key ?? name;
const lists = (columns: DesignerColumn[], more: Partial<DesignerLists> = {}): DesignerLists => ({
  columns,
  indexes: [],
  foreignKeys: [],
  ...more,
  newIndexes: (more.newIndexes ?? []).map((i) => ({ ...i, columns: i.columns.map((n) => keyOf(columns, n)) })),
  newForeignKeys: (more.newForeignKeys ?? []).map((f) => ({ ...f, column: keyOf(columns, f.column) })),
});

const byName = (cols: DesignerColumn[], name: string) => cols.find((c) => c.name === name)!._key;
type Edit = (cols: DesignerColumn[]) => DesignerColumn[];
const set =
  <F extends "name" | "colType" | "length" | "nullable" | "primaryKey" | "autoIncrement" | "defaultValue">(col: string, field: F, value: DesignerColumn[F]): Edit =>
  (cols) =>
    changeColumn(cols, byName(cols, col), field, value);
const drop =
  (col: string): Edit =>
  (cols) =>
    deleteColumn(cols, byName(cols, col));
const add =
  (over: Partial<DesignerColumn> = {}): Edit =>
  (cols) => [...cols, { ...newColumn(), ...over }];
const run = (cols: readonly DesignerColumn[], edits: Edit[]): DesignerColumn[] => edits.reduce((c, e) => e(c), [...cols]);

const idx = (name: string, dropping = true): LoadedIndex => ({ name, columns: "a", unique: false, indexType: "BTREE", dropping });
const fk = (name: string, column: string, dropping = true): LoadedForeignKey => ({
  name, column, refTable: "r", refColumn: "id", onUpdate: "RESTRICT", onDelete: "CASCADE", dropping,
});

describe("statements, MySQL forms", () => {
  const T = "`shop`.`orders`";
  const cases: { name: string; edits: Edit[]; more?: Partial<DesignerLists>; table?: string; want: string[] }[] = [
    { name: "nothing changed", edits: [], want: [] },
    {
      name: "an UNSIGNED column renamed keeps UNSIGNED and its default",
      edits: [set("qty", "name", "quantity")],
      want: [`ALTER TABLE ${T}\n  CHANGE COLUMN \`qty\` \`quantity\` int(10) unsigned NOT NULL DEFAULT 0;`],
    },
    {
      name: "an ENUM keeps its members, character set, collation and its text default quoted",
      edits: [set("state", "nullable", false)],
      want: [`ALTER TABLE ${T}\n  MODIFY COLUMN \`state\` enum('draft','done') CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci NOT NULL DEFAULT 'draft';`],
    },
    {
      name: "a new length keeps UNSIGNED ZEROFILL",
      edits: [set("price", "length", "12,2")],
      want: [`ALTER TABLE ${T}\n  MODIFY COLUMN \`price\` DECIMAL(12,2) UNSIGNED ZEROFILL NULL DEFAULT 1.50;`],
    },
    {
      name: "ON UPDATE and comment are kept",
      edits: [set("updated", "nullable", true), set("note", "name", "memo")],
      want: [
        `ALTER TABLE ${T}\n  MODIFY COLUMN \`updated\` timestamp NULL DEFAULT current_timestamp() ON UPDATE current_timestamp(),\n` +
          "  CHANGE COLUMN `note` `memo` varchar(40) CHARACTER SET latin1 COLLATE latin1_swedish_ci NULL COMMENT 'it''s a note';",
      ],
    },
    {
      name: "a generated column keeps its expression",
      edits: [set("total", "name", "twice")],
      want: [`ALTER TABLE ${T}\n  CHANGE COLUMN \`total\` \`twice\` int(11) GENERATED ALWAYS AS (\`qty\` * 2) STORED;`],
    },
    {
      name: "a generated column given a new type stays generated",
      edits: [set("total", "colType", "BIGINT")],
      want: [`ALTER TABLE ${T}\n  MODIFY COLUMN \`total\` BIGINT GENERATED ALWAYS AS (\`qty\` * 2) STORED;`],
    },
    {
      name: "a new type replaces the type and drops what only fits the old one",
      edits: [set("note", "colType", "INT"), set("note", "length", "")],
      want: [`ALTER TABLE ${T}\n  MODIFY COLUMN \`note\` INT NULL COMMENT 'it''s a note';`],
    },
    {
      name: "rename, new type and a drop in one statement before the index",
      edits: [set("qty", "name", "n"), set("n", "colType", "BIGINT"), drop("note")],
      more: { newIndexes: [{ ...newIndexCard(), name: "ix_n", columns: ["n"] }] },
      want: [
        `ALTER TABLE ${T}\n  CHANGE COLUMN \`qty\` \`n\` BIGINT UNSIGNED NOT NULL DEFAULT 0,\n  DROP COLUMN \`note\`;`,
        `ALTER TABLE ${T} ADD INDEX \`ix_n\` (\`n\`);`,
      ],
    },
    {
      name: "a new column with its default and a unique index over it",
      edits: [add({ name: "code", colType: "VARCHAR", length: "", nullable: false, defaultValue: "'x'" })],
      more: { newIndexes: [{ ...newIndexCard(), name: "u", columns: ["code", "id"], unique: true }] },
      want: [`ALTER TABLE ${T}\n  ADD COLUMN \`code\` VARCHAR NOT NULL DEFAULT 'x';`, `ALTER TABLE ${T} ADD UNIQUE INDEX \`u\` (\`code\`, \`id\`);`],
    },
    {
      name: "INT with a length of 11 is written INT; CURRENT_TIMESTAMP stays unquoted",
      edits: [add({ name: "a", colType: "INT", length: "11" }), add({ name: "b", colType: "DATETIME", defaultValue: "CURRENT_TIMESTAMP" })],
      want: [`ALTER TABLE ${T}\n  ADD COLUMN \`a\` INT NULL,\n  ADD COLUMN \`b\` DATETIME NULL DEFAULT CURRENT_TIMESTAMP;`],
    },
    {
      name: "ticking PK on a second column changes the key instead of declaring a second one",
      edits: [set("qty", "primaryKey", true)],
      want: [`ALTER TABLE ${T}\n  DROP PRIMARY KEY,\n  MODIFY COLUMN \`qty\` int(10) unsigned NOT NULL DEFAULT 0,\n  ADD PRIMARY KEY (\`id\`, \`qty\`);`],
    },
    {
      name: "renaming the key column restates it without redeclaring the key",
      edits: [set("id", "name", "order_id")],
      want: [`ALTER TABLE ${T}\n  CHANGE COLUMN \`id\` \`order_id\` int(11) NOT NULL AUTO_INCREMENT;`],
    },
    {
      name: "fulltext index; dropped PRIMARY gives nothing; dropped index",
      edits: [],
      more: { indexes: [idx("PRIMARY"), idx("ix`a")], newIndexes: [{ ...newIndexCard(), name: "ft", columns: ["note"], unique: false, fulltext: true }] },
      want: [`ALTER TABLE ${T} DROP INDEX \`ix\`\`a\`;`, `ALTER TABLE ${T} ADD FULLTEXT INDEX \`ft\` (\`note\`);`],
    },
    {
      name: "index cards without name or columns give nothing",
      edits: [],
      more: { newIndexes: [{ ...newIndexCard(), columns: ["id"] }, { ...newIndexCard(), name: "x" }] },
      want: [],
    },
    {
      name: "a foreign key over two columns is dropped once; a new one is added",
      edits: [],
      more: {
        foreignKeys: [fk("fk2", "a"), fk("fk_keep", "c", false), fk("fk2", "b")],
        newForeignKeys: [
          { ...newForeignKeyCard(), name: "fk_c", column: "qty", refTable: "cust", refColumn: "id", onDelete: "SET NULL" },
          { ...newForeignKeyCard(), name: "fk_half", column: "qty", refTable: "cust" },
        ],
      },
      want: [
        `ALTER TABLE ${T} DROP FOREIGN KEY \`fk2\`;`,
        `ALTER TABLE ${T}\n  ADD CONSTRAINT \`fk_c\`\n  FOREIGN KEY (\`qty\`)\n  REFERENCES \`cust\` (\`id\`)\n  ON UPDATE RESTRICT ON DELETE SET NULL;`,
      ],
    },
    {
      name: "a table name with a backtick is doubled",
      table: "or`ders",
      edits: [drop("note")],
      want: ["ALTER TABLE `shop`.`or``ders`\n  DROP COLUMN `note`;"],
    },
    {
      name: "a restored column keeps its edits but gives no statement",
      edits: [set("qty", "colType", "BIGINT"), drop("qty"), (c) => restoreColumn(c, byName(c, "qty"))],
      want: [],
    },
  ];
  it.each(cases)("$name", ({ edits, more, table, want }) => {
    expect(buildStatements("mysql", "shop", table ?? "orders", lists(run(myCols, edits), more))).toEqual(want);
  });
});

describe("statements, PostgreSQL forms", () => {
  const T = '"public"."orders"';
  const cases: { name: string; edits: Edit[]; more?: Partial<DesignerLists>; table?: string; want: string[] }[] = [
    { name: "nothing changed", edits: [], want: [] },
    {
      name: "numeric(10,2) whose nullability changes keeps its type",
      edits: [set("amount", "nullable", false)],
      want: [`ALTER TABLE ${T}\n  ALTER COLUMN "amount" SET NOT NULL;`],
    },
    {
      name: "a changed default gives SET DEFAULT, a cleared one DROP DEFAULT",
      edits: [set("amount", "defaultValue", "0"), set("title", "defaultValue", "")],
      want: [`ALTER TABLE ${T}\n  ALTER COLUMN "amount" SET DEFAULT 0;`, `ALTER TABLE ${T}\n  ALTER COLUMN "title" DROP DEFAULT;`],
    },
    {
      name: "rename then the type of the new name",
      edits: [set("title", "name", "headline"), set("headline", "length", "120")],
      want: [`ALTER TABLE ${T} RENAME COLUMN "title" TO "headline";`, `ALTER TABLE ${T}\n  ALTER COLUMN "headline" TYPE VARCHAR(120);`],
    },
    { name: "a rename alone sends only the rename", edits: [set("flag", "name", "ok")], want: [`ALTER TABLE ${T} RENAME COLUMN "flag" TO "ok";`] },
    {
      name: "new column with default, a dropped column, a new unique index without schema",
      edits: [add({ name: "code", colType: "TEXT", defaultValue: "'a'", nullable: false }), drop("flag")],
      more: { newIndexes: [{ ...newIndexCard(), name: "ix", columns: ["code"], unique: true }] },
      want: [
        `ALTER TABLE ${T}\n  DROP COLUMN "flag";`,
        `ALTER TABLE ${T}\n  ADD COLUMN "code" TEXT NOT NULL DEFAULT 'a';`,
        `CREATE UNIQUE INDEX "ix" ON ${T} ("code");`,
      ],
    },
    {
      name: "the key moves to another column through its constraint",
      edits: [set("id", "primaryKey", false), set("title", "primaryKey", true)],
      more: { primaryKeyName: "orders_pk" },
      want: [`ALTER TABLE ${T} DROP CONSTRAINT "orders_pk";`, `ALTER TABLE ${T} ADD CONSTRAINT "orders_pk" PRIMARY KEY ("title");`],
    },
    {
      name: "a new foreign key and a dropped one",
      edits: [],
      more: {
        foreignKeys: [fk("fk_a", "a")],
        newForeignKeys: [{ ...newForeignKeyCard(), name: "fk_b", column: "flag", refTable: "x", refColumn: "id" }],
      },
      want: [
        `ALTER TABLE ${T} DROP CONSTRAINT "fk_a";`,
        `ALTER TABLE ${T}\n  ADD CONSTRAINT "fk_b"\n  FOREIGN KEY ("flag")\n  REFERENCES "x" ("id")\n  ON UPDATE RESTRICT ON DELETE RESTRICT;`,
      ],
    },
    {
      name: "a new serial column is written without the NULL that PostgreSQL refuses beside it",
      edits: [add({ name: "n", colType: "SERIAL", length: "" }), add({ name: "m", colType: "BIGSERIAL", length: "", nullable: false })],
      want: [`ALTER TABLE ${T}\n  ADD COLUMN "n" SERIAL;`, `ALTER TABLE ${T}\n  ADD COLUMN "m" BIGSERIAL NOT NULL;`],
    },
    { name: "a double quote in the table name is doubled", table: 'or"d', edits: [drop("flag")], want: ['ALTER TABLE "public"."or""d"\n  DROP COLUMN "flag";'] },
  ];
  it.each(cases)("$name", ({ edits, more, table, want }) => {
    expect(buildStatements("postgresql", "db", table ?? "orders", lists(run(pgCols, edits), more))).toEqual(want);
  });
});

describe("catalogue reads", () => {
  it.each([
    ["varchar(255)", "VARCHAR", "255"],
    ["int unsigned", "INT", ""],
    ["decimal(10,2) unsigned", "DECIMAL", "10,2"],
    ["enum('a','b')", "ENUM", "'a','b'"],
    ["tinyint(1)", "TINYINT", "1"],
    ["double precision", "DOUBLE", ""],
    ["timestamp(6)", "TIMESTAMP", "6"],
    ["int(11)x", "INT(11)X", ""],
    ["enum('a)','b')", "ENUM('A)','B')", ""],
  ])("COLUMN_TYPE %s gives %s and %s", (text, colType, length) => {
    expect(parseColumnType(text)).toEqual({ colType, length });
  });

  it("maps catalogue rows", () => {
    const [id, qty, state] = myCols;
    expect([id.primaryKey, id.autoIncrement, id.nullable, id.colType, id.length]).toEqual([true, true, false, "INT", "11"]);
    expect([qty.defaultValue, state.defaultValue, state.colType, state.length]).toEqual(["0", "'draft'", "ENUM", "'draft','done'"]);
    const [pid, amount, title] = pgCols;
    expect([pid.primaryKey, pid.colType, amount.length, title.length, title.defaultValue]).toEqual([true, "INT4", "10,2", "80", "'x'::character varying"]);
  });

  // (server, COLUMN_DEFAULT, EXTRA, COLUMN_TYPE) and the SQL written after DEFAULT.
  it.each<[MysqlServer, unknown, string, string, string]>([
    ["mysql", "draft", "", "varchar(10)", "'draft'"],
    ["mysql", "'draft'", "", "varchar(10)", "'''draft'''"],
    ["mysql", "'abc", "", "varchar(10)", "'''abc'"],
    // A backslash goes as the text's bytes: every sql_mode reads them alike.
    ["mysql", "it's\\", "", "text", "_utf8mb4 X'697427735C'"],
    ["mysql", "a", "", "enum('a','b')", "'a'"],
    ["mysql", "2020-01-01", "", "date", "'2020-01-01'"],
    ["mysql", "CURRENT_TIMESTAMP", "DEFAULT_GENERATED", "datetime", "CURRENT_TIMESTAMP"],
    ["mysql", "CURRENT_TIMESTAMP", "", "timestamp", "CURRENT_TIMESTAMP"],
    ["mysql", "CURRENT_TIMESTAMP(3)", "DEFAULT_GENERATED on update CURRENT_TIMESTAMP(3)", "timestamp(3)", "CURRENT_TIMESTAMP(3)"],
    ["mysql", "now", "", "varchar(5)", "'now'"],
    ["mysql", "uuid()", "DEFAULT_GENERATED", "varchar(36)", "(uuid())"],
    ["mysql", "curdate()", "DEFAULT_GENERATED", "date", "(curdate())"],
    ["mysql", "rand()", "DEFAULT_GENERATED", "double", "(rand())"],
    ["mysql", "(1 + 1)", "DEFAULT_GENERATED", "int", "((1 + 1))"],
    ["mysql", "(`a`) + (`b`)", "DEFAULT_GENERATED", "int", "((`a`) + (`b`))"],
    ["mysql", "now()", "DEFAULT_GENERATED", "varchar(30)", "(now())"],
    ["mysql", 5, "", "int(11)", "5"],
    ["mysql", "0", "", "int(10) unsigned", "0"],
    ["mysql", "b'1'", "", "bit(1)", "b'1'"],
    // MySQL reports DEFAULT NULL as a null cell; the text is a value.
    ["mysql", "NULL", "", "varchar(5)", "'NULL'"],
    ["mysql", null, "", "varchar(5)", ""],
    ["mariadb", "uuid()", "", "varchar(40)", "uuid()"],
    ["mariadb", "curdate()", "", "date", "curdate()"],
    ["mariadb", "(1 + 1)", "", "int(11)", "(1 + 1)"],
    ["mariadb", "rand()", "", "double", "rand()"],
    ["mariadb", "current_timestamp()", "on update current_timestamp()", "timestamp", "current_timestamp()"],
    ["mariadb", "'draft'", "", "enum('draft','done')", "'draft'"],
    ["mariadb", "'x''y'", "", "varchar(10)", "'x''y'"],
    ["mariadb", "'NULL'", "", "varchar(5)", "'NULL'"],
    ["mariadb", "'2020-01-01'", "", "date", "'2020-01-01'"],
    ["mariadb", "0", "", "int(10) unsigned", "0"],
    ["mariadb", 5, "", "int(11)", "5"],
    ["mariadb", "b'1'", "", "bit(1)", "b'1'"],
    ["mariadb", "NULL", "", "int(11)", ""],
    ["mariadb", "NULL", "", "varchar(5)", ""],
    ["mariadb", null, "VIRTUAL GENERATED", "int(11)", ""],
  ])("%s: default %s (%s) of %s becomes %s", (server, raw, extra, columnType, want) => {
    expect(mysqlDefault(server, raw, extra, columnType)).toBe(want);
  });

  it.each<[string, MysqlServer]>([
    ["10.11.19-MariaDB-0+deb12u1", "mariadb"],
    ["11.4.2-MariaDB-log", "mariadb"],
    ["10.2.7-MariaDB", "mariadb"],
    ["10.3.0-MariaDB", "mariadb"],
    // Before 10.2.7 MariaDB reported defaults as MySQL does.
    ["10.2.6-MariaDB", "mysql"],
    ["10.1.48-MariaDB-0ubuntu0.18.04.1", "mysql"],
    ["5.5.68-MariaDB", "mysql"],
    ["8.0.36", "mysql"],
    ["5.7.44-log", "mysql"],
    ["", "mysql"],
  ])("server %s reports defaults as %s", (version, server) => {
    expect(mysqlServerOf(version)).toBe(server);
  });

  it("takes the key from the PRIMARY index, not from COLUMN_KEY", () => {
    // MySQL reports PRI for a NOT NULL unique column of a table without a key.
    const cols = myColumns([my("a", "int(11)", { nullable: false, key: "PRI" }), my("b", "int(11)", { nullable: false, key: "UNI" })]);
    expect(cols.map((c) => c.primaryKey)).toEqual([false, false]);
    expect(buildStatements("mysql", "s", "t", lists(run(cols, [set("b", "primaryKey", true)])))).toEqual([
      "ALTER TABLE `s`.`t`\n  MODIFY COLUMN `b` int(11) NOT NULL,\n  ADD PRIMARY KEY (`b`);",
    ]);
    const keyed = myColumns([my("a", "int(11)", { nullable: false, key: "PRI", pk: true }), my("b", "int(11)", { nullable: false, pk: true })]);
    expect(keyed.map((c) => c.primaryKey)).toEqual([true, true]);
    expect(buildStatements("mysql", "s", "t", lists(run(keyed, [set("b", "primaryKey", false)])))).toEqual([
      "ALTER TABLE `s`.`t`\n  DROP PRIMARY KEY,\n  MODIFY COLUMN `b` int(11) NOT NULL,\n  ADD PRIMARY KEY (`a`);",
    ]);
  });

  it.each<[Dialect, string, string]>([
    ["mysql", "it's", "TABLE_NAME = 'it''s'"],
    // the form every sql_mode reads alike, as the grids write it
    ["mysql", "o'k\\", "TABLE_NAME = _utf8mb4 X'6F276B5C'"],
    ["postgresql", "o'k\\", "table_name = 'o''k\\'"],
  ])("%s reads name the table %j as %j", (dialect, table, want) => {
    expect(columnsQuery(dialect, "d", table)).toContain(want);
  });

  // A COMMENT takes only a plain literal: its backslash is written for the
  // sql_mode the server said it runs in.
  it.each<[boolean, string]>([
    [false, "COMMENT 'C:\\\\dir ''x'''"],
    [true, "COMMENT 'C:\\dir ''x'''"],
  ])("a restated comment with a backslash, NO_BACKSLASH_ESCAPES %s: %s", (noBackslashEscapes, want) => {
    const rows = [my("note", "varchar(40)", { comment: "C:\\dir 'x'" })];
    const cols = mysqlColumns(rows.map((r) => r.cells), { server: "mysql", generation: new Map(), primaryKey: [], createTable: "", noBackslashEscapes });
    const [statement] = buildStatements("mysql", "s", "t", lists(run(cols, [set("note", "nullable", false)])));
    expect(statement).toContain(want);
  });
});

describe("form rules", () => {
  it("counts changes and settles after apply", () => {
    let cols = run(myCols, [set("qty", "name", "n"), drop("note"), add()]);
    cols = deleteColumn(cols, cols[cols.length - 1]._key);
    const l = lists(cols, { indexes: [idx("ix")], newIndexes: [newIndexCard()], foreignKeys: [fk("f", "a"), fk("f", "b")] });
    expect(changeCounts(l)).toEqual({ columns: 2, indexes: 2, foreignKeys: 2, total: 6 });
    const after = afterApply("mysql", l);
    expect(after.columns.map((c) => [c.name, c._status, c._origName])).toEqual(
      myCols.filter((c) => c.name !== "note").map((c) => [c.name === "qty" ? "n" : c.name, "original", c.name === "qty" ? "n" : c.name]),
    );
    expect(changeCounts(after).total).toBe(0);
    expect(buildStatements("mysql", "shop", "orders", after)).toEqual([]);
    // A later rename of the applied column still keeps its full type.
    const again = buildStatements("mysql", "s", "t", lists(run(after.columns, [set("n", "name", "m")])));
    expect(again[0]).toContain("CHANGE COLUMN `n` `m` int(10) unsigned NOT NULL DEFAULT 0");
  });

  it.each([
    ["mysql" as const, myCols, "price", "ALTER TABLE `s`.`t`\n  MODIFY COLUMN `price` DECIMAL(12,2) UNSIGNED ZEROFILL NOT NULL DEFAULT 1.50;"],
    ["postgresql" as const, pgCols, "amount", 'ALTER TABLE "public"."t"\n  ALTER COLUMN "amount" SET NOT NULL;'],
  ])("after apply, %s columns are compared with what was written", (dialect, cols, name, second) => {
    const first = afterApply(dialect, lists(run(cols, [set(name, "length", "12,2"), set(name, "nullable", false)])));
    expect(buildStatements(dialect, "s", "t", first)).toEqual([]);
    // Setting a value back is a change again, and the new length stays.
    const back = run(first.columns, [set(name, "nullable", true), set(name, "nullable", false)]);
    expect(buildStatements(dialect, "s", "t", lists(back))).toEqual(dialect === "mysql" ? [second] : []);
    const undone = run(first.columns, [set(name, "nullable", true)]);
    expect(buildStatements(dialect, "s", "t", lists(undone))[0]).toMatch(dialect === "mysql" ? /DECIMAL\(12,2\) UNSIGNED ZEROFILL NULL/ : /DROP NOT NULL/);
  });

  it("a PostgreSQL key changed twice is found by the name it was added under", () => {
    const first = lists(run(pgCols, [set("id", "primaryKey", false), set("title", "primaryKey", true)]));
    expect(buildStatements("postgresql", "s", "t", first).at(-1)).toBe('ALTER TABLE "public"."t" ADD CONSTRAINT "t_pkey" PRIMARY KEY ("title");');
    const after = afterApply("postgresql", first);
    expect(buildStatements("postgresql", "s", "t", lists(run(after.columns, [set("id", "primaryKey", true)]), { primaryKeyName: after.primaryKeyName }))).toEqual([
      'ALTER TABLE "public"."t" DROP CONSTRAINT "t_pkey";',
      'ALTER TABLE "public"."t" ADD CONSTRAINT "t_pkey" PRIMARY KEY ("title", "id");',
    ]);
  });

  it("a MariaDB column without a default can be made NOT NULL", () => {
    const cols = myColumns([my("n", "int(11)", { def: "NULL" })], "mariadb");
    expect(cols[0].defaultValue).toBe("");
    expect(buildStatements("mysql", "s", "t", lists(run(cols, [set("n", "nullable", false)])))).toEqual([
      "ALTER TABLE `s`.`t`\n  MODIFY COLUMN `n` int(11) NOT NULL;",
    ]);
  });

  it("a name typed back leaves the column modified", () => {
    const cols = run(myCols, [set("qty", "name", "x"), set("x", "name", "qty")]);
    expect(cols.find((c) => c.name === "qty")!._status).toBe("modified");
    expect(buildStatements("mysql", "s", "t", lists(cols))).toHaveLength(1);
  });
});

// Each case: the catalogue rows the server answers, the user's change and
// the statements that keep what the table had.
describe("what a restated column or a changed key keeps", () => {
  // MariaDB 10.11: COLUMNS rows and SHOW CREATE TABLE of one table.
  const mariaCreate = [
    "CREATE TABLE `orders` (",
    "  `id` int(11) NOT NULL,",
    "  `doc` longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL CHECK (json_valid(`doc`)),",
    "  `qty` int(11) DEFAULT NULL CHECK (`qty` > 0),",
    "  `n` int(11) DEFAULT NULL COMMENT 'no CHECK (here)',",
    "  `email` varchar(80) DEFAULT NULL,",
    "  PRIMARY KEY (`id`),",
    "  CONSTRAINT `n` CHECK (`n` < 10)",
    ") ENGINE=InnoDB DEFAULT CHARSET=latin1",
  ].join("\n");
  const maria = myColumns(
    [
      my("id", "int(11)", { nullable: false, key: "PRI", pk: true }),
      my("doc", "longtext", { def: "NULL", cs: "utf8mb4", coll: "utf8mb4_bin" }),
      my("qty", "int(11)", { def: "NULL" }),
      my("n", "int(11)", { def: "NULL", comment: "no CHECK (here)" }),
      my("email", "varchar(80)", { def: "NULL", cs: "latin1", coll: "latin1_swedish_ci" }),
    ],
    "mariadb",
    mariaCreate,
  );
  const MT = "`shop`.`orders`";

  // MySQL 8: the catalogue escapes the quotes of a generated expression;
  // SHOW CREATE TABLE writes it as the server takes it.
  const mysql8 = myColumns(
    [
      my("id", "int", { nullable: false, key: "PRI", pk: true }),
      my("doc", "json"),
      my("name", "varchar(50)", { extra: "VIRTUAL GENERATED", gen: "json_unquote(json_extract(`doc`,_utf8mb4\\'$.name\\'))" }),
    ],
    "mysql",
    [
      "CREATE TABLE `orders` (",
      "  `id` int NOT NULL,",
      "  `doc` json DEFAULT NULL,",
      "  `name` varchar(50) GENERATED ALWAYS AS (json_unquote(json_extract(`doc`,_utf8mb4'$.name'))) VIRTUAL,",
      "  PRIMARY KEY (`id`),",
      "  CONSTRAINT `orders_chk_1` CHECK ((`id` > 0))",
      ") ENGINE=InnoDB",
    ].join("\n"),
  );

  // A key read as (b, a), the table listing a, b, c.
  const myKeyed = myColumns(
    [my("a", "int(11)", { nullable: false, pk: true }), my("b", "int(11)", { nullable: false, pk: true }), my("c", "int(11)", { nullable: false })],
    "mariadb",
    "",
    ["b", "a"],
  );
  const pgKeyed = postgresColumns(
    [
      ["a", "int4", null, "NO", null],
      ["b", "int4", null, "NO", null],
      ["c", "int4", null, "NO", null],
    ],
    [],
    ["b", "a"],
  );
  // PostgreSQL: a varchar whose collation is not its type's default.
  const pgCollated = postgresColumns(
    [
      ["code", "varchar", 10, "YES", null],
      ["plain", "varchar", 10, "YES", null],
    ],
    [
      ["code", "character varying(10)", 'pg_catalog."C"'],
      ["plain", "character varying(10)", null],
    ],
    [],
  );
  const PT = '"public"."orders"';

  type Case = {
    name: string;
    dialect: "mysql" | "postgresql";
    cols: DesignerColumn[];
    edits: Edit[];
    cards?: (cols: DesignerColumn[]) => Partial<DesignerLists>;
    want: string[];
  };
  const cases: Case[] = [
    {
      name: "MariaDB: a JSON column renamed keeps its json_valid check, under its new name",
      dialect: "mysql",
      cols: maria,
      edits: [set("doc", "name", "body")],
      want: [`ALTER TABLE ${MT}\n  CHANGE COLUMN \`doc\` \`body\` longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL CHECK (json_valid(\`body\`));`],
    },
    {
      name: "MariaDB: a column made NOT NULL keeps its check; a table-level check of the same name stays apart",
      dialect: "mysql",
      cols: maria,
      edits: [set("qty", "nullable", false), set("n", "defaultValue", "1")],
      want: [
        `ALTER TABLE ${MT}\n  MODIFY COLUMN \`qty\` int(11) NOT NULL CHECK (\`qty\` > 0),\n` +
          "  MODIFY COLUMN `n` int(11) NULL DEFAULT 1 COMMENT 'no CHECK (here)';",
      ],
    },
    {
      name: "MySQL 8: a generated column is restated as SHOW CREATE TABLE writes it",
      dialect: "mysql",
      cols: mysql8,
      edits: [set("name", "name", "full_name")],
      want: [
        `ALTER TABLE ${MT}\n  CHANGE COLUMN \`name\` \`full_name\` varchar(50) GENERATED ALWAYS AS (json_unquote(json_extract(\`doc\`,_utf8mb4'$.name'))) VIRTUAL;`,
      ],
    },
    {
      name: "MySQL: a key read as (b, a) keeps its order when c joins it",
      dialect: "mysql",
      cols: myKeyed,
      edits: [set("c", "primaryKey", true)],
      want: ["ALTER TABLE `shop`.`orders`\n  DROP PRIMARY KEY,\n  MODIFY COLUMN `c` int(11) NOT NULL,\n  ADD PRIMARY KEY (`b`, `a`, `c`);"],
    },
    {
      name: "MySQL: a key read as (b, a) keeps the order of what is left when a leaves it",
      dialect: "mysql",
      cols: myKeyed,
      edits: [set("a", "primaryKey", false), set("c", "primaryKey", true)],
      want: ["ALTER TABLE `shop`.`orders`\n  DROP PRIMARY KEY,\n  MODIFY COLUMN `a` int(11) NOT NULL,\n  MODIFY COLUMN `c` int(11) NOT NULL,\n  ADD PRIMARY KEY (`b`, `c`);"],
    },
    {
      name: "PostgreSQL: a key read as (b, a) keeps its order when c joins it",
      dialect: "postgresql",
      cols: pgKeyed,
      edits: [set("c", "primaryKey", true)],
      want: [`ALTER TABLE ${PT} DROP CONSTRAINT "orders_pkey";`, `ALTER TABLE ${PT} ADD CONSTRAINT "orders_pkey" PRIMARY KEY ("b", "a", "c");`],
    },
    {
      name: 'PostgreSQL: a varchar COLLATE "C" lengthened keeps its collation',
      dialect: "postgresql",
      cols: pgCollated,
      edits: [set("code", "length", "40"), set("plain", "length", "40")],
      want: [
        `ALTER TABLE ${PT}\n  ALTER COLUMN "code" TYPE VARCHAR(40) COLLATE pg_catalog."C";`,
        `ALTER TABLE ${PT}\n  ALTER COLUMN "plain" TYPE VARCHAR(40);`,
      ],
    },
    {
      name: "PostgreSQL: a collated column given a type without collations gets none",
      dialect: "postgresql",
      cols: pgCollated,
      edits: [set("code", "colType", "INTEGER"), set("code", "length", "")],
      want: [`ALTER TABLE ${PT}\n  ALTER COLUMN "code" TYPE INTEGER;`],
    },
    {
      name: "MySQL: an index and a foreign key picked before their column is renamed follow it",
      dialect: "mysql",
      cols: maria,
      edits: [],
      cards: (cols) => ({
        newIndexes: [{ ...newIndexCard(), name: "ix_email", columns: [byName(cols, "email")] }],
        newForeignKeys: [{ ...newForeignKeyCard(), name: "fk_qty", column: byName(cols, "qty"), refTable: "r", refColumn: "id" }],
      }),
      want: [
        `ALTER TABLE ${MT}\n  CHANGE COLUMN \`qty\` \`amount\` int(11) NULL CHECK (\`amount\` > 0),\n` +
          "  CHANGE COLUMN `email` `mail` varchar(80) CHARACTER SET latin1 COLLATE latin1_swedish_ci NULL;",
        `ALTER TABLE ${MT} ADD INDEX \`ix_email\` (\`mail\`);`,
        `ALTER TABLE ${MT}\n  ADD CONSTRAINT \`fk_qty\`\n  FOREIGN KEY (\`amount\`)\n  REFERENCES \`r\` (\`id\`)\n  ON UPDATE RESTRICT ON DELETE RESTRICT;`,
      ],
    },
    {
      name: "PostgreSQL: an index on a new column renamed after it was picked; a deleted column leaves the card",
      dialect: "postgresql",
      cols: pgCollated,
      edits: [add({ name: "new_column", colType: "TEXT", length: "" })],
      cards: (cols) => ({
        newIndexes: [
          { ...newIndexCard(), name: "ix_new", columns: [byName(cols, "new_column")] },
          { ...newIndexCard(), name: "ix_gone", columns: [byName(cols, "plain")] },
        ],
      }),
      want: [`ALTER TABLE ${PT}\n  DROP COLUMN "plain";`, `ALTER TABLE ${PT}\n  ADD COLUMN "note" TEXT NULL;`, `CREATE INDEX "ix_new" ON ${PT} ("note");`],
    },
  ];
  // The cards are made first, then the columns renamed (or dropped) after.
  const later: Record<string, Edit[]> = {
    "MySQL: an index and a foreign key picked before their column is renamed follow it": [set("email", "name", "mail"), set("qty", "name", "amount")],
    "PostgreSQL: an index on a new column renamed after it was picked; a deleted column leaves the card": [set("new_column", "name", "note"), drop("plain")],
  };
  it.each(cases)("$name", ({ name, dialect, cols, edits, cards, want }) => {
    const picked = run(cols, edits);
    const more = cards?.(picked) ?? {};
    const final = run(picked, later[name] ?? []);
    const l: DesignerLists = { columns: final, indexes: [], foreignKeys: [], newIndexes: [], newForeignKeys: [], ...more };
    expect(buildStatements(dialect, "shop", "orders", l)).toEqual(want);
  });

  it("after apply, a renamed column's check and the key order are what was written", () => {
    const first = afterApply("mysql", lists(run(maria, [set("qty", "name", "amount")])));
    expect(buildStatements("mysql", "s", "t", lists(run(first.columns, [set("amount", "nullable", false)])))).toEqual([
      "ALTER TABLE `s`.`t`\n  MODIFY COLUMN `amount` int(11) NOT NULL CHECK (`amount` > 0);",
    ]);
    const keyed = afterApply("postgresql", lists(run(pgKeyed, [set("c", "primaryKey", true)]), { primaryKeyName: "k" }));
    expect(buildStatements("postgresql", "s", "t", { ...keyed, columns: run(keyed.columns, [set("a", "primaryKey", false)]) })).toEqual([
      'ALTER TABLE "public"."t" DROP CONSTRAINT "k";',
      'ALTER TABLE "public"."t" ADD CONSTRAINT "k" PRIMARY KEY ("b", "c");',
    ]);
  });
});
