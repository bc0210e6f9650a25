import DialogFrame from "../widgets/DialogFrame";
import { X } from "lucide-react";
import { changeSetting, FONT_SIZES, ROW_LIMITS, THEMES, DEFAULT_ROW_LIMIT, type UiSettings } from "../store/settings";

interface Props {
  settings: UiSettings;
  onChange: (s: UiSettings) => void;
  onClose: () => void;
}

const sectionLabel = "mb-2 text-xs font-semibold uppercase tracking-wider text-text-secondary";
const choice = (current: boolean) =>
  "flex-1 rounded-md border py-2 " +
  (current
    ? "border-highlight bg-accent text-highlight"
    : "border-border bg-surface text-text-muted hover:border-highlight/50 hover:text-text-primary");

// Every click takes effect at once; closing keeps what was chosen.
export default function SettingsDialog({ settings, onChange, onClose }: Props) {
  const limit = settings.queryRowLimit ?? DEFAULT_ROW_LIMIT;
  return (
    <DialogFrame backdropTestId="settings-overlay" testId="settings-dialog" className="w-[480px]" onOutside={onClose}>
      <div className="flex items-center border-b border-border px-5 py-4">
        <span className="flex-1 text-sm font-semibold text-text-primary">Settings</span>
        <button
          type="button"
          title="Close"
          onClick={onClose}
          className="rounded p-0.5 text-text-muted hover:bg-accent hover:text-text-primary"
        >
          <X size={15} />
        </button>
      </div>
      <div className="space-y-6 p-5">
        <section>
          <div className={sectionLabel}>Color Theme</div>
          <div className="grid grid-cols-3 gap-2">
            {THEMES.map((t) => {
              const current = t.value === settings.theme;
              const [bg, side, hi] = t.swatches;
              return (
                <button
                  key={t.value}
                  type="button"
                  data-theme-value={t.value}
                  aria-pressed={current}
                  onClick={() => onChange(changeSetting(settings, "theme", t.value))}
                  className={
                    "overflow-hidden rounded-lg border-2 text-left " +
                    (current ? "border-highlight" : "border-border hover:border-highlight/40")
                  }
                >
                  <div className="flex h-14" style={{ background: bg }}>
                    <div className="flex w-8 flex-col gap-1 p-1" style={{ background: side }}>
                      <div className="h-1.5 w-full rounded-sm" style={{ background: hi, opacity: 0.6 }} />
                      <div className="h-1 w-3/4 rounded-sm" style={{ background: hi, opacity: 0.3 }} />
                      <div className="h-1 w-1/2 rounded-sm" style={{ background: hi, opacity: 0.2 }} />
                    </div>
                    <div className="flex flex-1 flex-col gap-1 p-1.5">
                      <div className="flex gap-1">
                        <div className="h-2 w-8 rounded-sm" style={{ background: hi, opacity: 0.4 }} />
                        <div className="h-2 w-6 rounded-sm" style={{ background: hi, opacity: 0.2 }} />
                      </div>
                      <div className="h-1 w-full rounded-sm" style={{ background: hi, opacity: 0.15 }} />
                      <div className="h-1 w-4/5 rounded-sm" style={{ background: hi, opacity: 0.1 }} />
                    </div>
                  </div>
                  <div
                    className={
                      "flex items-center px-2 py-1 text-xs font-medium " +
                      (current ? "bg-highlight/10 text-highlight" : "bg-surface text-text-muted")
                    }
                  >
                    <span className="flex-1">{t.label}</span>
                    {current && <span className="h-2 w-2 rounded-full" style={{ background: hi }} />}
                  </div>
                </button>
              );
            })}
          </div>
        </section>
        <section>
          <div className={sectionLabel}>Font Size</div>
          <div className="flex gap-2">
            {FONT_SIZES.map((f) => (
              <button
                key={f.value}
                type="button"
                data-font-size={f.value}
                aria-pressed={f.value === settings.fontSize}
                onClick={() => onChange(changeSetting(settings, "fontSize", f.value))}
                className={"flex flex-col items-center " + choice(f.value === settings.fontSize)}
              >
                <span style={{ fontSize: f.px }}>A</span>
                <span className="text-[10px]">{f.label}</span>
              </button>
            ))}
          </div>
        </section>
        <section>
          <div className={sectionLabel}>Query Safety Limit</div>
          <p className="mb-2 text-[11px] leading-relaxed text-text-muted">
            Adds a LIMIT to a SELECT run from the SQL editor when it doesn't already have one — so an unbounded
            query can't accidentally pull back an entire huge table.
          </p>
          <div className="flex gap-2">
            {ROW_LIMITS.map((l) => (
              <button
                key={l.value}
                type="button"
                aria-pressed={l.value === limit}
                onClick={() => onChange(changeSetting(settings, "queryRowLimit", l.value))}
                className={"text-xs " + choice(l.value === limit)}
              >
                {l.label}
              </button>
            ))}
          </div>
        </section>
      </div>
    </DialogFrame>
  );
}
