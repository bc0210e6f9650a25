// The table view's Excel export against its CSV export of the same 100,000
// rows x 10 columns: time to the bytes (the workbook) or the text (CSV), and
// the peak resident size each adds over the rows themselves. Each format
// runs in a process of its own so that one's peak does not hide the other's.
// Prints figures; never fails on them.
//   cd ui && npx vite-node ../bench/table-export.ts
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { buildWorkbook, exportCsv } from "../ui/src/grid/exports";

const ROWS = 100000;
const columns = Array.from({ length: 10 }, (_, i) => `col_${i + 1}`);

// Rows as the table view holds them: values by column position.
function makeRows() {
  const rows: unknown[][] = [];
  for (let r = 0; r < ROWS; r++) {
    rows.push(columns.map((_, i) => (i % 4 === 0 ? r * (i + 1) : i % 4 === 1 ? `text ${r}, "${i}"` : i % 4 === 2 ? r % 2 === 0 : { k: r })));
  }
  return rows;
}

const mib = (kib: number) => (kib / 1024).toFixed(0);

async function measure(format: string) {
  const rows = makeRows();
  const base = process.resourceUsage().maxRSS;
  const t0 = performance.now();
  let size: number;
  if (format === "xlsx") {
    const XLSX = await import("xlsx");
    size = buildWorkbook(XLSX, "bench", columns, rows).length;
  } else {
    size = exportCsv(columns, rows).length;
  }
  const ms = performance.now() - t0;
  const peak = process.resourceUsage().maxRSS;
  console.log(
    `  ${format.padEnd(4)} ${ms.toFixed(0).padStart(6)} ms, ${(size / 1048576).toFixed(1)} MiB out, ` +
      `peak resident size +${mib(peak - base)} MiB over the rows (${mib(peak)} MiB in all)`,
  );
}

const which = process.argv[2];
if (which) await measure(which);
else {
  console.log(`export of ${ROWS} rows x ${columns.length} columns:`);
  const self = fileURLToPath(import.meta.url);
  for (const f of ["csv", "xlsx"]) {
    process.stdout.write(execFileSync("npx", ["vite-node", self, f], { encoding: "utf8" }));
  }
}
