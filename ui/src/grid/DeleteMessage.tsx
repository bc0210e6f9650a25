interface Props {
  count: number;
  table: string;
}

// The sentence both grids' delete confirmations put to the user.
export default function DeleteMessage({ count, table }: Props) {
  const rows = `${count} row${count > 1 ? "s" : ""}`;
  return (
    <>
      This will permanently delete <span className="font-medium">{rows}</span> from{" "}
      <span className="font-mono text-highlight">{table}</span>. This action cannot be undone.
    </>
  );
}
