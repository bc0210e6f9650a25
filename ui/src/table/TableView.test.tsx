import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../testing/fakeBridge";
import { useMount } from "../testing/mount";
import { giveEveryElementAViewport } from "../testing/viewport";
import { page, partialCommitAnswer, tableViewDom, tableViewProps } from "../testing/tableView";

// The native side: the fake bridge, answering what the current test's
// `answer` says and recording every call.
let bridge = new FakeBridge();
let answer: (cmd: string, args: Record<string, unknown>) => unknown;
vi.mock("../ipc", () => ({
  invoke: (cmd: string, args: Record<string, unknown>) => bridge.invoke(cmd, args),
  save: async () => null,
  writeFile: async () => undefined,
  writeTextFile: async () => undefined,
  readText: async () => "",
}));
const { default: TableView } = await import("./TableView");
const { invoke } = await import("../ipc");
const { createTableData } = await import("../store/tableData");
const data = createTableData(invoke);

giveEveryElementAViewport();
Element.prototype.scrollTo = () => undefined;

const view = useMount();
beforeEach(() => {
  bridge = new FakeBridge().otherwise((cmd, args) => answer(cmd, args));
});

const logs: { sql: string; status: string }[] = [];
const render = (db_type: string, extra: { pageSize?: number; infinite?: boolean } = {}) =>
  act(async () => view.root.render(<TableView {...tableViewProps(data, db_type, { ...extra, addLog: (e) => logs.push(e) })} />));
const { q, cell, settle, click, edit, editForPartialCommit } = tableViewDom(view);
const sent = () => bridge.calls.filter((c) => c.cmd === "execute_query").map((c) => c.args.query);

describe("the table view", () => {
  it("drops the answer of an older load that comes back after a newer one", async () => {
    answer = () => [];
    bridge.hold("get_table_data");
    await render("postgresql");
    await click("refresh");
    expect(bridge.held).toHaveLength(1);
    // A size change starts a second load while the first is out.
    await render("postgresql", { pageSize: 25 });
    expect(bridge.held).toHaveLength(2);
    await act(async () => bridge.resolveHeld("get_table_data", 1, page(["id"], [[2]])));
    await act(async () => bridge.resolveHeld("get_table_data", 0, page(["id"], [[1]])));
    expect(cell(0, "id").textContent).toBe("2");
    expect(q("footer-text")!.textContent).toBe("Page 1 of 1 · 1 rows");
  });

  it("keeps its pending edits when the shell draws it again with a new log callback", async () => {
    answer = (cmd) => (cmd === "get_table_data" ? page(["id", "name"], [[1, "a"]]) : ["id"]);
    await render("postgresql");
    edit(0, "name", "b");
    expect(q("change-count")!.textContent).toBe("1 change");
    await render("postgresql");
    expect(bridge.calls.filter((c) => c.cmd === "get_table_data")).toHaveLength(1);
    expect(q("change-count")!.textContent).toBe("1 change");
  });

  it("shows that more rows are loading under the last row, without taking room from the scroll area", async () => {
    const rowsOf = (from: number) => Array.from({ length: 30 }, (_, i) => [from + i]);
    answer = (cmd, args) => (cmd === "get_table_data" ? page(["id"], rowsOf(Number(args.page) * 30), 100) : []);
    bridge.hold("get_table_data", (args) => args.page === 1);
    await render("postgresql", { pageSize: 30, infinite: true });
    await settle();
    const band = q("loading-more")!;
    expect(band).not.toBeNull();
    expect(q("table-scroll")!.contains(band)).toBe(true);
    await act(async () => void bridge.release("get_table_data"));
    expect(q("loading-more")).toBeNull();
    expect(q("footer-text")!.textContent).toBe("60 / 100 rows loaded");
  });

  it("a failed load of more rows is not tried again until the user scrolls", async () => {
    const rowsOf = (from: number) => Array.from({ length: 30 }, (_, i) => [from + i]);
    answer = (cmd, args) => {
      if (cmd !== "get_table_data") return [];
      if (args.page === 0) return page(["id"], rowsOf(0), 100);
      throw "server gone";
    };
    await render("postgresql", { pageSize: 30, infinite: true });
    for (let i = 0; i < 5; i++) await settle();
    const later = bridge.calls.filter((c) => c.cmd === "get_table_data" && c.args.page === 1);
    expect(later).toHaveLength(1);
    expect(q("table-error")!.textContent).toBe("server gone");
    expect(q("loading-more")).toBeNull();
    expect(q("footer-text")!.textContent).toBe("30 / 100 rows loaded");
  });

  it("a commit that fails after its INSERT does not insert the new row again", async () => {
    answer = partialCommitAnswer();
    await render("postgresql");
    await editForPartialCommit();
    expect(q("change-count")!.textContent).toBe("1 new row, 2 changes");
    await click("commit");
    // The listed table, named with its schema, and its key read under that name.
    expect(bridge.calls.find((c) => c.cmd === "get_primary_keys")!.args.table).toBe('"public"."t"');
    expect(sent()).toEqual([
      `INSERT INTO "public"."t" ("name") VALUES ('new')`,
      `UPDATE "public"."t" SET "name" = 'A' WHERE "id" = 1`,
      `UPDATE "public"."t" SET "name" = 'bad' WHERE "id" = 2`,
    ]);
    expect(q("table-error")!.textContent).toBe("value too long");
    // Only the failed row's edit is left for the next commit.
    expect(q("change-count")!.textContent).toBe("1 change");
    bridge.calls.length = 0;
    edit(1, "name", "good");
    await click("commit");
    expect(sent()).toEqual([`UPDATE "public"."t" SET "name" = 'good' WHERE "id" = 2`]);
  });

  it("warns when an UPDATE matched no row, and refuses a MySQL row it cannot identify", async () => {
    answer = (cmd) => {
      if (cmd === "get_table_data") return page(["a", "b"], [[null, null], [1, "x"]]);
      if (cmd === "get_primary_keys") return [];
      if (cmd === "execute_query") return page(["rows_affected"], [[0]], 0);
    };
    await render("mysql");
    edit(0, "b", "y");
    await click("commit");
    expect(sent()).toEqual([]);
    expect(q("table-error")!.textContent).toMatch(/^Row 1 can't be identified/);
    await click("revert");
    edit(1, "b", "z");
    await click("commit");
    expect(sent()).toEqual(["UPDATE `d`.`t` SET `b` = 'z' WHERE `a` = 1 AND `b` = 'x' LIMIT 1"]);
    expect(q("table-warning")!.textContent).toMatch(/^No row matched, nothing changed: UPDATE/);
  });

  it("sends Redis edits field by field and logs them as one entry", async () => {
    answer = (cmd) => {
      if (cmd === "get_table_data") return page(["key", "type", "ttl", "value"], [["k:1", "string", -1, "hello"]]);
      if (cmd === "get_primary_keys") return ["key"];
      return null;
    };
    logs.length = 0;
    await render("redis");
    act(() => void cell(0, "key").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(q("cell-editor")).toBeNull();
    edit(0, "ttl", "300");
    edit(0, "value", "world");
    await click("commit");
    expect(bridge.calls.filter((c) => c.cmd === "redis_update_field").map((c) => [c.args.key, c.args.field, c.args.valueJson])).toEqual([
      ["k:1", "ttl", "300"],
      ["k:1", "value", '"world"'],
    ]);
    expect(logs.map((l) => l.sql)).toContain("redis update — 2 fields");
  });
});
