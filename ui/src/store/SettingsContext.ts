import { createContext } from "react";
import type { UiSettings } from "./settings";

// The page's current settings, for views deep in the tree (tab bodies).
export const SettingsContext = createContext<UiSettings>({});
