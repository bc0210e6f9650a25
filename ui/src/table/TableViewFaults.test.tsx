import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createTableData } from "../store/tableData";
import { useFakeClipboard } from "../testing/clipboard";
import { FakeBridge } from "../testing/fakeBridge";
import { useMount } from "../testing/mount";
import { giveEveryElementAViewport } from "../testing/viewport";
import { page, partialCommitAnswer, tableViewDom, tableViewProps } from "../testing/tableView";

// The native side: the fake bridge, answering what the current test's
// `answer` says and recording every call.
let bridge = new FakeBridge();
let answer: (cmd: string, args: Record<string, unknown>) => unknown;
const fakeInvoke = <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => bridge.invoke<T>(cmd, args);
let saveAnswer: () => Promise<string | null> = async () => null;
const written: string[] = [];
vi.mock("../ipc", () => ({
  invoke: (cmd: string, args: Record<string, unknown>) => fakeInvoke(cmd, args),
  save: () => saveAnswer(),
  writeFile: async () => undefined,
  writeTextFile: async (_path: string, text: string) => {
    written.push(text);
  },
  readText: async () => "",
}));
const { default: TableView } = await import("./TableView");

giveEveryElementAViewport();
Element.prototype.scrollTo = () => undefined;

const view = useMount();
const clipboard = useFakeClipboard();
const logs: { sql: string; status: string }[] = [];
beforeEach(() => {
  bridge = new FakeBridge().otherwise((cmd, args) => answer(cmd, args));
  logs.length = 0;
  written.length = 0;
  saveAnswer = async () => null;
});

const data = createTableData(fakeInvoke);
const render = (
  db_type: string,
  extra: { pageSize?: number; infinite?: boolean; connectionId?: string; defaults?: [string, string][] } = {},
) =>
  act(async () =>
    view.root.render(
      <TableView {...tableViewProps(data, db_type, { ...extra, defaults: extra.defaults ?? [], addLog: (e) => logs.push(e) })} />,
    ),
  );
const { q, cell, settle, click, fire, type, key, edit, editForPartialCommit } = tableViewDom(view);
const toolbar = () => q("table-toolbar")!.textContent ?? "";
const menuItem = (label: string) => [...view.host.querySelectorAll("[data-testid=table-row-menu] button")].find((b) => b.textContent === label) as HTMLElement;

describe("table view faults", () => {
  it("a reconnect after a failed load of more rows shows the reload's rows and ends loading", async () => {
    const rowsOf = (from: number) => Array.from({ length: 30 }, (_, i) => [from + i]);
    answer = (cmd, args) => {
      if (cmd !== "get_table_data") return ["id"];
      const base = args.connectionId === "native-2" ? 1000 : 0;
      if (args.page === 0) return page(["id"], rowsOf(base), 100);
      if (base === 0) throw "connection lost";
      return page(["id"], rowsOf(base + 30 * Number(args.page)), 100);
    };
    await render("postgresql", { pageSize: 30, infinite: true });
    await settle();
    expect(q("table-error")!.textContent).toBe("connection lost");
    // The connection comes back under a new native id.
    await render("postgresql", { pageSize: 30, infinite: true, connectionId: "native-2" });
    for (let i = 0; i < 4; i++) await settle();
    expect(cell(0, "id").textContent).toBe("1000");
    expect(view.host.querySelector('[data-row-index="0"] [data-testid=row-number]')!.textContent).toBe("1");
    expect(view.host.textContent).not.toContain("Loading…");
    expect(q("table-error")).toBeNull();
    // No page of the old connection, and none asked for before the reload's.
    const asked = bridge.calls.filter((c) => c.cmd === "get_table_data" && c.args.connectionId === "native-2").map((c) => c.args.page);
    expect(asked[0]).toBe(0);
  });

  it("a discarded or reverted new row leaves the selection", async () => {
    answer = (cmd) => (cmd === "get_table_data" ? page(["id", "name"], [[1, "a"], [2, "b"]]) : ["id"]);
    await render("postgresql");
    await click("add-row");
    key("Escape");
    await fire(q("table-select-all")!, "click");
    await click("discard-new-row");
    expect(toolbar()).toContain("2 selected");
    await click("add-row");
    key("Escape");
    await fire(q("table-select-all")!, "click");
    expect(toolbar()).toContain("3 selected");
    await click("revert");
    expect(toolbar()).toContain("2 selected");
    // A copy of the selected rows copies the two rows.
    fire(view.host.querySelector('[data-testid=table-row][data-row-index="0"]')!, "contextmenu");
    await act(async () => menuItem("Copy as CSV").click());
    await settle();
    expect(clipboard.writes).toEqual(["id,name\n1,a\n2,b"]);
  });

  it("a failed page change drops the new row, which never becomes a row of the page", async () => {
    answer = (cmd, args) => {
      if (cmd === "get_table_data") {
        if (args.page === 1) throw "server gone";
        return page(["id", "name"], [[1, "a"], [2, "b"]], 5);
      }
      return [];
    };
    await render("sqlite", { pageSize: 2 });
    await click("add-row");
    key("Escape");
    await click("next-page");
    expect(q("table-error")!.textContent).toBe("server gone");
    expect(view.host.querySelectorAll("[data-testid=table-row]")).toHaveLength(2);
    expect(q("change-count")).toBeNull();
  });

  it("keeps the text typed into a cell while its row is scrolled out of view", async () => {
    const rows = Array.from({ length: 500 }, (_, i) => [i, `n${i}`]);
    answer = (cmd) => (cmd === "get_table_data" ? page(["id", "name"], rows) : ["id"]);
    await render("postgresql", { pageSize: 500 });
    fire(cell(0, "name"), "dblclick");
    type("typed");
    const scroller = q("table-scroll")!;
    act(() => {
      scroller.scrollTop = 10000;
      scroller.dispatchEvent(new Event("scroll"));
    });
    await settle();
    expect((q("cell-editor") as HTMLInputElement).value).toBe("typed");
    act(() => {
      scroller.scrollTop = 0;
      scroller.dispatchEvent(new Event("scroll"));
    });
    await settle();
    expect((q("cell-editor") as HTMLInputElement).value).toBe("typed");
    key("Enter");
    expect(q("change-count")!.textContent).toBe("1 change");
  });

  it("a resize drag that ends inside the header cell does not sort", async () => {
    answer = (cmd) => (cmd === "get_table_data" ? page(["id", "name"], [[1, "a"]]) : ["id"]);
    await render("postgresql");
    edit(0, "name", "b");
    const header = view.host.querySelector("[data-testid=table-header-cell][data-col=name]")!;
    const handle = header.querySelector("[data-testid=resize-handle]")!;
    fire(handle, "mousedown", { clientX: 100 });
    act(() => void document.dispatchEvent(new MouseEvent("mousemove", { clientX: 60 })));
    act(() => void document.dispatchEvent(new MouseEvent("mouseup", { clientX: 60 })));
    await fire(header, "click");
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "get_table_data")).toHaveLength(1);
    expect(q("change-count")!.textContent).toBe("1 change");
  });

  it.each([
    ["mongodb", ["_id", "n"], [[{ $oid: "a1" }, 1], [{ $oid: "a2" }, 2]], "mongo_delete_documents"],
    ["redis", ["key", "type", "ttl", "value"], [["k1", "string", -1, "x"], ["k2", "string", -1, "y"]], "redis_delete_keys"],
  ])("a %s delete that removes fewer than were selected warns with the count", async (engine, columns, rows, cmd) => {
    answer = (c) => (c === "get_table_data" ? page(columns, rows) : c === cmd ? 1 : []);
    await render(engine);
    await fire(q("table-select-all")!, "click");
    await click("delete-rows");
    await act(async () => [...view.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Delete")!.click());
    await settle();
    expect(q("table-warning")!.textContent).toContain("1 of 2");
  });

  it.each([
    ["mongodb", "mongo_update_field", ["_id", "n"], [[{ $oid: "a1" }, 1]], "n", /matched no document/],
    ["redis", "redis_update_field", ["key", "type", "ttl", "value"], [["k1", "string", -1, "x"]], "ttl", /found no key/],
  ] as const)(
    "warns when a %s field update reached nothing, and not when the count is unknown",
    async (engine, command, columns, rows, field, warning) => {
      let matched: unknown = 0;
      answer = (cmd) =>
        cmd === "get_table_data" ? page([...columns], rows.map((r) => [...r])) : cmd === command ? matched : [];
      await render(engine);
      edit(0, field, "5");
      await click("commit");
      expect(q("table-warning")!.textContent).toMatch(warning);
      expect(q("table-warning")!.textContent).toMatch(/^1 field update /);
      matched = null;
      edit(0, field, "6");
      await click("commit");
      expect(q("table-warning")).toBeNull();
    },
  );

  it("after a partial commit the rows already saved show what is stored", async () => {
    answer = partialCommitAnswer();
    await render("postgresql");
    await editForPartialCommit();
    await click("commit");
    expect(q("table-error")!.textContent).toBe("value too long");
    expect(cell(0, "name").textContent).toBe("A");
    // The inserted row stays, as a stored row and no longer a new one.
    expect(cell(2, "name").textContent).toBe("new");
    expect(q("discard-new-row")).toBeNull();
    expect(q("change-count")!.textContent).toBe("1 change");
  });

  it("Copy as Insert SQL leaves a cell set to its default out of the row's INSERT", async () => {
    answer = (cmd) => (cmd === "get_table_data" ? page(["id", "status"], [[1, "done"]]) : ["id"]);
    await render("postgresql", { defaults: [["status", "'draft'::text"]] });
    fire(cell(0, "status"), "dblclick");
    fire(q("cell-editor")!, "contextmenu", { button: 2, clientX: 20, clientY: 20 });
    const setDefault = [...view.host.querySelectorAll("[data-testid=cell-editor-menu] button")].find((b) => b.textContent === "Set Default")!;
    fire(setDefault, "click");
    key("Enter");
    await fire(view.host.querySelector("[data-row-index=\"0\"] [data-testid=row-number]")!, "mousedown");
    fire(view.host.querySelector('[data-testid=table-row][data-row-index="0"]')!, "contextmenu");
    await act(async () => menuItem("Copy as Insert SQL").click());
    await settle();
    expect(clipboard.writes).toEqual([`INSERT INTO "t" ("id") VALUES (1);`]);
  });

  it("SQL exports and copies write each value in the form its column's type loads back", async () => {
    const rows = [[1, "0x00FF41", "str"]];
    answer = (cmd) =>
      cmd === "get_table_data"
        ? page(["id", "b", "j"], rows)
        : cmd === "get_columns"
          ? [
              { name: "id", data_type: "integer", column_default: null },
              { name: "b", data_type: "BLOB", column_default: null },
              { name: "j", data_type: "TEXT", column_default: null },
            ]
          : ["id"];
    // The tree has not listed the table's columns: the view reads them.
    await render("sqlite");
    saveAnswer = async () => "/tmp/t.sql";
    await click("export-sql");
    await settle();
    expect(written).toEqual([`INSERT INTO "t" ("id", "b", "j") VALUES (1, X'00FF41', 'str');`]);
    expect(bridge.calls.filter((c) => c.cmd === "get_columns")).toHaveLength(1);
    // An edited cell is copied as its text.
    edit(0, "j", "0x01");
    edit(0, "b", "0x02");
    await fire(view.host.querySelector('[data-row-index="0"] [data-testid=row-number]')!, "mousedown");
    fire(view.host.querySelector('[data-testid=table-row][data-row-index="0"]')!, "contextmenu");
    await act(async () => menuItem("Copy as Insert SQL").click());
    await settle();
    expect(clipboard.writes).toEqual([`INSERT INTO "t" ("id", "b", "j") VALUES (1, '0x02', '0x01');`]);
  });

  it("says so when an export fails", async () => {
    answer = (cmd) => (cmd === "get_table_data" ? page(["id"], [[1]]) : ["id"]);
    await render("postgresql");
    saveAnswer = async () => {
      throw "no portal";
    };
    await click("export-csv");
    await settle();
    expect(q("table-error")!.textContent).toContain("no portal");
  });
});
