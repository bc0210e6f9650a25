interface Props {
  dropping: boolean;
  onToggle: () => void;
}

// Marks an existing index or key to be dropped on save, or takes the mark back.
export default function DropToggle({ dropping, onToggle }: Props) {
  return (
    <button
      type="button"
      onClick={onToggle}
      className={dropping ? "text-text-secondary hover:underline" : "text-red-400 hover:underline"}
    >
      {dropping ? "Restore" : "Drop"}
    </button>
  );
}
