export { invoke } from "./bridge";
export type { InvokeArgs } from "./bridge";
export { listen } from "./events";
export type { DovraEvent, EventCallback, UnlistenFn } from "./events";
export {
  open,
  save,
  readTextFile,
  writeTextFile,
  writeFile,
  readText,
  openUrl,
} from "./facilities";
export type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from "./facilities";
export { copyText } from "./clipboard";
export { installLinkRule } from "./links";
