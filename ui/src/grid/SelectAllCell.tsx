import { ROW_NUMBER_WIDTH } from "./gridModel";

interface Props {
  testId: string;
  allSelected: boolean;
  anySelected: boolean;
  onClick: () => void;
}

// The "#" corner of a grid's header: selects every row, or none when all are.
export default function SelectAllCell({ testId, allSelected, anySelected, onClick }: Props) {
  return (
    <div
      data-testid={testId}
      title={allSelected ? "Deselect all" : "Select all"}
      onClick={onClick}
      className={
        "flex shrink-0 cursor-pointer items-center justify-end border-r border-border pr-2 " +
        (anySelected ? "text-highlight" : "text-text-muted")
      }
      style={{ width: ROW_NUMBER_WIDTH }}
    >
      #
    </div>
  );
}
