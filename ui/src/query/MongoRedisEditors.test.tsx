import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mongoTemplate } from "./completion";
import MongoEditor, { type MongoEditorProps } from "./MongoEditor";
import RedisEditor, { type RedisEditorProps } from "./RedisEditor";
import { useMount } from "../testing/mount";

const view = useMount();
afterEach(() => {
});

const byTestId = (id: string) => view.host.querySelector(`[data-testid="${id}"]`) as HTMLElement;
const options = (id: string) => [...view.host.querySelectorAll(`[data-testid=${id}] option`)].map((o) => [(o as HTMLOptionElement).value, o.textContent]);

function choose(id: string, value: string) {
  const select = byTestId(id) as unknown as HTMLSelectElement;
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

function mongo(over: Partial<MongoEditorProps> = {}) {
  const props: MongoEditorProps = {
    value: "",
    onChange: vi.fn(),
    onRun: vi.fn(),
    running: false,
    database: "shop",
    databases: ["shop"],
    schema: new Map([["users", ["name"]], ["orders", []]]),
    isDark: false,
    onDatabaseChange: vi.fn(),
    ...over,
  };
  view.render(<MongoEditor {...props} />);
  return props;
}

function redis(over: Partial<RedisEditorProps> = {}) {
  const props: RedisEditorProps = {
    value: "",
    onChange: vi.fn(),
    onRun: vi.fn(),
    running: false,
    database: "",
    databases: ["0", "1"],
    isDark: false,
    onDatabaseChange: vi.fn(),
    ...over,
  };
  view.render(<RedisEditor {...props} />);
  return props;
}

describe("MongoDB editor", () => {
  it("runs the first collection's template from a blank editor, and a query trimmed", () => {
    const props = mongo({ value: "  \n" });
    act(() => byTestId("run-query").click());
    expect(props.onRun).toHaveBeenLastCalledWith(mongoTemplate("users"));
    expect(props.onChange).not.toHaveBeenCalled();
    mongo({ ...props, value: '\n\n{"collection": "orders"}\n' });
    act(() => byTestId("run-query").click());
    expect(props.onRun).toHaveBeenLastCalledWith('{"collection": "orders"}');
  });

  it("shows its label, tooltips and the collection chooser", () => {
    mongo({ value: '{"collection": "orders", "filter": {"a": 1}, "sort": {"b": -1}}', running: true, onCancel: vi.fn() });
    expect(byTestId("mongo-editor").textContent!.startsWith("Mongo Query — Cmd+Enter to run · { collection, filter, sort?, limit? }")).toBe(true);
    expect(byTestId("collection-chooser").closest("label")!.title).toBe("Select collection");
    expect(byTestId("cancel-query").title).toBe("Cancel the running query");
    expect(options("collection-chooser")).toEqual([["", "Select collection…"], ["users", "users"], ["orders", "orders"]]);
    expect((byTestId("collection-chooser") as unknown as HTMLSelectElement).value).toBe("orders");
  });

  it("choosing a collection changes only the collection", () => {
    const props = mongo({ value: '{"collection": "orders", "filter": {"a": 1}, "sort": {"b": -1}}' });
    choose("collection-chooser", "users");
    expect(JSON.parse((props.onChange as ReturnType<typeof vi.fn>).mock.calls[0][0])).toEqual({ collection: "users", filter: { a: 1 }, sort: { b: -1 } });
  });
});

describe("Redis editor", () => {
  it("names databases db0, db1 and sends the plain number", () => {
    const props = redis();
    expect(options("database-chooser")).toEqual([["", "Select database…"], ["0", "db0"], ["1", "db1"]]);
    choose("database-chooser", "1");
    expect(props.onDatabaseChange).toHaveBeenCalledWith("1");
    expect(byTestId("redis-editor").textContent!.startsWith("Redis Commands — Cmd+Enter to run · one command per line")).toBe(true);
  });

  it("runs the whole text as typed, and offers Cancel the running command", () => {
    const props = redis({ value: "  GET a\n# note\n" });
    act(() => byTestId("run-query").click());
    expect(props.onRun).toHaveBeenLastCalledWith("  GET a\n# note\n");
    redis({ ...props, running: true, onCancel: vi.fn() });
    expect(byTestId("cancel-query").title).toBe("Cancel the running command");
  });
});
