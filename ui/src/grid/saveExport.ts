// Saving an export: the file is built, then the user picks where it goes.
import { save, writeFile, writeTextFile } from "../ipc";
import { EXPORT_FILTERS, type ExportFormat } from "./exports";
import { exportFileName } from "./gridModel";

type Xlsx = typeof import("xlsx");

// Builds the file and asks where to save it. Resolves false when the user
// cancelled; a file that cannot be built or written rejects with the reason.
export async function saveExport(
  format: ExportFormat,
  fileBase: string | null | undefined,
  build: (xlsx: Xlsx | null) => string | Uint8Array,
): Promise<boolean> {
  const data = build(format === "xlsx" ? await import("xlsx") : null);
  const path = await save({
    defaultPath: exportFileName(fileBase, format),
    filters: [EXPORT_FILTERS[format]],
  });
  if (!path) return false;
  if (typeof data === "string") await writeTextFile(path, data);
  else await writeFile(path, data);
  return true;
}

export const exportFailedText = (e: unknown) =>
  `Export failed: ${typeof e === "string" ? e : e instanceof Error ? e.message : String(e)}`;
