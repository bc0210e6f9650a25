import type { ReactNode } from "react";

// The pieces the page's small menus are drawn from, so that they look alike.
export const MENU_PANEL_CLASS = "fixed z-[9999] rounded-lg border border-border bg-sidebar py-1 text-xs shadow-lg";
export const MENU_ITEM_CLASS = "flex w-full items-center gap-2.5 px-3 py-1.5 text-left ";
export const MENU_SEPARATOR_CLASS = "my-1 h-px bg-border";

export const menuIcon = (icon: ReactNode) => <span className="flex w-3.5 shrink-0 justify-center text-text-muted">{icon}</span>;

// An entry that runs its action, then closes the menu.
export function menuItem(label: string, icon: ReactNode, action: () => void, onClose: () => void) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        action();
        onClose();
      }}
      className={MENU_ITEM_CLASS + "text-text-primary hover:bg-accent"}
    >
      {menuIcon(icon)}
      <span>{label}</span>
    </button>
  );
}

export const menuCaption = (text: string) => (
  <div className="px-3 pb-1 pt-1.5 text-[10px] font-semibold uppercase tracking-wider text-text-muted">{text}</div>
);

export const menuSeparator = () => <div className={MENU_SEPARATOR_CLASS} />;
