import { undo } from "@codemirror/commands";
import { EditorView } from "@codemirror/view";
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import SqlEditor, { type SqlEditorProps } from "./SqlEditor";
import { useMount } from "../testing/mount";

const dom = useMount();
afterEach(() => {
});

function render(over: Partial<SqlEditorProps> = {}) {
  const props: SqlEditorProps = {
    value: "SELECT 1; SELECT 2",
    onChange: vi.fn(),
    onRun: vi.fn(),
    running: false,
    database: "",
    databases: ["app", "other"],
    dbType: "postgresql",
    schema: new Map([["orders", []]]),
    isDark: false,
    onDatabaseChange: vi.fn(),
    inTransaction: false,
    onToggleTransaction: vi.fn(),
    onCommitTransaction: vi.fn(),
    onRollbackTransaction: vi.fn(),
    ...over,
  };
  dom.render(<SqlEditor {...props} />);
  const view = EditorView.findFromDOM(dom.host.querySelector(".cm-editor") as HTMLElement)!;
  return { props, view };
}

const byTestId = (id: string) => dom.host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;

describe("SQL editor", () => {
  it("runs the selection when there is one, else the whole text", () => {
    const { props, view } = render();
    act(() => byTestId("run-query")!.click());
    expect(props.onRun).toHaveBeenLastCalledWith("SELECT 1; SELECT 2");
    act(() => view.dispatch({ selection: { anchor: 10, head: 18 } }));
    act(() => byTestId("run-query")!.click());
    expect(props.onRun).toHaveBeenLastCalledWith("SELECT 2");
  });

  it("keeps text and undo history when the schema's columns load", () => {
    const { props, view } = render({ value: "" });
    act(() => view.dispatch({ changes: { from: 0, insert: "SELECT id" } }));
    expect(props.onChange).toHaveBeenLastCalledWith("SELECT id");
    render({ ...props, value: "SELECT id", schema: new Map([["orders", ["id", "total"]]]) });
    expect(EditorView.findFromDOM(dom.host.querySelector(".cm-editor") as HTMLElement)).toBe(view);
    expect(view.state.doc.toString()).toBe("SELECT id");
    act(() => void undo(view));
    expect(view.state.doc.toString()).toBe("");
  });

  it.each<[string, Partial<SqlEditorProps>, string[]]>([
    ["idle", {}, ["txn-begin", "run-query"]],
    ["in a transaction", { inTransaction: true }, ["transaction-active", "txn-rollback", "txn-commit", "run-query"]],
    ["running with cancel", { running: true, onCancel: vi.fn() }, ["txn-begin", "cancel-query"]],
    ["running in a transaction", { running: true, inTransaction: true }, ["transaction-active", "txn-rollback", "txn-commit", "run-query"]],
  ])("toolbar %s", (_n, over, ids) => {
    render(over);
    const all = ["transaction-active", "txn-begin", "txn-rollback", "txn-commit", "run-query", "cancel-query"];
    expect(all.filter((id) => byTestId(id))).toEqual(ids);
  });

  it.each<[string, Partial<SqlEditorProps>, [string, string][]]>([
    ["idle", {}, [["txn-begin", "Begin transaction"], ["run-query", ""]]],
    ["in a transaction", { inTransaction: true }, [["txn-rollback", "Rollback transaction"], ["txn-commit", "Commit transaction"]]],
    ["running", { running: true, onCancel: vi.fn() }, [["cancel-query", "Cancel the running query"]]],
  ])("labels and tooltips %s", (_n, over, want) => {
    render(over);
    for (const [id, title] of want) expect(byTestId(id)!.getAttribute("title") ?? "").toBe(title);
    const text = dom.host.querySelector("[data-testid=sql-editor]")!.textContent!;
    expect(text.startsWith("SQL Editor — Cmd+Enter to run")).toBe(true);
    expect(text.includes("Transaction active")).toBe(!!over.inTransaction);
    expect(byTestId("database-chooser")!.closest("label")!.title).toBe("Select database");
  });

  it("offers Select database… only while no database is chosen", () => {
    render();
    const options = () => [...dom.host.querySelectorAll("[data-testid=database-chooser] option")].map((o) => o.textContent);
    expect(options()).toEqual(["Select database…", "app", "other"]);
    render({ database: "app" });
    expect(options()).toEqual(["app", "other"]);
  });
});
