// The input context menu's rules and its paste, kept apart from the
// component so that they run without a browser.

export type EditableField = HTMLInputElement | HTMLTextAreaElement;

export function isEditableField(t: EventTarget | null): t is EditableField {
  return t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement;
}

export function inputMenuState(el: EditableField) {
  const start = el.selectionStart;
  const end = el.selectionEnd;
  const hasSelection = start !== null && end !== null && end > start;
  const password = el instanceof HTMLInputElement && el.type === "password";
  return {
    cutDisabled: !hasSelection || el.readOnly || password,
    copyDisabled: !hasSelection || password,
    pasteDisabled: el.readOnly,
  };
}

// Sets the value through the element's own setter and sends a bubbling
// "input" event, so the component that owns the field sees it as typed.
export function pasteInto(el: EditableField, text: string): number | null {
  if (text === "") return null;
  el.focus();
  const value = el.value;
  const start = el.selectionStart ?? value.length;
  const end = el.selectionEnd ?? value.length;
  const next = value.slice(0, start) + text + value.slice(end);
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(el, next);
  el.dispatchEvent(new Event("input", { bubbles: true }));
  const caret = start + text.length;
  requestAnimationFrame(() => {
    try {
      el.setSelectionRange(caret, caret);
    } catch {
      // some input types have no selection
    }
  });
  return caret;
}
