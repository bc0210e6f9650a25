// The page's folders stand in layers; a folder imports only from the layers
// below it, a view never from another view, and nothing imports in a circle.
// Checked by src/layers.test.ts as part of the page's tests. A new folder
// of src/ gets its place in LAYERS (the check fails until it has one).

// Bottom to top. Folders on one floor may use each other (cycles aside),
// except the views, which are kept apart from one another.
const LAYERS = [
  // Text formats: pure functions of values (JSON with big integers, counted nouns).
  ["text"],
  // The bridge client: invoke, events, dialogs, files, the clipboard.
  ["ipc"],
  // Shared widgets: menus and their placement, the dialog frame, copy feedback, icons.
  ["widgets"],
  // Logic modules and the data-model types.
  ["model", "sql"],
  // The store and its React binding.
  ["store"],
  // The kits several views use.
  ["grid"],
  // The views.
  ["connections", "tree", "query", "table", "designer", "mqtt", "logs", "settings", "tabs"],
  // The shell, which only composes, and the page's entry.
  ["shell", "startup"],
];

const VIEWS = LAYERS[6];
const folders = (list) => `^src/(${list.join("|")})/`;

const upward = LAYERS.slice(0, -1).map((floor, i) => ({
  name: `no-import-up-from-${floor.join("-")}`,
  comment: `${floor.join(", ")} must not import from a layer above it`,
  severity: "error",
  from: { path: folders(floor) },
  to: { path: folders(LAYERS.slice(i + 1).flat()) },
}));

module.exports = {
  forbidden: [
    ...upward,
    {
      name: "no-sibling-view",
      comment: "a view never imports another view: move the shared piece down a layer",
      severity: "error",
      from: { path: folders(VIEWS) },
      to: { path: folders(VIEWS), pathNot: "^src/$1/" },
    },
    {
      name: "no-test-support-in-the-product",
      comment: "testing/ serves the tests only",
      severity: "error",
      from: { path: "^src/", pathNot: ["\\.test\\.tsx?$", "^src/testing/"] },
      to: { path: "^src/testing/" },
    },
    {
      name: "every-folder-has-a-layer",
      comment: "a new folder of src/ gets its place in LAYERS",
      severity: "error",
      from: { path: "^src/", pathNot: [folders([...LAYERS.flat(), "testing"]), "^src/[^/]+$"] },
      to: {},
    },
    {
      name: "no-circular",
      comment: "modules must not import each other in a circle, not even for a type",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "no-unresolvable",
      severity: "error",
      from: {},
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "node_modules" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: {
      exportsFields: ["exports"],
      conditionNames: ["import", "require", "node", "default", "types"],
      extensions: [".ts", ".tsx", ".js", ".mjs", ".cjs", ".json"],
    },
  },
};
