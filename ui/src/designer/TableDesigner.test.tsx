import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The designer calls execute_query itself; each call is answered here.
const calls: { query: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
vi.mock("../ipc", () => ({
  invoke: (_cmd: string, args: { query: string }) =>
    new Promise((resolve, reject) => calls.push({ query: args.query, resolve, reject })),
}));

const { default: TableDesigner } = await import("./TableDesigner");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;

const result = (rows: unknown[][]) => ({ columns: [], rows, row_count: rows.length, execution_time_ms: 0 });
const answer = async (rows: unknown[][]) => act(async () => calls[calls.length - 1].resolve(result(rows)));
const fail = async (text: string) => act(async () => calls[calls.length - 1].reject(text));
const q = <T extends Element = HTMLElement>(css: string) => host.querySelector(css) as T;
const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
const click = (el: HTMLElement) => act(() => el.click());

function open(dbType: string) {
  act(() =>
    root.render(<TableDesigner target={{ connectionId: "c1", dbType, database: "main", tableName: "t" }} onClose={() => {}} />),
  );
}

beforeEach(() => {
  calls.length = 0;
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the designer", () => {
  it("on SQLite shows the catalogue read's error, makes no further read and still allows adding columns", async () => {
    open("sqlite");
    expect(host.textContent).toContain("Loading table structure…");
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
    const headers = [...host.querySelectorAll("th")].map((h) => h.textContent);
    expect(headers).toEqual(["#", "Column Name", "Type", "Length", "Not Null", "PK", "Default", ""]);
    expect(q<HTMLInputElement>("[aria-label=Length]").disabled).toBe(true);
    expect(q<HTMLInputElement>("[aria-label=Length]").placeholder).toBe("—");
    expect(q<HTMLInputElement>("[aria-label=Default]").placeholder).toBe("NULL");
    expect([...q<HTMLSelectElement>("[aria-label=Type]").options].at(-1)!.value).toBe("INT4");
    click(button("Foreign Keys"));
    expect(host.textContent).toContain("No foreign keys");
    click(button("Indexes"));
    expect(host.textContent).toContain("No indexes");
    click(button("Add Index"));
    expect(host.textContent).not.toContain("Fulltext");
    expect(q("[data-designer-tab=indexes]").textContent).toBe("Indexes1");
    expect(q("[data-testid=designer-pending]").textContent).toBe("1 change pending");
    expect(button("Preview SQL").disabled).toBe(true);
    expect(q<HTMLButtonElement>("[data-testid=designer-apply]").disabled).toBe(true);
    click(q("[data-designer-tab=preview]"));
    expect(q("[data-testid=designer-body]").textContent).toBe("No changes to preview");
  });

  it("locks the form while the statements run, stops at the first failure and keeps every change", async () => {
    open("mysql");
    await answer([["id", "int(11)", "NO", null, "PRI", "auto_increment", null, null, "", null]]);
    await answer([]); // indexes
    await answer([]); // foreign keys
    await answer([["t"]]); // base tables
    click(button("Add Column"));
    click(button("Indexes"));
    click(button("Add Index"));
    const name = q<HTMLInputElement>("[aria-label='Index name']");
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(name, "ix");
      name.dispatchEvent(new Event("input", { bubbles: true }));
    });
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
});
