import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { QueryResult } from "../model/types";
import ResultsGrid, { type ResultsGridProps } from "./ResultsGrid";
import { ROW_NUMBER_WIDTH } from "./gridModel";
import { useFakeClipboard } from "../testing/clipboard";
import { useMount } from "../testing/mount";
import { giveEveryElementAViewport } from "../testing/viewport";

giveEveryElementAViewport();

const dom = useMount();
const clipboard = useFakeClipboard();

const result = (columns: string[], rows: unknown[][]): QueryResult => ({ columns, rows, row_count: rows.length, execution_time_ms: 1 });
const base: ResultsGridProps = {
  result: result(["id", "name", "n"], [[1, "a", 5], [2, null, null]]),
  loading: false,
  dbType: "postgresql",
  database: "d",
  editableTable: "t",
  primaryKeys: ["id"],
  isDark: true,
};
let props: ResultsGridProps;
const render = (p: Partial<ResultsGridProps> = {}) => {
  props = { ...base, ...p };
  return dom.render(<ResultsGrid {...props} />);
};
const q = (id: string) => dom.host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
const cell = (row: number, col: number) =>
  dom.host.querySelector(`[data-testid="grid-row"][data-row-index="${row}"] [data-testid="grid-cell"][data-col="${col}"]`) as HTMLElement;
const button = (label: string) => [...dom.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;
const fire = (el: Element, type: string, init: MouseEventInit = {}) =>
  act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init })));
const settle = () => act(async () => {});

function type(text: string) {
  const input = q("cell-editor") as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const key = (k: string) =>
  act(() => void q("cell-editor")!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));

function edit(row: number, col: number, text: string | null) {
  fire(cell(row, col), "dblclick");
  if (text !== null) type(text);
  key("Enter");
}

describe("cell editing", () => {
  it("counts only real changes: NULL left alone, 5 kept, 5.0 and empty text counted", () => {
    render();
    edit(1, 1, null);
    edit(0, 2, "5");
    expect(q("results-edit-count")).toBeNull();
    edit(0, 2, "5.0");
    fire(cell(1, 1), "dblclick");
    type("x");
    type("");
    key("Enter");
    expect(q("results-edit-count")!.textContent).toBe("2 edited");
    edit(0, 2, "5");
    expect(q("results-edit-count")!.textContent).toBe("1 edited");
    fire(cell(0, 1), "dblclick");
    key("Escape");
    expect(q("cell-editor")).toBeNull();
  });

  it("takes an Enter that ends an input-method composition as part of the typing", () => {
    render();
    fire(cell(0, 1), "dblclick");
    type("日本");
    act(() => void q("cell-editor")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true })));
    expect(q("cell-editor")).not.toBeNull();
    key("Enter");
    expect(q("results-edit-count")!.textContent).toBe("1 edited");
  });

  it("shows the NULL placeholder and the loaded text in the editor", () => {
    render();
    fire(cell(1, 1), "dblclick");
    expect((q("cell-editor") as HTMLInputElement).placeholder).toBe("NULL");
    key("Escape");
    fire(cell(0, 1), "dblclick");
    expect((q("cell-editor") as HTMLInputElement).value).toBe("a");
  });

  it("saves one UPDATE per row and reports the rows updated", async () => {
    const onCommit = vi.fn(async (s: string[], onEach?: (i: number, c: number) => void) => {
      s.forEach((_, i) => onEach?.(i, 1));
      return s.length;
    });
    render({ onCommit });
    edit(0, 1, "b");
    edit(0, 2, "6");
    expect(q("results-edit-count")!.textContent).toBe("2 edited");
    fire(button("Preview"), "click");
    expect(q("preview-dialog")!.textContent).toContain("Query preview — 1 statement");
    fire(button("Close"), "click");
    fire(button("Save"), "click");
    await settle();
    expect(onCommit.mock.calls[0][0]).toEqual([`UPDATE "t" SET "name" = 'b', "n" = '6' WHERE "id" = 1`]);
    expect(q("results-status")!.textContent).toBe("Updated 1 row");
  });

  it("warns when nothing matched and keeps unsent edits after a failure", async () => {
    render({ onCommit: async () => 0 });
    edit(0, 1, "b");
    fire(button("Save"), "click");
    await settle();
    expect(q("results-status")!.textContent).toMatch(/^0 rows matched/);
    expect(q("results-edit-count")).toBeNull();

    const onCommit = vi.fn(async (_s: string[], onEach?: (i: number, c: number) => void) => {
      onEach?.(0, 1);
      throw 'duplicate key value violates unique constraint "t_pkey"';
    });
    render({ onCommit, result: result(["id", "name", "n"], [[1, "a", 5], [2, null, null]]) });
    edit(0, 1, "b");
    edit(1, 1, "c");
    fire(button("Save"), "click");
    await settle();
    expect(q("results-save-error")!.textContent).toBe('duplicate key value violates unique constraint "t_pkey"');
    expect(q("results-edit-count")!.textContent).toBe("1 edited");
    fire(button("Save"), "click");
    await settle();
    expect(onCommit.mock.calls[1][0]).toEqual([`UPDATE "t" SET "name" = 'c' WHERE "id" = 2`]);
  });

  it("keys an edit made in a sorted grid to the row it was made on", async () => {
    const onCommit = vi.fn(async (s: string[]) => s.length);
    render({ onCommit, result: result(["id", "name"], [[1, "b"], [2, "c"], [3, "a"]]) });
    fire(dom.host.querySelectorAll('[data-testid="grid-header-cell"]')[1], "click");
    fire(dom.host.querySelectorAll('[data-testid="grid-header-cell"]')[1], "click");
    const shown = [...dom.host.querySelectorAll('[data-testid="grid-row"]')].map((r) => (r as HTMLElement).dataset.rowIndex);
    expect(shown).toEqual(["1", "0", "2"]);
    edit(2, 1, "z");
    expect(cell(2, 1).textContent).toBe("z");
    fire(button("Save"), "click");
    await settle();
    expect(onCommit.mock.calls[0][0]).toEqual([`UPDATE "t" SET "name" = 'z' WHERE "id" = 3`]);
  });

  it("keeps the editor and its text while its row and column are scrolled out of view", () => {
    const names = Array.from({ length: 40 }, (_, i) => `c${i}`);
    const rows = Array.from({ length: 300 }, (_, r) => names.map((_, c) => r * 100 + c));
    render({ result: result(names, rows), primaryKeys: ["c0"] });
    fire(cell(0, 1), "dblclick");
    type("kept");
    const scroller = q("results-scroll")!;
    act(() => {
      scroller.scrollTop = 5000;
      scroller.scrollLeft = 4000;
      scroller.dispatchEvent(new Event("scroll"));
    });
    const drawn = (r: number) => dom.host.querySelector(`[data-testid="grid-row"][data-row-index="${r}"]`);
    expect(drawn(1)).toBeNull();
    expect(drawn(150)).not.toBeNull();
    expect(cell(150, 1)).toBeNull();
    expect(cell(0, 1)).not.toBeNull();
    // Drawn apart from the run of columns in view, it stays at its column's
    // left edge.
    const header = dom.host.querySelector('[data-testid="grid-header-cell"][data-col="0"]') as HTMLElement;
    expect(cell(0, 1).style.left).toBe(`${ROW_NUMBER_WIDTH + parseFloat(header.style.width)}px`);
    expect((q("cell-editor") as HTMLInputElement).value).toBe("kept");
    key("Enter");
    expect(q("results-edit-count")!.textContent).toBe("1 edited");
  });

  it("offers no save while the rows are not editable, and keeps the edits", () => {
    const rows = result(["id", "name"], [[1, "a"]]);
    render({ result: rows });
    edit(0, 1, "b");
    render({ result: rows, editableTable: null });
    expect(q("results-edit-count")).toBeNull();
    expect([...dom.host.querySelectorAll("button")].some((b) => b.textContent?.trim() === "Save")).toBe(false);
    render({ result: rows });
    expect(q("results-edit-count")!.textContent).toBe("1 edited");
  });

  it("refuses rows that nothing identifies and sends nothing", async () => {
    const onCommit = vi.fn(async () => 1);
    render({ dbType: "mysql", primaryKeys: [], onCommit, result: result(["a", "b"], [[null, null]]) });
    edit(0, 0, "x");
    fire(button("Save"), "click");
    await settle();
    expect(onCommit).not.toHaveBeenCalled();
    expect(q("results-save-error")!.textContent).toMatch(/^Row 1 can't be identified/);
  });

  it("deletes the selected rows after the confirmation", async () => {
    const onCommit = vi.fn(async (s: string[]) => s.length);
    render({ onCommit, result: result(["id"], [[1], [2], [3], [4]]) });
    fire(dom.host.querySelectorAll('[data-testid="grid-row-number"]')[1], "mousedown");
    fire(dom.host.querySelectorAll('[data-testid="grid-row-number"]')[3], "mousedown", { shiftKey: true });
    fire(button("Delete 3"), "click");
    expect(q("delete-confirm")!.textContent).toContain("Delete 3 rows?");
    fire(q("delete-confirm")!.querySelectorAll("button")[1], "click");
    await settle();
    expect(onCommit.mock.calls[0][0]).toEqual([2, 3, 4].map((i) => `DELETE FROM "t" WHERE "id" = ${i}`));
    expect(q("results-status")!.textContent).toBe("Deleted 3 rows");
  });
});

describe("cell editor menu", () => {
  const menuItem = (label: string) =>
    [...document.querySelectorAll('[data-testid="cell-editor-menu"] button')].find((b) => b.textContent === label)!;
  const openMenu = () => fire(q("cell-editor")!, "contextmenu", { button: 2, clientX: 20, clientY: 20 });
  const value = () => (q("cell-editor") as HTMLInputElement).value;

  it("Cut empties the cell only once the text is on the clipboard", async () => {
    clipboard.refuse = true;
    render();
    fire(cell(0, 1), "dblclick");
    type("typed");
    openMenu();
    fire(menuItem("Cut"), "click");
    await settle();
    expect(value()).toBe("typed");
    clipboard.refuse = false;
    openMenu();
    fire(menuItem("Cut"), "click");
    await settle();
    expect(clipboard.writes).toEqual(["typed"]);
    expect(value()).toBe("");
  });

  it("closes on Escape without leaving the editor or losing the typed text", () => {
    render();
    fire(cell(0, 1), "dblclick");
    type("typed");
    openMenu();
    expect(document.querySelector('[data-testid="cell-editor-menu"]')).not.toBeNull();
    key("Escape");
    expect(document.querySelector('[data-testid="cell-editor-menu"]')).toBeNull();
    expect(value()).toBe("typed");
    key("Enter");
    expect(q("results-edit-count")!.textContent).toBe("1 edited");
  });

  it("sets NULL, generates UUIDs and offers the default only where there is one", () => {
    render({ columnDefaults: { name: "'draft'::text", n: null } });
    fire(cell(0, 2), "dblclick");
    openMenu();
    expect(menuItem("Set Default")).toBeUndefined();
    fire(menuItem("Set NULL"), "click");
    expect((q("cell-editor") as HTMLInputElement).placeholder).toBe("NULL");
    openMenu();
    fire(document.querySelector('[data-testid="cell-editor-menu"] .relative')!, "mouseover");
    fire(menuItem("UUID v7"), "click");
    expect(value()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    key("Escape");

    fire(cell(0, 1), "dblclick");
    openMenu();
    fire(menuItem("Set Default"), "click");
    expect(value()).toBe("'draft'::text");
    key("Enter");
    // Shown in italics until saved; saved as the keyword, never as its text.
    expect(cell(0, 1).className).toContain("italic");
    fire(button("Preview"), "click");
    expect(q("preview-dialog")!.textContent).toContain('"name" = DEFAULT');
  });
});

describe("MongoDB edits", () => {
  const docs = result(["_id", "zip", "n"], [[{ $oid: "65a" }, "02139", 1]]);

  it("sends grid text as typed, one field at a time, never on _id", async () => {
    const onMongoUpdate = vi.fn(async () => null);
    const onMongoRefresh = vi.fn(async () => null);
    render({ dbType: "mongodb", editableTable: "people", primaryKeys: ["_id"], result: docs, onMongoUpdate, onMongoRefresh });
    fire(cell(0, 0), "dblclick");
    expect(q("cell-editor")).toBeNull();
    edit(0, 2, "42");
    expect(q("results-edit-count")!.textContent).toBe("1 edited");
    fire(button("Save"), "click");
    await settle();
    expect(onMongoUpdate).toHaveBeenCalledWith("people", '{"$oid":"65a"}', "n", "42");
    expect(q("results-status")!.textContent).toBe("Updated 1 field");
    expect(onMongoRefresh).toHaveBeenCalled();
  });
});

describe("what a save reports", () => {
  const fruit = result(["id", "name"], [[1, "pear"], [2, "fig"]]);
  const failSecond = () =>
    vi.fn(async (_s: string[], onEach?: (i: number, c: number) => void) => {
      onEach?.(0, 1);
      throw "value too long";
    });

  it("outside a transaction, rows stored before a failure show what is stored and leave the pending list", async () => {
    render({ result: fruit, onCommit: failSecond() });
    edit(0, 1, "pearl");
    edit(1, 1, "figgy");
    fire(button("Save"), "click");
    await settle();
    expect(cell(0, 1).textContent).toBe("pearl");
    expect(cell(0, 1).className).not.toContain("text-highlight");
    expect(q("results-edit-count")!.textContent).toBe("1 edited");
  });

  it("inside a transaction, a failure keeps every edit pending", async () => {
    const onCommit = failSecond();
    render({ result: fruit, onCommit, inTransaction: true });
    edit(0, 1, "pearl");
    edit(1, 1, "figgy");
    fire(button("Save"), "click");
    await settle();
    expect(q("results-edit-count")!.textContent).toBe("2 edited");
    fire(button("Save"), "click");
    await settle();
    expect(onCommit.mock.calls[1][0]).toHaveLength(2);
  });

  it("does not show rows that Save refuses as statements in the preview", () => {
    render({ dbType: "mysql", primaryKeys: [], result: result(["a", "b"], [[null, null], [1, "x"]]) });
    edit(0, 1, "y");
    edit(1, 1, "z");
    fire(button("Preview"), "click");
    const text = q("preview-dialog")!.textContent!;
    expect(text).not.toContain("1 = 0");
    expect(text).toContain("Row 1 can't be identified");
    expect(text).toContain("Query preview — 1 statement");
  });

  it("shows a MongoDB value with the type it is sent as", () => {
    render({ dbType: "mongodb", editableTable: "people", primaryKeys: ["_id"], result: result(["_id", "n", "s"], [[1, 5, "a"]]) });
    edit(0, 1, "31");
    edit(0, 2, "abc");
    fire(button("Preview"), "click");
    const text = q("preview-dialog")!.textContent!;
    expect(text).toContain('"n": 31');
    expect(text).toContain('"s": "abc"');
  });

  it.each([
    [0, "Updated 0 of 1 fields — 1 matched no document."],
    [null, "Updated 1 field"],
    [1, "Updated 1 field"],
  ])("a MongoDB field update answered %s reports %s", async (matched, text) => {
    render({
      dbType: "mongodb",
      editableTable: "people",
      primaryKeys: ["_id"],
      result: result(["_id", "n"], [[1, 5]]),
      onMongoUpdate: async () => matched,
    });
    edit(0, 1, "6");
    fire(button("Save"), "click");
    await settle();
    expect(q("results-status")!.textContent).toBe(text);
  });

  it("says Copied only once the clipboard holds the preview, and nothing when it is refused", async () => {
    const unhandled = vi.fn();
    const proc = (globalThis as unknown as { process: { on(e: string, f: () => void): void; off(e: string, f: () => void): void } }).process;
    proc.on("unhandledRejection", unhandled);
    clipboard.refuse = true;
    render({ onCommit: async () => 1 });
    edit(0, 1, "b");
    fire(button("Preview"), "click");
    fire(button("Copy"), "click");
    await settle();
    await settle();
    expect(button("Copy")).toBeTruthy();
    expect(dom.host.textContent).not.toContain("Copied");
    clipboard.refuse = false;
    fire(button("Copy"), "click");
    await settle();
    expect(clipboard.writes).toHaveLength(1);
    expect(dom.host.textContent).toContain("Copied");
    await new Promise((r) => setTimeout(r, 0));
    proc.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("after a save or delete that failed part way, edits stay with their rows", () => {
  const rowNumbers = () => dom.host.querySelectorAll('[data-testid="grid-row-number"]');
  it.each([
    [
      "MongoDB: the field refused and the fields not sent stay pending, also on the row of a stored one",
      async () => {
        const onMongoUpdate = vi.fn(async (_c: string, _id: string, field: string) => {
          if (field === "zip") throw "refused";
          return 1;
        });
        render({ dbType: "mongodb", editableTable: "people", result: result(["_id", "n", "zip"], [[{ $oid: "65a" }, 1, "a"]]), onMongoUpdate });
        edit(0, 1, "2");
        edit(0, 2, "b");
        fire(button("Save"), "click");
        await settle();
        expect(q("results-edit-count")!.textContent).toBe("1 edited");
        onMongoUpdate.mockClear();
        fire(button("Save"), "click");
        await settle();
        expect(onMongoUpdate.mock.calls.map((c) => c[2])).toEqual(["zip"]);
      },
    ],
    [
      "a delete stopped by its second row: the deleted row leaves the grid and a retry never deletes it again",
      async () => {
        let fail = true;
        const onCommit = vi.fn(async (s: string[], onEach?: (i: number, c: number) => void) => {
          onEach?.(0, 1);
          if (fail) throw "row is locked";
          s.slice(1).forEach((_, i) => onEach?.(i + 1, 1));
          return s.length;
        });
        render({ onCommit, result: result(["id"], [[1], [2], [3]]) });
        fire(q("grid-select-all")!, "click");
        fire(button("Delete 3"), "click");
        fire(q("delete-confirm")!.querySelectorAll("button")[1], "click");
        await settle();
        expect(rowNumbers()).toHaveLength(2);
        fail = false;
        fire(q("grid-select-all")!, "click");
        fire(q("grid-select-all")!, "click");
        fire(button("Delete 2"), "click");
        fire(q("delete-confirm")!.querySelectorAll("button")[1], "click");
        await settle();
        expect(onCommit.mock.calls[1][0]).toEqual([2, 3].map((i) => `DELETE FROM "t" WHERE "id" = ${i}`));
      },
    ],
    ...[
      ["the row id its UPDATE answered", result(["ctid", "tableoid"], [["(0,9)", "77"]]), `ctid = '(0,9)' AND tableoid = 77`],
      ["its key when the UPDATE answered no row id", undefined, `"id" = 1`],
    ].map(([how, answer, where]) => [
      `PostgreSQL: a row an UPDATE moved is named by ${how}, never by the row id it had`,
      async () => {
        let fail = true;
        const onCommit = vi.fn(async (s: string[], onEach?: (i: number, c: number, a?: QueryResult) => void) => {
          onEach?.(0, 1, answer as QueryResult | undefined);
          if (fail) throw "value too long";
          return s.length;
        });
        render({ onCommit, result: result(["id", "name"], [[1, "pear"], [2, "fig"]]), rowIds: ["(0,1)@77", "(0,2)@77"] });
        edit(0, 1, "pearl");
        edit(1, 1, "figgy");
        fire(button("Save"), "click");
        await settle();
        expect(onCommit.mock.calls[0][0][0]).toBe(`UPDATE "t" SET "name" = 'pearl' WHERE ctid = '(0,1)' AND tableoid = 77 RETURNING ctid::text, tableoid::text`);
        fail = false;
        edit(0, 1, "pearls");
        fire(button("Save"), "click");
        await settle();
        expect(onCommit.mock.calls[1][0].map((t) => t.replace(/ RETURNING .*/, ""))).toEqual([
          `UPDATE "t" SET "name" = 'figgy' WHERE ctid = '(0,2)' AND tableoid = 77`,
          `UPDATE "t" SET "name" = 'pearls' WHERE ${where}`,
        ]);
      },
    ] as [string, () => Promise<void>]),
  ])("%s", async (_name, run) => run());
});
