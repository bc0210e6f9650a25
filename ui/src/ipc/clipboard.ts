// Writes text to the clipboard from a click. The async clipboard API is
// tried first; the selection-based copy command is the fallback.
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // fall through
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } finally {
    area.remove();
  }
  // Callers show "Copied" only for a write that happened.
  if (!copied) throw new Error("The clipboard could not be written");
}
