import { describe } from "vitest";
import { itShowsCopiedAfterTheWrite } from "../testing/copyFeedback";
import MessageCard from "./MessageCard";

describe("copy feedback", () => {
  itShowsCopiedAfterTheWrite({
    what: "message card",
    buttonTitle: "Copy payload",
    shown: " Copied",
    ms: 1500,
    render: () => <MessageCard message={{ payload: "<b>x</b>", qos: 1, retain: true, timestampMs: 0 }} />,
    text: "<b>x</b>",
  });
});
