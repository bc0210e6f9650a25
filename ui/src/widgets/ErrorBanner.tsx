// Shows a failure's text unchanged (React escapes it) with a dismiss button.
export default function ErrorBanner({ text, onDismiss, testId }: { text: string; onDismiss: () => void; testId?: string }) {
  return (
    <div data-testid={testId} className="error-banner m-2 flex items-start gap-2">
      <span className="min-w-0 flex-1 whitespace-pre-wrap break-words">{text}</span>
      <button type="button" title="dismiss" onClick={onDismiss} className="shrink-0 underline">
        dismiss
      </button>
    </div>
  );
}
