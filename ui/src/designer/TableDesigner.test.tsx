import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { mouse, useMount } from "../testing/mount";

// The designer calls the native commands itself; each call is answered here.
type Call = { cmd: string; args: Record<string, unknown>; query: string; resolve: (v: unknown) => void; reject: (e: unknown) => void };
const calls: Call[] = [];
vi.mock("../ipc", () => ({
  invoke: (cmd: string, args: Record<string, unknown>) =>
    new Promise((resolve, reject) => calls.push({ cmd, args, query: String(args.query ?? ""), resolve, reject })),
}));

const { default: TableDesigner } = await import("./TableDesigner");

const view = useMount();

const result = (rows: unknown[][]) => ({ columns: [], rows, row_count: rows.length, execution_time_ms: 0 });
const answer = async (rows: unknown[][]) => act(async () => calls[calls.length - 1].resolve(result(rows)));
const fail = async (text: string) => act(async () => calls[calls.length - 1].reject(text));
const q = <T extends Element = HTMLElement>(css: string) => view.host.querySelector(css) as T;
const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
const click = (el: HTMLElement) => act(() => el.click());
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
const type = (el: HTMLInputElement, text: string) =>
  act(() => {
    setter.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
const settle = async (v: unknown) => act(async () => calls[calls.length - 1].resolve(v));

function open(dbType: string, onClose = () => {}) {
  act(() =>
    view.root.render(<TableDesigner target={{ connectionId: "c1", dbType, database: "main", tableName: "t" }} onClose={onClose} />),
  );
}

beforeEach(() => {
  calls.length = 0;
});

describe("the designer", () => {
  it("on SQLite shows the catalogue read's error, makes no further read and still allows adding columns", async () => {
    open("sqlite");
    expect(view.host.textContent).toContain("Loading table structure…");
    await fail("no such table: INFORMATION_SCHEMA.COLUMNS");
    expect(calls).toHaveLength(1);
    expect(q("[data-testid=designer-error]").textContent).toBe("no such table: INFORMATION_SCHEMA.COLUMNS");
    click(button("Add Column"));
    expect(q("[data-testid=designer-pending]").textContent).toBe("1 change pending");
    click(button("SQL Preview"));
    expect(q("[data-testid=designer-sql]").textContent).toBe("ALTER TABLE `main`.`t`\n  ADD COLUMN `new_column` VARCHAR(255) NULL;");
  });

  it("on PostgreSQL: no A_I or Fulltext, empty loaded lists, an unfinished index card counted but sending nothing", async () => {
    open("postgresql");
    await answer([["id", "int4", null, "NO", "nextval('t_id_seq'::regclass)"]]);
    await answer([["id", "integer"]]); // formatted types
    await answer([["t_pkey", "id"]]); // primary key
    expect(calls).toHaveLength(3);
    const headers = [...view.host.querySelectorAll("th")].map((h) => h.textContent);
    expect(headers).toEqual(["#", "Column Name", "Type", "Length", "Not Null", "PK", "Default", ""]);
    expect(q<HTMLInputElement>("[aria-label=Length]").disabled).toBe(true);
    expect(q<HTMLInputElement>("[aria-label=Length]").placeholder).toBe("—");
    expect(q<HTMLInputElement>("[aria-label=Default]").placeholder).toBe("NULL");
    expect([...q<HTMLSelectElement>("[aria-label=Type]").options].at(-1)!.value).toBe("INT4");
    click(button("Foreign Keys"));
    expect(view.host.textContent).toContain("No foreign keys");
    click(button("Indexes"));
    expect(view.host.textContent).toContain("No indexes");
    click(button("Add Index"));
    expect(view.host.textContent).not.toContain("Fulltext");
    expect(q("[data-designer-tab=indexes]").textContent).toBe("Indexes1");
    expect(q("[data-testid=designer-pending]").textContent).toBe("1 change pending");
    expect(button("Preview SQL").disabled).toBe(true);
    expect(q<HTMLButtonElement>("[data-testid=designer-apply]").disabled).toBe(true);
    click(q("[data-designer-tab=preview]"));
    expect(q("[data-testid=designer-body]").textContent).toBe("No changes to preview");
  });

  it("locks the form while the statements run, stops at the first failure and keeps every change", async () => {
    open("mysql");
    await answer([["id", "int(11)", "NO", null, "PRI", "auto_increment", null, null, ""]]);
    await answer([["10.11.19-MariaDB"]]); // server version
    await answer([["id", null]]); // generation expressions
    await answer([["id"]]); // primary key
    await answer([["t", "CREATE TABLE `t` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n  PRIMARY KEY (`id`)\n)"]]);
    await answer([]); // indexes
    await answer([]); // foreign keys
    await answer([["t"]]); // base tables
    click(button("Add Column"));
    click(button("Indexes"));
    click(button("Add Index"));
    type(q<HTMLInputElement>("[aria-label='Index name']"), "ix");
    click(q("[data-chip=new_column]"));
    const sent = calls.length;
    click(q("[data-testid=designer-apply]"));
    expect(calls.length).toBe(sent + 1);
    expect(q<HTMLFieldSetElement>("fieldset").disabled).toBe(true);
    expect(q<HTMLButtonElement>("[data-testid=designer-apply]").disabled).toBe(true);
    await answer([[1]]);
    expect(calls.length).toBe(sent + 2);
    await fail("Duplicate key name 'ix'");
    expect(q<HTMLFieldSetElement>("fieldset").disabled).toBe(false);
    expect(q("[data-testid=designer-error]").textContent).toBe("Duplicate key name 'ix'");
    expect(q("[data-testid=designer-pending]").textContent).toBe("2 changes pending");
    // A second apply sends both statements again.
    click(q("[data-testid=designer-apply]"));
    await answer([[1]]);
    await answer([[1]]);
    expect(calls.slice(-2).map((c) => c.query.split("\n")[0])).toEqual(["ALTER TABLE `main`.`t`", "ALTER TABLE `main`.`t` ADD INDEX `ix` (`new_column`);"]);
    expect(q("[data-testid=designer-success]").textContent).toBe("Changes applied successfully.");
    expect(q("[data-testid=designer-pending]").textContent).toBe("No changes");
  });

  it("reads a MySQL table's key from its PRIMARY index and the server's way of reporting defaults", async () => {
    open("mysql");
    // A NOT NULL unique column of a table without a key: COLUMN_KEY says PRI.
    await answer([
      ["code", "varchar(36)", "NO", "uuid()", "PRI", "", "utf8mb4", "utf8mb4_general_ci", ""],
      ["made", "date", "YES", "curdate()", "", "", null, null, ""],
    ]);
    expect(calls.at(-1)!.query).toBe("SELECT VERSION(), @@SESSION.sql_mode");
    await answer([["10.11.19-MariaDB"]]);
    expect(calls.at(-1)!.query).toContain("GENERATION_EXPRESSION");
    await fail("Unknown column 'GENERATION_EXPRESSION' in 'field list'"); // an older server
    expect(calls.at(-1)!.query).toContain("INDEX_NAME='PRIMARY'");
    await answer([]); // no primary key
    expect(calls.at(-1)!.query).toBe("SHOW CREATE TABLE `main`.`t`");
    await fail("SHOW command denied"); // the columns' own reads still serve
    await answer([]); // indexes
    await answer([]); // foreign keys
    await answer([["t"]]); // base tables
    expect(view.host.querySelector("[data-testid=designer-error]")).toBeNull();
    expect(q<HTMLInputElement>("tr[data-column-row=code] [aria-label=PK]").checked).toBe(false);
    expect(q<HTMLInputElement>("tr[data-column-row=code] [aria-label=Default]").value).toBe("uuid()");
    type(q<HTMLInputElement>("tr[data-column-row=made] [aria-label='Column Name']"), "made_on");
    click(button("SQL Preview"));
    expect(q("[data-testid=designer-sql]").textContent).toBe("ALTER TABLE `main`.`t`\n  CHANGE COLUMN `made` `made_on` date NULL DEFAULT curdate();");
  });

  // The PostgreSQL table: the key on id, title holding NULLs.
  async function openPostgres() {
    open("postgresql");
    await answer([
      ["id", "int4", null, "NO", null],
      ["title", "varchar", 80, "YES", null],
    ]);
    await answer([["id", "integer"], ["title", "character varying(80)"]]);
    await answer([["t_pkey", "id"]]);
    // Rename title and move the key to it.
    type(q<HTMLInputElement>("tr[data-column-row=title] [aria-label='Column Name']"), "headline");
    click(q("tr[data-column-row=id] [aria-label=PK]"));
    click(q("tr[data-column-row=headline] [aria-label=PK]"));
  }
  const PG_STATEMENTS = [
    'ALTER TABLE "public"."t" DROP CONSTRAINT "t_pkey";',
    'ALTER TABLE "public"."t" RENAME COLUMN "title" TO "headline";',
    'ALTER TABLE "public"."t" ADD CONSTRAINT "t_pkey" PRIMARY KEY ("headline");',
  ];

  it("on PostgreSQL runs an apply in one transaction and commits it", async () => {
    await openPostgres();
    const sent = calls.length;
    click(q("[data-testid=designer-apply]"));
    expect(calls.at(-1)).toMatchObject({ cmd: "begin_transaction", args: { connectionId: "c1", database: "main" } });
    expect(q<HTMLFieldSetElement>("fieldset").disabled).toBe(true);
    await settle("tx1");
    for (let i = 0; i < PG_STATEMENTS.length; i++) await answer([]);
    expect(calls.at(-1)).toMatchObject({ cmd: "commit_transaction", args: { transactionId: "tx1" } });
    await answer([]);
    expect(calls.slice(sent).map((c) => [c.cmd, c.args.query ?? c.args.transactionId ?? ""])).toEqual([
      ["begin_transaction", ""],
      ...PG_STATEMENTS.map((s) => ["execute_in_transaction", s]),
      ["commit_transaction", "tx1"],
    ]);
    expect(calls.slice(sent + 1, -1).every((c) => c.args.transactionId === "tx1")).toBe(true);
    expect(q("[data-testid=designer-success]").textContent).toBe("Changes applied successfully.");
    expect(q("[data-testid=designer-pending]").textContent).toBe("No changes");
  });

  // Where the apply fails, what is sent after it, and the error shown.
  it.each([
    { name: "BEGIN fails", failAt: 0, then: [] as string[] },
    { name: "the second statement fails", failAt: 2, then: ["rollback_transaction"] },
    { name: "the key cannot move to a column holding NULLs", failAt: 3, then: ["rollback_transaction"] },
    { name: "COMMIT fails", failAt: 4, then: ["rollback_transaction"] },
  ])("on PostgreSQL, when $name, the transaction is rolled back and the same apply can be made again", async ({ failAt, then }) => {
    await openPostgres();
    const sent = calls.length;
    click(q("[data-testid=designer-apply]"));
    for (let step = 0; step < failAt; step++) await settle(step === 0 ? "tx1" : { columns: [], rows: [] });
    await fail("boom");
    for (let i = 0; i < then.length; i++) await answer([]);
    const cmds = calls.slice(sent).map((c) => c.cmd);
    expect(cmds.slice(failAt + 1)).toEqual(then);
    expect(cmds).not.toContain("execute_query");
    if (then.length > 0) expect(calls.at(-1)!.args).toEqual({ transactionId: "tx1" });
    expect(q("[data-testid=designer-error]").textContent).toBe("boom");
    expect(q<HTMLFieldSetElement>("fieldset").disabled).toBe(false);
    expect(q<HTMLButtonElement>("[data-testid=designer-apply]").disabled).toBe(false);
    expect(q("[data-testid=designer-pending]").textContent).toBe("2 changes pending");

    // Nothing was kept, so the second apply sends every statement again.
    const again = calls.length;
    click(q("[data-testid=designer-apply]"));
    await settle("tx2");
    for (let i = 0; i < PG_STATEMENTS.length; i++) await answer([]);
    await answer([]);
    expect(calls.slice(again).map((c) => c.cmd)).toEqual([
      "begin_transaction",
      ...PG_STATEMENTS.map(() => "execute_in_transaction"),
      "commit_transaction",
    ]);
    expect(calls.slice(again + 1, -1).map((c) => c.args.query)).toEqual(PG_STATEMENTS);
    expect(q("[data-testid=designer-success]").textContent).toBe("Changes applied successfully.");
    expect(view.host.querySelector("[data-testid=designer-error]")).toBeNull();
  });

  it("on PostgreSQL, a failing rollback leaves the statement's error shown", async () => {
    await openPostgres();
    click(q("[data-testid=designer-apply]"));
    await settle("tx1");
    await answer([]);
    await answer([]);
    await fail('could not create unique index "t_pkey"');
    expect(calls.at(-1)!.cmd).toBe("rollback_transaction");
    await fail("Transaction not found");
    expect(q("[data-testid=designer-error]").textContent).toBe('could not create unique index "t_pkey"');
    expect(q<HTMLButtonElement>("[data-testid=designer-apply]").disabled).toBe(false);
  });

  it("closes on a press that starts on the backdrop, and not on one inside the dialog", async () => {
    const onClose = vi.fn();
    open("postgresql", onClose);
    mouse(q("[data-testid=table-designer]"), "mousedown");
    mouse(q("[data-testid=designer-body]"), "mousedown");
    expect(onClose).not.toHaveBeenCalled();
    mouse(q("[data-testid=designer-overlay]"), "mousedown");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
