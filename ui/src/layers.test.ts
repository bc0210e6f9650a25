// @vitest-environment node
// The page's folder layers, checked against the rule file .dependency-cruiser.cjs.
import { cruise } from "dependency-cruiser";
import extractDepcruiseOptions from "dependency-cruiser/config-utl/extract-depcruise-options";
import extractTSConfig from "dependency-cruiser/config-utl/extract-ts-config";
import { expect, it } from "vitest";

it("every import keeps to the page's layers, and none goes in a circle", async () => {
  const options = await extractDepcruiseOptions("./.dependency-cruiser.cjs");
  const tsConfig = extractTSConfig("tsconfig.json");
  const { output } = await cruise(["src"], { ...options, outputType: "err" }, undefined, { tsConfig });
  const report = String(output);
  // The reporter's own summary: each violation with its rule, then the count.
  if (!/no dependency violations found/.test(report)) console.error(report);
  expect(report).toMatch(/no dependency violations found \(\d+ modules/);
}, 120000);
