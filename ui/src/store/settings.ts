// The user's three settings, kept as compact JSON under "dovra-settings".
// Values outside the known lists are kept as stored: the page then falls back
// to the charcoal colours and 14px, and marks nothing in the dialog.

export const SETTINGS_KEY = "dovra-settings";

export interface UiSettings {
  theme?: string;
  fontSize?: string;
  queryRowLimit?: number;
}

export interface ThemeChoice {
  value: string;
  label: string;
  dark: boolean;
  swatches: [string, string, string];
}

export const THEMES: readonly ThemeChoice[] = [
  { value: "charcoal", label: "Charcoal", dark: true, swatches: ["#121212", "#1a1a1a", "#a855f7"] },
  { value: "ocean", label: "Ocean", dark: true, swatches: ["#071a2e", "#0a2340", "#38bdf8"] },
  { value: "midnight", label: "Midnight", dark: true, swatches: ["#08080c", "#0e0e14", "#8b5cf6"] },
  { value: "nord", label: "Nord", dark: true, swatches: ["#242933", "#2b3040", "#88c0d0"] },
  { value: "light", label: "Light", dark: false, swatches: ["#f0f4f8", "#e2eaf2", "#0284c7"] },
  { value: "sepia", label: "Sepia", dark: false, swatches: ["#f5f0e6", "#ebe4d7", "#b45309"] },
];

export const FONT_SIZES: readonly { value: string; label: string; px: number }[] = [
  { value: "sm", label: "Small", px: 12 },
  { value: "md", label: "Medium", px: 14 },
  { value: "lg", label: "Large", px: 16 },
  { value: "xl", label: "X-Large", px: 18 },
];

export const ROW_LIMITS: readonly { value: number; label: string }[] = [
  { value: 0, label: "Off" },
  { value: 500, label: "500" },
  { value: 1000, label: "1,000" },
  { value: 5000, label: "5,000" },
];

export const DEFAULT_THEME = "charcoal";
export const DEFAULT_FONT_SIZE = "md";
export const DEFAULT_ROW_LIMIT = 1000;

const DARK_THEMES = new Set(["charcoal", "ocean", "midnight", "nord"]);

export function readSettings(text: string | null): UiSettings {
  let value: unknown;
  try {
    value = JSON.parse(text ?? "{}");
  } catch {
    return {};
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return {};
  return value as UiSettings;
}

export function loadSettings(storage: Storage = localStorage): UiSettings {
  let text: string | null = null;
  try {
    text = storage.getItem(SETTINGS_KEY);
  } catch {
    // unreadable storage counts as nothing stored
  }
  return readSettings(text);
}

export function themeOf(s: UiSettings): string {
  return s.theme ?? DEFAULT_THEME;
}

export function isDark(s: UiSettings): boolean {
  return DARK_THEMES.has(themeOf(s));
}

export function fontSizePx(s: UiSettings): number {
  return FONT_SIZES.find((f) => f.value === (s.fontSize ?? DEFAULT_FONT_SIZE))?.px ?? 14;
}

export function rowLimitOf(s: UiSettings): number {
  return s.queryRowLimit ?? DEFAULT_ROW_LIMIT;
}

// Sets the theme attribute and the root font size (which every rem follows),
// then writes the record back, replacing whatever unreadable text was there.
export function applySettings(
  s: UiSettings,
  root: HTMLElement = document.documentElement,
  storage: Storage = localStorage,
): void {
  root.setAttribute("data-theme", themeOf(s));
  root.style.fontSize = `${fontSizePx(s)}px`;
  try {
    storage.setItem(SETTINGS_KEY, JSON.stringify(s));
  } catch {
    // a full or unavailable storage only loses the change for the next start
  }
}

// What the dialog is given: theme and font size with their defaults filled in.
export function dialogSettings(s: UiSettings): UiSettings {
  const out: UiSettings = { theme: themeOf(s), fontSize: s.fontSize ?? DEFAULT_FONT_SIZE };
  if (s.queryRowLimit !== undefined) out.queryRowLimit = s.queryRowLimit;
  return out;
}

// A click in the dialog: the record holds exactly theme, fontSize and, once
// it has a value, queryRowLimit; other stored keys are dropped.
export function changeSetting<K extends keyof UiSettings>(
  given: UiSettings,
  key: K,
  value: NonNullable<UiSettings[K]>,
): UiSettings {
  const next: UiSettings = { ...dialogSettings(given) };
  next[key] = value;
  const out: UiSettings = { theme: next.theme, fontSize: next.fontSize };
  if (next.queryRowLimit !== undefined) out.queryRowLimit = next.queryRowLimit;
  return out;
}
