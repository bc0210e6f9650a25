// Edits, selection and deletes stay with the rows they were made on while
// pages, sorts, reloads and commits are on their way, and after a commit or a
// delete that failed part way. The native side is the fake bridge, holding
// answers back where a case needs a slow one.
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../testing/fakeBridge";
import { useMount } from "../testing/mount";
import { giveEveryElementAViewport } from "../testing/viewport";
import { page, sqlTable as servedTable, tableViewDom, tableViewProps, type ViewOptions } from "../testing/tableView";

let bridge = new FakeBridge();
// The clipboard's answer to a paste, resolved when the test says.
let clipboardText: Promise<string> = Promise.resolve("");
vi.mock("../ipc", () => ({
  invoke: (cmd: string, args: Record<string, unknown>) => bridge.invoke(cmd, args),
  save: async () => null,
  writeFile: async () => undefined,
  writeTextFile: async () => undefined,
  readText: () => clipboardText,
}));
// The card's JSON editor as a plain text area, so a test can type into it.
vi.mock("../grid/CardEditor", () => ({
  default: (p: { value: string; onChange: (t: string) => void }) => (
    <textarea data-testid="card-json" value={p.value} onChange={(e) => p.onChange(e.target.value)} />
  ),
}));
const { default: TableView } = await import("./TableView");
const { createTableData } = await import("../store/tableData");
const { invoke } = await import("../ipc");
const data = createTableData(invoke);

giveEveryElementAViewport();
Element.prototype.scrollTo = () => undefined;

const view = useMount();
const { q, cell, settle, click, fire, type, key, edit } = tableViewDom(view);
const render = (engine: string, o: ViewOptions = {}) =>
  act(async () => view.root.render(<TableView {...tableViewProps(data, engine, o)} />));
const toolbar = () => q("table-toolbar")!.textContent ?? "";
const changes = () => q("change-count")?.textContent ?? "";
const sent = () => bridge.calls.filter((c) => c.cmd === "execute_query").map((c) => String(c.args.query));
const pages = () => bridge.calls.filter((c) => c.cmd === "get_table_data").map((c) => c.args);
const rowNumber = (row: number) => view.host.querySelector(`[data-row-index="${row}"] [data-testid=row-number]`)!;
const release = (cmd: string, error?: unknown) => act(async () => void bridge.release(cmd, error));

// The table the fake bridge serves (see sqlTable); its rows, as they change.
function sqlTable(rows: [number, string][], refuse: number[] = []) {
  const { table, answer } = servedTable(rows, refuse);
  bridge.otherwise(answer);
  return table;
}

// A table "t" (title, body) with no primary key, changed as the statements
// arrive: an INSERT leaves the columns it does not name NULL, an UPDATE
// changes every row its WHERE matches.
function keylessTable(rows: [string, string | null][]) {
  const table = rows.map(([title, body]) => ({ title, body }) as Record<string, string | null>);
  const literal = (t: string) => (t === "NULL" ? null : t.slice(1, -1).replace(/''/g, "'"));
  const pairs = (text: string, glue: string) =>
    text.split(glue).map((part) => {
      const m = /^"(\w+)" (?:= (.*)|IS NULL)$/.exec(part)!;
      return [m[1], m[2] === undefined ? null : literal(m[2])] as const;
    });
  bridge.otherwise((cmd, a) => {
    if (cmd === "get_primary_keys") return [];
    if (cmd === "get_table_data") return page(["title", "body"], table.map((r) => [r.title, r.body]));
    if (cmd !== "execute_query") return undefined;
    const sql = String(a.query);
    const insert = /^INSERT INTO "public"."t" \((.*)\) VALUES \((.*)\)$/.exec(sql);
    if (insert) {
      const values = insert[2].split(", ");
      const row: Record<string, string | null> = { title: null, body: null };
      insert[1].split(", ").forEach((c, i) => (row[c.slice(1, -1)] = literal(values[i])));
      table.push(row);
      return page(["rows_affected"], [[1]], 1);
    }
    const update = /^UPDATE "public"."t" SET (.*) WHERE (.*)$/.exec(sql)!;
    const where = pairs(update[2], " AND ");
    const hit = table.filter((r) => where.every(([c, v]) => r[c] === v));
    for (const r of hit) for (const [c, v] of pairs(update[1], ", ")) r[c] = v;
    return page(["rows_affected"], [[hit.length]], hit.length);
  });
  return table;
}

// Two edits of a two-row table, committed with the statements held back; the
// second one fails once it is let through.
async function commitHeld() {
  sqlTable([[1, "a"], [2, "b"]]);
  await render("postgresql");
  edit(0, "name", "A");
  edit(1, "name", "bad");
  bridge.hold("execute_query");
  await click("commit");
}

// Commits with the statements held; while they wait, the editor opens on a
// cell and takes `text` (and Enter when asked); then they go through.
async function typeDuringCommit(row: number, col: string, text: string, enter = false) {
  bridge.hold("execute_query");
  await click("commit");
  fire(cell(row, col), "dblclick");
  type(text);
  if (enter) key("Enter");
  await release("execute_query");
  await settle();
}

const docs = (engine: "mongodb" | "redis") =>
  engine === "mongodb"
    ? { columns: ["_id", "a", "b"], rows: [[{ $oid: "d1" }, 1, 2]], command: "mongo_update_field" }
    : { columns: ["key", "type", "ttl", "value"], rows: [["k1", "string", -1, "x"]], command: "redis_update_field" };

beforeEach(() => {
  bridge = new FakeBridge();
  clipboardText = Promise.resolve("");
});

describe("edits and selection belong to their rows", () => {
  it.each([
    [
      "a page on its way: page 1's rows take no edit and no selection, and page 2 arrives clean",
      async () => {
        const table = sqlTable([[1, "a"], [2, "b"], [3, "c"], [4, "d"]]);
        await render("postgresql", { pageSize: 2 });
        bridge.hold("get_table_data", (a) => a.page === 1);
        await click("next-page");
        fire(cell(0, "name"), "dblclick");
        expect(q("cell-editor")).toBeNull();
        fire(rowNumber(1), "mousedown");
        await fire(q("table-select-all")!, "click");
        expect(toolbar()).not.toContain("selected");
        await release("get_table_data");
        expect(cell(0, "name").textContent).toBe("c");
        expect(q("change-count")).toBeNull();
        expect(toolbar()).not.toContain("selected");
        expect(table.map((r) => r.name)).toEqual(["a", "b", "c", "d"]);
      },
    ],
    [
      "a page change that fails keeps the edits and the selection of the rows that stayed",
      async () => {
        sqlTable([[1, "a"], [2, "b"], [3, "c"]]);
        await render("postgresql", { pageSize: 2 });
        edit(0, "name", "A");
        fire(rowNumber(1), "mousedown");
        bridge.hold("get_table_data", (a) => a.page === 1);
        await click("next-page");
        expect(changes()).toBe("1 change");
        await release("get_table_data", "server gone");
        expect(q("table-error")!.textContent).toBe("server gone");
        expect(changes()).toBe("1 change");
        expect(toolbar()).toContain("1 selected");
      },
    ],
    [
      "a cell edited while the commit runs stays pending, and the stored row shows what was sent",
      async () => {
        await commitHeld();
        edit(0, "name", "later");
        await release("execute_query");
        await release("execute_query");
        expect(q("table-error")!.textContent).toBe("value too long");
        expect(cell(0, "name").textContent).toBe("later");
        expect(changes()).toBe("2 changes");
        await click("revert");
        expect(cell(0, "name").textContent).toBe("A");
        expect(cell(1, "name").textContent).toBe("b");
      },
    ],
    [
      "an edit made while a commit waits stays pending on its row after the commit succeeds",
      async () => {
        const table = sqlTable([[1, "a"], [2, "b"]]);
        await render("postgresql");
        edit(0, "name", "A");
        bridge.hold("execute_query");
        await click("commit");
        edit(1, "name", "B");
        await release("execute_query");
        await settle();
        expect(table.map((r) => r.name)).toEqual(["A", "b"]);
        expect(cell(0, "name").textContent).toBe("A");
        expect(cell(1, "name").textContent).toBe("B");
        expect(changes()).toBe("1 change");
        bridge.holding.clear();
        await click("commit");
        await settle();
        expect(sent().at(-1)).toBe(`UPDATE "public"."t" SET "name" = 'B' WHERE "id" = 2`);
        expect(table.map((r) => r.name)).toEqual(["A", "B"]);
        expect(q("change-count")).toBeNull();
      },
    ],
    [
      "an editor opened while a commit waits keeps its row and its text after the commit succeeds",
      async () => {
        sqlTable([[1, "a"], [2, "b"]]);
        await render("postgresql", { infinite: true });
        edit(0, "name", "A");
        await typeDuringCommit(1, "name", "typed");
        expect((q("cell-editor") as HTMLInputElement).value).toBe("typed");
        key("Enter");
        expect(changes()).toBe("1 change");
        expect(cell(1, "name").textContent).toBe("typed");
      },
    ],
    [
      "MongoDB: a field edited while a commit waits stays pending after it",
      async () => {
        const d = docs("mongodb");
        bridge.on("get_primary_keys", () => []).on("get_table_data", () => page(d.columns, d.rows)).on(d.command, () => 1);
        await render("mongodb");
        edit(0, "a", "5");
        bridge.hold(d.command);
        await click("commit");
        edit(0, "b", "6");
        await release(d.command);
        await settle();
        expect(changes()).toBe("1 change");
        expect(cell(0, "b").textContent).toBe("6");
      },
    ],
    [
      "a Revert pressed while the commit runs neither shows NULL as stored nor brings the edits back",
      async () => {
        await commitHeld();
        await click("revert");
        await release("execute_query");
        await release("execute_query");
        expect(cell(0, "name").textContent).toBe("A");
        expect(cell(1, "name").textContent).toBe("b");
        expect(q("change-count")).toBeNull();
      },
    ],
    [
      "a row inserted by a commit stopped part way shows the id the database gave it; the edit left stays with its row",
      async () => {
        sqlTable([[1, "b"], [2, "a"]]);
        await render("postgresql");
        await click("add-row");
        key("Escape");
        edit(2, "name", "new");
        edit(1, "name", "bad");
        await click("commit");
        expect(q("table-error")!.textContent).toBe("value too long");
        expect(cell(2, "id").textContent).toBe("3");
        expect(cell(2, "name").textContent).toBe("new");
        expect(q("discard-new-row")).toBeNull();
        expect(changes()).toBe("1 change");
        expect(cell(1, "name").textContent).toBe("bad");
        bridge.calls.length = 0;
        edit(1, "name", "good");
        await click("commit");
        expect(sent()).toEqual([`UPDATE "public"."t" SET "name" = 'good' WHERE "id" = 2`]);
      },
    ],
    [
      "a partial delete: the deleted row leaves the grid and the selection, and a retry never deletes it again",
      async () => {
        const table = sqlTable([[1, "a"], [2, "b"], [3, "c"]], [2]);
        await render("postgresql");
        await fire(q("table-select-all")!, "click");
        await click("delete-rows");
        await act(async () => [...view.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Delete")!.click());
        await settle();
        expect(q("table-error")!.textContent).toBe("row is locked");
        expect(view.host.querySelectorAll("[data-testid=table-row]")).toHaveLength(2);
        expect(cell(0, "name").textContent).toBe("b");
        expect(toolbar()).toContain("2 selected");
        bridge.calls.length = 0;
        await click("delete-rows");
        await act(async () => [...view.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Delete")!.click());
        await settle();
        expect(sent()).toEqual([`DELETE FROM "public"."t" WHERE "id" = 2`, `DELETE FROM "public"."t" WHERE "id" = 3`]);
        expect(table).toEqual([]);
      },
    ],
    [
      "the reload after a commit uses the sort chosen while the commit ran",
      async () => {
        sqlTable([[1, "b"], [2, "a"]]);
        await render("postgresql");
        edit(0, "name", "c");
        bridge.hold("execute_query");
        await click("commit");
        await fire(view.host.querySelector("[data-testid=table-header-cell][data-col=name]")!, "click");
        await settle();
        await release("execute_query");
        await settle();
        expect(pages().at(-1)).toMatchObject({ sortCol: "name", sortDir: "asc" });
        expect([cell(0, "name").textContent, cell(1, "name").textContent]).toEqual(["a", "c"]);
      },
    ],
    [
      "the reload after a commit uses the connection of the moment it runs",
      async () => {
        sqlTable([[1, "a"]]);
        await render("postgresql");
        edit(0, "name", "c");
        bridge.hold("execute_query");
        await click("commit");
        await render("postgresql", { connectionId: "native-2" });
        await release("execute_query");
        await settle();
        expect(pages().at(-1)).toMatchObject({ connectionId: "native-2" });
      },
    ],
    [
      "primary keys answered after a quick page change are kept",
      async () => {
        sqlTable([[1, "a"], [2, "b"], [3, "c"]]);
        bridge.hold("get_primary_keys");
        await render("postgresql", { pageSize: 2 });
        await click("next-page");
        await release("get_primary_keys");
        edit(0, "name", "C");
        await click("commit");
        expect(sent()).toEqual([`UPDATE "public"."t" SET "name" = 'C' WHERE "id" = 3`]);
      },
    ],
    [
      "a paste answered after the cell editor closed does not open it again",
      async () => {
        sqlTable([[1, "a"]]);
        await render("postgresql");
        let answer: (t: string) => void = () => undefined;
        clipboardText = new Promise((r) => (answer = r));
        fire(cell(0, "name"), "dblclick");
        fire(q("cell-editor")!, "contextmenu", { button: 2, clientX: 20, clientY: 20 });
        fire([...view.host.querySelectorAll("[data-testid=cell-editor-menu] button")].find((b) => b.textContent === "Paste")!, "click");
        key("Escape");
        expect(q("cell-editor")).toBeNull();
        await act(async () => answer("pasted"));
        expect(q("cell-editor")).toBeNull();
        expect(q("change-count")).toBeNull();
      },
    ],
  ])("%s", async (_name, run) => run());

  // Without a key the added row is found again only by every column it
  // holds; the body was not sent, so the database filled it in and the row
  // read back could be any of those holding the title.
  it.each([
    ["an edit typed", true],
    ["an editor left open", false],
  ])("without a key, %s on the added row while its INSERT waits is dropped and said, never moved onto an older row alike", async (_what, enter) => {
    const table = keylessTable([["x", "old"]]);
    await render("postgresql");
    await click("add-row");
    type("x");
    key("Enter");
    await typeDuringCommit(1, "body", "new", enter);
    expect(q("table-warning")?.textContent).toBe("The edits of 1 row were dropped: not found again when the rows were read back.");
    expect(q("cell-editor")).toBeNull();
    expect(q("change-count")).toBeNull();
    expect([cell(0, "body").textContent, cell(1, "body").textContent]).toEqual(["old", "NULL"]);
    expect(sent()).toEqual([`INSERT INTO "public"."t" ("title") VALUES ('x')`]);
    expect(table).toEqual([{ title: "x", body: "old" }, { title: "x", body: null }]);
  });

  it("without a key, an editor open on the added row while its INSERT waits keeps its text on the one row holding every value sent", async () => {
    const table = keylessTable([["x", "old"]]);
    await render("postgresql");
    await click("add-row");
    type("y");
    key("Enter");
    edit(1, "body", "z");
    await typeDuringCommit(1, "title", "typed");
    expect((q("cell-editor") as HTMLInputElement).value).toBe("typed");
    expect(q("table-warning")).toBeNull();
    key("Enter");
    expect(changes()).toBe("1 change");
    bridge.holding.clear();
    await click("commit");
    await settle();
    expect(sent().at(-1)).toBe(`UPDATE "public"."t" SET "title" = 'typed' WHERE "title" = 'y' AND "body" = 'z'`);
    expect(table).toEqual([{ title: "x", body: "old" }, { title: "typed", body: "z" }]);
  });

  // The first field is stored (found 1) or matches nothing (found 0); the
  // second is refused. What did not change the database stays pending.
  it.each([
    ["mongodb", 1],
    ["redis", 1],
    ["mongodb", 0],
    ["redis", 0],
  ] as const)("%s: a field that found %i and one refused: what was not stored stays pending", async (engine, found) => {
    const d = docs(engine);
    const fields = engine === "mongodb" ? ["a", "b"] : ["ttl", "value"];
    bridge
      .on("get_primary_keys", () => [])
      .on("get_table_data", () => page(d.columns, d.rows))
      .on(d.command, (a) => {
        if (a.field === fields[1]) throw "refused";
        return found;
      });
    await render(engine);
    edit(0, fields[0], "5");
    edit(0, fields[1], "6");
    await click("commit");
    expect(q("table-error")!.textContent).toBe("refused");
    const missed = engine === "mongodb" ? "1 field update matched no document: nothing changed for it." : "1 field update found no key: deleted meanwhile.";
    expect(q("table-warning")?.textContent ?? null).toBe(found ? null : missed);
    expect(changes()).toBe(found ? "1 change" : "2 changes");
    expect(cell(0, fields[0]).textContent).toBe("5");
    expect(cell(0, fields[1]).textContent).toBe("6");
    bridge.calls.length = 0;
    bridge.on(d.command, () => 1);
    await click("commit");
    expect(bridge.calls.filter((c) => c.cmd === d.command).map((c) => c.args.field)).toEqual(found ? [fields[1]] : fields);
  });

  it("a document card open during a page change writes nothing into the next page's document", async () => {
    const pageOf = (p: number) => page(["_id", "n"], [[{ $oid: p === 0 ? "first" : "second" }, p]], 2);
    bridge.on("get_primary_keys", () => []).on("get_table_data", (a) => pageOf(Number(a.page)));
    await render("mongodb", { pageSize: 1 });
    await click("view-json");
    fire(q("document-card")!, "dblclick");
    await settle();
    const text = q("card-json") as HTMLTextAreaElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(text, text.value.replace('"n": 0', '"n": 7'));
      text.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click("next-page");
    expect(q("document-card")!.textContent).toContain("second");
    expect(view.host.querySelector("[title='Apply changes']")).toBeNull();
    expect(q("change-count")).toBeNull();
  });
});
