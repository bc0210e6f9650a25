import { describe } from "vitest";
import { itShowsCopiedAfterTheWrite } from "../testing/copyFeedback";
import SqlPreview from "./SqlPreview";

describe("copy feedback", () => {
  itShowsCopiedAfterTheWrite({
    what: "SQL Preview",
    buttonTitle: "Copy SQL",
    shown: "Copied!",
    ms: 2000,
    render: () => <SqlPreview statements={["A;", "B;"]} />,
    text: "A;\n\nB;",
  });
});
