import { describe, expect, it } from "vitest";
import { NO_PENDING, pendingReducer, rowsWithEdits, type PendingAction, type PendingState } from "./pendingEdits";

const run = (...actions: PendingAction[]) => actions.reduce<PendingState>(pendingReducer, NO_PENDING);
const cell = (key: string, value: string | null, loaded: unknown, isDefault = false): PendingAction => ({
  type: "cell",
  key,
  value,
  loaded,
  isDefault,
});

describe("pending edits", () => {
  it.each([
    ["a NULL left NULL", null, null, 0],
    ["5 edited to 5", "5", 5, 0],
    ["5 edited to 5.0", "5.0", 5, 1],
    ["NULL edited to the empty text", "", null, 1],
    ["text edited back to its loaded text", "a", "a", 0],
  ])("%s", (_name, value, loaded, count) => {
    expect(run(cell("0:c", value, loaded)).edits.size).toBe(count);
  });

  it("an existing key keeps its place; back to the loaded text clears it", () => {
    let s = run(cell("0:a", "x", "old"), cell("1:b", "y", "old"), cell("0:a", "z", "old"));
    expect([...s.edits]).toEqual([
      ["0:a", "z"],
      ["1:b", "y"],
    ]);
    s = pendingReducer(s, cell("0:a", "old", "old"));
    expect([...s.edits.keys()]).toEqual(["1:b"]);
  });

  it("an edit made back to the loaded value goes, with its default mark", () => {
    const s = run(cell("0:c", "nextval('s')", 1, true), cell("0:c", "1", 1));
    expect(s.edits.size).toBe(0);
    expect(s.defaults.size).toBe(0);
  });

  it("a card's exact JSON stays when its cell is opened and closed unchanged", () => {
    const card = run({ type: "card", index: 0, changes: { zip: "12345" } });
    expect(card.edits.get("0:zip")).toBe("12345");
    expect(card.cardJson.get("0:zip")).toBe('"12345"');
    // The loaded value was the number 12345: the card made it a string.
    const reopened = pendingReducer(card, cell("0:zip", "12345", 12345));
    expect(reopened).toBe(card);
    // A cell edit that changes the text goes as typed text.
    const typed = pendingReducer(card, cell("0:zip", "99", 12345));
    expect(typed.cardJson.has("0:zip")).toBe(false);
  });

  it("drops the edits of given rows and keeps the others", () => {
    const s = run(cell("0:a", "x", 1), cell("1:a", "y", 1, true), cell("10:a", "z", 1), { type: "dropRows", rows: [1] });
    expect([...s.edits.keys()]).toEqual(["0:a", "10:a"]);
    expect(s.defaults.size).toBe(0);
    expect([...rowsWithEdits(s)]).toEqual([0, 10]);
    expect(pendingReducer(s, { type: "clear" })).toBe(NO_PENDING);
  });
});
