// The window's own facilities, on the same bridge as the commands under names
// that no command can have. The window lets the page read only the files the
// user chose in its open dialog, and write only those chosen in its save
// dialog, since the page was loaded.
import { invoke } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// Resolves to the chosen path, or null when the user cancels.
export function open(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { ...options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { ...options });
}

export function readTextFile(path: string): Promise<string> {
  return invoke<string>("plugin:fs|read_text_file", { path });
}

export interface WriteOptions {
  // The text holds secrets: the file is made readable by the user alone.
  secret?: boolean;
}

// A file's contents travel as bytes after the call's text, never inside it
// (see ./bridge), so every file the window may write fits in one call.
export async function writeTextFile(path: string, contents: string, options: WriteOptions = {}): Promise<void> {
  const bytes = new TextEncoder().encode(contents);
  await invoke("plugin:fs|write_text_file", options.secret ? { path, secret: true } : { path }, bytes);
}

export async function writeFile(path: string, data: Uint8Array | ArrayBuffer): Promise<void> {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  await invoke("plugin:fs|write_file", { path }, bytes);
}

export function readText(): Promise<string> {
  return invoke<string>("plugin:clipboard-manager|read_text", {});
}

export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}
