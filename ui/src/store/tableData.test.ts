import { describe, expect, it } from "vitest";
import { FakeBridge } from "../testing/fakeBridge";
import { createTableData, matchedCount } from "./tableData";

describe("table commands", () => {
  it.each([
    [3, 3],
    [0, 0],
    [null, null],
    ["3", null],
    [1.5, null],
  ])("a matched count answered as %j is %j", (answer, want) => {
    expect(matchedCount(answer)).toBe(want);
  });

  it("sends each command with the native connection id and reads its answer", async () => {
    const bridge = new FakeBridge()
      .on("mongo_update_field", () => 0)
      .on("get_primary_keys", () => {
        throw "no such table";
      })
      .on("redis_delete_keys", () => 2)
      .on("get_columns", (args) => (args.table === "t" ? [{ name: "b", data_type: "BLOB", column_default: null }] : "no"));
    const data = createTableData(bridge.invoke);
    expect(await data.mongoUpdateField("n1", "d", "c", '{"$oid":"1"}', "f", "42")).toBe(0);
    expect(await data.primaryKeys("n1", "d", "t")).toEqual([]);
    expect(await data.redisDelete("n1", "0", ["a", "b"])).toBe(2);
    expect(await data.columns("n1", "d", "t")).toEqual([{ name: "b", data_type: "BLOB", column_default: null }]);
    expect(await data.columns("n1", "d", "u")).toEqual([]);
    expect(bridge.calls[0]).toEqual({
      cmd: "mongo_update_field",
      args: { connectionId: "n1", database: "d", collection: "c", idJson: '{"$oid":"1"}', field: "f", valueJson: "42" },
    });
    expect(bridge.calls[2]).toEqual({ cmd: "redis_delete_keys", args: { connectionId: "n1", database: "0", keys: ["a", "b"] } });
  });
});
