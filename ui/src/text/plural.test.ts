import { expect, it } from "vitest";
import { plural } from "./plural";

it.each([
  [0, "row", undefined, "0 rows"],
  [1, "row", undefined, "1 row"],
  [1234, "message", undefined, "1,234 messages"],
  [2, "entry", "entries", "2 entries"],
])("%i %s", (n, one, many, text) => expect(plural(n, one, many)).toBe(text));
