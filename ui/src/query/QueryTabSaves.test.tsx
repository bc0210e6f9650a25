import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { createAppStore } from "../store/appStore";
import { AppStoreContext } from "../store/useAppStore";
import { FakeBridge, flush } from "../testing/fakeBridge";
import { useMount } from "../testing/mount";
import { giveEveryElementAViewport } from "../testing/viewport";
import QueryTabHost from "./QueryTabHost";

// A query tab over the store and a fake native side, whose calls a test
// holds back to make a save and a newer run overlap.

giveEveryElementAViewport();
// The editor measures text ranges, which the test document does not lay out.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();
const view = useMount();
let bridge: FakeBridge;
// The rows each read of the table answers, in turn.
let reads: unknown[][][];

const IDS = ["__dovra_ctid__", "__dovra_tableoid__"];
const answer = (columns: string[], rows: unknown[][]) => ({ columns, rows, row_count: rows.length, execution_time_ms: 1 });

beforeEach(() => {
  localStorage.clear();
  reads = [
    [[1, "pear", "(0,1)", "77"], [2, "fig", "(0,2)", "77"]],
    [[5, "kiwi", "(0,5)", "77"], [6, "lime", "(0,6)", "77"]],
  ];
  bridge = new FakeBridge()
    .on("load_connections", () => [])
    .on("save_connections", () => null)
    .on("connect", () => "n1")
    .on("get_databases", () => ["app"])
    .on("get_tables", () => [{ name: "fruit", table_type: "BASE TABLE" }])
    .on("get_columns", () => ["id", "name"].map((name) => ({ name, data_type: "text", is_nullable: true, column_default: null })))
    .on("get_primary_keys", () => ["id"])
    .on("execute_query", (a) => {
      const q = a.query as string;
      if (q.startsWith("SELECT")) return answer(["id", "name", ...IDS], reads.length > 1 ? reads.shift()! : reads[0]);
      if (q.startsWith("UPDATE")) return answer(["ctid", "tableoid"], [["(0,9)", "77"]]);
      if (q.startsWith("DELETE")) return { ...answer([], []), row_count: 1 };
      return answer([], []);
    })
    // Every statement a save or delete sends waits for the test.
    .hold("execute_query", (a) => /^(UPDATE|DELETE)/.test(a.query as string));
});

async function mount(db_type = "postgresql", query = "SELECT * FROM fruit") {
  const store = createAppStore({ invoke: bridge.invoke as never, listen: bridge.listen, storage: localStorage });
  await act(async () => {
    await store.connectToDb({ id: "a", name: "A", db_type, host: "h", port: 5432, username: "u", password: "", database: "app" });
    store.openQueryTab("a", "app", query);
  });
  const tab = store.getState().tabs[0];
  await act(async () => {
    view.render(
      <AppStoreContext.Provider value={store}>
        <QueryTabHost tab={tab} />
      </AppStoreContext.Provider>,
    );
    await flush();
  });
  await settle();
}

const q = (id: string) => view.host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await flush();
});
const click = async (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 0 })));
const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;
const cell = (row: number, col: number) =>
  view.host.querySelector(`[data-testid="grid-row"][data-row-index="${row}"] [data-testid="grid-cell"][data-col="${col}"]`) as HTMLElement;
const shownRows = () =>
  [...view.host.querySelectorAll('[data-testid="grid-row"]')].map((r) =>
    [...r.querySelectorAll('[data-testid="grid-cell"]')].map((c) => c.textContent),
  );

async function edit(row: number, col: number, text: string) {
  await act(async () => void cell(row, col).dispatchEvent(new MouseEvent("dblclick", { bubbles: true, button: 0 })));
  const input = q("cell-editor") as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
}

const run = async () => {
  await click(q("run-query")!);
  await settle();
};
const sentBy = (word: string) => bridge.calls.map((c) => c.args.query as string).filter((t) => t?.startsWith(word));

describe("a save or delete that ends after a newer result arrived", () => {
  it("writes none of its stored rows or moved row ids into the newer rows", async () => {
    await mount();
    await run();
    expect(shownRows()).toEqual([["1", "pear"], ["2", "fig"]]);
    await edit(0, 1, "pearl");
    await edit(1, 1, "figgy");
    await click(button("Save"));
    await settle();
    // The first row is stored (its UPDATE answers the row's new id); the
    // second waits while the user runs the query again.
    await act(async () => void bridge.release("execute_query"));
    await settle();
    await run();
    expect(shownRows()).toEqual([["5", "kiwi"], ["6", "lime"]]);
    await act(async () => void bridge.release("execute_query", "value too long"));
    await settle();
    expect(shownRows()).toEqual([["5", "kiwi"], ["6", "lime"]]);
    expect(q("results-edit-count")).toBeNull();

    // An edit of the newer row is saved by that row's own id.
    await edit(0, 1, "kiwis");
    await click(button("Save"));
    await settle();
    expect(sentBy("UPDATE").at(-1)).toBe(
      `UPDATE "fruit" SET "name" = 'kiwis' WHERE ctid = '(0,5)' AND tableoid = 77 RETURNING ctid::text, tableoid::text`,
    );
  });

  it("hides none of the newer rows for rows it deleted before it failed", async () => {
    await mount();
    await run();
    await click(q("grid-select-all")!);
    await click(button("Delete 2"));
    await click(q("delete-confirm")!.querySelectorAll("button")[1]);
    await settle();
    await act(async () => void bridge.release("execute_query"));
    await settle();
    await run();
    await act(async () => void bridge.release("execute_query", "row is locked"));
    await settle();
    expect(sentBy("DELETE")).toEqual([`DELETE FROM "fruit" WHERE ctid = '(0,1)' AND tableoid = 77`, `DELETE FROM "fruit" WHERE ctid = '(0,2)' AND tableoid = 77`]);
    expect(shownRows()).toEqual([["5", "kiwi"], ["6", "lime"]]);
  });
});

describe("the outcome of a save or delete that ends after a newer result arrived", () => {
  const status = () => q("results-status")?.textContent ?? null;
  const error = () => q("results-save-error")?.textContent ?? null;
  // A save of the first row's second cell edited to `text`, or a delete of
  // every row, started on the result shown; then the query runs again.
  async function startThenRunAgain(work: "save" | "delete", text: string) {
    if (work === "save") {
      await edit(0, 1, text);
      await click(button("Save"));
    } else {
      await click(q("grid-select-all")!);
      await click([...view.host.querySelectorAll("button")].find((b) => b.textContent?.trim().startsWith("Delete"))!);
      await click(q("delete-confirm")!.querySelectorAll("button")[1]);
    }
    await settle();
    await run();
  }
  // Each starts its work on the first result, then the query runs again
  // while the statements wait; `fail` is the text the last one fails with.
  it.each([
    ["a save that stored", "save", undefined, "Save from an earlier result: Updated 1 row", null],
    ["a save that failed", "save", "value too long", null, "Save from an earlier result failed: value too long"],
    ["a delete that stored", "delete", undefined, "Delete from an earlier result: Deleted 2 rows", null],
    ["a delete that failed", "delete", "row is locked", null, "Delete from an earlier result failed: row is locked"],
  ] as const)("%s is said as the earlier result's, not as the newer one's", async (_what, work, fail, wantStatus, wantError) => {
    await mount();
    await run();
    await startThenRunAgain(work, "pearl");
    if (work === "delete") await act(async () => void bridge.release("execute_query"));
    await settle();
    await act(async () => void bridge.release("execute_query", fail));
    await settle();
    expect(shownRows()).toEqual([["5", "kiwi"], ["6", "lime"]]);
    expect([status(), error()]).toEqual([wantStatus, wantError]);
  });

  it.each([
    ["save", "mongo_update_field", "Save from an earlier result: Updated 1 field"],
    ["delete", "mongo_delete_documents", "Delete from an earlier result: Deleted 1 row"],
  ] as const)("a MongoDB %s is said as the earlier result's, and does not run the newer text again", async (work, command, want) => {
    bridge
      .on("get_tables", () => [{ name: "people" }])
      .on("get_columns", () => [])
      .on("execute_query", () => answer(["_id", "n"], [[{ $oid: "65a" }, 1]]))
      .on(command, () => 1)
      .hold(command);
    await mount("mongodb", '{"collection":"people"}');
    await run();
    await startThenRunAgain(work, "2");
    const reads = bridge.calls.filter((c) => c.cmd === "execute_query").length;
    await act(async () => void bridge.release(command));
    await settle();
    expect(status()).toBe(want);
    expect(bridge.calls.filter((c) => c.cmd === "execute_query")).toHaveLength(reads);
  });

  it("a save with no newer result says its outcome over its own rows read again", async () => {
    await mount();
    await run();
    await edit(0, 1, "pearl");
    await click(button("Save"));
    await settle();
    await act(async () => void bridge.release("execute_query"));
    await settle();
    expect(shownRows()).toEqual([["5", "kiwi"], ["6", "lime"]]);
    expect([status(), error()]).toEqual(["Updated 1 row", null]);
  });
});

describe("a MongoDB save that fails part way", () => {
  it("keeps a field that matched no document pending, with the field refused", async () => {
    bridge
      .on("get_tables", () => [{ name: "people" }])
      .on("get_columns", () => [])
      .on("execute_query", () => answer(["_id", "n", "zip"], [[{ $oid: "65a" }, 1, "a"]]))
      .on("mongo_update_field", (a) => {
        if (a.field === "zip") throw "refused";
        return 0;
      });
    await mount("mongodb", '{"collection":"people"}');
    await run();
    await edit(0, 1, "2");
    await edit(0, 2, "b");
    await click(button("Save"));
    await settle();
    expect(q("results-save-error")!.textContent).toBe("refused");
    expect(q("results-edit-count")!.textContent).toBe("2 edited");
    expect(shownRows()).toEqual([['{"$oid":"65a"}', "2", "b"]]);
    bridge.calls.length = 0;
    bridge.on("mongo_update_field", () => 1);
    await click(button("Save"));
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "mongo_update_field").map((c) => c.args.field)).toEqual(["n", "zip"]);
  });
});
